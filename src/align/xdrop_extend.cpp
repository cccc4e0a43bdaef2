// align/xdrop_extend.cpp: banded X-drop gapped extension.
//
// The recurrence. A region has a shorter side (limit Ls) and a longer side (limit Ll):
// the text is the longer side when Lt > Lq, the query otherwise. Cell (row r, offset o)
// has used us letters of the shorter side and ul of the longer side:
//     o >= 0:  us = r,      ul = r + o
//     o <  0:  us = r - o,  ul = r
// so the row is min(i, j), o = ul - us, and a cell lies inside the region when
// -(Ls - r) <= o <= Ll - r. With s the score of the step's letter pair (kMinusInfinity
// when both letters are the same byte), go = gap_open and ge = gap_extend:
//     M(r, o) = max(M(r-1, o), G(r-1, o)) + s
//     G(r, o) = max(ge + max(G(a), G(b)), go + max(M(a), M(b)))
// where a and b are the two gap predecessors (i, j-1) and (i-1, j):
//     o = 0:   (r-1, -1) and (r-1, +1)
//     o < 0:   (r, o+1)  and (r-1, o-1)
//     o > 0:   (r, o-1)  and (r-1, o+1)
// At the lowest and the highest alive offset only the same-row predecessor is used.
// Row 0: M = 0 at o = 0, else -inf; G = -inf at o = 0, else go + (|o| - 1) * ge.
//
// Band: offsets lo..hi, -(delta+1)..delta+1 for the extensions and
// -(delta+1)..|Lq-Lt|+delta+1 for ConnectTuples. After each row's match values the
// alive edges [low, high] move inwards while the edge's match values of this row and of
// the previous row are both below the threshold (-X, or -bound for ConnectTuples); a
// dead offset's four cells are set to -inf. An edge whose cell lies outside the region
// in this row counts as alive, so narrowing stops there. When low = high = 0 the
// programme stops.
//
// Memory: four rows of hi - lo + 1 cells at the start of buffer01 (match and gap values of
// the previous and of the current row), exchanged by swapping pointers. Cells outside the
// region are never computed and never read by a cell inside it.
#include "align/xdrop_extend.hpp"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

#include "align/connect_lanes.hpp"
#include "align/simd.hpp"

namespace dunal {

namespace {

constexpr std::int64_t kNeg = kMinusInfinity;
constexpr std::int64_t kMaxBandWidth = (kBuffer01Size + 1) / 4;

inline std::int64_t address_difference(const std::uint8_t* x, const std::uint8_t* y) {
    return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(x) -
                                     reinterpret_cast<std::uintptr_t>(y));
}

// The banded programme. kLeft: letters run backward from the start point. kTextLonger:
// the text is the longer side. kConnect: ConnectTuples (no best, returns the end cell);
// otherwise an extension that records its best cell in best / end_q / end_t. kSelf: the
// offset on which a letter would meet itself lies in the band.
//
// A row is computed in one pass from offset 0 outwards on each side, match and gap value
// together: the same-row gap predecessor is the cell just computed, and the previous
// row's outer neighbour, read for the gap value, is the next cell's match predecessor.
// The gap values are thus computed for the band as it stood before the row's pruning.
// Pruning then changes them only where a killed cell was read: at a new outermost
// offset (which has only its same-row predecessor) and, when one side shrinks to offset
// 0, at offset 0 and along the other side; those values are computed again.
template <bool kLeft, bool kTextLonger, bool kConnect, bool kSelf>
std::int64_t banded(const Settings& settings, const std::uint8_t* query, std::int64_t a, std::int64_t Lq,
                    const std::uint8_t* text, std::int64_t b, std::int64_t Lt, std::int64_t lo,
                    std::int64_t hi, std::int64_t threshold, std::int64_t o_self, std::int64_t& best,
                    std::int64_t& end_q, std::int64_t& end_t, std::int64_t* buffer) {
    const std::int64_t go = settings.params.gap_open;
    const std::int64_t ge = settings.params.gap_extend;
    const ScoreMatrix& sm = settings.score_matrix;

    const std::uint8_t* const S = kTextLonger ? query : text;  // shorter side
    const std::uint8_t* const L = kTextLonger ? text : query;  // longer side
    const std::int64_t s0 = kTextLonger ? a : b;
    const std::int64_t l0 = kTextLonger ? b : a;
    const std::int64_t Ls = kTextLonger ? Lq : Lt;
    const std::int64_t Ll = kTextLonger ? Lt : Lq;
    // Letter index of the u-th letter used (u >= 1).
    auto sidx = [s0](std::int64_t u) { return kLeft ? s0 - u : s0 + u - 1; };
    auto lidx = [l0](std::int64_t u) { return kLeft ? l0 - u : l0 + u - 1; };
    auto pair_score = [&sm](std::uint8_t sh, std::uint8_t lg) {
        return kTextLonger ? sm[sh][lg] : sm[lg][sh];
    };

    const std::int64_t width = hi - lo + 1;
    std::int64_t* m0 = buffer - lo;  // previous row
    std::int64_t* g0 = buffer + width - lo;
    std::int64_t* m1 = buffer + 2 * width - lo;  // current row
    std::int64_t* g1 = buffer + 3 * width - lo;

    for (std::int64_t o = lo; o <= hi; ++o) {
        m0[o] = kNeg;
        g0[o] = go + ((o < 0 ? -o : o) - 1) * ge;
    }
    m0[0] = 0;
    g0[0] = kNeg;

    std::int64_t low = lo;
    std::int64_t high = hi;
    bool died = false;
    auto kill = [&](std::int64_t o) { m0[o] = g0[o] = m1[o] = g1[o] = kNeg; };

    for (std::int64_t r = 1; r <= Ls; ++r) {
        const std::int64_t region_lo = -(Ls - r);
        const std::int64_t region_hi = Ll - r;
        const std::int64_t in_lo = std::max(low, region_lo);
        const std::int64_t in_hi = std::min(high, region_hi);

        // o < 0: the longer letter is fixed, the shorter one moves; o >= 0: the shorter
        // letter is fixed, the longer one moves.
        const std::uint8_t lg = L[lidx(r)];
        const std::uint8_t sh = S[sidx(r)];
        auto score_below = [&](std::int64_t o) {
            const std::int64_t v = pair_score(S[sidx(r - o)], lg);
            return kSelf && o == o_self ? kNeg : v;
        };
        auto score_above = [&](std::int64_t o) {
            const std::int64_t v = pair_score(sh, L[lidx(r + o)]);
            return kSelf && o == o_self ? kNeg : v;
        };

        const std::int64_t m_centre = std::max(m0[0], g0[0]) + score_above(0);
        const std::int64_t g_centre = std::max(ge + std::max(g0[-1], g0[1]), go + std::max(m0[-1], m0[1]));
        m1[0] = m_centre;
        g1[0] = g_centre;
        // One side of the row, from offset 0 outwards in steps of d (-1 or +1) up to the
        // edge of the region; cells before the outermost alive offset (inner) have both
        // gap predecessors.
        auto side = [&](auto step, std::int64_t inner, std::int64_t edge, auto score) {
            constexpr std::int64_t d = decltype(step)::value;
            auto within = [](std::int64_t o, std::int64_t bound) { return d < 0 ? o >= bound : o <= bound; };
            std::int64_t g_run = g_centre, m_run = m_centre;  // this row, one offset nearer 0
            std::int64_t m_up = m0[d], g_up = g0[d];          // previous row, this offset
            std::int64_t o = d;
            for (; within(o, inner); o += d) {
                const std::int64_t m_out = m0[o + d], g_out = g0[o + d];
                const std::int64_t m = std::max(m_up, g_up) + score(o);
                g_run = std::max(ge + std::max(g_run, g_out), go + std::max(m_run, m_out));
                m1[o] = m;
                g1[o] = g_run;
                m_run = m;
                m_up = m_out;
                g_up = g_out;
            }
            if (within(o, edge)) {  // the outermost alive offset lies in the region
                m1[o] = std::max(m_up, g_up) + score(o);
                g1[o] = std::max(ge + g_run, go + m_run);
            }
        };
        side(std::integral_constant<std::int64_t, -1>{}, std::max(in_lo, low + 1), in_lo, score_below);
        side(std::integral_constant<std::int64_t, 1>{}, std::min(in_hi, high - 1), in_hi, score_above);

        if constexpr (!kConnect) {
            // Lowest offset first: a later cell must be strictly better.
            std::int64_t row_best = best;
            std::int64_t row_o = in_hi + 1;
            for (std::int64_t o = in_lo; o <= in_hi; ++o) {
                const bool better = m1[o] > row_best;  // if (m1[o] > row_best) { take it }
                row_best = better ? m1[o] : row_best;
                row_o = better ? o : row_o;
            }
            if (row_o <= in_hi) {
                best = row_best;
                const std::int64_t us = row_o >= 0 ? r : r - row_o;
                const std::int64_t ul = row_o >= 0 ? r + row_o : r;
                const std::int64_t i = kTextLonger ? us : ul;
                const std::int64_t j = kTextLonger ? ul : us;
                end_q = kLeft ? a - i : a + i;
                end_t = kLeft ? b - j : b + j;
            }
        }

        // Pruning from both edges; an edge outside the region stays alive.
        const std::int64_t low_before = low, high_before = high;
        while (low < 0 && low >= region_lo && m1[low] < threshold && m0[low] < threshold) {
            kill(low);
            ++low;
        }
        while (high > 0 && high <= region_hi && m1[high] < threshold && m0[high] < threshold) {
            kill(high);
            --high;
        }
        if (low == 0 && high == 0) {
            died = true;
            break;
        }
        if ((low == 0 && low_before < 0) || (high == 0 && high_before > 0)) {
            // A side shrank to offset 0: offset 0 lost a gap predecessor, and the other
            // side's gap values all descend from offset 0's.
            const std::int64_t lo_in = std::max(low, region_lo);
            const std::int64_t hi_in = std::min(high, region_hi);
            g1[0] = std::max(ge + std::max(g0[-1], g0[1]), go + std::max(m0[-1], m0[1]));
            const std::int64_t below = std::max(lo_in, low + 1);
            for (std::int64_t o = -1; o >= below; --o) {
                g1[o] = std::max(ge + std::max(g1[o + 1], g0[o - 1]), go + std::max(m1[o + 1], m0[o - 1]));
            }
            if (lo_in == low && low < 0) g1[low] = std::max(ge + g1[low + 1], go + m1[low + 1]);
            const std::int64_t above = std::min(hi_in, high - 1);
            for (std::int64_t o = 1; o <= above; ++o) {
                g1[o] = std::max(ge + std::max(g1[o - 1], g0[o + 1]), go + std::max(m1[o - 1], m0[o + 1]));
            }
            if (hi_in == high && high > 0) g1[high] = std::max(ge + g1[high - 1], go + m1[high - 1]);
        } else {
            // A new outermost offset keeps only its same-row gap predecessor.
            if (low != low_before) g1[low] = std::max(ge + g1[low + 1], go + m1[low + 1]);
            if (high != high_before) g1[high] = std::max(ge + g1[high - 1], go + m1[high - 1]);
        }

        std::swap(m0, m1);
        std::swap(g0, g1);
    }

    if constexpr (kConnect) {
        if (died) return threshold;
        const std::int64_t e = Ll - Ls;  // the end cell's offset in the last row
        if (e > high) return kNeg;
        return std::max(m0[e], g0[e]);
    } else {
        (void)died;
        return 0;
    }
}

// Runs the programme with the pairing of a letter with itself checked where it can occur.
template <bool kLeft, bool kTextLonger, bool kConnect>
std::int64_t run_banded(const Settings& settings, const std::uint8_t* query, std::int64_t a, std::int64_t Lq,
                        const std::uint8_t* text, std::int64_t b, std::int64_t Lt, std::int64_t lo,
                        std::int64_t hi, std::int64_t threshold, std::int64_t& best, std::int64_t& end_q,
                        std::int64_t& end_t, std::int64_t* buffer) {
    const std::uint8_t* const S = kTextLonger ? query : text;
    const std::uint8_t* const L = kTextLonger ? text : query;
    const std::int64_t s0 = kTextLonger ? a : b;
    const std::int64_t l0 = kTextLonger ? b : a;
    // The offset o = ul - us on which both letters are the same byte, if any; offsets stay
    // within lo..hi, so the pairing matters only there.
    const std::int64_t o_self =
        kLeft ? address_difference(L, S) + l0 - s0 : address_difference(S, L) + s0 - l0;
    if (o_self >= lo && o_self <= hi) {
        return banded<kLeft, kTextLonger, kConnect, true>(settings, query, a, Lq, text, b, Lt, lo, hi,
                                                          threshold, o_self, best, end_q, end_t, buffer);
    }
    if constexpr (kConnect && !kLeft) {
        std::int64_t result = 0;
        if (connect_in_lanes(settings, S, s0, kTextLonger ? Lq : Lt, L, l0, kTextLonger ? Lt : Lq,
                             kTextLonger, lo, hi, threshold, result)) {
            return result;
        }
    }
    return banded<kLeft, kTextLonger, kConnect, false>(settings, query, a, Lq, text, b, Lt, lo, hi, threshold,
                                                       o_self, best, end_q, end_t, buffer);
}

template <bool kLeft>
void extend(const std::uint8_t* query, std::int64_t a, std::int64_t Lq, const std::uint8_t* text,
            std::int64_t b, std::int64_t Lt, std::int64_t xdrop, std::int64_t& best, std::int64_t& end_q,
            std::int64_t& end_t, ChainContext& f) {
    if (Lq <= 0 || Lt <= 0) return;
    const Settings& settings = *f.settings;
    const std::int64_t half = std::min(settings.params.delta + 1, (kMaxBandWidth - 1) / 2);
    if (Lt > Lq) {
        run_banded<kLeft, true, false>(settings, query, a, Lq, text, b, Lt, -half, half, -xdrop, best, end_q,
                                       end_t, f.buffer01.get());
    } else {
        run_banded<kLeft, false, false>(settings, query, a, Lq, text, b, Lt, -half, half, -xdrop, best, end_q,
                                        end_t, f.buffer01.get());
    }
}

}  // namespace

std::int64_t TupleScore(const std::uint8_t* query, std::int64_t query_start, const std::uint8_t* text,
                        std::int64_t text_start, std::int64_t n, const ScoreMatrix& sm) {
    const std::uint8_t* q = query + query_start;
    const std::uint8_t* t = text + text_start;
    // Four letters a step into two sums. The sums are unsigned: they wrap where signed
    // sums in another order could overflow, and give the same total.
    std::uint64_t sum0 = 0, sum1 = 0;
    std::int64_t k = 0;
    for (; k + 4 <= n; k += 4) {
        sum0 +=
            static_cast<std::uint64_t>(sm[t[k]][q[k]]) + static_cast<std::uint64_t>(sm[t[k + 2]][q[k + 2]]);
        sum1 += static_cast<std::uint64_t>(sm[t[k + 1]][q[k + 1]]) +
                static_cast<std::uint64_t>(sm[t[k + 3]][q[k + 3]]);
    }
    for (; k < n; ++k) sum0 += static_cast<std::uint64_t>(sm[t[k]][q[k]]);
    return static_cast<std::int64_t>(sum0 + sum1);
}

std::int64_t ConnectTuples(const std::uint8_t* query, std::int64_t a, std::int64_t Lq,
                           const std::uint8_t* text, std::int64_t b, std::int64_t Lt, std::int64_t bound,
                           ChainContext& f) {
    const Settings& settings = *f.settings;
    if (Lq <= 0 || Lt <= 0) {
        if (Lq <= 0 && Lt <= 0) return 0;
        return settings.params.gap_open +
               (std::max<std::int64_t>(Lq, 0) + std::max<std::int64_t>(Lt, 0) - 1) *
                   settings.params.gap_extend;
    }
    const std::int64_t spread = Lq > Lt ? Lq - Lt : Lt - Lq;
    // The band must fit four rows into buffer01; a band squeezed below one offset on
    // each side of the two diagonals counts as dead.
    const std::int64_t margin = std::min(settings.params.delta + 1, (kMaxBandWidth - 1 - spread) / 2);
    if (margin < 1) return -bound;
    std::int64_t unused_best = 0, unused_q = 0, unused_t = 0;
    if (Lt > Lq) {
        return run_banded<false, true, true>(settings, query, a, Lq, text, b, Lt, -margin, spread + margin,
                                             -bound, unused_best, unused_q, unused_t, f.buffer01.get());
    }
    return run_banded<false, false, true>(settings, query, a, Lq, text, b, Lt, -margin, spread + margin,
                                          -bound, unused_best, unused_q, unused_t, f.buffer01.get());
}

namespace {

// ConnectTuples as far as the lanes: true, with value, where it is decided without them
// (an empty side, a band squeezed away, a letter that may meet itself in the band, all as
// in ConnectTuples); otherwise the lanes' region in link.
bool connect_without_lanes(const Settings& settings, const std::uint8_t* query, const std::uint8_t* text,
                           const ConnectRegion& r, std::int64_t* buffer, std::int64_t& value,
                           LaneLink& link) {
    const std::int64_t Lq = r.Lq, Lt = r.Lt;
    if (Lq <= 0 || Lt <= 0) {
        value = Lq <= 0 && Lt <= 0 ? 0
                                   : settings.params.gap_open +
                                         (std::max<std::int64_t>(Lq, 0) + std::max<std::int64_t>(Lt, 0) - 1) *
                                             settings.params.gap_extend;
        return true;
    }
    const std::int64_t spread = Lq > Lt ? Lq - Lt : Lt - Lq;
    const std::int64_t margin = std::min(settings.params.delta + 1, (kMaxBandWidth - 1 - spread) / 2);
    if (margin < 1) {
        value = -r.bound;
        return true;
    }
    const bool text_longer = Lt > Lq;
    const std::uint8_t* const S = text_longer ? query : text;
    const std::uint8_t* const L = text_longer ? text : query;
    const std::int64_t s0 = text_longer ? r.a : r.b, l0 = text_longer ? r.b : r.a;
    const std::int64_t lo = -margin, hi = spread + margin;
    const std::int64_t o_self = address_difference(S, L) + s0 - l0;
    std::int64_t unused_best = 0, unused_q = 0, unused_t = 0;
    if (o_self >= lo && o_self <= hi) {
        value =
            text_longer
                ? banded<false, true, true, true>(settings, query, r.a, Lq, text, r.b, Lt, lo, hi, -r.bound,
                                                  o_self, unused_best, unused_q, unused_t, buffer)
                : banded<false, false, true, true>(settings, query, r.a, Lq, text, r.b, Lt, lo, hi, -r.bound,
                                                   o_self, unused_best, unused_q, unused_t, buffer);
        return true;
    }
    link = {S, s0, text_longer ? Lq : Lt, L, l0, text_longer ? Lt : Lq, text_longer, lo, hi, -r.bound};
    return false;
}

// The 64-bit programme on a region the lanes declined.
std::int64_t connect_plain(const Settings& settings, const std::uint8_t* query, const std::uint8_t* text,
                           const ConnectRegion& r, const LaneLink& link, std::int64_t* buffer) {
    std::int64_t unused_best = 0, unused_q = 0, unused_t = 0;
    return link.text_longer ? banded<false, true, true, false>(settings, query, r.a, r.Lq, text, r.b, r.Lt,
                                                               link.lo, link.hi, link.threshold, 0,
                                                               unused_best, unused_q, unused_t, buffer)
                            : banded<false, false, true, false>(settings, query, r.a, r.Lq, text, r.b, r.Lt,
                                                                link.lo, link.hi, link.threshold, 0,
                                                                unused_best, unused_q, unused_t, buffer);
}

}  // namespace

void ConnectTuplesTwo(const std::uint8_t* query, const std::uint8_t* text, const ConnectRegion (&r)[2],
                      std::int64_t (&value)[2], ChainContext& f) {
    const Settings& settings = *f.settings;
    std::int64_t* const buffer = f.buffer01.get();
    LaneLink links[2];
    const bool decided[2] = {connect_without_lanes(settings, query, text, r[0], buffer, value[0], links[0]),
                             connect_without_lanes(settings, query, text, r[1], buffer, value[1], links[1])};
    if (decided[0] && decided[1]) return;
    if (decided[0] || decided[1]) {
        const int k = decided[0] ? 1 : 0;
        if (!connect_in_lanes(settings, links[k].S, links[k].s0, links[k].Ls, links[k].L, links[k].l0,
                              links[k].Ll, links[k].text_longer, links[k].lo, links[k].hi, links[k].threshold,
                              value[k])) {
            value[k] = connect_plain(settings, query, text, r[k], links[k], buffer);
        }
        return;
    }
    bool ran[2] = {false, false};
    connect_two_in_lanes(settings, links, value, ran);
    for (int k = 0; k < 2; ++k) {
        if (!ran[k]) value[k] = connect_plain(settings, query, text, r[k], links[k], buffer);
    }
}

void ExtendRight(const std::uint8_t* query, std::int64_t a, std::int64_t Lq, const std::uint8_t* text,
                 std::int64_t b, std::int64_t Lt, std::int64_t xdrop, std::int64_t& best,
                 std::int64_t& query_end, std::int64_t& text_end, ChainContext& f) {
    extend<false>(query, a, Lq, text, b, Lt, xdrop, best, query_end, text_end, f);
}

void ExtendLeft(const std::uint8_t* query, std::int64_t a, std::int64_t Lq, const std::uint8_t* text,
                std::int64_t b, std::int64_t Lt, std::int64_t xdrop, std::int64_t& best,
                std::int64_t& query_start, std::int64_t& text_start, ChainContext& f) {
    extend<true>(query, a, Lq, text, b, Lt, xdrop, best, query_start, text_start, f);
}

namespace {

// Shift k of the order 0, +1, -1, +2, -2, ...
inline std::int64_t shift_of(std::int64_t k) { return (k & 1) ? (k + 1) / 2 : -(k / 2); }

}  // namespace

// The walks off the first diagonal of a quick extension, their first letters at once
// where the processor has AVX2. After the first walk every other one starts from the same
// state (the best so far, its letter, the first diagonal as the best one) until one of
// them raises the best, and one that falls below the floor before its sum exceeds the
// best changes nothing. Sixteen lanes hold the shifts -delta..delta (lane i: shift
// i - delta rightwards, delta - i leftwards; the first diagonal's lane and those past
// 2 delta start out of play), and one step adds a letter's scores to every walk: a byte
// shuffle of the 4 x 4 scores of A, C, G, T by sixteen text letters read at once. A
// lane leaves play when its walk falls below the floor (it may be skipped) or exceeds the
// best (it must be walked); the steps end when no lane is in play, after kQuickLetters
// letters, or at the first letter the vectors cannot follow (a letter other than A, C,
// G, T in the query or the window, a window of sixteen letters leaving [0, text_length),
// the limit of the walks). Most walks of chance hits die within a few letters: the few that live
// on are walked one by one, as before. Nothing is skipped where a score is beyond a byte
// or sums could leave 16-bit range. Needs 1 <= delta <= 7 and no letter that could meet
// itself on a shift.
#ifdef DUNAL_AVX2
namespace {

// The scores of A, C, G, T against A, C, G, T as bytes: byte 4q + t scores query letter q
// against text letter t. False when one is beyond a byte.
DUNAL_AVX2_TARGET inline bool base_scores(const ScoreMatrix& sm, __m128i& table) {
    const __m256i high = _mm256_set1_epi64x(127), low = _mm256_set1_epi64x(-128);
    // The low byte of each 64-bit score: bytes 0, 1 of each half of 128 bits.
    const __m256i pick = _mm256_setr_epi8(0, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 8,
                                          -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    __m256i out_of_range = _mm256_setzero_si256();
    alignas(16) std::int8_t bytes[16];
    for (int q = 0; q < 4; ++q) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sm[q].data()));
        out_of_range = _mm256_or_si256(
            out_of_range, _mm256_or_si256(_mm256_cmpgt_epi64(v, high), _mm256_cmpgt_epi64(low, v)));
        const __m256i b = _mm256_shuffle_epi8(v, pick);
        const auto two = static_cast<std::uint32_t>(_mm256_extract_epi16(b, 0));
        const auto next = static_cast<std::uint32_t>(_mm256_extract_epi16(b, 8));
        const std::uint32_t four = two | next << 16;
        std::memcpy(bytes + 4 * q, &four, 4);
    }
    if (!_mm256_testz_si256(out_of_range, out_of_range)) return false;
    table = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
    return true;
}

constexpr std::int64_t kQuickRange = 8000;  // |best|, |floor| and the start costs
constexpr std::int64_t kQuickLetters = 8;   // letters followed on vectors at most

// Bits 2i and 2i + 1 set where lane i's walk dies without raising the best. kLeft: letter o >= 1
// pairs query a - o with text b - shift - o (first = restart + 1, letters below end);
// otherwise letter j pairs query a + j with text b + shift + j (first = restart).
// window(u) is the text position of lane 0 for letter u.
template <bool kLeft>
DUNAL_AVX2_TARGET std::uint32_t walks_to_skip(const std::uint8_t* query, std::int64_t a,
                                              const std::uint8_t* text, std::int64_t b,
                                              std::int64_t text_length, std::int64_t first, std::int64_t end,
                                              std::int64_t top, std::int64_t floor, std::int64_t delta,
                                              std::int64_t go, std::int64_t ge, const ScoreMatrix& sm) {
    if (top < -kQuickRange || top > kQuickRange || floor < -kQuickRange || floor > kQuickRange) return 0;
    if (go < -kQuickRange || go + delta * ge < -kQuickRange) return 0;
    if (go > kQuickRange || go + delta * ge > kQuickRange) return 0;
    auto window = [b, delta](std::int64_t u) { return kLeft ? b - u - delta : b + u - delta; };
    // Every window of sixteen letters inside the text: the last one for the right walks,
    // the first one for the left walks is the highest.
    std::int64_t stop = std::min(end, first + kQuickLetters);
    if constexpr (kLeft) {
        if (window(first) + 16 > text_length) return 0;
        stop = std::min(stop, b - delta + 1);  // window(u) >= 0
    } else {
        if (window(first) < 0) return 0;
        stop = std::min(stop, text_length - 16 + delta - b + 1);  // window(u) + 16 <= text_length
    }

    const std::uint32_t byte_lanes =
        ((std::uint32_t{1} << (2 * delta + 1)) - 1) & ~(std::uint32_t{1} << delta);
    const __m256i lane_index = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m256i delta_v = _mm256_set1_epi16(static_cast<short>(delta));
    __m256i in_play = _mm256_andnot_si256(
        _mm256_cmpeq_epi16(lane_index, delta_v),
        _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<short>(2 * delta + 1)), lane_index));
    __m256i died = _mm256_setzero_si256();
    // top + go + |shift| ge, exact in the lanes in play (wrapped past them).
    __m256i sums =
        _mm256_add_epi16(_mm256_set1_epi16(static_cast<short>(top + go)),
                         _mm256_mullo_epi16(_mm256_abs_epi16(_mm256_sub_epi16(lane_index, delta_v)),
                                            _mm256_set1_epi16(static_cast<short>(ge))));
    const __m256i floor_v = _mm256_set1_epi16(static_cast<short>(floor));
    const __m256i top_v = _mm256_set1_epi16(static_cast<short>(top));
    __m128i table;
    if (!base_scores(sm, table)) return 0;
    const __m128i three = _mm_set1_epi8(3);
    for (std::int64_t u = first; u < stop; ++u) {
        const std::uint8_t q = kLeft ? query[a - u] : query[a + u];
        if (q > 3) break;  // the walks past it are walked one by one
        const __m128i letters = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + window(u)));
        const auto beyond = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(letters, three)));
        if (beyond & byte_lanes) break;
        const __m128i index = _mm_or_si128(letters, _mm_set1_epi8(static_cast<char>(q << 2)));
        sums = _mm256_add_epi16(sums, _mm256_cvtepi8_epi16(_mm_shuffle_epi8(table, index)));
        const __m256i dies = _mm256_and_si256(in_play, _mm256_cmpgt_epi16(floor_v, sums));
        died = _mm256_or_si256(died, dies);
        in_play = _mm256_andnot_si256(_mm256_or_si256(dies, _mm256_cmpgt_epi16(sums, top_v)), in_play);
        if (_mm256_testz_si256(in_play, in_play)) break;
    }
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(died));  // two bits a lane
}

}  // namespace
#endif

// Whether the walks off the first diagonal may be followed on vectors: the processor,
// the shifts, and no letter that could meet itself (query a and text b are
// |difference| apart in memory).
inline bool vector_walks(const std::uint8_t* query, std::int64_t a, const std::uint8_t* text, std::int64_t b,
                         std::int64_t delta) {
#ifdef DUNAL_AVX2
    if (delta < 1 || delta > 7 || !processor_has_avx2()) return false;
    const std::int64_t difference = address_difference(query + a, text + b);
    return difference > delta || difference < -delta;
#else
    (void)query;
    (void)a;
    (void)text;
    (void)b;
    (void)delta;
    return false;
#endif
}

// A walk stops at the first letter whose text position leaves [0, text_length) or that
// pairs a letter with itself (both letters the same byte), and when the sum falls below
// -X. The first two conditions depend only on the shift: the text position moves with
// the query position, so the pairing of a letter with itself holds on the whole walk or
// on none of it. Each walk therefore runs over a range of letters fixed before it starts.

void QuickExtendRight(const std::uint8_t* query, std::int64_t a, std::int64_t Lq, const std::uint8_t* text,
                      std::int64_t b, std::int64_t Lt, std::int64_t text_length, std::int64_t xdrop,
                      std::int64_t& best, std::int64_t& query_end, std::int64_t& text_end,
                      const Settings& settings) {
    const std::int64_t delta = settings.params.delta;
    const std::int64_t go = settings.params.gap_open;
    const std::int64_t ge = settings.params.gap_extend;
    const std::int64_t floor = -xdrop;
    const ScoreMatrix& sm = settings.score_matrix;
    const std::int64_t A = std::min(Lq, Lt) - delta;
    if (A <= 0) return;
    [[maybe_unused]] const bool vectors = vector_walks(query, a, text, b, delta);
    std::uint32_t skip =
        0;  // lanes (shift + delta rightwards, delta - shift leftwards) known to change nothing
    const std::uintptr_t query_a = reinterpret_cast<std::uintptr_t>(query) + static_cast<std::uintptr_t>(a);
    const std::uintptr_t text_0 = reinterpret_cast<std::uintptr_t>(text);
    // The best so far and its ends live in registers while the walks run.
    std::int64_t top = best, top_q = query_end, top_t = text_end;
    std::int64_t d_best = 0;
    std::int64_t restart = 0;
    for (std::int64_t k = 0; k <= 2 * delta; ++k) {
        const std::int64_t d = shift_of(k);
        if (skip != 0 && (skip >> (2 * (delta + d)) & 1)) continue;  // a mask only where delta <= 7
        const std::int64_t dd = d > d_best ? d - d_best : d_best - d;
        std::int64_t sum = d == 0 ? 0 : top + go + dd * ge;
        const std::int64_t bd = b + d;  // text position of query position a on this shift
        // Letters j < j_end keep the text position below text_length; none is used when
        // the first one lies before the text or every pair is a letter with itself.
        std::int64_t j_end = std::min(A, text_length - bd);
        if (bd + restart < 0 || query_a == text_0 + static_cast<std::uintptr_t>(bd)) j_end = restart;
        // The last letter that raised the best (a branch there would mispredict).
        std::int64_t j = restart, j_top = -1;
        for (; j < j_end; ++j) {
            sum += sm[query[a + j]][text[bd + j]];
            if (sum < floor) break;
            const bool better = sum > top;
            top = better ? sum : top;
            j_top = better ? j : j_top;
        }
        if (j_top >= 0) {
            top_q = a + j_top + 1;
            top_t = bd + j_top + 1;
            d_best = d;
            restart = j_top;
            skip = 0;  // a new state: every later walk starts from it
        }
        if (j >= A) break;  // the walk reached the limit: no further shift
#ifdef DUNAL_AVX2
        if (k == 0 && vectors) {
            skip = walks_to_skip<false>(query, a, text, b, text_length, restart, A, top, floor, delta, go, ge,
                                        sm);
        }
#endif
    }
    if (top > best) {
        best = top;
        query_end = top_q;
        text_end = top_t;
    }
}

void QuickExtendLeft(const std::uint8_t* query, std::int64_t a, std::int64_t Lq, const std::uint8_t* text,
                     std::int64_t b, std::int64_t Lt, std::int64_t text_length, std::int64_t xdrop,
                     std::int64_t& best, std::int64_t& query_start, std::int64_t& text_start,
                     const Settings& settings) {
    const std::int64_t delta = settings.params.delta;
    const std::int64_t go = settings.params.gap_open;
    const std::int64_t ge = settings.params.gap_extend;
    const std::int64_t floor = -xdrop;
    const ScoreMatrix& sm = settings.score_matrix;
    const std::int64_t A = std::min(Lq, Lt) - delta;
    if (A <= 0) return;
    [[maybe_unused]] const bool vectors = vector_walks(query, a, text, b, delta);
    std::uint32_t skip = 0;  // lanes (delta - shift, two bits each) of walks known to change nothing
    const std::uintptr_t query_a = reinterpret_cast<std::uintptr_t>(query) + static_cast<std::uintptr_t>(a);
    const std::uintptr_t text_0 = reinterpret_cast<std::uintptr_t>(text);
    // The best so far and its ends live in registers while the walks run.
    std::int64_t top = best, top_q = query_start, top_t = text_start;
    std::int64_t d_best = 0;
    std::int64_t restart = 0;
    for (std::int64_t k = 0; k <= 2 * delta; ++k) {
        const std::int64_t d = shift_of(k);
        if (skip != 0 && (skip >> (2 * (delta - d)) & 1)) continue;
        const std::int64_t dd = d > d_best ? d - d_best : d_best - d;
        std::int64_t sum = d == 0 ? 0 : top + go + dd * ge;
        const std::int64_t bd = b - d;  // letter o pairs query a - o with text bd - o
        // Letters o < o_end keep the text position at 0 or above; none is used when the
        // first one lies past the text or every pair is a letter with itself.
        std::int64_t o = restart + 1;
        std::int64_t o_end = std::min(A, bd + 1);
        if (bd - o >= text_length || query_a == text_0 + static_cast<std::uintptr_t>(bd)) o_end = o;
        std::int64_t o_top = 0;  // the last letter that raised the best, if any
        for (; o < o_end; ++o) {
            sum += sm[query[a - o]][text[bd - o]];
            if (sum < floor) break;
            const bool better = sum > top;
            top = better ? sum : top;
            o_top = better ? o : o_top;
        }
        if (o_top > 0) {
            top_q = a - o_top;
            top_t = bd - o_top;
            d_best = d;
            restart = o_top;
            skip = 0;
        }
        if (o >= A) break;
#ifdef DUNAL_AVX2
        if (k == 0 && vectors) {
            skip = walks_to_skip<true>(query, a, text, b, text_length, restart + 1, A, top, floor, delta, go,
                                       ge, sm);
        }
#endif
    }
    if (top > best) {
        best = top;
        query_start = top_q;
        text_start = top_t;
    }
}

}  // namespace dunal
