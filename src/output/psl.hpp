// output/psl.hpp: PSL records of format 5.
//
// Owns:     write_psl_record (columns 1 to 21), PSL_MA and the PSL family of the
//           region alignments.
// Uses:     postprocess/region_align, output/output_stream, run/run_data (names, sizes).
// Threads:  main thread only.
#pragma once

#include <cstdint>

#include "align/records.hpp"

namespace dunal {

// Writes one PSL line (no track line; the listing writes those). query: the MA's strand
// letters from the start of its query chunk; text: the letters of its text chunk.
void write_psl_record(const std::uint8_t* query, const std::uint8_t* text, const MA& ma);

// Which of the four block lists one walk writes.
enum class PslList : std::uint8_t { blockCount, blockSizes, qStarts, tStarts };

// The gap-free block being built during one walk.
struct PslBlockState {
    std::int64_t block_query_start = 0;
    std::int64_t block_text_start = 0;
    std::int64_t block_size = 0;
    std::int64_t block_count = 1;
};

// One walk: writes column 18 ("%ld") or one of the lists 19 to 21 ("%ld," per block).
// A block of no column is never written and not counted.
void PSL_MA(const std::uint8_t* query, const std::uint8_t* text, const MA& ma, PslList list);
void alignment_SG_PSL_Border_noflush(const std::uint8_t* query, std::int64_t query_from, std::int64_t Lq,
                                     const std::uint8_t* text, std::int64_t text_from, std::int64_t Lt,
                                     PslBlockState& state, PslList list);
void right_alignment_SG_PSL_Border_noflush(const std::uint8_t* query, std::int64_t query_from,
                                           std::int64_t Lq, const std::uint8_t* text, std::int64_t text_from,
                                           std::int64_t Lt, PslBlockState& state, PslList list);
// query_end / text_end: exclusive ends of the region (the first Tuple's starts).
void left_alignment_SG_PSL_Border(const std::uint8_t* query, std::int64_t query_end, std::int64_t Lq,
                                  const std::uint8_t* text, std::int64_t text_end, std::int64_t Lt,
                                  PslBlockState& state, PslList list);

}  // namespace dunal
