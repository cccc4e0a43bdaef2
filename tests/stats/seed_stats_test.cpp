#include "stats/seed_stats.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "support/subprocess.hpp"

namespace dunal {
namespace {

using dunal::testing::run_in_child;

// k is half the bitweight of the first motif (18 bits for both default seeds).
struct ChainingCase {
    const char* name;
    std::int64_t k;
    double mutation, indel, alpha;
    std::int64_t rho, delta;
};
constexpr ChainingCase kChaining[] = {
    {"default seeds and rates", 9, 0.25, 0.08, 0.05, 135, 6},
    {"-m 10", 9, 0.10, 0.08, 0.05, 36, 3},
    {"one-bit motif: k = 0", 0, 0.25, 0.08, 0.05, 1, 1},
    {"no indels", 9, 0.25, 0.0, 0.05, 135, 0},
};

TEST(SeedStats, RhoAndDelta) {
    for (const auto& c : kChaining) {
        SCOPED_TRACE(c.name);
        const std::int64_t rho = waiting_time_distrib_2(c.k, 1 - c.mutation, c.alpha);
        EXPECT_EQ(rho, c.rho);
        EXPECT_EQ(computeDelta(rho, c.indel, c.alpha), c.delta);
    }
}

TEST(SeedStats, DeltaWhenEveryStepMoves) {
    EXPECT_EQ(computeDelta(135, 1.0, 0.05), 23);
    EXPECT_EQ(computeDelta(1, 1.0, 0.05), 1);
    EXPECT_EQ(computeDelta(2, 1.0, 0.05), 2);
    EXPECT_EQ(computeDelta(0, 0.5, 0.05), 0);
}

TEST(SeedStats, WaitingTimeEdges) {
    // 1 - alpha <= 0: nothing is needed.
    EXPECT_EQ(waiting_time_distrib_2(9, 0.75, 1.0), 0);
    // Certain matches: the first run of k ends at trial k.
    EXPECT_EQ(waiting_time_distrib_2(5, 1.0, 0.05), 6);
}

TEST(SeedStats, WaitingTimeCap) {
    // -m 99 with the default seeds would wait about 10^18 letters.
    const auto r = run_in_child([] { waiting_time_distrib_2(9, 0.01, 0.05); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "* Error : \"mutation rate too high for the seed: the chaining distance exceeds 1000000\" \n");
    // A long but accepted wait still runs.
    const std::int64_t long_wait = waiting_time_distrib_2(9, 0.5, 0.05);
    EXPECT_GT(long_wait, 1000);
    EXPECT_LE(long_wait, 1000000);
}

TEST(SeedStats, RandomWalkDistribution) {
    // (0.05 + 0.9 z + 0.05 z^2)^2 = 0.0025 + 0.09 z + 0.815 z^2 + 0.09 z^3 + 0.0025 z^4
    const auto d2 = randomwalk_probability_of_pos3(2, 0.1);
    ASSERT_EQ(d2.size(), 5u);
    const double expected[] = {0.0025, 0.09, 0.815, 0.09, 0.0025};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(d2[i], expected[i], 1e-15) << i;
    EXPECT_EQ(randomwalk_probability_of_pos3(0, 0.3), std::vector<double>{1.0});
    // Odd and even powers sum to 1 and stay symmetric.
    for (std::int64_t n : {7, 64, 135, 1000}) {
        const auto d = randomwalk_probability_of_pos3(n, 0.08);
        ASSERT_EQ(d.size(), static_cast<std::size_t>(2 * n + 1));
        EXPECT_NEAR(std::accumulate(d.begin(), d.end(), 0.0), 1.0, 1e-12) << n;
        for (std::int64_t i = 0; i < n; ++i) EXPECT_NEAR(d[i], d[2 * n - i], 1e-15) << n << " " << i;
    }
}

// The delta of the Part's polynomial power, for comparing the long-walk method.
std::int64_t delta_from_polynomial(std::int64_t rho, double x, double alpha) {
    const auto D = randomwalk_probability_of_pos3(rho, x);
    double running = D[rho];
    if (running >= 1 - alpha) return 0;
    for (std::int64_t d = 1;; ++d) {
        running += D[rho - d] + D[rho + d];
        if (running >= 1 - alpha || d == rho) return d;
    }
}

TEST(SeedStats, LongWalksAgreeWithThePolynomial) {
    for (const double x : {0.08, 0.3, 1.0}) {
        for (const std::int64_t rho : {4097, 5000}) {
            SCOPED_TRACE(::testing::Message() << "x " << x << " rho " << rho);
            EXPECT_EQ(computeDelta(rho, x, 0.05), delta_from_polynomial(rho, x, 0.05));
        }
    }
    EXPECT_EQ(computeDelta(200000, 0.0, 0.05), 0);
}

TEST(SeedStats, TrinucleotidePairTable) {
    std::array<std::int64_t, 128> counts{};
    counts[0] = 3;        // AAA in the first file
    counts[63] = 1;       // TTT in the first file
    counts[64 + 6] = 2;   // ACG in the second file
    counts[64 + 27] = 2;  // CGT in the second file
    const auto W = computeWordMutationProbabilities(counts);
    EXPECT_DOUBLE_EQ(W[0][6], 3.0 * 2 / 16);
    EXPECT_DOUBLE_EQ(W[63][27], 1.0 * 2 / 16);
    EXPECT_EQ(W[1][6], 0.0);
    double sum = 0;
    for (std::int64_t x = 0; x < 64; ++x)
        for (std::int64_t y = 0; y < 64; ++y) sum += W[x][y];
    EXPECT_DOUBLE_EQ(sum, 1.0);
}

}  // namespace
}  // namespace dunal
