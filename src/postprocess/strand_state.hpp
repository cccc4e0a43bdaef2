// postprocess/strand_state.hpp: the state that grouping and the alignment statistics keep
// for one strand.
//
// Owns:     GroupingWindow, StatsScratch, InitStatsScratch, StrandState.
// Uses:     util/table2d, align/chain_context.
// Threads:  written by the strand thread only; every thread of a shared filter has a
//           StatsScratch of its own.
#pragma once

#include <array>
#include <cstdint>

#include "align/chain_context.hpp"
#include "util/table2d.hpp"

namespace dunal {

// The grouping window (64-bit: it never wraps) and the run counters of grouping and
// filtering, never reset.
struct GroupingWindow {
    std::int64_t window = 0;
    std::int64_t window_position = 0;
    std::int64_t grouping_tests = 0;
    std::int64_t alignments_postprocessed = 0;
    std::int64_t alignments_linked = 0;
};

// Scratch tables of the alignment statistics, cleared per alignment.
struct StatsScratch {
    std::array<std::int64_t, 64> query_trinucleotide_counts{};
    std::array<std::int64_t, 64> text_trinucleotide_counts{};
    std::array<std::int64_t, 64> conserved_trinucleotide_counts{};
    Table2D<std::int64_t> trinucleotide_pair_counts;
};

// Allocates the 64 x 64 pair table (int_directtable's message on failure).
inline void InitStatsScratch(StatsScratch& s) { s.trinucleotide_pair_counts = Table2D<std::int64_t>(64, 64); }

// What grouping, filtering and sorting work on: the strand's alignments with their pools
// and settings (the chain context), the grouping window and the statistics scratch.
struct StrandState : ChainContext, GroupingWindow, StatsScratch {};

}  // namespace dunal
