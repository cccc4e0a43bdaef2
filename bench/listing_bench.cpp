// bench/listing_bench.cpp: the result listing, records in and text out to /dev/null.
//
// 20,000 gapless alignments of 80 to 400 columns at about 90% identity between a random
// 1 Mb query (one chunk) and a copy of it with substitutions, on both strands, written
// in each format (/0 to /5) by write_result_listing to /dev/null. The records are built
// by hand with consistent coordinates and statistics, so that the time is that of the
// formatting and the writes alone (no search). Run it under taskset -c 0 as well: on one
// processor the listing is formatted by the calling thread alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "output/listing.hpp"
#include "run/settings.hpp"
#include "sequence/alphabet.hpp"

namespace {

using namespace dunal;

struct ListingInput {
    SequenceData query, text;
    std::vector<std::uint8_t> query_reverse;
    std::deque<Tuple> tuples;
    std::deque<MA> records;
    MA* head = nullptr;
};

SequenceData one_chunk(const std::string& name, std::vector<std::uint8_t> letters) {
    SequenceData s;
    s.chunkname = {name};
    s.chunkstart = {0};
    s.chunksize = {static_cast<std::int64_t>(letters.size())};
    s.datasize = static_cast<std::int64_t>(letters.size());
    s.nbchunks = 1;
    s.data = std::move(letters);
    return s;
}

ListingInput& listing_input() {
    static ListingInput input = [] {
        ListingInput in;
        constexpr std::size_t kLength = 1 << 20;
        std::mt19937 rng(11);
        std::vector<std::uint8_t> q(kLength), t(kLength);
        for (auto& c : q) c = static_cast<std::uint8_t>(rng() % 4);
        for (std::size_t i = 0; i < kLength; ++i)
            t[i] = rng() % 10 == 0 ? static_cast<std::uint8_t>(rng() % 4) : q[i];
        std::vector<std::uint8_t> rev(kLength);
        for (std::size_t i = 0; i < kLength; ++i) rev[i] = kComplement[q[kLength - 1 - i]];
        in.query = one_chunk("query", q);
        in.text = one_chunk("text", t);
        in.query_reverse = rev;
        MA* previous = nullptr;
        for (int k = 0; k < 20000; ++k) {
            const auto n = static_cast<std::int64_t>(80 + rng() % 321);
            const auto start = static_cast<std::int64_t>(rng() % (kLength - 400));
            const bool reverse = k % 3 == 0;
            const std::uint8_t* ql = reverse ? rev.data() : q.data();
            MA& ma = in.records.emplace_back();
            Tuple& tu = in.tuples.emplace_back();
            tu.pos = start + n;
            tu.diag = 0;
            tu.size = n;
            ma.tuples = &tu;
            ma.query_start = ma.text_start = start;
            ma.query_end = ma.text_end = start + n;
            ma.reverse = reverse ? 1 : 0;
            for (std::int64_t i = start; i < start + n; ++i) {
                const std::uint8_t a = ql[i], b = t[static_cast<std::size_t>(i)];
                ma.score += a == b ? 5 : -3;
                if (a != b) {
                    ++((a ^ b) == 2 ? ma.transitions : ma.transversions);
                    ++ma.mutations_by_query_phase[static_cast<std::size_t>((i - start) % 3)];
                }
            }
            ma.entropy = 1.9f;
            if (previous)
                previous->next = &ma;
            else
                in.head = &ma;
            previous = &ma;
        }
        return in;
    }();
    return input;
}

void BM_Listing(benchmark::State& state) {
    ListingInput& in = listing_input();
    Settings settings;
    settings.params.display_format = state.range(0);
    settings.params.K = 0.1;
    settings.params.lambda = 0.2;
    settings.params.selected_chunk = 0;
    settings.params.max_output = 1 << 30;
    // The records are gapless, one Tuple each: no region is aligned, the matrix is not read.
    const ListingSource source{settings, in.query, in.text, in.query_reverse};
    for (auto _ : state) {
        OutputStream stream(std::fopen("/dev/null", "w"), "/dev/null");
        write_result_listing(source, in.head, 8, stream);
        stream.finish();
    }
}
BENCHMARK(BM_Listing)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

}  // namespace
