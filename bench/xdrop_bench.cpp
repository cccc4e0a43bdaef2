// bench/xdrop_bench.cpp: the banded extension and the seed key index.
//
// ExtendRight and ConnectTuples over a 2 kb region at 75% identity (substitutions, and
// one indel in 50 letters), default costs (5 / -3 / -4, gaps -16 / -4), delta 10 (band of
// 23 offsets for the extension, X 25); CreateKeyList on a random 1 Mb query under the
// first default motif ###-#@-##@## (weight 18); QuickExtendRight and Left from the middle
// of the region. The random-pair kernels are the common case of a search: two seed hits
// that are chance matches, linked over unrelated 135-letter gaps with a bound of 60 + 25,
// and a quick extension from a hit into unrelated letters, with delta 6 and rho 135 as
// in a default search of two bacterial genomes (a pool of 256 pairs, so the branch
// history does not learn one input); /0 with the 64-bit programme alone, /1 with the
// 16-bit lanes where they apply.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "align/connect_lanes.hpp"
#include "align/xdrop_extend.hpp"
#include "run/feature.hpp"
#include "run/scoring.hpp"
#include "seed/key_index.hpp"
#include "seed/motifs.hpp"
#include "support/engine_fixture.hpp"
#include "support/staging.hpp"

namespace {

using namespace dunal;

std::vector<std::uint8_t> random_letters(std::size_t n, std::mt19937& rng) {
    std::uniform_int_distribution<int> letter(0, 3);
    std::vector<std::uint8_t> s(n);
    for (auto& c : s) c = static_cast<std::uint8_t>(letter(rng));
    return s;
}

// A copy at 75% identity: 1 in 4 letters substituted, 1 in 50 inserted or deleted.
std::vector<std::uint8_t> diverge(const std::vector<std::uint8_t>& s, std::mt19937& rng) {
    std::uniform_int_distribution<int> roll(0, 99), letter(1, 3);
    std::vector<std::uint8_t> out;
    for (std::uint8_t c : s) {
        const int r = roll(rng);
        if (r == 0) continue;
        if (r == 1) out.push_back(static_cast<std::uint8_t>(letter(rng) & 3));
        out.push_back(r < 27 ? static_cast<std::uint8_t>((c + letter(rng)) & 3) : c);
    }
    return out;
}

struct Region {
    std::vector<std::uint8_t> query, text;
    std::unique_ptr<Feature> f = InitFeature(testing::current_settings());
    Region() {
        dunal::testing::set_test_scoring(/*delta=*/10, /*rho=*/60);
        std::mt19937 rng(75);
        query = random_letters(2000, rng);
        text = diverge(query, rng);
        text.resize(2000, 0);
    }
};

void BM_ExtendRight(benchmark::State& state) {
    Region r;
    std::int64_t best = 0, qe = 0, te = 0;
    for (auto _ : state) {
        best = 0;
        qe = te = 0;
        ExtendRight(r.query.data(), 0, 2000, r.text.data(), 0, 2000, 25, best, qe, te, *r.f);
        benchmark::DoNotOptimize(best);
    }
    state.counters["best"] = static_cast<double>(best);
    state.counters["query_end"] = static_cast<double>(qe);
    state.counters["cells"] = benchmark::Counter(2000.0 * 23, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ExtendRight);

void BM_ConnectTuples(benchmark::State& state) {
    Region r;
    std::int64_t score = 0;
    for (auto _ : state) {
        score = ConnectTuples(r.query.data(), 0, 2000, r.text.data(), 0, 2000, 1000000, *r.f);
        benchmark::DoNotOptimize(score);
    }
    state.counters["score"] = static_cast<double>(score);
    state.counters["cells"] = benchmark::Counter(2000.0 * 23, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ConnectTuples);

// The ungapped walks over the shifts, left and right of the middle of the region, with
// an X of 100 so that a walk runs some way into the 75% identity copy.
void BM_QuickExtend(benchmark::State& state) {
    Region r;
    const Settings settings = *testing::current_settings();  // built once, outside the timed loop
    std::int64_t best = 0, q = 0, t = 0;
    for (auto _ : state) {
        best = 0;
        QuickExtendRight(r.query.data(), 1000, 1000, r.text.data(), 1000, 1000, 2000, 100, best, q, t,
                         settings);
        QuickExtendLeft(r.query.data(), 1000, 1000, r.text.data(), 1000, 1000, 2000, 100, best, q, t,
                        settings);
        benchmark::DoNotOptimize(best);
    }
    state.counters["best"] = static_cast<double>(best);
}
BENCHMARK(BM_QuickExtend);

// A pool of unrelated stretches: pair k is query[k * n ..] against text[k * n ..].
struct RandomPairs {
    static constexpr std::int64_t kPairs = 256;
    std::int64_t n;
    std::vector<std::uint8_t> query, text;
    std::unique_ptr<Feature> f = InitFeature();
    Settings settings;
    explicit RandomPairs(std::int64_t length) : n(length) {
        dunal::testing::set_test_scoring(/*delta=*/6, /*rho=*/135);
        settings = dunal::testing::staged_settings();
        f->settings = &settings;
        std::mt19937 rng(135);
        query = random_letters(static_cast<std::size_t>(kPairs * n), rng);
        text = random_letters(static_cast<std::size_t>(kPairs * n), rng);
    }
};

void BM_ConnectTuplesRandomPair(benchmark::State& state) {
    RandomPairs p(135);
    p.settings.tuning.connect_lanes = state.range(0) != 0;
    std::int64_t k = 0, sum = 0;
    for (auto _ : state) {
        const std::int64_t s =
            ConnectTuples(p.query.data(), k * p.n, p.n, p.text.data(), k * p.n, p.n, 60 + 25, *p.f);
        benchmark::DoNotOptimize(s);
        sum += s;
        k = (k + 1) % RandomPairs::kPairs;
    }
    state.counters["mean_score"] =
        benchmark::Counter(static_cast<double>(sum), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ConnectTuplesRandomPair)->Arg(0)->Arg(1);

// The SSE4.1 lanes alone (processors without AVX2, and bands reaching offset -8), on the
// same links as BM_ConnectTuplesRandomPair.
void BM_ConnectLanesSse41RandomPair(benchmark::State& state) {
    RandomPairs p(135);
    const std::int64_t margin = p.settings.params.delta + 1;
    std::int64_t k = 0, sum = 0;
    for (auto _ : state) {
        std::int64_t s = 0;
        connect_in_lanes(p.settings, p.query.data(), k * p.n, p.n, p.text.data(), k * p.n, p.n, false,
                         -margin, margin, -(60 + 25), s, LaneKernel::sse41);
        benchmark::DoNotOptimize(s);
        sum += s;
        k = (k + 1) % RandomPairs::kPairs;
    }
    state.counters["mean_score"] =
        benchmark::Counter(static_cast<double>(sum), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ConnectLanesSse41RandomPair);

// The same links two at a time (ConnectTuplesTwo: both bands' rows in turn); time per
// iteration is for two links, to be halved against BM_ConnectTuplesRandomPair/1.
void BM_ConnectTuplesTwoRandomPair(benchmark::State& state) {
    RandomPairs p(135);
    std::int64_t k = 0, sum = 0;
    for (auto _ : state) {
        const ConnectRegion r[2] = {{k * p.n, p.n, k * p.n, p.n, 60 + 25},
                                    {(k + 1) * p.n, p.n, (k + 1) * p.n, p.n, 60 + 25}};
        std::int64_t v[2];
        ConnectTuplesTwo(p.query.data(), p.text.data(), r, v, *p.f);
        benchmark::DoNotOptimize(v);
        sum += v[0] + v[1];
        k = (k + 2) % RandomPairs::kPairs;
    }
    state.counters["mean_score"] =
        benchmark::Counter(static_cast<double>(sum) / 2, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ConnectTuplesTwoRandomPair);

// Regions as two chance hits leave them: up to 135 letters on each side, a few letters
// apart in length, bound 60.
void BM_ConnectTuplesRandomRegions(benchmark::State& state) {
    RandomPairs p(135);
    p.settings.tuning.connect_lanes = state.range(0) != 0;
    std::mt19937 rng(61);
    std::uniform_int_distribution<std::int64_t> len(1, 135), spread(-8, 8);
    std::vector<std::pair<std::int64_t, std::int64_t>> sizes(RandomPairs::kPairs);
    for (auto& [lq, lt] : sizes) {
        lq = len(rng);
        lt = std::clamp<std::int64_t>(lq + spread(rng), 1, 135);
    }
    std::int64_t k = 0, sum = 0;
    for (auto _ : state) {
        const auto [lq, lt] = sizes[static_cast<std::size_t>(k)];
        const std::int64_t s =
            ConnectTuples(p.query.data(), k * p.n, lq, p.text.data(), k * p.n, lt, 60, *p.f);
        benchmark::DoNotOptimize(s);
        sum += s;
        k = (k + 1) % RandomPairs::kPairs;
    }
    state.counters["mean_score"] =
        benchmark::Counter(static_cast<double>(sum), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ConnectTuplesRandomRegions)->Arg(0)->Arg(1);

void BM_ConnectTuplesTwoRandomRegions(benchmark::State& state) {
    RandomPairs p(135);
    std::mt19937 rng(61);
    std::uniform_int_distribution<std::int64_t> len(1, 135), spread(-8, 8);
    std::vector<std::pair<std::int64_t, std::int64_t>> sizes(RandomPairs::kPairs);
    for (auto& [lq, lt] : sizes) {
        lq = len(rng);
        lt = std::clamp<std::int64_t>(lq + spread(rng), 1, 135);
    }
    std::int64_t k = 0, sum = 0;
    for (auto _ : state) {
        const auto [lq0, lt0] = sizes[static_cast<std::size_t>(k)];
        const auto [lq1, lt1] = sizes[static_cast<std::size_t>(k + 1)];
        const ConnectRegion r[2] = {{k * p.n, lq0, k * p.n, lt0, 60},
                                    {(k + 1) * p.n, lq1, (k + 1) * p.n, lt1, 60}};
        std::int64_t v[2];
        ConnectTuplesTwo(p.query.data(), p.text.data(), r, v, *p.f);
        benchmark::DoNotOptimize(v);
        sum += v[0] + v[1];
        k = (k + 2) % RandomPairs::kPairs;
    }
    state.counters["mean_score"] =
        benchmark::Counter(static_cast<double>(sum) / 2, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ConnectTuplesTwoRandomRegions);

// A quick extension as a chain closes it: a whole chaining distance (rho + delta + 1
// letters) on both sides, X 25.
void BM_QuickExtendRightRandom(benchmark::State& state) {
    RandomPairs p(142);
    const auto total = static_cast<std::int64_t>(p.text.size());
    std::int64_t k = 0, sum = 0;
    for (auto _ : state) {
        std::int64_t best = 0, q = 0, t = 0;
        QuickExtendRight(p.query.data(), k * p.n, p.n, p.text.data(), k * p.n, p.n, total, 25, best, q, t,
                         p.settings);
        benchmark::DoNotOptimize(best);
        sum += best;
        k = (k + 1) % RandomPairs::kPairs;
    }
    state.counters["mean_best"] =
        benchmark::Counter(static_cast<double>(sum), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_QuickExtendRightRandom);

void BM_QuickExtendLeftRandom(benchmark::State& state) {
    RandomPairs p(142);
    const auto total = static_cast<std::int64_t>(p.text.size());
    std::int64_t k = 1, sum = 0;
    for (auto _ : state) {
        std::int64_t best = 0, q = k * p.n, t = k * p.n;
        QuickExtendLeft(p.query.data(), k * p.n, p.n, p.text.data(), k * p.n, p.n, total, 25, best, q, t,
                        p.settings);
        benchmark::DoNotOptimize(best);
        sum += best;
        k = k % (RandomPairs::kPairs - 1) + 1;
    }
    state.counters["mean_best"] =
        benchmark::Counter(static_cast<double>(sum), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_QuickExtendLeftRandom);

void BM_TupleScore(benchmark::State& state) {
    RandomPairs p(20);
    std::int64_t k = 0;
    for (auto _ : state) {
        // Seed runs of 12 to 20 letters.
        benchmark::DoNotOptimize(TupleScore(p.query.data(), k * p.n, p.text.data(), k * p.n, 12 + (k * 5) % 9,
                                            dunal::testing::staged_values().score_matrix));
        k = (k + 1) % RandomPairs::kPairs;
    }
}
BENCHMARK(BM_TupleScore);

void BM_CreateKeyList(benchmark::State& state) {
    dunal::testing::staged_values().motifs.pattern[0] = "###-#@-##@##";
    dunal::testing::staged_values().motifs.span[0] = 12;
    dunal::testing::staged_values().motifs.bitweight[0] = 18;
    dunal::testing::staged_values().motifs.seed_count = 1;
    dunal::testing::staged_values().params.trim_threshold = 0.001;
    std::mt19937 rng(1);
    const auto q = random_letters(1000000, rng);
    const Settings settings = testing::staged_settings();
    std::int64_t removed = 0;
    for (auto _ : state) {
        KeyList k;
        CreateKeyList(settings, q.data(), static_cast<std::int64_t>(q.size()), 0, removed, k);
        benchmark::DoNotOptimize(k.listcompress.data());
    }
    state.counters["letters"] = benchmark::Counter(1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CreateKeyList)->Unit(benchmark::kMillisecond);

}  // namespace
