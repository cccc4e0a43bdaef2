// Fuzz target: the command-line reader on words cut from the fuzz input.
//
// The input is split at NUL bytes into command-line words (as argv can hold no NUL).
// The target runs in a scratch directory that holds two small FASTA files, "a" and
// "b", so that file arguments can succeed; '/' in a word becomes '_', so -o only ever
// creates files in that directory, and they are removed after each input. An error
// ends the reading with ProcessExit (this build throws where a run would exit): its
// status must be 1, or 0 for -h and -v. A command line that is read must leave every
// setting inside its range.
#include <dirent.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "run/command_line.hpp"
#include "run/fatal.hpp"
#include "seed/motifs.hpp"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

std::string scratch_dir;
// The command line's values, on the heap (they hold an 8 KiB matrix) and made afresh for
// every input.
std::unique_ptr<dunal::CommandLineValues> values;

void remove_scratch() { std::filesystem::remove_all(scratch_dir); }

void write_fixture(const char* name, const char* text) {
    std::FILE* f = std::fopen(name, "w");
    if (!f) std::abort();
    std::fputs(text, f);
    std::fclose(f);
}

void reset_scratch() {
    if (DIR* d = opendir(".")) {
        while (dirent* e = readdir(d)) {
            const std::string_view n = e->d_name;
            if (n != "." && n != ".." && n != "a" && n != "b") std::remove(e->d_name);
        }
        closedir(d);
    }
    write_fixture("a", ">a\nACGTACGTTTGACCA\n");
    write_fixture("b", ">b\nTTGACCAACGTACGT\n");
}

void check_settings(const dunal::CommandLineValues& v) {
    const dunal::Parameters& params = v.params;
    const auto in = [](auto v, auto lo, auto hi) { return v >= lo && v <= hi; };
    constexpr std::int64_t kInt32Max = 2147483647;
    check(in(params.display_format, 0, 5) && in(params.strands, 0, 2));
    check(in(params.sort_code, 0, 89) && params.sort_code % 10 != 9);
    check(params.sort_criterion == params.sort_code % 10 && params.chunk_sort_mode == params.sort_code / 10);
    check(in(params.tandem_distance, 0, kInt32Max) && in(params.max_output, 1, kInt32Max));
    check(in(params.selected_chunk, 0, kInt32Max) && in(params.matrix_preset, 0, 4));
    check(in(params.xdrop, 0, 100) && in(params.evalue_threshold, 1e-100, 1e10));
    check((params.lambda == -1 && params.K == -1) || (in(params.lambda, 1e-9, 1e9) && in(params.K, 1e-9, 1e9)));
    check(in(params.window_min, 0, kInt32Max) && in(params.window_max, 0, kInt32Max));
    check(in(params.window_coefficient, 0.0, 1e16) && in(params.hit_criterion, 1, 2));
    check(in(params.entropy_min, 0.0, 6.0) && in(params.trim_threshold, 0.0, 1e100));
    check(in(params.mutation_rate, 0, 99) && in(params.alpha, 1, 99) && in(params.indel_rate, 0, 100));
    check(in(params.gap_open, -100000, 0) && in(params.gap_extend, -100000, 0));
    check(in(params.file_count, 0, 2));
    if (!params.matrix_set_by_hand) {
        check(params.costs[0] >= 0 && params.costs[1] <= 0 && params.costs[2] <= 0 && params.costs[3] <= 0);
    }
    const dunal::SeedMotifs& m = v.motifs;
    check(in(m.seed_count, 1, dunal::kMaxSeeds));
    for (std::int64_t i = 0; i < m.seed_count; ++i) {
        const std::string& p = m.pattern[static_cast<std::size_t>(i)];
        std::int64_t weight = 0;
        for (char c : p) {
            check(c == '#' || c == '@' || c == '-');
            weight += c == '#' ? 2 : c == '@' ? 1 : 0;
        }
        check(m.span[static_cast<std::size_t>(i)] == static_cast<std::int64_t>(p.size()));
        check(m.bitweight[static_cast<std::size_t>(i)] == weight);
        check(m.min_span <= m.span[static_cast<std::size_t>(i)]);
        if (i > 0) check(m.span[static_cast<std::size_t>(i - 1)] <= m.span[static_cast<std::size_t>(i)]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/dunal-fuzz-cli-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) std::abort();
    scratch_dir = dir;
    std::atexit(remove_scratch);
    reset_scratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words{"dunal"};
    words.emplace_back();
    for (std::size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\0') {
            words.emplace_back();
        } else {
            words.back().push_back(c == '/' ? '_' : c);
        }
    }
    if (size == 0) words.pop_back();
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    values = std::make_unique<dunal::CommandLineValues>();
    dunal::install_command_line_defaults(*values);

    bool ended = false;
    int status = 0;
    try {
        dunal::read_command_line(static_cast<int>(words.size()), argv.data(), *values);
    } catch (const dunal::ProcessExit& e) {
        ended = true;
        status = e.status;
    }
    if (ended) {
        // Status 0 only for help and version, which must then be among the words.
        check(status == 0 || status == 1);
        if (status == 0) {
            bool asked = false;
            for (const auto& w : words) {
                asked = asked || w == "-h" || w == "--help" || w == "-v" || w == "--version";
            }
            check(asked);
        }
    } else {
        check_settings(*values);
    }
    if (values->params.output_file) {
        std::fclose(values->params.output_file);
        values->params.output_file = nullptr;
    }
    reset_scratch();
    return 0;
}
