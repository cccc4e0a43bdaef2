// stats/score_stats.cpp: lambda, K and what follows from them.
//
// With P[a][b] the probability of the aligned pair (a, b) and s[a][b] its score,
//   lambda is the positive root of  f(x) = sum P[a][b] exp(x s[a][b]) = 1,
//   K follows the Karlin-Altschul series over the distributions of the sums of k
//   pair scores, k = 1 .. 19,
//   E(S) = m K n exp(-lambda S),  bits(S) = (lambda S - ln K) / ln 2.
#include "stats/score_stats.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "run/fatal.hpp"

namespace dunal {
namespace {

// Turns base counts and a scoring matrix into the constants that rate alignment scores. Counts
// become frequencies, frequencies become pair probabilities P, and P with a score matrix gives
// lambda, which K needs in turn; the closing formulas then convert between score, E-value and bit
// score. Nothing is kept between calls, so lambda and K hold only for the P and matrix they were
// computed from: a matrix rescaled to P has to be rescaled before both. Input that admits no
// solution ends in a numerical error instead of a return value.
constexpr std::int64_t kUpperU = 7;  // letter code of U
// Distance from an upper-case code to its lower-case code, so u is 16 + 7 = 23.
constexpr std::int64_t kLowerOffset = 16;

[[noreturn]] void lambda_error() {
    numerical_error(
        R"(* Error : "Lambda value cannot be computed\n" " Most common reason is a strong AT/GC sequence bias ...\n")"
        R"( " Please fix it with the -L option, or change the scoring system with the -C parameter\n")"
        R"( " Example : -C 5,-4\n")");
}

// A real score truncated toward zero, held to the 64-bit range; a NaN gives 0.
std::int64_t truncate_score(double v) {
    if (std::isnan(v)) return 0;
    // The bound is 2^63 because a double holds it exactly, while the largest 64-bit integer would
    // round. Casting a double outside the range is undefined, so both ends are caught before the
    // cast.
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    if (v >= kLimit) return std::numeric_limits<std::int64_t>::max();
    if (v <= -kLimit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

// f(x) over the A, C, G, T block. A pair of probability 0 adds nothing, even where
// exp(x s) overflows.
double score_moment(const Table2D<double>& P, double x, const ScoreMatrix& score_matrix) {
    double f = 0;
    for (std::int64_t a = 0; a < 4; ++a)
        for (std::int64_t b = 0; b < 4; ++b)
            if (P[a][b] != 0) f += P[a][b] * std::exp(x * static_cast<double>(score_matrix[a][b]));
    return f;
}

}  // namespace

Table2D<double> computeNucleotideFrequencies(std::array<std::array<std::int64_t, 4>, 2>& base_counts) {
    Table2D<double> freq(2, 4);
    for (std::int64_t i = 0; i < 2; ++i) {
        auto& counts = base_counts[static_cast<std::size_t>(i)];
        std::int64_t sum = counts[0] + counts[1] + counts[2] + counts[3];
        if (sum == 0) {
            // Avoids 0 / 0: an empty row gets frequencies of 0.25, and the caller sees the ones
            // too.
            counts = {1, 1, 1, 1};
            sum = 4;
        }
        const double total = static_cast<double>(static_cast<std::uint64_t>(sum));
        for (std::int64_t b = 0; b < 4; ++b)
            freq[i][b] = static_cast<double>(counts[static_cast<std::size_t>(b)]) / total;
    }
    return freq;
}

// Both frequency rows sum to 1, so the 16 cells do as well, up to rounding. computeLambda relies
// on this for f(0) = 1.
Table2D<double> computePairProbabilities(const Table2D<double>& frequencies) {
    Table2D<double> P(4, 4);
    for (std::int64_t a = 0; a < 4; ++a)
        for (std::int64_t b = 0; b < 4; ++b) P[a][b] = frequencies[0][a] * frequencies[1][b];
    return P;
}

// Rare pairs gain weight: matches grow and mismatch penalties shrink. With P = 0.01, q = ln 0.02 =
// -3.91 against L = -2.77, so a match of 5 becomes 7.06 and is stored as 7, and a mismatch of -4
// becomes -2.83 and is stored as -3.
ScoreMatrix adjustMatrixToComposition(const ScoreMatrix& matrix, const Table2D<double>& P) {
    const double L = std::log(0.0625);
    ScoreMatrix score_matrix = matrix;
    for (const std::int64_t ro : {std::int64_t{0}, kLowerOffset}) {
        for (const std::int64_t co : {std::int64_t{0}, kLowerOffset}) {
            for (std::int64_t a = 0; a < 4; ++a) {
                for (std::int64_t b = 0; b < 4; ++b) {
                    const std::int64_t old = score_matrix[ro + a][co + b];
                    // The added 0.01 keeps the logarithm finite when P is 0.
                    const double q = std::log(0.01 + P[a][b]);
                    const double s = static_cast<double>(old);
                    // Adding or subtracting 0.5 before truncation rounds a positive match and a
                    // negative mismatch to the nearest integer.
                    const std::int64_t v = a == b ? truncate_score(s * std::fabs(q / L) + 0.5)
                                                  : truncate_score(s * std::fabs(L / q) - 0.5);
                    score_matrix[ro + a][co + b] = v;
                    // U and u score exactly like T and t.
                    if (a == 3) score_matrix[ro + kUpperU][co + b] = v;
                    if (b == 3) score_matrix[ro + a][co + kUpperU] = v;
                    if (a == 3 && b == 3) score_matrix[ro + kUpperU][co + kUpperU] = v;
                }
            }
        }
    }
    return score_matrix;
}

double computeLambda(const Table2D<double>& P, const ScoreMatrix& score_matrix) {
    double expected = 0;
    for (std::int64_t a = 0; a < 4; ++a)
        for (std::int64_t b = 0; b < 4; ++b) expected += P[a][b] * static_cast<double>(score_matrix[a][b]);
    // f(0) = 1 and the slope there is this expected score. As f is convex, a positive root needs a
    // negative slope; the negated test also rejects a NaN.
    if (!(expected < 0)) lambda_error();

    double lower = 0, upper = 1;
    const double f1 = score_moment(P, 1, score_matrix);
    // If f(1) is already 1 or more, the root lies in (0, 1]; otherwise the bracket doubles, [1,
    // 2], [2, 4], and so on, until f reaches 1 at upper.
    if (!(f1 >= 1 || std::isnan(f1))) {
        lower = 1;
        upper = 2;
        // No pair with a positive score and a positive probability: f never reaches 1.
        while (score_moment(P, upper, score_matrix) < 1) {
            lower = upper;
            upper *= 2;
            if (upper > 1e300) lambda_error();
        }
    }
    double mid = 0.5 * (upper + lower);
    while (upper - lower > 1e-9) {
        mid = 0.5 * (upper + lower);
        // Between 0 and the root f is below 1 and beyond it above 1, so this one comparison tells
        // which half holds the root.
        if (score_moment(P, mid, score_matrix) > 1) {
            upper = mid;
        } else {
            lower = mid;
        }
    }
    return mid;
}

double computeK(const Table2D<double>& P, double lambda, const ScoreMatrix& score_matrix) {
    std::int64_t low = 0, high = 0;
    for (std::int64_t a = 0; a < 4; ++a) {
        for (std::int64_t b = 0; b < 4; ++b) {
            // Both bounds start at 0, so low <= 0 <= high and the cell of score 0 lies inside the
            // array.
            low = std::min(low, score_matrix[a][b]);
            high = std::max(high, score_matrix[a][b]);
        }
    }
    std::int64_t range = 0;
    if (__builtin_sub_overflow(high, low, &range) || range > 209714) {
        numerical_error(
            R"(* Error : "compute K is not possible, because the scores given (-C parameter) are too large\n")");
    }
    // Scores from -4 to 5 give range 9, size 201 and zero 80; sums of 19 pairs then occupy cells 4
    // to 175.
    const std::int64_t size = (range + 1) * 20 + 1;
    const std::int64_t neg = -low;       // |low|
    const std::int64_t zero = 20 * neg;  // cell of score 0

    std::vector<double> pr, pr_new;
    assign_or_die(pr, static_cast<std::size_t>(size), 0.0, {"pr", "computeK()"});
    assign_or_die(pr_new, static_cast<std::size_t>(size), 0.0, {"pr_new", "computeK()"});
    pr[static_cast<std::size_t>(zero)] = 1;

    double av = 0;
    std::array<std::int64_t, 16> s{};
    std::array<double, 16> p{};
    for (std::int64_t a = 0; a < 4; ++a) {
        for (std::int64_t b = 0; b < 4; ++b) {
            const double sc = static_cast<double>(score_matrix[a][b]);
            av += P[a][b] * sc * std::exp(lambda * sc);
            s[static_cast<std::size_t>(4 * a + b)] = score_matrix[a][b];
            p[static_cast<std::size_t>(4 * a + b)] = P[a][b];
        }
    }

    double sum = 0;
    for (std::int64_t k = 1; k <= 19; ++k) {
        double* const cur = pr.data();
        double* const next = pr_new.data();
        // These limits keep j + s[q] within the array for scores from low to high.
        for (std::int64_t j = neg; j < size - high; ++j) {
            const double v = cur[j];
            if (v == 0) continue;  // adds nothing
            for (std::size_t q = 0; q < 16; ++q) next[j + s[q]] += v * p[q];
        }
        // Clearing the old distribution before the swap hands the next round an all-zero target,
        // which the += above depends on.
        std::fill(pr.begin(), pr.end(), 0.0);
        double negative = 0, positive = 0;
        for (std::int64_t i = 0; i < zero; ++i) {
            // i - zero is negative, so a positive lambda keeps e at or below 1; only a negative
            // lambda can trip the check.
            const double e = std::exp(static_cast<double>(i - zero) * lambda);
            if (e > 1e17) numerical_error(R"(* Error : "compute K,  exponent is too large\n")");
            negative += e * next[i];
        }
        for (std::int64_t i = zero; i < size; ++i) positive += next[i];
        sum += (negative + positive) / static_cast<double>(k);
        std::swap(pr, pr_new);
    }
    // av is the slope of f at lambda, and lambda * av is the relative entropy per pair.
    return std::exp(-2 * sum) / (lambda * av) * lambda / (1 - std::exp(-lambda));
}

double computeEvalue(std::int64_t m, std::int64_t n, std::int64_t score, double K, double lambda) {
    // The product is formed in doubles, so m * n cannot overflow an integer. With m = n = 1000, K
    // = 0.1, lambda = 0.2 and score 100 it gives about 2.1e-4.
    return (static_cast<double>(m) * K * static_cast<double>(n)) *
           std::exp(-lambda * static_cast<double>(score));
}

double computeBitScore(std::int64_t score, double K, double lambda) {
    return (static_cast<double>(score) * lambda - std::log(K)) / std::log(2.0);
}

// Solves E(S) = evalue_threshold for S and rounds down. For m K n = 1e5, threshold 10 and lambda
// 0.2, ln(1e4) / 0.2 = 46.05 gives 46. A threshold of 0 makes the quotient infinite, which
// truncate_score turns into the largest integer.
std::int64_t computeMinimalScore(std::int64_t m, std::int64_t n, double K, double lambda,
                                 double evalue_threshold) {
    const double mkn = static_cast<double>(m) * K * static_cast<double>(n);
    return truncate_score(std::floor((1 / lambda) * (std::log(mkn) - std::log(evalue_threshold))));
}

}  // namespace dunal
