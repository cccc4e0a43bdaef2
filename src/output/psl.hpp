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

// Writes one PSL line (no track line; the listing writes those).
void write_psl_record(const std::uint8_t* query, const std::uint8_t* text, const MA& ma);

}  // namespace dunal
