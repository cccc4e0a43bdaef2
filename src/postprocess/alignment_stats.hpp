// postprocess/alignment_stats.hpp: column-by-column rebuild of each alignment, its
// statistics and the filter that follows.
//
// Owns:     filter_MA_list, filter_MA, stats_MA, compute_entropy,
//           compute_mutual_information.
// Uses:     postprocess/region_align, run/feature (scratch tables).
#pragma once

#include <array>
#include <cstdint>

#include "run/feature.hpp"
#include "run/table2d.hpp"

namespace dunal {

void filter_MA_list(Feature& f, const std::uint8_t* query, const std::uint8_t* text_data,
                    const std::int64_t* text_chunkstart);
bool filter_MA(Feature& f, MA& ma, const std::uint8_t* query, const std::uint8_t* text);
double compute_entropy(const std::array<std::int64_t, 64>& counts);
double compute_mutual_information(const Table2D<std::int64_t>& pair_counts, const Table2D<double>& pair_table);

}  // namespace dunal
