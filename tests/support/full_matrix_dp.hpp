// tests/support/full_matrix_dp.hpp: the slow, obvious dynamic programme that the banded
// extension is checked against: every cell of the (Lq + 1) x (Lt + 1) matrix, no band,
// no pruning, the same single gap state and the same letter-identity rule.
//
//   M(i, j) = max(M(i-1, j-1), G(i-1, j-1)) + s(i, j)
//   G(i, j) = max(ge + max(G(i, j-1), G(i-1, j)), go + max(M(i, j-1), M(i-1, j)))
//   M(0, 0) = 0, G(0, 0) = -inf; on the border (i or j = 0, not both) M = -inf and
//   G = go + (i + j - 1) ge.
#pragma once

#include <cstdint>

namespace dunal::testing {

// max(M, G) of cell (Lq, Lt), letters running forward from (a, b).
std::int64_t full_connect(const std::uint8_t* query, std::int64_t a, std::int64_t Lq, const std::uint8_t* text,
                          std::int64_t b, std::int64_t Lt);

struct FullBest {
    std::int64_t score = 0;
    std::int64_t i = 0;  // query letters used (0: nothing better than 0)
    std::int64_t j = 0;
};

// Largest M over all cells, forward (left = false) or backward from (a, b); among equal
// values the cell of the lowest min(i, j), then of the lowest band offset, where the
// offset is (letters of the longer side) - (letters of the shorter side), the text
// being the longer side when Lt > Lq.
FullBest full_extend(const std::uint8_t* query, std::int64_t a, std::int64_t Lq, const std::uint8_t* text,
                     std::int64_t b, std::int64_t Lt, bool left);

}  // namespace dunal::testing
