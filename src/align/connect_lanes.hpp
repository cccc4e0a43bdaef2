// align/connect_lanes.hpp: the banded programme of ConnectTuples on 16-bit vector lanes.
//
// Owns:     connect_in_lanes, connect_two_in_lanes, LaneLink, LaneKernel.
// Reads:    the Settings' score_matrix, gap_open, gap_extend and its connect_lanes switch.
// Threads:  a pure function of its arguments; its rows live on the caller's stack.
//
// The same recurrence, band and pruning as the 64-bit programme in align/xdrop_extend.cpp
// (its header comment gives them), computed eight offsets at a time (SSE4.1, or SIMDe's
// portable vectors) or sixteen (AVX2, chosen at run time). It runs a region only
// when 16-bit values are exact there and reports whether it did; the caller runs the 64-bit
// programme otherwise. Exactness rests on one bound: every path from the region's first
// cell consumes at most Ls + Ll letters, each step scoring at least -C and at most C
// (C the largest magnitude of a pair score met or of a gap cost), so with
// (Ls + Ll) * C <= 8000 and |threshold| <= 8000 every real path score lies in
// [-8000, 8000]. Saturating arithmetic keeps such scores exact, and a value descended
// from minus infinity (a killed cell, the row-0 cells without a path) stays below
// -32768 + 8000: below the threshold in both programmes and below every real score. The
// end cell's value, when it is such a value, is left to the 64-bit programme.
#pragma once

#include <cstdint>

#include "run/settings.hpp"

namespace dunal {

// The forms of the kernel: fastest picks the widest the processor runs (AVX2 where the
// band fits its -7..15, SSE4.1 otherwise); tests and benchmarks may ask for one.
enum class LaneKernel { fastest, sse41, avx2 };

// The region of ConnectTuples with its shorter side S (letters s0 .., Ls of them) and its
// longer side L (l0 .., Ll >= Ls); text_longer tells which side is the text. Offsets
// lo..hi (lo < 0 < hi) as in the 64-bit programme, which must not have a letter paired
// with itself in that band. Returns false, and leaves result alone, when the band is
// wider than -8..15 (-7..15 for the AVX2 form asked for by name), the region is outside
// the exact range above, or the processor lacks the form (or the settings switch the
// lanes off, for tests and benchmarks that compare them with the 64-bit programme).
bool connect_in_lanes(const Settings& settings, const std::uint8_t* S, std::int64_t s0, std::int64_t Ls,
                      const std::uint8_t* L, std::int64_t l0, std::int64_t Ll, bool text_longer,
                      std::int64_t lo, std::int64_t hi, std::int64_t threshold, std::int64_t& result,
                      LaneKernel kernel = LaneKernel::fastest);

// A region as connect_in_lanes takes it.
struct LaneLink {
    const std::uint8_t* S;
    std::int64_t s0, Ls;
    const std::uint8_t* L;
    std::int64_t l0, Ll;
    bool text_longer;
    std::int64_t lo, hi, threshold;
};

// Two regions at once, each exactly as connect_in_lanes runs it (ran[k] its return value,
// result[k] set only where it ran). Where both take the 256-bit form with A, C, G, T
// alone, their rows are computed in turn, so that the processor overlaps the two chains
// of dependent operations from row to row; otherwise one after the other.
void connect_two_in_lanes(const Settings& settings, const LaneLink (&links)[2], std::int64_t (&result)[2],
                          bool (&ran)[2], LaneKernel kernel = LaneKernel::fastest);

// True where the kernel is compiled in and the processor runs it (SSE4.1 on x86-64,
// every processor that SIMDe's portable vectors serve elsewhere).
bool connect_lanes_available();

// True where that form is compiled in and the processor runs it (fastest: any form).
bool lane_kernel_available(LaneKernel kernel);

}  // namespace dunal
