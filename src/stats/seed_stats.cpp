// stats/seed_stats.cpp: the chaining distances rho and delta, and the trinucleotide
// pair table.
//
// rho: letters match independently with probability p; T is the trial that ends the
// first run of k matches. With c = p^k,
//   P(T = t) = 0 (t < k),  c (t = k),  c (1 - p) (1 - sum_{u <= t-k-1} P(T = u)) (t > k),
// and rho is one more than the smallest t with P(T <= t) >= 1 - alpha.
//
// delta: each step moves the diagonal by -1, 0, +1 with probabilities x/2, 1 - x, x/2;
// the position after n steps has the distribution of the coefficients of
// (x/2 + (1 - x) z + (x/2) z^2)^n, and delta is the smallest d with
// P(|position| <= d) >= 1 - alpha (at most n).
#include "stats/seed_stats.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "run/fatal.hpp"

namespace dunal {
namespace {

// Longest waiting time accepted: past it the seed is hopeless for the mutation rate.
constexpr std::int64_t kMaxWaitingTime = 1000000;
// Above this walk length delta is computed coefficient by coefficient.
constexpr std::int64_t kMaxPolynomialWalk = 4096;

double power(double x, std::int64_t k) {
    double result = 1, running = x;
    while (k > 0) {
        if (k & 1) result *= running;
        running *= running;
        k >>= 1;
    }
    return result;
}

// out[0 .. da+db] = a[0 .. da] * b[0 .. db]; the cells above stay as they are (zero).
void multiply(const std::vector<double>& a, std::int64_t da, const std::vector<double>& b, std::int64_t db,
              std::vector<double>& out) {
    std::fill(out.begin(), out.begin() + da + db + 1, 0.0);
    for (std::int64_t i = 0; i <= da; ++i) {
        const double ai = a[static_cast<std::size_t>(i)];
        for (std::int64_t j = 0; j <= db; ++j)
            out[static_cast<std::size_t>(i + j)] += ai * b[static_cast<std::size_t>(j)];
    }
}

// ln P(position = d) after n steps, d >= 0: the trinomial sum over b steps of -1,
// a = b + d steps of +1 and c = n - 2b - d steps of 0,
//   P = sum_b n! / (a! b! c!) (x/2)^(a+b) (1-x)^c,
// summed in log space. Consecutive terms differ by the factor
//   ratio(b) = term(b + 1) / term(b) = c (c - 1) / ((a + 1) (b + 1)) (x / (2 (1 - x)))^2,
// which falls as b grows: the terms rise to one peak and fall. The sum starts at the
// peak and walks both ways until the terms lie 60 nats below it (e^-60 is far below
// the precision of a double).
double log_walk_probability(std::int64_t n, std::int64_t d, double x) {
    const double ln_half_x = std::log(x / 2);
    const double ln_stay = std::log1p(-x);
    const double ln_ratio2 = 2 * (ln_half_x - ln_stay);
    const std::int64_t last = (n - d) / 2;  // largest b
    auto log_ratio = [&](std::int64_t b) {  // ln ratio(b), for b < last
        const double c = static_cast<double>(n - 2 * b - d);
        return std::log(c * (c - 1)) - std::log(static_cast<double>(b + d + 1) * static_cast<double>(b + 1)) +
               ln_ratio2;
    };
    // The peak: the first b whose ratio is at most 1.
    std::int64_t lo = 0, hi = last;
    while (lo < hi) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        if (log_ratio(mid) <= 0) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    const std::int64_t peak = lo;
    const double a = static_cast<double>(peak + d), b = static_cast<double>(peak),
                 c = static_cast<double>(n - 2 * peak - d);
    const double top = std::lgamma(static_cast<double>(n) + 1) - std::lgamma(a + 1) - std::lgamma(b + 1) -
                       std::lgamma(c + 1) + (a + b) * ln_half_x + c * ln_stay;
    double scaled_sum = 1;  // sum of exp(term - top)
    double term = top;
    for (std::int64_t k = peak; k < last && term > top - 60; ++k) {
        term += log_ratio(k);
        scaled_sum += std::exp(term - top);
    }
    term = top;
    for (std::int64_t k = peak; k > 0 && term > top - 60; --k) {
        term -= log_ratio(k - 1);
        scaled_sum += std::exp(term - top);
    }
    return top + std::log(scaled_sum);
}

// delta for long walks, the probabilities taken one at a time outward from 0.
std::int64_t delta_by_coefficients(std::int64_t rho, double x, double alpha) {
    const double target = 1 - alpha;
    if (x <= 0) return 0;  // the walk never moves
    auto probability = [&](std::int64_t d) -> double {
        if (x >= 1) {
            // Every step moves: n!/(a! b!) / 2^n with a + b = n, a - b = d.
            if ((rho - d) % 2 != 0) return 0;
            const double a = static_cast<double>((rho + d) / 2), b = static_cast<double>((rho - d) / 2);
            return std::exp(std::lgamma(static_cast<double>(rho) + 1) - std::lgamma(a + 1) -
                            std::lgamma(b + 1) - static_cast<double>(rho) * std::log(2.0));
        }
        return std::exp(log_walk_probability(rho, d, x));
    };
    double running = probability(0);
    if (running >= target) return 0;
    std::int64_t d = 1;
    for (;; ++d) {
        running += 2 * probability(d);  // the walk is symmetric: P(-d) = P(+d)
        if (running >= target || d == rho) break;
    }
    return d;
}

}  // namespace

std::int64_t waiting_time_distrib_2(std::int64_t k, double p, double alpha) {
    const double c = power(p, k);
    std::vector<double> last_k_prob;
    assign_or_die(last_k_prob, static_cast<std::size_t>(k + 1), 0.0,
                  {"last_k_prob", "waiting_time_distrib_2()"});
    const std::int64_t ring = k + 1;
    const double target = 1 - alpha;
    double R = 0, S = 0;
    std::int64_t t = 0;
    for (; S < target; ++t) {
        if (t == kMaxWaitingTime) {
            numerical_error(
                R"(* Error : "mutation rate too high for the seed: the chaining distance exceeds 1000000")");
        }
        double& cell = last_k_prob[static_cast<std::size_t>(t % ring)];
        double q = 0;
        if (t == k) {
            q = c;
        } else if (t > k) {
            R += cell;  // P(T = t - k - 1)
            q = c * (1 - p) * (1 - R);
        }
        cell = q;
        S += q;
    }
    return t;
}

std::vector<double> randomwalk_probability_of_pos3(std::int64_t n, double x) {
    const std::size_t cells = static_cast<std::size_t>(2 * n + 1);
    std::vector<double> u, f, t;
    assign_or_die(u, cells, 0.0, {"u", "randomwalk_probability_of_pos3()"});
    assign_or_die(f, cells, 0.0, {"f", "randomwalk_probability_of_pos3()"});
    assign_or_die(t, cells, 0.0, {"t", "randomwalk_probability_of_pos3()"});
    f[0] = 1;
    if (n == 0) return f;
    u[0] = x / 2;
    u[1] = 1 - x;
    u[2] = x / 2;
    // Degrees of f and u; the products never exceed 2n, so truncation loses nothing,
    // and the cells above a degree are zero.
    std::int64_t df = 0, du = 2;
    for (std::int64_t k = n;;) {
        if (k & 1) {
            multiply(f, df, u, du, t);
            std::swap(f, t);
            df += du;
        }
        k >>= 1;
        if (k == 0) break;
        multiply(u, du, u, du, t);
        std::swap(u, t);
        du *= 2;
    }
    return f;
}

std::int64_t computeDelta(std::int64_t rho, double x, double alpha) {
    if (rho <= 0) return 0;
    if (rho > kMaxPolynomialWalk) return delta_by_coefficients(rho, x, alpha);
    const std::vector<double> D = randomwalk_probability_of_pos3(rho, x);
    const double target = 1 - alpha;
    const std::size_t centre = static_cast<std::size_t>(rho);
    double running = D[centre];
    if (running >= target) return 0;
    std::int64_t d = 1;
    for (;; ++d) {
        running += D[centre - static_cast<std::size_t>(d)] + D[centre + static_cast<std::size_t>(d)];
        if (running >= target || d == rho) break;
    }
    return d;
}

Table2D<double> computeWordMutationProbabilities(const std::array<std::int64_t, 128>& counts) {
    std::uint64_t n1 = 0, n2 = 0;
    for (std::size_t i = 0; i < 64; ++i) {
        n1 += static_cast<std::uint64_t>(counts[i]);
        n2 += static_cast<std::uint64_t>(counts[64 + i]);
    }
    const double d = static_cast<double>(n1) * static_cast<double>(n2);
    Table2D<double> W(64, 64, {"prtable", "computeWordMutationProbabilities()"});
    for (std::int64_t x = 0; x < 64; ++x)
        for (std::int64_t y = 0; y < 64; ++y)
            W[x][y] = static_cast<double>(counts[static_cast<std::size_t>(x)]) *
                      static_cast<double>(counts[static_cast<std::size_t>(64 + y)]) / d;
    return W;
}

}  // namespace dunal
