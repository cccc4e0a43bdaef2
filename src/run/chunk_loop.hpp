// run/chunk_loop.hpp: the loop over query chunks and the strand threads.
//
// Owns:     ProcessQueryChunks, StrandWorker, the six progress messages and their mutexes,
//           the lanes of query chunks searched at once.
// Uses:     seed/hit_detection, seed/text_lanes (the -O check of a search ahead),
//           postprocess (grouping, filtering, sorting), stats.
// Threads:  ProcessQueryChunks runs on the main thread. It starts, for the whole loop,
//           one strand thread (and its chain worker) per searched strand of every lane:
//           a query file of many short records is searched several records at once, each
//           lane with a share of the thread budget. Each chunk's strands are posted to a
//           lane's threads; the main thread takes the chunks' alignments, counters and
//           held warnings in chunk order, so the run gives what one chunk after the other
//           gives (a chunk searched ahead that the -O limit could have reached in turn is
//           searched again, and the rest of the run goes one chunk at a time).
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
