#include "stats/score_stats.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "run/scoring.hpp"
#include "sequence/alphabet.hpp"
#include "support/staging.hpp"
#include "support/subprocess.hpp"

namespace dunal {
namespace {

using dunal::testing::run_in_child;

// Tests set the staged costs and matrix; each starts from the values of a fresh run.
class ScoreStats : public ::testing::Test {
protected:
    void SetUp() override { testing::reset_staged_values(); }
};

// The matrix of the costs match, transversion, transition (other: -4).
void fill_matrix(std::int64_t match, std::int64_t transversion, std::int64_t transition) {
    testing::staged_values().params.costs = {match, transversion, transition, -4};
    build_score_matrix(testing::staged_values());
}

Table2D<double> pairs_from_counts(std::array<std::array<std::int64_t, 4>, 2> counts) {
    return computePairProbabilities(computeNucleotideFrequencies(counts));
}

Table2D<double> uniform_pairs() { return pairs_from_counts({{{10, 10, 10, 10}, {7, 7, 7, 7}}}); }

TEST_F(ScoreStats, Frequencies) {
    std::array<std::array<std::int64_t, 4>, 2> counts{{{1, 2, 3, 4}, {0, 0, 0, 0}}};
    const auto f = computeNucleotideFrequencies(counts);
    EXPECT_DOUBLE_EQ(f[0][0], 0.1);
    EXPECT_DOUBLE_EQ(f[0][3], 0.4);
    // A file without A, C, G or T: uniform, and its counts now read 1, 1, 1, 1.
    for (std::int64_t b = 0; b < 4; ++b) EXPECT_EQ(f[1][b], 0.25);
    EXPECT_EQ(counts[1], (std::array<std::int64_t, 4>{1, 1, 1, 1}));
    const auto P = computePairProbabilities(f);
    EXPECT_DOUBLE_EQ(P[2][1], 0.3 * 0.25);
    EXPECT_DOUBLE_EQ(P[3][0], 0.4 * 0.25);
}

TEST_F(ScoreStats, LambdaAndKOfTheDefaultCostsUnderUniformComposition) {
    fill_matrix(5, -4, -3);
    const auto P = uniform_pairs();
    const double lambda = computeLambda(P, testing::staged_values().score_matrix);
    const double K = computeK(P, lambda, testing::staged_values().score_matrix);
    EXPECT_NEAR(lambda, 0.177582, 5e-7);
    EXPECT_NEAR(K, 0.162138, 5e-7);
    // lambda is a root of sum P exp(lambda s) = 1: 1/4 e^{5l} + 1/4 e^{-3l} + 1/2 e^{-4l}.
    EXPECT_NEAR(0.25 * std::exp(5 * lambda) + 0.25 * std::exp(-3 * lambda) + 0.5 * std::exp(-4 * lambda), 1.0,
                1e-8);
}

TEST_F(ScoreStats, LambdaBracketAboveAndBelowOne) {
    // +1/-1: 1/4 y + 3/4 / y = 1 with y = e^lambda, so lambda = ln 3 > 1 and the
    // bracket is doubled first.
    fill_matrix(1, -1, -1);
    EXPECT_NEAR(computeLambda(uniform_pairs(), testing::staged_values().score_matrix), std::log(3.0), 1e-8);
    // +2/-1: y^3 - 4y + 3 = 0, y = (sqrt(13) - 1) / 2, a root below 1.
    fill_matrix(2, -1, -1);
    EXPECT_NEAR(computeLambda(uniform_pairs(), testing::staged_values().score_matrix),
                std::log((std::sqrt(13.0) - 1) / 2), 1e-8);
}

constexpr const char* kLambdaError =
    "* Error : \"Lambda value cannot be computed\\n\" \" Most common reason is a strong AT/GC sequence bias "
    "...\\n\""
    " \" Please fix it with the -L option, or change the scoring system with the -C parameter\\n\""
    " \" Example : -C 5,-4\\n\" \n";

TEST_F(ScoreStats, LambdaErrors) {
    struct Case {
        const char* name;
        std::int64_t match, transversion, transition;
        std::array<std::array<std::int64_t, 4>, 2> counts;
    };
    const Case cases[] = {
        {"expected score positive", 20, -1, -1, {{{1, 1, 1, 1}, {1, 1, 1, 1}}}},
        {"expected score zero", 3, -1, -1, {{{1, 1, 1, 1}, {1, 1, 1, 1}}}},
        {"match cost 0: f never reaches 1", 0, -4, -3, {{{1, 1, 1, 1}, {1, 1, 1, 1}}}},
        {"files sharing no base", 5, -4, -3, {{{1, 0, 0, 0}, {0, 1, 0, 0}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = run_in_child([&] {
            fill_matrix(c.match, c.transversion, c.transition);
            computeLambda(pairs_from_counts(c.counts), testing::staged_values().score_matrix);
        });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, kLambdaError);
    }
}

TEST_F(ScoreStats, KSizeLimit) {
    // high - low = 209714 runs; 209715 fails.
    const auto ok = run_in_child([] {
        fill_matrix(104857, -104857, -104857);
        computeK(uniform_pairs(), 1e-5, testing::staged_values().score_matrix);
    });
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.err, "");
    const auto too_large = run_in_child([] {
        fill_matrix(104858, -104857, -104857);
        computeK(uniform_pairs(), 1e-5, testing::staged_values().score_matrix);
    });
    EXPECT_EQ(too_large.status, 1);
    EXPECT_EQ(too_large.err,
              "* Error : \"compute K is not possible, because the scores given (-C parameter) are too "
              "large\\n\" \n");
}

TEST_F(ScoreStats, KExponentError) {
    // Only a negative lambda makes exp(score lambda) of a negative score explode.
    const auto r = run_in_child([] {
        fill_matrix(5, -4, -3);
        computeK(uniform_pairs(), -10, testing::staged_values().score_matrix);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "* Error : \"compute K,  exponent is too large\\n\" \n");
}

TEST_F(ScoreStats, AllScoresOneSign) {
    // All scores negative: high is 0, the zero cell stays inside the arrays.
    fill_matrix(-1, -2, -2);
    const double K = computeK(uniform_pairs(), 0.5, testing::staged_values().score_matrix);
    EXPECT_TRUE(std::isfinite(K));
}

TEST_F(ScoreStats, CompositionAdjustment) {
    fill_matrix(5, -4, -3);
    const ScoreMatrix before = testing::staged_values().score_matrix;
    EXPECT_EQ(adjustMatrixToComposition(testing::staged_values().score_matrix, uniform_pairs()), before);

    // Strongly GC-rich pair: 5% A, 45% C, 45% G, 5% T in both files.
    const auto P = pairs_from_counts({{{5, 45, 45, 5}, {5, 45, 45, 5}}});
    testing::staged_values().score_matrix =
        adjustMatrixToComposition(testing::staged_values().score_matrix, P);
    EXPECT_NE(testing::staged_values().score_matrix, before);
    const auto A = kCodeOf['A'], C = kCodeOf['C'], G = kCodeOf['G'], T = kCodeOf['T'], U = kCodeOf['U'];
    const auto a = kCodeOf['a'], t = kCodeOf['t'], u = kCodeOf['u'];
    // Rare A-A match: |ln(0.01 + 0.0025) / ln(1/16)| * 5 + 0.5 -> 8.
    EXPECT_EQ(testing::staged_values().score_matrix[A][A], 8);
    // Frequent C-C match: |ln(0.2125) / ln(1/16)| * 5 + 0.5 -> 3.
    EXPECT_EQ(testing::staged_values().score_matrix[C][C], 3);
    // C-G transversion, p = 0.2025: |ln(1/16) / ln(0.2125)| * -4 - 0.5 -> -7.
    EXPECT_EQ(testing::staged_values().score_matrix[C][G], -7);
    // A-T transversion, p = 0.0025: |ln(1/16) / ln(0.0125)| * -4 - 0.5 -> -3.
    EXPECT_EQ(testing::staged_values().score_matrix[A][T], -3);
    // Every case block changes alike, and U keeps scoring like T.
    EXPECT_EQ(testing::staged_values().score_matrix[a][a], 8);
    EXPECT_EQ(testing::staged_values().score_matrix[A][a], 8);
    EXPECT_EQ(testing::staged_values().score_matrix[A][U], testing::staged_values().score_matrix[A][T]);
    EXPECT_EQ(testing::staged_values().score_matrix[U][C], testing::staged_values().score_matrix[T][C]);
    EXPECT_EQ(testing::staged_values().score_matrix[U][U], testing::staged_values().score_matrix[T][T]);
    EXPECT_EQ(testing::staged_values().score_matrix[u][t], testing::staged_values().score_matrix[t][t]);
    EXPECT_EQ(testing::staged_values().score_matrix[a][u], testing::staged_values().score_matrix[a][t]);
    // Ambiguity letters are not touched.
    EXPECT_EQ(testing::staged_values().score_matrix[kCodeOf['N']][A], before[kCodeOf['N']][A]);
    EXPECT_EQ(testing::staged_values().score_matrix[kCodeOf['R']][kCodeOf['r']],
              before[kCodeOf['R']][kCodeOf['r']]);
}

TEST_F(ScoreStats, CompositionFactorWithoutLimit) {
    // An off-diagonal probability of 0.99 gives ln(0.01 + p) = 0: an infinite factor.
    fill_matrix(5, -4, -3);
    testing::staged_values().score_matrix[0][1] = -4;
    Table2D<double> P(4, 4);
    P[0][1] = 0.99;
    P[0][0] = 0.01;
    testing::staged_values().score_matrix =
        adjustMatrixToComposition(testing::staged_values().score_matrix, P);
    EXPECT_EQ(testing::staged_values().score_matrix[0][1], std::numeric_limits<std::int64_t>::min());
    // A zero score times the infinite factor is not a number: it stays 0.
    fill_matrix(5, 0, -3);
    testing::staged_values().score_matrix =
        adjustMatrixToComposition(testing::staged_values().score_matrix, P);
    EXPECT_EQ(testing::staged_values().score_matrix[0][1], 0);
}

TEST_F(ScoreStats, EvalueBitScoreMinimalScore) {
    const double lambda = 0.177582, K = 0.162138;
    const std::int64_t m = 1000, n = 50000;
    EXPECT_DOUBLE_EQ(computeEvalue(m, n, 100, K, lambda), 1000.0 * K * 50000.0 * std::exp(-lambda * 100));
    EXPECT_DOUBLE_EQ(computeBitScore(100, K, lambda), (100 * lambda - std::log(K)) / std::log(2.0));
    // (ln(1000 K 50000) - ln 10) / lambda = (15.9083 - 2.3026) / 0.177582 = 76.62
    const std::int64_t smin = computeMinimalScore(m, n, K, lambda, 10);
    EXPECT_EQ(smin, 76);
    EXPECT_GT(computeEvalue(m, n, smin, K, lambda), 10);
    EXPECT_LE(computeEvalue(m, n, smin + 1, K, lambda), 10);
    // A threshold that falls on an integer keeps it: m K n e^{-20 lambda} with lambda = ln 2.
    EXPECT_EQ(computeMinimalScore(1, 1 << 20, 1.0, std::log(2.0), 1.0), 20);
}

}  // namespace
}  // namespace dunal
