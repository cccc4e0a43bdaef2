// output/display.hpp: the alignment text of format 1.
//
// Owns:     display_MA, the display family of the region alignments, display_column,
//           display_flush, decimal_width, the five-line block buffer.
// Uses:     postprocess/region_align, output/output_stream, run/run_data (chunk sizes
//           for reverse-strand labels).
// Threads:  any thread; each has a block buffer of its own (the listing formats its
//           records on several).
#pragma once

#include <cstdint>

#include "align/records.hpp"

namespace dunal {

// query: the MA's strand letters from the start of its query chunk (data_rev on the
// reverse strand); text: the letters of its text chunk.
void display_MA(const std::uint8_t* query, const std::uint8_t* text, const MA& ma);
std::int64_t decimal_width(std::int64_t value);

// The display family: each writes the columns of one part of the MA. The query chunk index
// and the reverse flag only serve the query labels.
void display_tuple(std::int64_t query_chunk_index, std::uint8_t reverse, const std::uint8_t* query,
                   std::int64_t query_start, const std::uint8_t* text, std::int64_t text_start,
                   std::int64_t length);
void display_alignment_SG_Border_noflush(std::int64_t query_chunk_index, std::uint8_t reverse,
                                         const std::uint8_t* query, std::int64_t query_from, std::int64_t Lq,
                                         const std::uint8_t* text, std::int64_t text_from, std::int64_t Lt);
void display_right_alignment_SG_Border_noflush(std::int64_t query_chunk_index, std::uint8_t reverse,
                                               const std::uint8_t* query, std::int64_t query_from,
                                               std::int64_t Lq, const std::uint8_t* text,
                                               std::int64_t text_from, std::int64_t Lt);
// query_end / text_end: exclusive ends of the region (the first Tuple's starts).
void display_left_alignment_SG_Border_noflush(std::int64_t query_chunk_index, std::uint8_t reverse,
                                              const std::uint8_t* query, std::int64_t query_end,
                                              std::int64_t Lq, const std::uint8_t* text,
                                              std::int64_t text_end, std::int64_t Lt);

// Puts one column into the block (positions 1-based, as labelled); a full block of 80
// columns is written at once.
void display_column(char query_char, std::int64_t query_position, char symbol, char text_char,
                    std::int64_t text_position);
// Writes the pending block, if any, and empties the buffer.
void display_flush();

}  // namespace dunal
