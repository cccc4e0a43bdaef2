/*
 * Fills complete match and gap matrices for two sequences and reads the answer from them.
 * full_connect takes the corner cell, while full_extend searches every inner cell for the best
 * match value. Time and memory grow with Lq * Lt, so it suits short inputs. Costs and scores come
 * from staged_values, which must be set beforehand.
 */
#include "support/full_matrix_dp.hpp"

#include <algorithm>
#include <vector>

#include "support/staging.hpp"
#include "run/scoring.hpp"

namespace dunal::testing {

namespace {

// Far below any score of a short test, yet with ample room in 64 bits for adding further
// penalties.
constexpr std::int64_t kNeg = -1056964608;

struct Matrices {
    std::int64_t rows, cols;
    std::vector<std::int64_t> M, G;
    // Row-major index: with 4 columns, cell (2, 1) is element 9.
    std::int64_t& m(std::int64_t i, std::int64_t j) { return M[static_cast<std::size_t>(i * cols + j)]; }
    std::int64_t& g(std::int64_t i, std::int64_t j) { return G[static_cast<std::size_t>(i * cols + j)]; }
};

Matrices fill(const std::uint8_t* query, std::int64_t a, std::int64_t Lq, const std::uint8_t* text, std::int64_t b,
              std::int64_t Lt, bool left) {
    const std::int64_t go = staged_values().params.gap_open, ge = staged_values().params.gap_extend;
    Matrices x{Lq + 1, Lt + 1, {}, {}};
    x.M.assign(static_cast<std::size_t>((Lq + 1) * (Lt + 1)), kNeg);
    x.G.assign(x.M.size(), kNeg);
    x.m(0, 0) = 0;
    // Row by row, left to right, so the cells above, to the left and diagonally before are
    // complete when read.
    for (std::int64_t i = 0; i <= Lq; ++i) {
        for (std::int64_t j = 0; j <= Lt; ++j) {
            if (i == 0 && j == 0) continue;
            if (i == 0 || j == 0) {
                x.g(i, j) = go + (i + j - 1) * ge;
                continue;
            }
            // Forward, cell 1 is the letter at a; backward, it is the letter at a - 1.
            const std::uint8_t* qp = left ? query + a - i : query + a + i - 1;
            const std::uint8_t* tp = left ? text + b - j : text + b + j - 1;
            // Equal addresses mean the same position of one sequence, which may not pair with
            // itself.
            const std::int64_t s = qp == tp ? kNeg : staged_values().score_matrix[*qp][*tp];
            x.m(i, j) = std::max(x.m(i - 1, j - 1), x.g(i - 1, j - 1)) + s;
            x.g(i, j) = std::max(ge + std::max(x.g(i, j - 1), x.g(i - 1, j)),
                                 go + std::max(x.m(i, j - 1), x.m(i - 1, j)));
        }
    }
    return x;
}

}  // namespace

std::int64_t full_connect(const std::uint8_t* query, std::int64_t a, std::int64_t Lq, const std::uint8_t* text,
                          std::int64_t b, std::int64_t Lt) {
    Matrices x = fill(query, a, Lq, text, b, Lt, false);
    return std::max(x.m(Lq, Lt), x.g(Lq, Lt));
}

FullBest full_extend(const std::uint8_t* query, std::int64_t a, std::int64_t Lq, const std::uint8_t* text,
                     std::int64_t b, std::int64_t Lt, bool left) {
    Matrices x = fill(query, a, Lq, text, b, Lt, left);
    FullBest best;
    std::int64_t best_row = 0, best_offset = 0;
    const bool text_longer = Lt > Lq;
    for (std::int64_t i = 1; i <= Lq; ++i) {
        for (std::int64_t j = 1; j <= Lt; ++j) {
            const std::int64_t v = x.m(i, j);
            // The scan runs by i, then j, which is not the tie order, so ties are settled
            // explicitly. With the text longer, (3, 5) has row 3 and offset 2; an equal (5, 3),
            // met later, has offset -2 and replaces it.
            const std::int64_t row = std::min(i, j);
            const std::int64_t offset = text_longer ? j - i : i - j;
            const bool earlier = row < best_row || (row == best_row && offset < best_offset);
            // While best.i is 0 nothing has been found, and a cell scoring exactly 0 must not
            // displace the empty extension.
            if (v > best.score || (v == best.score && best.i != 0 && earlier)) {
                best = {v, i, j};
                best_row = row;
                best_offset = offset;
            }
        }
    }
    return best;
}

}  // namespace dunal::testing
