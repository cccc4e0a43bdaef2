// align/connect_lanes.cpp: ConnectTuples' band in three vectors of eight 16-bit lanes.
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
// gap predecessors, offsets -1 and +1 of the previous row, in the lanes' places. When the
// pruning kills offsets, their lanes are cleared in both rows and the row's gap values
// computed again: a cell inside the new edges reads the same predecessors as before, the
// new edge loses the one outside it, and offset 0 loses one when a side died; those are
// the values the 64-bit programme computes again. Lanes outside the region are computed
// from whatever they hold and never read by a cell inside it.
//
// Scores come from byte rows of score_matrix built on first use in the call, of 4, 16 or
// 32 entries as the region's letters need (A, C, G, T only; upper case; any): one byte
// shuffle looks up eight letters, two when lower-case letters occur.
#include "align/connect_lanes.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

#include "align/simd.hpp"
#include "align/xdrop_extend.hpp"

namespace dunal {

bool connect_lanes_available() {
#ifdef DUNAL_SSE41
    return processor_has_sse41();
#else
    return false;
#endif
}

#ifndef DUNAL_SSE41

bool connect_in_lanes(const Settings&, const std::uint8_t*, std::int64_t, std::int64_t, const std::uint8_t*, std::int64_t,
                      std::int64_t, bool, std::int64_t, std::int64_t, std::int64_t, std::int64_t&) {
    return false;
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
DUNAL_SSE41_TARGET bool run_lanes(const Settings& settings, const std::uint8_t* S, std::int64_t s0, std::int64_t Ls,
                                  const std::uint8_t* L, std::int64_t l0, std::int64_t Ll, bool text_longer,
                                  std::int64_t lo, std::int64_t hi, std::int64_t threshold,
                                  std::int64_t limit, std::uint8_t entries, std::int64_t& result) {
    const std::int64_t go64 = settings.params.gap_open, ge64 = settings.params.gap_extend;
    ScoreRows rows;
    rows.matrix = &settings.score_matrix;
    rows.text_longer = text_longer;
    rows.limit = limit;
    rows.entries = entries;

    // Letters copied with zero padding, so that a vector may read past the region.
    alignas(16) std::uint8_t shorter[kMaxLetters + 32];
    alignas(16) std::uint8_t longer[kMaxLetters + 32];
    std::memcpy(shorter, S + s0, static_cast<std::size_t>(Ls));
    std::memset(shorter + Ls, 0, 32);
    std::memcpy(longer, L + l0, static_cast<std::size_t>(Ll));
    std::memset(longer + Ll, 0, 32);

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
        row_gaps(prev, cur, c);

        // Pruning from both edges, while the edge lies in the region and its match values
        // of this row and of the previous row are both below the threshold.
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
            // Killed cells lose their values in both rows; the gap values are computed
            // again without them.
            alive = alive_lanes(low, high);
            cut_row(prev, alive, c);
            cut_row(cur, alive, c);
            row_gaps(prev, cur, c);
        }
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

}  // namespace

bool connect_in_lanes(const Settings& settings, const std::uint8_t* S, std::int64_t s0, std::int64_t Ls, const std::uint8_t* L,
                      std::int64_t l0, std::int64_t Ll, bool text_longer, std::int64_t lo, std::int64_t hi,
                      std::int64_t threshold, std::int64_t& result) {
    if (!settings.tuning.connect_lanes || !processor_has_sse41()) return false;
    // The band, the bound and the gap costs first: they decline a region before any
    // letter is read. limit is the largest cost a step may have (the scores are checked
    // against it as their rows are built).
    const std::int64_t letters = Ls + Ll;
    if (letters > kMaxLetters || lo < -8 || hi > 15) return false;
    if (threshold < -kRange || threshold > kRange) return false;
    const std::int64_t limit = std::min<std::int64_t>(kRange / letters, 127);
    const std::int64_t go = settings.params.gap_open, ge = settings.params.gap_extend;
    if (go < -limit || go > limit || ge < -limit || ge > limit) return false;
    // The letters met: codes below 4 (A, C, G, T) need four entries a row, below 16 one
    // byte shuffle.
    std::uint8_t seen = 0;
    for (std::int64_t i = 0; i < Ls; ++i) seen |= S[s0 + i];
    for (std::int64_t i = 0; i < Ll; ++i) seen |= L[l0 + i];
    if (seen >= 16) {
        return run_lanes<true>(settings, S, s0, Ls, L, l0, Ll, text_longer, lo, hi, threshold, limit, 32, result);
    }
    return run_lanes<false>(settings, S, s0, Ls, L, l0, Ll, text_longer, lo, hi, threshold, limit, seen < 4 ? 4 : 16,
                            result);
}

#endif

}  // namespace dunal
