/*
 * Scores gapped alignments inside a band of diagonals, and ungapped walks over shifted diagonals.
 * reference_connect and reference_extend choose the band and the pruning threshold, then share
 * banded, which keeps two rows and swaps them. reference_quick does its own walks. All of them
 * read gap costs, delta and the matrix from staged_values, so a test must set those first.
 */
#include "support/banded_reference.hpp"

#include <algorithm>
#include <vector>

#include "align/xdrop_extend.hpp"
#include "run/feature.hpp"
#include "run/scoring.hpp"
#include "support/staging.hpp"

namespace dunal::testing {

namespace {

constexpr std::int64_t kNeg = kMinusInfinity;
// Upper limit on hi - lo + 1; both callers of banded shrink their margin to stay within it.
constexpr std::int64_t kMaxBandWidth = (kBuffer01Size + 1) / 4;

// One band of offsets lo..hi: the previous and the current row's match and gap values.
struct Rows {
    std::int64_t lo;
    std::vector<std::int64_t> m0, g0, m1, g1;
    Rows(std::int64_t low, std::int64_t high)
        : lo(low),
          m0(static_cast<std::size_t>(high - low + 1)),
          g0(m0.size()),
          m1(m0.size()),
          g1(m0.size()) {}
    // Offsets may be negative, so storage starts at lo: with lo = -4, offset -4 is index 0 and
    // offset 0 is index 4.
    static std::int64_t& at(std::vector<std::int64_t>& v, std::int64_t lo, std::int64_t o) {
        return v[static_cast<std::size_t>(o - lo)];
    }
    std::int64_t& M0(std::int64_t o) { return at(m0, lo, o); }
    std::int64_t& G0(std::int64_t o) { return at(g0, lo, o); }
    std::int64_t& M1(std::int64_t o) { return at(m1, lo, o); }
    std::int64_t& G1(std::int64_t o) { return at(g1, lo, o); }
};

// The banded programme with the text longer or not, forward or backward, connect or extend.
BandedResult banded(const std::uint8_t* query, std::int64_t a, std::int64_t Lq, const std::uint8_t* text,
                    std::int64_t b, std::int64_t Lt, std::int64_t lo, std::int64_t hi, std::int64_t threshold,
                    bool left, bool connect, BandedResult res) {
    const std::int64_t go = staged_values().params.gap_open;
    const std::int64_t ge = staged_values().params.gap_extend;
    const bool text_longer = Lt > Lq;
    // Rows follow the side that has used fewer letters, r = min(us, ul), and the offset is o = ul
    // - us. Cell (3, 2) uses 3 letters of the shorter sequence and 5 of the longer; cell (3, -2)
    // uses 5 and 3.
    const std::int64_t Ls = text_longer ? Lq : Lt;
    const std::int64_t Ll = text_longer ? Lt : Lq;
    // Query and text letters of cell (r, o), and their score.
    auto step = [&](std::int64_t r, std::int64_t o) {
        const std::int64_t us = o >= 0 ? r : r - o;
        const std::int64_t ul = o >= 0 ? r + o : r;
        const std::int64_t i = text_longer ? us : ul;
        const std::int64_t j = text_longer ? ul : us;
        const std::uint8_t* q = left ? query + a - i : query + a + i - 1;
        const std::uint8_t* t = left ? text + b - j : text + b + j - 1;
        // This compares addresses, not letters: when a sequence is aligned with itself, a position
        // must not be paired with itself.
        return q == t ? kNeg : staged_values().score_matrix[*q][*t];
    };
    Rows w(lo, hi);
    for (std::int64_t o = lo; o <= hi; ++o) {
        w.M0(o) = kNeg;
        // Row 0 is one gap of |o| letters: with costs -16 and -4, offset 3 gets -24. The value
        // written at offset 0 is meaningless and is replaced after the loop.
        w.G0(o) = go + ((o < 0 ? -o : o) - 1) * ge;
    }
    w.M0(0) = 0;
    w.G0(0) = kNeg;
    std::int64_t low = lo, high = hi;
    bool died = false;
    for (std::int64_t r = 1; r <= Ls; ++r) {
        // Offsets outside these limits would run past the end of a sequence. With Ls = 10, Ll = 14
        // and r = 8, the row spans -2 to 6.
        const std::int64_t region_lo = -(Ls - r);
        const std::int64_t region_hi = Ll - r;
        std::int64_t in_lo = std::max(low, region_lo);
        std::int64_t in_hi = std::min(high, region_hi);
        // One letter from each side leaves the offset unchanged, so the predecessor is the same
        // offset in the previous row.
        for (std::int64_t o = in_lo; o <= in_hi; ++o) w.M1(o) = std::max(w.M0(o), w.G0(o)) + step(r, o);
        if (!connect) {
            for (std::int64_t o = in_lo; o <= in_hi; ++o) {
                // The strict comparison keeps the first of equal cells: lowest row, then lowest
                // offset. This runs before pruning, so a cell counts even if its offset is dropped
                // in this row.
                if (w.M1(o) > res.best) {
                    res.best = w.M1(o);
                    const std::int64_t us = o >= 0 ? r : r - o;
                    const std::int64_t ul = o >= 0 ? r + o : r;
                    const std::int64_t i = text_longer ? us : ul;
                    const std::int64_t j = text_longer ? ul : us;
                    res.end_q = left ? a - i : a + i;
                    res.end_t = left ? b - j : b + j;
                }
            }
        }
        // A dropped offset never returns, as low and high outlive the row. All four values are
        // wiped because its inner neighbour may still read them as predecessors. An edge is tested
        // only while it lies inside the region, since M1 was not computed for this row elsewhere.
        auto kill = [&](std::int64_t o) { w.M0(o) = w.G0(o) = w.M1(o) = w.G1(o) = kNeg; };
        while (low < 0 && low >= region_lo && w.M1(low) < threshold && w.M0(low) < threshold) kill(low++);
        while (high > 0 && high <= region_hi && w.M1(high) < threshold && w.M0(high) < threshold)
            kill(high--);
        // Offset 0 itself is never dropped; the programme ends once both edges have shrunk to it.
        if (low == 0 && high == 0) {
            died = true;
            break;
        }
        in_lo = std::max(low, region_lo);
        in_hi = std::min(high, region_hi);
        // Gap predecessors: (r-1, -1) and (r-1, +1) at offset 0, else the same row's
        // neighbour towards offset 0 and the previous row's neighbour away from it; the
        // outermost alive offset has only the first.
        w.G1(0) = std::max(ge + std::max(w.G0(-1), w.G0(1)), go + std::max(w.M0(-1), w.M0(1)));
        // Goes outward from offset 0, because each cell reads G1 and M1 of its inner neighbour in
        // the same row.
        for (std::int64_t o = -1; o >= in_lo; --o) {
            // At the original edge, o - 1 would index outside the vectors. Where the region rather
            // than the band sets in_lo, o - 1 was still a cell of the previous row and may be
            // read.
            if (o == low) {
                w.G1(o) = std::max(ge + w.G1(o + 1), go + w.M1(o + 1));
            } else {
                w.G1(o) = std::max(ge + std::max(w.G1(o + 1), w.G0(o - 1)),
                                   go + std::max(w.M1(o + 1), w.M0(o - 1)));
            }
        }
        for (std::int64_t o = 1; o <= in_hi; ++o) {
            if (o == high) {
                w.G1(o) = std::max(ge + w.G1(o - 1), go + w.M1(o - 1));
            } else {
                w.G1(o) = std::max(ge + std::max(w.G1(o - 1), w.G0(o + 1)),
                                   go + std::max(w.M1(o - 1), w.M0(o + 1)));
            }
        }
        // After the swap m0 and g0 hold row r, so the final row is found there when the loop ends.
        std::swap(w.m0, w.m1);
        std::swap(w.g0, w.g1);
    }
    if (connect) {
        if (died) {
            res.connect = threshold;
        } else {
            // The corner where both sequences are used up lies at offset Ll - Ls, for example 4
            // for lengths 10 and 14. If pruning has passed it, no path reaches it.
            const std::int64_t e = Ll - Ls;
            res.connect = e > high ? kNeg : std::max(w.M0(e), w.G0(e));
        }
    }
    return res;
}

}  // namespace

std::int64_t reference_connect(const std::uint8_t* query, std::int64_t a, std::int64_t Lq,
                               const std::uint8_t* text, std::int64_t b, std::int64_t Lt,
                               std::int64_t bound) {
    // With one side empty the region is a single gap: 0 against 3 letters at -16 and -4 costs -16
    // - 2 * 4 = -24.
    if (Lq <= 0 || Lt <= 0) {
        if (Lq <= 0 && Lt <= 0) return 0;
        return staged_values().params.gap_open +
               (std::max<std::int64_t>(Lq, 0) + std::max<std::int64_t>(Lt, 0) - 1) *
                   staged_values().params.gap_extend;
    }
    const std::int64_t spread = Lq > Lt ? Lq - Lt : Lt - Lq;
    // The band must hold offsets 0 and spread plus a margin beyond each. If the width limit were
    // 21 and the spread 4, the margin could be at most 8, giving -8 to 12, which is 21 offsets.
    const std::int64_t margin = std::min(staged_values().params.delta + 1, (kMaxBandWidth - 1 - spread) / 2);
    // Offset 0 reads its neighbours at -1 and +1, so a margin below 1 cannot be run; the result
    // equals that of a band that died.
    if (margin < 1) return -bound;
    return banded(query, a, Lq, text, b, Lt, -margin, spread + margin, -bound, false, true, {}).connect;
}

BandedResult reference_extend(const std::uint8_t* query, std::int64_t a, std::int64_t Lq,
                              const std::uint8_t* text, std::int64_t b, std::int64_t Lt, std::int64_t xdrop,
                              bool left, std::int64_t best, std::int64_t end_q, std::int64_t end_t) {
    const BandedResult start{0, best, end_q, end_t};
    if (Lq <= 0 || Lt <= 0) return start;
    // An extension has no fixed corner to reach, so the band is symmetric. The threshold stays at
    // -xdrop and does not follow the best score.
    const std::int64_t half = std::min(staged_values().params.delta + 1, (kMaxBandWidth - 1) / 2);
    return banded(query, a, Lq, text, b, Lt, -half, half, -xdrop, left, false, start);
}

BandedResult reference_quick(const std::uint8_t* query, std::int64_t a, std::int64_t Lq,
                             const std::uint8_t* text, std::int64_t b, std::int64_t Lt,
                             std::int64_t text_length, std::int64_t xdrop, bool left, std::int64_t best,
                             std::int64_t end_q, std::int64_t end_t) {
    BandedResult res{0, best, end_q, end_t};
    const std::int64_t delta = staged_values().params.delta;
    // Leaving delta letters unused keeps a right walk shifted by up to delta within Lt: d + n is
    // at most min(Lq, Lt) - 1.
    const std::int64_t A = std::min(Lq, Lt) - delta;
    if (A <= 0) return res;
    std::int64_t d_best = 0;
    std::int64_t restart = 0;
    // Shifts 0, +1, -1, ..., +delta, -delta; a shift moves the text side.
    for (std::int64_t k = 0; k <= 2 * delta; ++k) {
        const std::int64_t d = (k & 1) ? (k + 1) / 2 : -(k / 2);
        // A shifted walk continues from the best score and pays for the move from the best shift:
        // from -1 to 2 at costs -16 and -4 adds -16 - 3 * 4 = -28.
        std::int64_t sum =
            d == 0 ? 0
                   : res.best + staged_values().params.gap_open +
                         (d > d_best ? d - d_best : d_best - d) * staged_values().params.gap_extend;
        std::int64_t n = left ? restart + 1 : restart;  // letters of the walk: n = j right, o left
        for (; n < A; ++n) {
            const std::int64_t qp = left ? a - n : a + n;
            const std::int64_t tp = left ? b - d - n : b + d + n;
            // A shift can move the text position outside the whole text, so this must be checked
            // before the letter is read.
            if (tp < 0 || tp >= text_length) break;
            sum += staged_values().score_matrix[query[qp]][text[tp]];
            if (sum < -xdrop) break;
            if (query + qp == text + tp) break;
            if (sum > res.best) {
                res.best = sum;
                // Right ends are one past the last letter and left ends are the letter itself, the
                // same convention as in banded.
                res.end_q = left ? qp : qp + 1;
                res.end_t = left ? tp : tp + 1;
                d_best = d;
                restart = n;
            }
        }
        // A walk that reached the length limit without being stopped ends the search; the
        // remaining shifts are not tried.
        if (n >= A) break;
    }
    return res;
}

}  // namespace dunal::testing
