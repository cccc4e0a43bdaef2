// align/connect_lanes.cpp: ConnectTuples' band in three vectors of eight 16-bit lanes
// (SSE4.1), or in two of sixteen where the processor has AVX2 (namespace wide, below).
//
// Layout. Bands of offsets -8..15 at most, which covers the links of chance hits (delta + 1
// offsets below the two diagonals, the spread plus delta + 1 above). A row is held in
// registers as a (offsets 0..7), b (8..15) and n (-1..-8), for the match and the gap
// values alike; offset 0 heads a, and n runs outwards from it. Every lane past the alive
// offsets holds minus infinity, so the outermost alive offset, which reads the previous
// row's next offset, finds no gap predecessor there, as in the 64-bit programme.
//
// A row: match values M1 = max(M0, G0) + s lane by lane; then the gap values
//     H[o] = max(ge + G0[o+1], go + max(M1[o-1], M0[o+1]))   (o >= 1; n mirrored)
//     G1[o] = max(H[o], ge + G1[o-1])
// the second a prefix maximum over the lanes (shifts of 1, 2 and 4 lanes adding ge per
// lane) plus the carry of offset 7 into b and of offset 0 into n. Offset 0 takes its two
// gap predecessors, offsets -1 and +1 of the previous row, in the lanes' places. The
// pruning reads match values only, so it comes first: when it kills offsets, their lanes
// are cleared in both rows before the row's gap values are computed, once. A cell inside
// the new edges reads the same predecessors as before, the new edge loses the one outside
// it, and offset 0 loses one when a side died; those are the values the 64-bit programme
// computes again. Lanes outside the region are computed from whatever they hold and never
// read by a cell inside it.
//
// Scores come from byte rows of score_matrix built on first use in the call, of 4, 16 or
// 32 entries as the region's letters need (A, C, G, T only; upper case; any): one byte
// shuffle looks up eight letters, two when lower-case letters occur.
#include "align/connect_lanes.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <type_traits>

#include "align/simd.hpp"
#include "align/xdrop_extend.hpp"

namespace dunal {

bool connect_lanes_available() { return lane_kernel_available(LaneKernel::fastest); }

bool lane_kernel_available(LaneKernel kernel) {
#ifdef DUNAL_SSE41
    if (kernel == LaneKernel::avx2) {
#ifdef DUNAL_AVX2
        return processor_has_avx2();
#else
        return false;
#endif
    }
    return processor_has_sse41();
#else
    (void)kernel;
    return false;
#endif
}

#ifndef DUNAL_SSE41

bool connect_in_lanes(const Settings&, const std::uint8_t*, std::int64_t, std::int64_t, const std::uint8_t*,
                      std::int64_t, std::int64_t, bool, std::int64_t, std::int64_t, std::int64_t,
                      std::int64_t&, LaneKernel) {
    return false;
}

void connect_two_in_lanes(const Settings&, const LaneLink (&)[2], std::int64_t (&)[2], bool (&ran)[2],
                          LaneKernel) {
    ran[0] = ran[1] = false;
}

#else

namespace {

constexpr std::int64_t kRange = 8000;       // real path scores stay within +-kRange
constexpr std::int64_t kMaxLetters = 1024;  // Ls + Ll handled here (letters copied to the stack)
constexpr std::int16_t kNinf = INT16_MIN;

inline std::int16_t saturate(std::int64_t v) {
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, INT16_MIN, INT16_MAX));
}

// Byte rows of pair scores, built on first use: upper[x][y] scores shorter-side letter x
// against longer-side letter y, lower[x][y] longer-side letter x against shorter-side y.
// Only the first entries of a row are filled: every letter of the region is below that.
struct ScoreRows {
    alignas(16) std::int8_t upper[32][32];
    alignas(16) std::int8_t lower[32][32];
    std::uint32_t built_upper = 0, built_lower = 0;
    const ScoreMatrix* matrix;
    bool text_longer;
    std::int64_t limit;    // largest magnitude allowed
    std::uint8_t entries;  // 4, 16 or 32

    // score_matrix is indexed [query letter][text letter].
    std::int64_t pair(std::uint8_t shorter, std::uint8_t longer) const {
        return text_longer ? (*matrix)[shorter][longer] : (*matrix)[longer][shorter];
    }
    // Row x of upper (fixed shorter-side letter) or of lower (fixed longer-side letter);
    // false when a score is beyond the limit.
    bool build(bool fixed_shorter, std::uint8_t x) {
        std::int8_t* row = fixed_shorter ? upper[x] : lower[x];
        const std::int64_t bound = limit;
        for (std::uint8_t y = 0; y < entries; ++y) {
            const std::int64_t v = fixed_shorter ? pair(x, y) : pair(y, x);
            if (v < -bound || v > bound) return false;
            row[y] = static_cast<std::int8_t>(v);
        }
        std::fill(row + entries, row + (entries == 32 ? 32 : 16), std::int8_t{0});  // never looked up
        (fixed_shorter ? built_upper : built_lower) |= std::uint32_t{1} << x;
        return true;
    }
};

// Copies n letters to out, with 32 zero bytes after them; returns their bits ORed together.
inline std::uint8_t copy_letters(std::uint8_t* out, const std::uint8_t* x, std::int64_t n) {
    __m128i any = _mm_setzero_si128();
    std::int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
        _mm_store_si128(reinterpret_cast<__m128i*>(out + i), v);
        any = _mm_or_si128(any, v);
    }
    alignas(16) std::uint8_t bytes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes), any);
    std::uint8_t seen = 0;
    for (const std::uint8_t b : bytes) seen |= b;
    for (; i < n; ++i) {
        out[i] = x[i];
        seen |= x[i];
    }
    std::memset(out + n, 0, 32);
    return seen;
}

// A link region as the lanes read it: the byte rows of its pair scores, and the letters of
// both sides copied with zero padding, so that a vector may read past the region.
struct LaneRegion {
    ScoreRows rows;
    alignas(32) std::uint8_t shorter[kMaxLetters + 32];
    alignas(32) std::uint8_t longer[kMaxLetters + 32];

    // The letters of link k, and the bits of all of them ORed together (which letters the
    // score rows must cover): one pass over each side.
    std::uint8_t load(const Settings& settings, const LaneLink& k, std::int64_t limit) {
        rows.matrix = &settings.score_matrix;
        rows.text_longer = k.text_longer;
        rows.limit = limit;
        return static_cast<std::uint8_t>(copy_letters(shorter, k.S + k.s0, k.Ls) |
                                         copy_letters(longer, k.L + k.l0, k.Ll));
    }
};

// Scores of eight letters against a row: the low four bits pick within a half of 16
// entries, bit 4 picks the half (kWide: letters of 16 and above occur).
template <bool kWide>
DUNAL_SSE41_TARGET inline __m128i scores8(__m128i row_lo, __m128i row_hi, const std::uint8_t* letters) {
    const __m128i idx = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(letters));
    const __m128i lo = _mm_shuffle_epi8(row_lo, idx);
    if constexpr (!kWide) {
        (void)row_hi;
        return _mm_cvtepi8_epi16(lo);
    } else {
        const __m128i hi = _mm_shuffle_epi8(row_hi, idx);
        return _mm_cvtepi8_epi16(_mm_blendv_epi8(lo, hi, _mm_slli_epi16(idx, 3)));
    }
}

// The band's cells of one row, three vectors of eight offsets each for the match (m) and
// the gap (g) values: a holds offsets 0..7, b offsets 8..15, n offsets -1..-8.
struct Row {
    __m128i ma, mb, mn, ga, gb, gn;
};

struct Consts {
    __m128i ninf, go, ge, ge2, ge4, ramp;
};

// Prefix maximum along the lanes with ge per lane: v[k] = max over j <= k of v[j] + (k - j) ge.
DUNAL_SSE41_TARGET inline __m128i spread_gaps(__m128i h, const Consts& c) {
    h = _mm_max_epi16(h, _mm_adds_epi16(_mm_alignr_epi8(h, c.ninf, 14), c.ge));
    h = _mm_max_epi16(h, _mm_adds_epi16(_mm_alignr_epi8(h, c.ninf, 12), c.ge2));
    return _mm_max_epi16(h, _mm_adds_epi16(_mm_alignr_epi8(h, c.ninf, 8), c.ge4));
}

// Gap values of an outer vector (b or n): m and its predecessors m_prev, g_prev in the
// previous row; inner's top lane is the offset next to the vector's first on this row,
// whose gap value (carry, in every lane) goes on outwards.
DUNAL_SSE41_TARGET inline __m128i outer_gaps(__m128i m, __m128i inner, __m128i m_prev, __m128i g_prev,
                                             __m128i carry, const Consts& c) {
    const __m128i m_in = _mm_alignr_epi8(m, inner, 14);
    const __m128i m_out = _mm_alignr_epi8(c.ninf, m_prev, 2);
    const __m128i g_out = _mm_alignr_epi8(c.ninf, g_prev, 2);
    const __m128i h =
        _mm_max_epi16(_mm_adds_epi16(g_out, c.ge), _mm_adds_epi16(_mm_max_epi16(m_in, m_out), c.go));
    return _mm_max_epi16(spread_gaps(h, c), _mm_adds_epi16(carry, c.ramp));
}

// Gap values of this row (cur: match values set) from the previous row (prev).
DUNAL_SSE41_TARGET inline void row_gaps(const Row& prev, Row& cur, const Consts& c) {
    // Offsets 0..7. Offset 0 has no same-row predecessor; its two gap predecessors are
    // offsets -1 and +1 of the previous row, which the lanes give it in place of one.
    const __m128i ma_in = _mm_alignr_epi8(cur.ma, _mm_slli_si128(prev.mn, 14), 14);
    const __m128i ma_out = _mm_alignr_epi8(prev.mb, prev.ma, 2);
    const __m128i ga_out =
        _mm_max_epi16(_mm_alignr_epi8(prev.gb, prev.ga, 2), _mm_blend_epi16(c.ninf, prev.gn, 1));
    const __m128i ha =
        _mm_max_epi16(_mm_adds_epi16(ga_out, c.ge), _mm_adds_epi16(_mm_max_epi16(ma_in, ma_out), c.go));
    cur.ga = spread_gaps(ha, c);
    // Offsets 8..15 after offset 7; offsets -1..-8 after offset 0.
    const __m128i g7 = _mm_shufflehi_epi16(cur.ga, 0xFF);
    const __m128i g0 = _mm_shufflelo_epi16(cur.ga, 0);
    cur.gb = outer_gaps(cur.mb, cur.ma, prev.mb, prev.gb, _mm_unpackhi_epi64(g7, g7), c);
    cur.gn = outer_gaps(cur.mn, _mm_slli_si128(cur.ma, 14), prev.mn, prev.gn, _mm_unpacklo_epi64(g0, g0), c);
}

// Lanes whose offsets are alive: n lanes k <= low (offsets -k), a and b lanes o <= high.
struct Alive {
    __m128i a, b, n;
};

DUNAL_SSE41_TARGET inline Alive alive_lanes(std::int64_t low, std::int64_t high) {
    const __m128i k = _mm_setr_epi16(1, 2, 3, 4, 5, 6, 7, 8);
    const __m128i o = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    const __m128i h = _mm_set1_epi16(static_cast<short>(high));
    return {_mm_cmpgt_epi16(_mm_add_epi16(h, _mm_set1_epi16(1)), o),
            _mm_cmpgt_epi16(_mm_add_epi16(h, _mm_set1_epi16(1)), _mm_add_epi16(o, _mm_set1_epi16(8))),
            _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<short>(low + 1)), k)};
}

DUNAL_SSE41_TARGET inline void cut_row(Row& r, const Alive& alive, const Consts& c) {
    r.ma = _mm_blendv_epi8(c.ninf, r.ma, alive.a);
    r.ga = _mm_blendv_epi8(c.ninf, r.ga, alive.a);
    r.mb = _mm_blendv_epi8(c.ninf, r.mb, alive.b);
    r.gb = _mm_blendv_epi8(c.ninf, r.gb, alive.b);
    r.mn = _mm_blendv_epi8(c.ninf, r.mn, alive.n);
    r.gn = _mm_blendv_epi8(c.ninf, r.gn, alive.n);
}

// Bit i set where lane i of both vectors is below the threshold.
DUNAL_SSE41_TARGET inline unsigned below(__m128i x, __m128i y, __m128i thr) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi16(thr, _mm_max_epi16(x, y))));
}

// The band is offsets lo..hi with -8 <= lo < 0 < hi <= 15.
template <bool kWide>
DUNAL_SSE41_TARGET bool run_lanes(const Settings& settings, LaneRegion& region, const LaneLink& link,
                                  std::int64_t& result) {
    const std::int64_t go64 = settings.params.gap_open, ge64 = settings.params.gap_extend;
    const std::int64_t Ls = link.Ls, Ll = link.Ll, lo = link.lo, hi = link.hi, threshold = link.threshold;
    ScoreRows& rows = region.rows;
    const std::uint8_t* const shorter = region.shorter;
    const std::uint8_t* const longer = region.longer;

    Consts c;
    c.ninf = _mm_set1_epi16(kNinf);
    c.go = _mm_set1_epi16(static_cast<short>(go64));
    c.ge = _mm_set1_epi16(static_cast<short>(ge64));
    c.ge2 = _mm_set1_epi16(saturate(2 * ge64));
    c.ge4 = _mm_set1_epi16(saturate(4 * ge64));
    c.ramp = _mm_setr_epi16(saturate(ge64), saturate(2 * ge64), saturate(3 * ge64), saturate(4 * ge64),
                            saturate(5 * ge64), saturate(6 * ge64), saturate(7 * ge64), saturate(8 * ge64));
    const __m128i thr = _mm_set1_epi16(static_cast<short>(threshold));

    // Row 0: match 0 at offset 0, minus infinity elsewhere; gap go + (|o| - 1) ge off 0.
    std::int64_t low = -lo, high = hi;
    Alive alive = alive_lanes(low, high);
    Row prev;
    {
        alignas(16) std::int16_t g[24];
        g[0] = kNinf;
        for (std::int64_t k = 1; k < 16; ++k) g[k] = saturate(go64 + (k - 1) * ge64);
        for (std::int64_t k = 1; k <= 8; ++k) g[15 + k] = saturate(go64 + (k - 1) * ge64);
        prev.ga = _mm_load_si128(reinterpret_cast<const __m128i*>(g));
        prev.gb = _mm_load_si128(reinterpret_cast<const __m128i*>(g + 8));
        prev.gn = _mm_load_si128(reinterpret_cast<const __m128i*>(g + 16));
        prev.ma = _mm_insert_epi16(c.ninf, 0, 0);
        prev.mb = prev.mn = c.ninf;
        cut_row(prev, alive, c);
    }

    for (std::int64_t r = 1; r <= Ls; ++r) {
        const std::int64_t region_low = Ls - r, region_high = Ll - r;  // offsets inside the region
        const std::uint8_t sh = shorter[r - 1], lg = longer[r - 1];
        if (!(rows.built_upper >> sh & 1) && !rows.build(true, sh)) return false;
        if (!(rows.built_lower >> lg & 1) && !rows.build(false, lg)) return false;
        const __m128i up_lo = _mm_load_si128(reinterpret_cast<const __m128i*>(rows.upper[sh]));
        const __m128i up_hi =
            kWide ? _mm_load_si128(reinterpret_cast<const __m128i*>(rows.upper[sh] + 16)) : up_lo;
        const __m128i dn_lo = _mm_load_si128(reinterpret_cast<const __m128i*>(rows.lower[lg]));
        const __m128i dn_hi =
            kWide ? _mm_load_si128(reinterpret_cast<const __m128i*>(rows.lower[lg] + 16)) : dn_lo;

        // Offset o >= 0 pairs sh with longer letter r - 1 + o; offset -k pairs lg with
        // shorter letter r - 1 + k.
        Row cur;
        cur.ma =
            _mm_adds_epi16(_mm_max_epi16(prev.ma, prev.ga), scores8<kWide>(up_lo, up_hi, longer + r - 1));
        cur.mb =
            _mm_adds_epi16(_mm_max_epi16(prev.mb, prev.gb), scores8<kWide>(up_lo, up_hi, longer + r + 7));
        cur.mn = _mm_adds_epi16(_mm_max_epi16(prev.mn, prev.gn), scores8<kWide>(dn_lo, dn_hi, shorter + r));

        // Pruning from both edges, while the edge lies in the region and its match values
        // of this row and of the previous row are both below the threshold. It reads only
        // match values, so it comes before the gap values: those are computed once, with
        // the killed cells of both rows already cleared.
        const std::int64_t low_before = low, high_before = high;
        if (low > 0 && low <= region_low) {
            const unsigned dead = below(cur.mn, prev.mn, thr);  // two bits per lane
            while (low > 0 && (dead >> (2 * (low - 1)) & 1)) --low;
        }
        if (high > 0 && high <= region_high) {
            const unsigned dead = below(cur.ma, prev.ma, thr) | below(cur.mb, prev.mb, thr) << 16;
            while (high > 0 && (dead >> (2 * high) & 1)) --high;
        }
        if (low == 0 && high == 0) {
            result = threshold;
            return true;
        }
        if (low != low_before || high != high_before) {
            // Killed cells lose their values in both rows before the gap values are
            // computed from them.
            alive = alive_lanes(low, high);
            cut_row(prev, alive, c);
            cut_row(cur, alive, c);
        }
        row_gaps(prev, cur, c);
        cut_row(cur, alive, c);
        prev = cur;
    }

    const std::int64_t e = Ll - Ls;  // the end cell's offset in the last row
    if (e > high) {
        result = kMinusInfinity;
        return true;
    }
    alignas(16) std::int16_t end[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(end), _mm_max_epi16(prev.ma, prev.ga));
    _mm_store_si128(reinterpret_cast<__m128i*>(end + 8), _mm_max_epi16(prev.mb, prev.gb));
    const std::int16_t v = end[e];
    if (v < -kRange) return false;  // no real path: left to the 64-bit programme
    result = v;
    return true;
}

#ifdef DUNAL_AVX2

// The same programme on 256-bit vectors, for bands of offsets -7..15. A row is x (two
// halves of eight lanes: offsets 0..7 in the low half, offsets 0, -1..-7 in the high
// half) and u (offsets 8..15 in the low half; the high half is kept at minus infinity).
// Offset 0 heads both halves of x and is computed in both, with the same values: its
// pair score is the same pair read from either row of scores, and its two gap
// predecessors are lane 1 of each half of the previous row, which each half reads from
// its own lane 1 and from the other half's (a swap of the halves, on the previous row
// only). Every other step stays within a half of 128 bits, so the gap values of both
// sides of offset 0 spread in one prefix maximum, and the high half of u gives offset -7
// its dead outer neighbour. Dead lanes are cleared by a minimum with a cap vector
// (INT16_MAX where alive, minus infinity where dead): the gap values on every row, since
// the prefix maximum spreads into them, the match values when they die (from then on
// they descend from minus infinity through dead gap values, below every real score).
// Regions of A, C, G and T alone have their 4 x 4 scores in byte rows before the first row.
namespace wide {

struct Row {
    __m256i xm, xg, um, ug;
};

struct Consts {
    __m256i ninf, go, ge, ge2, ge4, ramp;
};

struct Caps {
    __m256i x, u;
};

DUNAL_AVX2_TARGET inline __m256i spread_gaps(__m256i h, const Consts& c) {
    h = _mm256_max_epi16(h, _mm256_adds_epi16(_mm256_alignr_epi8(h, c.ninf, 14), c.ge));
    h = _mm256_max_epi16(h, _mm256_adds_epi16(_mm256_alignr_epi8(h, c.ninf, 12), c.ge2));
    return _mm256_max_epi16(h, _mm256_adds_epi16(_mm256_alignr_epi8(h, c.ninf, 8), c.ge4));
}

// Gap values of this row (cur: match values set) from the previous row (prev).
template <bool kUpper>
DUNAL_AVX2_TARGET inline void row_gaps(const Row& prev, Row& cur, const Consts& c) {
    const __m256i pm_swap = _mm256_permute2x128_si256(prev.xm, prev.xm, 0x01);
    const __m256i um_prev = kUpper ? prev.um : c.ninf;
    const __m256i ug_prev = kUpper ? prev.ug : c.ninf;
    // Same row, one offset nearer 0 (offset 0: the other side's first offset, previous row).
    const __m256i m_in = _mm256_alignr_epi8(cur.xm, _mm256_slli_si256(pm_swap, 12), 14);
    // Previous row, one offset further out (offset 0: both sides' first offsets).
    const __m256i m_out = _mm256_alignr_epi8(um_prev, prev.xm, 2);
    const __m256i g_own = _mm256_alignr_epi8(ug_prev, prev.xg, 2);
    const __m256i g_out =
        _mm256_blend_epi16(g_own, _mm256_max_epi16(g_own, _mm256_permute2x128_si256(g_own, g_own, 0x01)), 1);
    const __m256i h = _mm256_max_epi16(_mm256_adds_epi16(g_out, c.ge),
                                       _mm256_adds_epi16(_mm256_max_epi16(m_in, m_out), c.go));
    cur.xg = spread_gaps(h, c);
    if constexpr (kUpper) {
        // Offsets 8..15 after offset 7, whose gap value goes on outwards.
        const __m256i um_in = _mm256_alignr_epi8(cur.um, cur.xm, 14);
        const __m256i um_out = _mm256_alignr_epi8(c.ninf, prev.um, 2);
        const __m256i ug_out = _mm256_alignr_epi8(c.ninf, prev.ug, 2);
        const __m256i hu = _mm256_max_epi16(_mm256_adds_epi16(ug_out, c.ge),
                                            _mm256_adds_epi16(_mm256_max_epi16(um_in, um_out), c.go));
        const __m256i g7 = _mm256_shufflehi_epi16(cur.xg, 0xFF);
        cur.ug =
            _mm256_max_epi16(spread_gaps(hu, c), _mm256_adds_epi16(_mm256_unpackhi_epi64(g7, g7), c.ramp));
    }
}

// Offsets -low..high alive.
DUNAL_AVX2_TARGET inline Caps caps_of(std::int64_t low, std::int64_t high) {
    const __m256i x_lane = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i u_lane = _mm256_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15, INT16_MAX, INT16_MAX, INT16_MAX,
                                             INT16_MAX, INT16_MAX, INT16_MAX, INT16_MAX, INT16_MAX);
    const __m256i keep = _mm256_set1_epi16(INT16_MAX);
    const __m256i h = _mm256_set1_epi16(static_cast<short>(high));
    const __m256i x_limit =
        _mm256_setr_m128i(_mm_set1_epi16(static_cast<short>(high)), _mm_set1_epi16(static_cast<short>(low)));
    return {_mm256_xor_si256(_mm256_cmpgt_epi16(x_lane, x_limit), keep),
            _mm256_xor_si256(_mm256_cmpgt_epi16(u_lane, h), keep)};
}

template <bool kUpper>
DUNAL_AVX2_TARGET inline void cut_gaps(Row& r, const Caps& caps) {
    r.xg = _mm256_min_epi16(r.xg, caps.x);
    if constexpr (kUpper) r.ug = _mm256_min_epi16(r.ug, caps.u);
}

template <bool kUpper>
DUNAL_AVX2_TARGET inline void cut_matches(Row& r, const Caps& caps) {
    r.xm = _mm256_min_epi16(r.xm, caps.x);
    if constexpr (kUpper) r.um = _mm256_min_epi16(r.um, caps.u);
}

// Scores of sixteen letters against two byte rows: the low eight bytes of idx against
// row a, the high eight against row b (kWide: both halves of each row).
template <bool kWide>
DUNAL_AVX2_TARGET inline __m128i scores16(__m128i a_lo, __m128i a_hi, __m128i b_lo, __m128i b_hi,
                                          __m128i idx) {
    __m128i sa = _mm_shuffle_epi8(a_lo, idx);
    __m128i sb = _mm_shuffle_epi8(b_lo, idx);
    if constexpr (kWide) {
        const __m128i high = _mm_slli_epi16(idx, 3);
        sa = _mm_blendv_epi8(sa, _mm_shuffle_epi8(a_hi, idx), high);
        sb = _mm_blendv_epi8(sb, _mm_shuffle_epi8(b_hi, idx), high);
    } else {
        (void)a_hi;
        (void)b_hi;
    }
    return _mm_blend_epi16(sa, sb, 0xF0);
}

// Bit i (of the first 16) set where the low lane pair i / 2 of both is below thr, bits
// 16.. for the high half.
DUNAL_AVX2_TARGET inline unsigned below(__m256i x, __m256i y, __m256i thr) {
    return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpgt_epi16(thr, _mm256_max_epi16(x, y))));
}

// The outermost offset at most edge whose bit (two bits an offset, bit 2k for offset k)
// is clear in dead, or 0.
inline std::int64_t alive_edge(unsigned dead, std::int64_t edge) {
    const unsigned within = (2u << (2 * edge)) - 1u;
    const unsigned alive = (~dead & within & 0x55555555u) | 1u;
    return static_cast<std::int64_t>((31 - __builtin_clz(alive)) >> 1);
}

// The constants of a call: gap costs and their multiples, and row 0's gap values (go +
// (|o| - 1) ge off offset 0), which depend on the costs alone.
DUNAL_AVX2_TARGET inline Consts consts_of(std::int64_t go64, std::int64_t ge64, __m256i& xg0, __m256i& ug0) {
    Consts c;
    c.ninf = _mm256_set1_epi16(kNinf);
    c.go = _mm256_set1_epi16(static_cast<short>(go64));
    c.ge = _mm256_set1_epi16(static_cast<short>(ge64));
    c.ge2 = _mm256_set1_epi16(saturate(2 * ge64));
    c.ge4 = _mm256_set1_epi16(saturate(4 * ge64));
    c.ramp = _mm256_broadcastsi128_si256(
        _mm_setr_epi16(saturate(ge64), saturate(2 * ge64), saturate(3 * ge64), saturate(4 * ge64),
                       saturate(5 * ge64), saturate(6 * ge64), saturate(7 * ge64), saturate(8 * ge64)));
    alignas(32) std::int16_t g[32];
    for (std::int64_t k = 0; k < 32; ++k) g[k] = kNinf;
    for (std::int64_t k = 1; k < 8; ++k) g[k] = g[8 + k] = saturate(go64 + (k - 1) * ge64);
    for (std::int64_t k = 0; k < 8; ++k) g[16 + k] = saturate(go64 + (7 + k) * ge64);
    xg0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(g));
    ug0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(g + 16));
    return c;
}

enum class BandState { running, done, declined };

// One link's band, a row a step, so that two bands can be stepped in turn: their rows are
// independent chains of dependent operations, which the processor then overlaps.
template <bool kWide, bool kUpper, bool kFour>
struct Band {
    LaneRegion& region;
    std::int64_t Ls, Ll, threshold, low, high;
    std::int64_t r = 1;
    std::int64_t result = 0;
    // Set by start (zeroed before, which the compiler cannot tell is never read).
    __m256i thr{};
    Caps caps{};
    Row prev{};

    DUNAL_AVX2_TARGET Band(LaneRegion& letters, const LaneLink& k)
        : region(letters), Ls(k.Ls), Ll(k.Ll), threshold(k.threshold), low(-k.lo), high(k.hi) {}

    // Row 0 (xg0, ug0: its gap values before the cut) and, for A, C, G, T alone, the
    // scores; false when one is beyond the limit.
    DUNAL_AVX2_TARGET bool start(const Settings& settings, __m256i xg0, __m256i ug0, const Consts& c) {
        ScoreRows& rows = region.rows;
        if constexpr (kFour) {
            // All sixteen pairs at once: upper[x][y] and lower[y][x] both score shorter-side
            // letter x against longer-side letter y (the other entries are never looked up).
            const ScoreMatrix& sm = settings.score_matrix;
            const std::int64_t limit = rows.limit;
            for (std::uint8_t x = 0; x < 4; ++x) {
                for (std::uint8_t y = 0; y < 4; ++y) {
                    const std::int64_t v = rows.text_longer ? sm[x][y] : sm[y][x];
                    if (v < -limit || v > limit) return false;
                    rows.upper[x][y] = rows.lower[y][x] = static_cast<std::int8_t>(v);
                }
            }
        } else {
            (void)settings;
        }
        thr = _mm256_set1_epi16(static_cast<short>(threshold));
        // Row 0: match 0 at offset 0, minus infinity elsewhere.
        caps = caps_of(low, high);
        prev.xg = xg0;
        prev.ug = ug0;
        prev.xm = _mm256_blend_epi16(c.ninf, _mm256_setzero_si256(), 1);
        prev.um = c.ninf;
        cut_matches<kUpper>(prev, caps);
        cut_gaps<kUpper>(prev, caps);
        return true;
    }

    // Row r; done (result set) when the band died or the last row is done.
    DUNAL_AVX2_TARGET BandState step(const Consts& c) {
        ScoreRows& rows = region.rows;
        const std::uint8_t* const shorter = region.shorter;
        const std::uint8_t* const longer = region.longer;
        const std::int64_t region_low = Ls - r, region_high = Ll - r;  // offsets inside the region
        const std::uint8_t sh = shorter[r - 1], lg = longer[r - 1];
        if constexpr (!kFour) {
            if (!(rows.built_upper >> sh & 1) && !rows.build(true, sh)) return BandState::declined;
            if (!(rows.built_lower >> lg & 1) && !rows.build(false, lg)) return BandState::declined;
        }
        const __m128i up_lo = _mm_load_si128(reinterpret_cast<const __m128i*>(rows.upper[sh]));
        const __m128i up_hi =
            kWide ? _mm_load_si128(reinterpret_cast<const __m128i*>(rows.upper[sh] + 16)) : up_lo;
        const __m128i dn_lo = _mm_load_si128(reinterpret_cast<const __m128i*>(rows.lower[lg]));
        const __m128i dn_hi =
            kWide ? _mm_load_si128(reinterpret_cast<const __m128i*>(rows.lower[lg] + 16)) : dn_lo;

        // Offset o >= 0 pairs sh with longer letter r - 1 + o; offset -k pairs lg with
        // shorter letter r - 1 + k.
        const __m128i idx =
            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(longer + r - 1)),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(shorter + r - 1)));
        Row cur;
        cur.xm = _mm256_adds_epi16(_mm256_max_epi16(prev.xm, prev.xg),
                                   _mm256_cvtepi8_epi16(scores16<kWide>(up_lo, up_hi, dn_lo, dn_hi, idx)));
        if constexpr (kUpper) {
            const __m128i upper8 =
                scores8<kWide>(up_lo, up_hi, longer + r + 7);  // offsets 8..15, 16-bit already
            cur.um = _mm256_adds_epi16(_mm256_max_epi16(prev.um, prev.ug), _mm256_zextsi128_si256(upper8));
        } else {
            cur.um = cur.ug = c.ninf;
        }
        // Pruning from both edges, while the edge lies in the region and its match values
        // of this row and of the previous row are both below the threshold. It reads
        // only match values, so it comes before the gap values: those are computed once,
        // with the killed cells of both rows already cleared.
        const std::int64_t low_before = low, high_before = high;
        const unsigned dead_x = below(cur.xm, prev.xm, thr);
        if (low > 0 && low <= region_low && (dead_x >> (16 + 2 * low) & 1))
            low = alive_edge(dead_x >> 16, low);
        if (high > 0 && high <= region_high) {
            unsigned dead = dead_x & 0xFFFFu;
            if constexpr (kUpper) dead |= below(cur.um, prev.um, thr) << 16;
            if (dead >> (2 * high) & 1) high = alive_edge(dead, high);
        }
        if (low == 0 && high == 0) {
            result = threshold;
            return BandState::done;
        }
        if (low != low_before || high != high_before) {
            caps = caps_of(low, high);
            cut_matches<kUpper>(prev, caps);
            cut_gaps<kUpper>(prev, caps);
            cut_matches<kUpper>(cur, caps);
        }
        row_gaps<kUpper>(prev, cur, c);
        cut_gaps<kUpper>(cur, caps);
        prev = cur;
        if (++r <= Ls) return BandState::running;

        const std::int64_t e = Ll - Ls;  // the end cell's offset in the last row
        if (e > high) {
            result = kMinusInfinity;
            return BandState::done;
        }
        alignas(32) std::int16_t end[32];
        _mm256_store_si256(reinterpret_cast<__m256i*>(end), _mm256_max_epi16(prev.xm, prev.xg));
        _mm256_store_si256(reinterpret_cast<__m256i*>(end + 16), _mm256_max_epi16(prev.um, prev.ug));
        const std::int16_t v = e < 8 ? end[e] : end[16 + e - 8];
        if (v < -kRange) return BandState::declined;  // no real path: left to the 64-bit programme
        result = v;
        return BandState::done;
    }
};

template <bool kWide, bool kUpper, bool kFour>
DUNAL_AVX2_TARGET bool run_lanes(const Settings& settings, LaneRegion& region, const LaneLink& link,
                                 std::int64_t& result) {
    __m256i xg0, ug0;
    const Consts c = consts_of(settings.params.gap_open, settings.params.gap_extend, xg0, ug0);
    Band<kWide, kUpper, kFour> band(region, link);
    if (!band.start(settings, xg0, ug0, c)) return false;
    BandState state;
    do {
        state = band.step(c);
    } while (state == BandState::running);
    if (state == BandState::declined) return false;
    result = band.result;
    return true;
}

// Two bands of A, C, G, T alone stepped in turn, then the one left alone to its end.
template <bool kUpperA, bool kUpperB>
DUNAL_AVX2_TARGET void run_two(const Settings& settings, LaneRegion (&regions)[2], const LaneLink (&links)[2],
                               std::int64_t (&result)[2], bool (&ran)[2]) {
    __m256i xg0, ug0;
    const Consts c = consts_of(settings.params.gap_open, settings.params.gap_extend, xg0, ug0);
    Band<false, kUpperA, true> a(regions[0], links[0]);
    Band<false, kUpperB, true> b(regions[1], links[1]);
    BandState sa = a.start(settings, xg0, ug0, c) ? BandState::running : BandState::declined;
    BandState sb = b.start(settings, xg0, ug0, c) ? BandState::running : BandState::declined;
    while (sa == BandState::running && sb == BandState::running) {
        sa = a.step(c);
        sb = b.step(c);
    }
    while (sa == BandState::running) sa = a.step(c);
    while (sb == BandState::running) sb = b.step(c);
    ran[0] = sa == BandState::done;
    ran[1] = sb == BandState::done;
    if (ran[0]) result[0] = a.result;
    if (ran[1]) result[1] = b.result;
}

}  // namespace wide

#endif

}  // namespace

namespace {

// How a region runs: which form, and the largest cost a step may have (the scores are
// checked against it as their rows are built).
enum class LaneForm { none, sse41, avx2 };

struct LanePlan {
    LaneForm form = LaneForm::none;
    std::int64_t limit = 0;
};

// The band, the bound and the gap costs: they decline a region before any letter is read.
LanePlan plan_lanes(const Settings& settings, const LaneLink& k, LaneKernel kernel) {
    LanePlan plan;
    if (!settings.tuning.connect_lanes || !lane_kernel_available(kernel)) return plan;
    const std::int64_t letters = k.Ls + k.Ll;
    if (letters > kMaxLetters || k.lo < -8 || k.hi > 15) return plan;
    if (k.threshold < -kRange || k.threshold > kRange) return plan;
    const std::int64_t limit = std::min<std::int64_t>(kRange / letters, 127);
    const std::int64_t go = settings.params.gap_open, ge = settings.params.gap_extend;
    if (go < -limit || go > limit || ge < -limit || ge > limit) return plan;
    plan.limit = limit;
#ifdef DUNAL_AVX2
    // The 256-bit form holds offsets down to -7 (every default band).
    const bool wide_form =
        kernel == LaneKernel::avx2 || (kernel == LaneKernel::fastest && processor_has_avx2());
    if (wide_form && k.lo >= -7) {
        plan.form = LaneForm::avx2;
        return plan;
    }
    if (kernel == LaneKernel::avx2) return plan;
#endif
    plan.form = LaneForm::sse41;
    return plan;
}

// The entries a score row needs for the letters met: codes below 4 (A, C, G, T) four,
// below 16 one byte shuffle's sixteen.
inline std::uint8_t entries_for(std::uint8_t seen) { return seen >= 16 ? 32 : seen < 4 ? 4 : 16; }

// A planned region with its letters loaded.
bool run_plan(const Settings& settings, LaneRegion& region, const LaneLink& k, const LanePlan& plan,
              std::int64_t& result) {
    if (plan.form == LaneForm::none) return false;
    const std::uint8_t entries = region.rows.entries;
#ifdef DUNAL_AVX2
    if (plan.form == LaneForm::avx2) {
        const auto run = [&](auto wide_letters, auto four) {
            constexpr bool kWide = decltype(wide_letters)::value, kFour = decltype(four)::value;
            return k.hi > 7 ? wide::run_lanes<kWide, true, kFour>(settings, region, k, result)
                            : wide::run_lanes<kWide, false, kFour>(settings, region, k, result);
        };
        if (entries == 32) return run(std::true_type{}, std::false_type{});
        if (entries == 16) return run(std::false_type{}, std::false_type{});
        return run(std::false_type{}, std::true_type{});
    }
#endif
    if (entries == 32) return run_lanes<true>(settings, region, k, result);
    return run_lanes<false>(settings, region, k, result);
}

}  // namespace

bool connect_in_lanes(const Settings& settings, const std::uint8_t* S, std::int64_t s0, std::int64_t Ls,
                      const std::uint8_t* L, std::int64_t l0, std::int64_t Ll, bool text_longer,
                      std::int64_t lo, std::int64_t hi, std::int64_t threshold, std::int64_t& result,
                      LaneKernel kernel) {
    const LaneLink k{S, s0, Ls, L, l0, Ll, text_longer, lo, hi, threshold};
    const LanePlan plan = plan_lanes(settings, k, kernel);
    if (plan.form == LaneForm::none) return false;
    LaneRegion region;
    region.rows.entries = entries_for(region.load(settings, k, plan.limit));
    return run_plan(settings, region, k, plan, result);
}

void connect_two_in_lanes(const Settings& settings, const LaneLink (&links)[2], std::int64_t (&result)[2],
                          bool (&ran)[2], LaneKernel kernel) {
    const LanePlan plan[2] = {plan_lanes(settings, links[0], kernel), plan_lanes(settings, links[1], kernel)};
    LaneRegion regions[2];
    for (int k = 0; k < 2; ++k) {
        if (plan[k].form != LaneForm::none) {
            regions[k].rows.entries = entries_for(regions[k].load(settings, links[k], plan[k].limit));
        }
    }
#ifdef DUNAL_AVX2
    if (plan[0].form == LaneForm::avx2 && plan[1].form == LaneForm::avx2 && regions[0].rows.entries == 4 &&
        regions[1].rows.entries == 4) {
        const bool upper_a = links[0].hi > 7, upper_b = links[1].hi > 7;
        if (upper_a && upper_b) {
            wide::run_two<true, true>(settings, regions, links, result, ran);
        } else if (upper_a) {
            wide::run_two<true, false>(settings, regions, links, result, ran);
        } else if (upper_b) {
            wide::run_two<false, true>(settings, regions, links, result, ran);
        } else {
            wide::run_two<false, false>(settings, regions, links, result, ran);
        }
        return;
    }
#endif
    for (int k = 0; k < 2; ++k) ran[k] = run_plan(settings, regions[k], links[k], plan[k], result[k]);
}

#endif

}  // namespace dunal
