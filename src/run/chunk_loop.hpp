// run/chunk_loop.hpp: the loop over query chunks and the strand threads.
//
// Owns:     ProcessQueryChunks, StrandWorker, the six progress messages and their mutexes.
// Uses:     seed/hit_detection, postprocess (grouping, filtering, sorting), stats.
// Threads:  ProcessQueryChunks runs on the main thread and starts one strand thread (and
//           its chain worker) per searched strand for the whole loop; each chunk's two
//           strands are posted to them and waited for; the threads end with the loop.
#pragma once

#include <cstdint>

#include "run/feature.hpp"

namespace dunal {

// Runs every query chunk of run_data's chunk range with the Feature pair `pair`
// (features[2 * pair] forward, features[2 * pair + 1] reverse). Returns 0.
int ProcessQueryChunks(std::int64_t pair);

// Body of a strand thread.
void StrandWorker(Feature* f);

}  // namespace dunal
