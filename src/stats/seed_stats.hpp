// stats/seed_stats.hpp: how far apart the seed hits of one homology may lie.
//
// Owns:     waiting_time_distrib_2, randomwalk_probability_of_pos3, computeDelta,
//           computeWordMutationProbabilities.
// Uses:     util/table2d, run/fatal.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "util/table2d.hpp"

namespace dunal {

std::int64_t waiting_time_distrib_2(std::int64_t k, double p, double alpha);
std::vector<double> randomwalk_probability_of_pos3(std::int64_t n, double x);
std::int64_t computeDelta(std::int64_t rho, double x, double alpha);
// 64 x 64 table of the product of the two files' trinucleotide frequencies.
Table2D<double> computeWordMutationProbabilities(const std::array<std::int64_t, 128>& counts);

}  // namespace dunal
