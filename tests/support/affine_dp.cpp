/*
 * Computes global alignment scores with affine gaps by filling two tables row by row. M holds
 * alignments ending in a pair, G those ending in a gap on either side, and a cell's best score is
 * the larger.
 */
#include "support/affine_dp.hpp"

#include <algorithm>

namespace dunal::testing {

std::int64_t AffineMatrices::best(std::int64_t i, std::int64_t j) const {
    return std::max(M[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)],
                    G[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]);
}

AffineMatrices affine_global(std::int64_t n, std::int64_t m,
                             const std::function<std::int64_t(std::int64_t, std::int64_t)>& s,
                             std::int64_t open, std::int64_t ext) {
    const std::int64_t inf = kOracleMinusInfinity;
    AffineMatrices a;
    a.M.assign(static_cast<std::size_t>(n + 1),
               std::vector<std::int64_t>(static_cast<std::size_t>(m + 1), inf));
    a.G = a.M;
    auto M = [&](std::int64_t i, std::int64_t j) -> std::int64_t& {
        return a.M[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
    };
    auto G = [&](std::int64_t i, std::int64_t j) -> std::int64_t& {
        return a.G[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
    };
    // The rest of M's border stays at minus infinity, since no pair can end there.
    M(0, 0) = 0;
    // Costs are added, so penalties are negative; a gap of 3 scores open + 2 * ext.
    for (std::int64_t i = 1; i <= n; ++i) G(i, 0) = open + ext * (i - 1);
    for (std::int64_t j = 1; j <= m; ++j) G(0, j) = open + ext * (j - 1);
    for (std::int64_t i = 1; i <= n; ++i) {
        for (std::int64_t j = 1; j <= m; ++j) {
            const std::int64_t pair = s(i, j);
            M(i, j) = pair <= inf ? inf : pair + std::max(M(i - 1, j - 1), G(i - 1, j - 1));
            // Clamping stops unreachable scores from sinking further with each step.
            M(i, j) = std::max(M(i, j), inf);
            // G does not record the gap's side, so switching sides costs ext, not another open.
            const std::int64_t extend = ext + std::max(G(i - 1, j), G(i, j - 1));
            const std::int64_t opening = open + std::max(M(i - 1, j), M(i, j - 1));
            G(i, j) = std::max({extend, opening, inf});
        }
    }
    return a;
}

}  // namespace dunal::testing
