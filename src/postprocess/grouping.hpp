// postprocess/grouping.hpp: merging alignment fragments over growing windows.
//
// Owns:     group_alignments, main_regroup, link_search, window_deleter, clear_tree,
//           the window queue, the AVL tree of end diagonals, the MA tables.
// Uses:     postprocess/strand_state (MA list, counters, window), the settings of the
//           strand's chain context (gap costs, largest cost, delta, windows).
#pragma once

#include "postprocess/strand_state.hpp"

namespace dunal {

// Groups the strand's MAs; text_length is the letters of the whole text file.
void group_alignments(StrandState& f, std::int64_t text_length);

}  // namespace dunal
