// bench/fasta_reader_bench.cpp: loading one genome as plain FASTA and as gzip.
//
// CreateData on the same text stored plain and gzip-compressed (zlib level 6). The text
// is the file named by DUNAL_BENCH_FASTA when set (plain or gzip; for instance a 4.6 Mb
// E. coli genome), else a random 4.6 Mb record in 60-letter lines. The gzip load is meant
// to stay within 1.5 times the plain one.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "sequence/fasta_reader.hpp"

namespace {

using namespace dunal;

std::string inflate_file(const char* path) {
    std::string text;
    gzFile f = gzopen(path, "rb");  // reads plain files unchanged
    if (f == nullptr) return text;
    char buffer[1 << 16];
    for (int n; (n = gzread(f, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    gzclose(f);
    return text;
}

std::string random_genome() {
    std::mt19937 rng(4641652);
    std::string text = ">random genome\n";
    for (int line = 0; line < 77'350; ++line) {
        for (int k = 0; k < 60; ++k) text += "ACGT"[rng() & 3];
        text += '\n';
    }
    return text;
}

void write_file(const std::string& path, const std::string& content) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
}

std::string gzip(const std::string& text) {
    uLongf size = compressBound(static_cast<uLong>(text.size())) + 32;
    std::string out(size, '\0');
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// The two files, written once into a temporary folder.
struct Files {
    std::string plain, compressed;
    Files() {
        const char* source = std::getenv("DUNAL_BENCH_FASTA");
        const std::string text = source != nullptr ? inflate_file(source) : random_genome();
        const auto dir = std::filesystem::temp_directory_path() / ("dunal-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        plain = (dir / "genome.fa").string();
        compressed = (dir / "genome.fa.gz").string();
        write_file(plain, text);
        write_file(compressed, gzip(text));
    }
    ~Files() { std::filesystem::remove_all(std::filesystem::path(plain).parent_path()); }
};

const Files& files() {
    static const Files f;
    return f;
}

void load(benchmark::State& state, const std::string& path) {
    std::int64_t letters = 0;
    for (auto _ : state) {
        SequenceData d;
        std::array<std::int64_t, 4> bases{};
        std::array<std::int64_t, 64> tri{};
        CreateData(path, d, bases.data(), tri.data());
        letters = d.datasize;
        benchmark::DoNotOptimize(d.data.data());
    }
    state.SetItemsProcessed(state.iterations() * letters);
}

void BM_CreateDataPlain(benchmark::State& state) { load(state, files().plain); }
void BM_CreateDataGzip(benchmark::State& state) { load(state, files().compressed); }
BENCHMARK(BM_CreateDataPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateDataGzip)->Unit(benchmark::kMillisecond);

}  // namespace
