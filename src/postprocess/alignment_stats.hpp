// postprocess/alignment_stats.hpp: column-by-column rebuild of each alignment, its
// statistics and the filter that follows.
//
// Owns:     filter_MA_list, filter_MA, stats_MA, tuple_stats, the statistics family of the
//           region alignments, compute_entropy, compute_mutual_information.
// Uses:     postprocess/region_align, postprocess/strand_state (scratch tables),
//           align/chain_context and align/tuple_list (the MA list, FreeMA), run/settings
//           (region costs, trinucleotide pair table, entropy minimum, thread budget),
//           sequence/alphabet, util/threads,
//           run/fatal (diagnostic sinks).
// Threads:  runs on a strand thread over its own MAs; shared data read-only.
//           filter_MA_list may share a long list with a few threads of its own, each on
//           scratch tables of its own (the verdicts and warnings are taken in list order).
//
// Triplet codes: the base values (A 0, C 1, G 2, T 3, sequence/alphabet) of the last three
// letters fed, oldest in bits 5-4, newest in bits 1-0; reset value 0xFC000000, feeding b
// sets code = ((code << 2) | b) & 0xFC00003F, and a code is complete (a trinucleotide code
// 0..63) once its top six bits are clear, three letters after a reset.
#pragma once

#include <array>
#include <cstdint>

#include "align/chain_context.hpp"
#include "postprocess/strand_state.hpp"
#include "run/settings.hpp"
#include "util/table2d.hpp"

namespace dunal {

inline constexpr std::uint32_t kTripletReset = 0xFC000000u;

// The three rolling codes of one walk: query and text letters of every diagonal column,
// and query letters of consecutive match columns.
struct TripletCodes {
    std::uint32_t query_triplet = kTripletReset;
    std::uint32_t text_triplet = kTripletReset;
    std::uint32_t conserved_triplet = kTripletReset;
};

// The strand's MA list (f's), filtered in place: the MAs that filter_MA drops go back to
// f's pools. The letters of the query chunk and of the whole text, with the text chunk
// starts. A long list is shared among the filter threads of f.settings' budget.
void filter_MA_list(ChainContext& f, StatsScratch& scratch, const std::uint8_t* query,
                    const std::uint8_t* text_data, const std::int64_t* text_chunkstart);
// True when the MA is to be dropped: its score is at most minimal_score, or after its
// rebuild (statistics into ma, scratch tables into f) its entropy is below the minimum.
bool filter_MA(StatsScratch& f, const Settings& settings, std::int64_t minimal_score, MA& ma,
               const std::uint8_t* query, const std::uint8_t* text);
// Walks the MA's left region, Tuples, regions between them and right region, adding every
// column to the MA's counters and the scratch tables (neither is zeroed here); the regions
// are aligned with the costs of settings.
void stats_MA(const Settings& settings, const std::uint8_t* query, const std::uint8_t* text, MA& ma,
              StatsScratch& f);
void tuple_stats(const std::uint8_t* query, std::int64_t query_start, const std::uint8_t* text,
                 std::int64_t text_start, std::int64_t length, TripletCodes& codes, MA& ma, StatsScratch& f);
void alignment_SG_stats_Border_noflush(const Settings& settings, const std::uint8_t* query,
                                       std::int64_t query_from, std::int64_t Lq, const std::uint8_t* text,
                                       std::int64_t text_from, std::int64_t Lt, TripletCodes& codes, MA& ma,
                                       StatsScratch& f);
void right_alignment_SG_stats_Border(const Settings& settings, const std::uint8_t* query,
                                     std::int64_t query_from, std::int64_t Lq, const std::uint8_t* text,
                                     std::int64_t text_from, std::int64_t Lt, TripletCodes& codes, MA& ma,
                                     StatsScratch& f);
// query_end / text_end: exclusive ends of the region (the first Tuple's starts).
void left_alignment_SG_stats_Border(const Settings& settings, const std::uint8_t* query,
                                    std::int64_t query_end, std::int64_t Lq, const std::uint8_t* text,
                                    std::int64_t text_end, std::int64_t Lt, TripletCodes& codes, MA& ma,
                                    StatsScratch& f);
double compute_entropy(const std::array<std::int64_t, 64>& counts);
// A term whose p is not a positive number adds 0.
double compute_mutual_information(const Table2D<std::int64_t>& pair_counts,
                                  const Table2D<double>& pair_table);

}  // namespace dunal
