// postprocess/grouping.hpp: merging alignment fragments over growing windows.
//
// Owns:     group_alignments, main_regroup, link_search, window_deleter, clear_tree,
//           the window queue, the AVL tree of end diagonals, the MA tables.
// Uses:     run/feature (MA list, counters, window), run/parameters, run/scoring.
#pragma once

#include "run/feature.hpp"

namespace dunal {

void group_alignments(Feature& f);

}  // namespace dunal
