// Fuzz target: the multi-FASTA reader on a file holding the fuzz input.
//
// Each input is written to a scratch file and loaded with CreateData. A bad file ends
// the reading with ProcessExit (this build throws where a run would exit); the target
// then checks that a small line-by-line model of the format also refuses the file.
// An input that starts with the gzip magic bytes is inflated here first, member after
// member, and the model reads the inflated text; damaged gzip data must be refused.
// A file that loads must match the model letter for letter: chunk names, sizes and
// starts, the letter codes, the base and trinucleotide counts. The same bytes read from
// a pipe (one pass as they come) must load the same, or be refused the same.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "run/fatal.hpp"
#include "sequence/alphabet.hpp"
#include "sequence/fasta_reader.hpp"
#include "sequence/sequence_data.hpp"

namespace {

std::string scratch_dir;
std::string scratch_file;

void remove_scratch() { std::filesystem::remove_all(scratch_dir); }

struct Model {
    bool refused = false;  // a header character inside a line
    std::vector<std::string> names;
    std::vector<std::vector<std::uint8_t>> chunks;  // letters of each header's chunk
    std::vector<std::uint8_t> before;               // letters before the first header
    std::int64_t letters = 0;
    std::array<std::int64_t, 4> bases{};
    std::array<std::int64_t, 64> trinucleotides{};
};

bool is_header(unsigned char c) { return c == '>' || c == '#' || c == ':'; }

Model read_model(const std::uint8_t* data, std::size_t size) {
    Model m;
    std::size_t i = 0;
    std::vector<int> window;  // bases since the last header
    while (i < size) {
        std::size_t end = i;
        while (end < size && data[end] != '\n' && data[end] != '\r') ++end;
        if (end > i && is_header(data[i])) {
            std::string name;
            for (std::size_t k = i + 1; k < end && name.size() < 1024; ++k) {
                const char c = static_cast<char>(data[k]);
                name.push_back(c == ' ' || c == '\t' ? '_' : c);
            }
            m.names.push_back(name);
            m.chunks.emplace_back();
            window.clear();
        } else {
            for (std::size_t k = i; k < end; ++k) {
                const unsigned char c = data[k];
                if (is_header(c)) {
                    m.refused = true;
                    return m;
                }
                const std::uint8_t code = dunal::kCodeOf[c];
                if (code == dunal::kNotALetter) continue;
                ++m.letters;
                (m.chunks.empty() ? m.before : m.chunks.back()).push_back(code);
                const char upper = static_cast<char>(dunal::kLetters[code & 15]);
                const int base = upper == 'A' ? 0 : upper == 'C' ? 1 : upper == 'G' ? 2
                               : upper == 'T' || upper == 'U' ? 3 : -1;
                if (base < 0) continue;
                ++m.bases[static_cast<std::size_t>(base)];
                window.push_back(base);
                const std::size_t w = window.size();
                if (w >= 3) ++m.trinucleotides[static_cast<std::size_t>(16 * window[w - 3] + 4 * window[w - 2] + window[w - 1])];
            }
        }
        i = end + 1;  // past the line end
    }
    if (m.letters == 0) m.refused = true;
    return m;
}

// The inflated text of a gzip input: concatenated members, each whole; false when the
// data is damaged or ends inside a member.
bool gunzip(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& text) {
    z_stream zs{};
    if (inflateInit2(&zs, 15 + 16) != Z_OK) std::abort();
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = static_cast<uInt>(size);
    bool ok = false;
    std::uint8_t out[4096];
    for (;;) {
        zs.next_out = out;
        zs.avail_out = sizeof out;
        const int rc = inflate(&zs, Z_NO_FLUSH);
        text.insert(text.end(), out, out + (sizeof out - zs.avail_out));
        if (rc == Z_STREAM_END) {
            if (zs.avail_in == 0) {
                ok = true;
                break;
            }
            inflateReset(&zs);  // the next member
        } else if (rc != Z_OK) {
            break;  // damaged, or the input ended inside a member
        }
    }
    inflateEnd(&zs);
    return ok;
}

void check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/dunal-fuzz-fasta-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    scratch_dir = dir;
    scratch_file = scratch_dir + "/in.fa";
    std::atexit(remove_scratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        const int fd = ::open(scratch_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) std::abort();
        if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
        ::close(fd);
    }
    std::vector<std::uint8_t> inflated;
    const bool gzip = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
    const bool damaged = gzip && !gunzip(data, size, inflated);
    const Model m = gzip ? read_model(inflated.data(), inflated.size()) : read_model(data, size);

    dunal::SequenceData sd;
    std::array<std::int64_t, 4> bases{};
    std::array<std::int64_t, 64> trinucleotides{};
    bool refused = false;
    try {
        dunal::CreateData(scratch_file, sd, bases.data(), trinucleotides.data());
    } catch (const dunal::ProcessExit& e) {
        check(e.status == 1 && (m.refused || damaged));
        refused = true;
    }

    // The inputs are at most a few kB: the pipe holds them whole, no writer thread needed.
    {
        int fds[2];
        if (::pipe(fds) != 0) std::abort();
        if (size > 0 && ::write(fds[1], data, size) != static_cast<ssize_t>(size)) std::abort();
        ::close(fds[1]);
        dunal::SequenceData piped;
        std::array<std::int64_t, 4> piped_bases{};
        std::array<std::int64_t, 64> piped_trinucleotides{};
        bool piped_refused = false;
        try {
            dunal::CreateData(scratch_file, piped, piped_bases.data(), piped_trinucleotides.data(), fds[0]);
        } catch (const dunal::ProcessExit& e) {
            check(e.status == 1);
            piped_refused = true;
        }
        check(piped_refused == refused);
        if (!refused) {
            check(piped.datasize == sd.datasize && piped.data == sd.data && piped.nbchunks == sd.nbchunks);
            check(piped.chunkname == sd.chunkname && piped.chunkstart == sd.chunkstart &&
                  piped.chunksize == sd.chunksize);
            check(piped_bases == bases && piped_trinucleotides == trinucleotides);
        }
    }
    if (refused) return 0;
    check(!m.refused && !damaged);

    check(sd.datasize == m.letters && sd.data.size() == static_cast<std::size_t>(m.letters));
    check(bases == m.bases && trinucleotides == m.trinucleotides);
    for (std::uint8_t code : sd.data) check(code < 32);

    std::vector<std::size_t> kept;  // the header chunks that got letters
    for (std::size_t c = 0; c < m.chunks.size(); ++c) {
        if (!m.chunks[c].empty()) kept.push_back(c);
    }
    const std::size_t n = static_cast<std::size_t>(sd.nbchunks);
    check(sd.chunkname.size() == n && sd.chunksize.size() == n && sd.chunkstart.size() == n);
    if (kept.empty()) {
        // No header, or none followed by a letter: one chunk named after the file.
        check(n == 1 && sd.chunkname[0] == scratch_file && sd.chunkstart[0] == 0 &&
              sd.chunksize[0] == sd.datasize);
        check(std::vector<std::uint8_t>(sd.data.begin(), sd.data.end()) == m.before);
        return 0;
    }
    check(n == kept.size());
    std::int64_t start = 0;
    for (std::size_t c = 0; c < n; ++c) {
        const auto& letters = m.chunks[kept[c]];
        check(sd.chunkname[c] == m.names[kept[c]]);
        check(sd.chunkstart[c] == start && sd.chunksize[c] == static_cast<std::int64_t>(letters.size()));
        check(std::equal(letters.begin(), letters.end(), sd.data.begin() + start));
        start += sd.chunksize[c];
    }
    check(start <= sd.datasize);
    return 0;
}
