// output/listing.hpp: the result listing in formats 0 to 5.
//
// Owns:     write_result_listing and the record formatters.
// Uses:     output/display (format 1), output/psl (format 5), stats/score_stats,
//           run/run_data (names, sizes, data_rev), output/output_stream.
#pragma once

#include "align/records.hpp"

namespace dunal {

void write_result_listing(const MA* head);

}  // namespace dunal
