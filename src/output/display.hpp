// output/display.hpp: the alignment text of format 1.
//
// Owns:     display_MA, the display family of the region alignments, display_column,
//           display_flush, decimal_width, the five-line block buffer.
// Uses:     postprocess/region_align, output/output_stream, run/run_data (chunk sizes
//           for reverse-strand labels).
// Threads:  main thread only (the block buffer is process-wide).
#pragma once

#include <cstdint>

#include "align/records.hpp"

namespace dunal {

// query: the MA's strand letters from the start of its query chunk (data_rev on the
// reverse strand); text: the letters of its text chunk.
void display_MA(const std::uint8_t* query, const std::uint8_t* text, const MA& ma);
std::int64_t decimal_width(std::int64_t value);

}  // namespace dunal
