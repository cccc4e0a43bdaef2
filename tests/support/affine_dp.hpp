// tests/support/affine_dp.hpp: a slow, obvious global alignment with affine gaps, the oracle
// for the banded region alignment.
//
// Full (n+1) x (m+1) matrices, no band, no traceback. One gap state serves both sides (a
// gap column of the other side right after a gap column is an extension), as in the
// program's model:
//   M(i,j) = s(i,j) + max(M(i-1,j-1), G(i-1,j-1))
//   G(i,j) = max(ext + max(G(i-1,j), G(i,j-1)), open + max(M(i-1,j), M(i,j-1)))
//   M(0,0) = 0, G(0,0) = -inf; border cells: M = -inf, G = open + ext (k - 1) for k letters.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace dunal::testing {

inline constexpr std::int64_t kOracleMinusInfinity = -(std::int64_t{1} << 40);

struct AffineMatrices {
    std::vector<std::vector<std::int64_t>> M, G;
    std::int64_t best(std::int64_t i, std::int64_t j) const;
};

// s(i, j): score of the i-th letter of the first sequence against the j-th of the second
// (both 1-based); it may return kOracleMinusInfinity for a forbidden pair.
AffineMatrices affine_global(std::int64_t n, std::int64_t m,
                             const std::function<std::int64_t(std::int64_t, std::int64_t)>& s,
                             std::int64_t open, std::int64_t ext);

}  // namespace dunal::testing
