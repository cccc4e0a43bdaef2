// postprocess/sorting.hpp: ordering alignments and merging strand and chunk lists.
//
// Owns:     SortOrder, sort_order, the nine sort keys, the chunk keys, sort_MA_list,
//           sort_strand_MA_list, merge_strand_MA_lists, MergeSort_MALists, ResultMerger.
// Uses:     run/settings (sort_code and its criterion and chunk mode), sequence/sequence_data
//           (query chunk sizes, text chunk count), postprocess/strand_state (a strand's list).
// Threads:  sort_strand_MA_list on a strand thread over its own list; the merges and the
//           block re-sorts on the thread that owns both lists (the chunk loop's).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "postprocess/strand_state.hpp"
#include "run/settings.hpp"
#include "sequence/sequence_data.hpp"

namespace dunal {

// What the ordering reads: the sort code (-s) with its criterion (last digit) and chunk
// mode (first digit), the query chunk sizes (criterion 4 measures to the chunk's end) and
// the text's chunk count (the chunk key of mode 8).
struct SortOrder {
    std::int64_t sort_code = 70;
    std::int64_t criterion = 0;
    std::int64_t chunk_sort_mode = 7;
    std::span<const std::int64_t> query_chunk_sizes;
    std::int64_t text_chunks = 0;
};
SortOrder sort_order(const Parameters& params, const SequenceData& query, const SequenceData& text);

// The key of sort criterion 0..8 (larger keys come first); criterion 4 reads the query
// chunk sizes.
std::int64_t sort_key(const MA& ma, std::int64_t criterion, std::span<const std::int64_t> query_chunk_sizes);

void sort_MA_list(const SortOrder& order, MA*& head, MA*& tail, std::int64_t top_bit, bool block);
void sort_strand_MA_list(const SortOrder& order, StrandState& f);
void merge_strand_MA_lists(const SortOrder& order, StrandState& forward, StrandState& reverse, MA*& head,
                           MA*& tail);
// Merges the chunk list (head .. tail) into the run's result list (result_head ..
// result_tail), whose ends it updates.
void MergeSort_MALists(const SortOrder& order, MA* head, MA* tail, MA*& result_head, MA*& result_tail);

// The run's result list built from the query chunks' lists, given in chunk order, exactly
// as MergeSort_MALists of each list in turn builds it. Where the chunk mode merges by key
// (modes 0, 2 and 5) merging in turn walks the whole result for every chunk, quadratic in
// a run of many small query records; the merger keeps the pending lists as runs of 1, 2,
// 4, ... chunks and merges neighbours of equal size. Each merge puts an alignment of the
// later run before one of the earlier only when strictly ahead (a strict weak order), so
// any grouping of the merges gives the order of merging in turn as long as every list
// comes in that order; a list out of it sends the merger back to merging in turn.
class ResultMerger {
public:
    explicit ResultMerger(const SortOrder& order);
    void add(MA* head, MA* tail);
    // The result list; the merger is empty afterwards.
    void finish(MA*& result_head, MA*& result_tail);

private:
    struct Run {
        MA* head;
        MA* tail;
        std::int64_t lists;
    };
    bool ordered(const MA* head, const MA* tail) const;
    void fold(std::size_t keep);

    SortOrder order_;
    std::vector<Run> runs_;
    bool in_turn_ = false;
    MA* head_ = nullptr;
    MA* tail_ = nullptr;
};

}  // namespace dunal
