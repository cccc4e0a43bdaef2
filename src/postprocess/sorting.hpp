// postprocess/sorting.hpp: ordering alignments and merging strand and chunk lists.
//
// Owns:     the nine sort keys, the chunk keys, sort_MA_list, sort_strand_MA_list,
//           merge_strand_MA_lists, MergeSort_MALists.
// Uses:     run/parameters (sort_criterion, chunk_sort_mode), run/run_data (chunk sizes,
//           text chunk count, global result list).
#pragma once

#include <cstdint>

#include "postprocess/strand_state.hpp"

namespace dunal {

// The key of sort criterion 0..8 (larger keys come first); criterion 4 reads the query
// chunk sizes of run_data.
std::int64_t sort_key(const MA& ma, std::int64_t criterion);

void sort_MA_list(MA*& head, MA*& tail, std::int64_t top_bit, bool block);
void sort_strand_MA_list(StrandState& f);
void merge_strand_MA_lists(StrandState& forward, StrandState& reverse, MA*& head, MA*& tail);
// Merges the chunk list into run_data's global result list.
void MergeSort_MALists(MA* head, MA* tail);

}  // namespace dunal
