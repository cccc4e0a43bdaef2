// postprocess/sorting.cpp: the sort keys, the radix sort of one list, the strand merge, the
// chunk merge into the result list and the block re-sort.
#include "postprocess/sorting.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "run/fatal.hpp"

// Ordering of alignments. Larger sort keys come first everywhere.
//
//   sort_MA_list           stable MSB-first binary radix sort (only the bits on which the
//                          keys differ take a pass): a strand's own list over bits 30..0
//                          of the key; with the block flag, runs of equal chunk key moved
//                          as blocks by the whole signed key of their first alignment;
//   sort_strand_MA_list    a strand's list, whole (-s 0..19) or run by text chunk;
//   merge_strand_MA_lists  forward and reverse lists into the chunk list;
//   MergeSort_MALists      the chunk list into the global result list.
//
// The merges and the block re-sort compare whole signed keys: a negative score (a large -E
// or a small lambda), a score of 2^31 or more (large -C costs) or a negative mutual
// information orders by its value there. Only the sort of a strand's own list looks at
// bits 30..0 alone, so there a small negative key ranks above the positive ones.
//
// Nothing here allocates: every operation relinks the MA records through `next`.

namespace dunal {

namespace {

// A single-precision product truncated toward zero. A NaN (a statistic computed from no
// counted trinucleotide) gives 0; values beyond the 64-bit range are clamped.
std::int64_t truncate_key(float x) {
    if (std::isnan(x)) return 0;
    if (x >= 9.2233715e18f) return std::numeric_limits<std::int64_t>::max();
    if (x <= -9.2233715e18f) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(x);
}

// 1000 - 1000 * errors / columns with truncating division; a record with no column
// (never a real alignment) gets 0 rather than a division by zero.
std::int64_t per_mille_identity(std::int64_t errors, std::int64_t columns) {
    if (columns == 0) return 0;
    return 1000 - (1000 * errors) / columns;
}

}  // namespace

SortOrder sort_order(const Parameters& params, const SequenceData& query, const SequenceData& text) {
    return SortOrder{params.sort_code, params.sort_criterion, params.chunk_sort_mode, query.chunksize,
                     text.nbchunks};
}

std::int64_t sort_key(const MA& ma, std::int64_t criterion, std::span<const std::int64_t> query_chunk_sizes) {
    switch (criterion) {
        case 0:
            return ma.score;
        case 1:
            return truncate_key(ma.entropy * 1000.0f);
        case 2:
            return truncate_key(ma.mutual_information * 1000.0f);
        case 3:
            return truncate_key(static_cast<float>(ma.score) * ma.entropy);
        case 4:
            // Distance from the alignment's end on the first file (forward reading) to
            // the end of its chunk.
            if (ma.reverse) return ma.query_start;
            return query_chunk_sizes[static_cast<std::size_t>(ma.query_chunk_index)] - ma.query_end;
        case 5:
            return 2147483647 - ma.text_start;
        case 6:
            return per_mille_identity(ma.transitions + ma.transversions + ma.gap_columns,
                                      ma.query_gap_letters + ma.text_end - ma.text_start);
        case 7: {
            const std::int64_t q = ma.query_end - ma.query_start;
            return per_mille_identity(ma.transitions + ma.transversions + ma.query_gap_letters,
                                      q < 0 ? -q : q);
        }
        case 8:
            return per_mille_identity(ma.transitions + ma.transversions + ma.text_gap_letters,
                                      ma.text_end - ma.text_start);
        default:
            return 0;
    }
}

namespace {

// Chunk keys: compared for equality only. Modes 0 to 3 have none.
bool has_chunk_key(std::int64_t mode) { return mode >= 4 && mode <= 8; }

std::int64_t chunk_key(const MA& ma, std::int64_t mode, std::int64_t text_chunks) {
    switch (mode) {
        case 4:
        case 6:
            return ma.query_chunk_index;
        case 5:
        case 7:
            return ma.text_chunk_index;
        case 8:
            return text_chunks * ma.text_chunk_index + ma.query_chunk_index;
        default:
            return 0;
    }
}

struct SortSettings {
    std::int64_t criterion;
    std::span<const std::int64_t> query_chunk_sizes;
    bool block;
    std::int64_t mode;
    std::int64_t text_chunks;
    bool whole_keys;  // order by the whole signed key, not by its bits 30..0
};

// The bits the radix sort reads. For whole keys the sign bit is flipped, so that unsigned
// order of the bits is the signed order of the keys; keys of 0..2^31-1 then agree on every
// bit above 30 and sort exactly as by bits 30..0.
std::uint64_t radix_bits(const MA& ma, const SortSettings& s) {
    const auto key = static_cast<std::uint64_t>(sort_key(ma, s.criterion, s.query_chunk_sizes));
    return s.whole_keys ? key ^ (std::uint64_t{1} << 63) : key;
}

// The last alignment of the run that starts at x: with the block flag, x and the
// alignments after it whose chunk key equals x's; else x alone.
MA* run_end(MA* x, const SortSettings& s) {
    MA* last = x;
    if (s.block) {
        const std::int64_t key = chunk_key(*x, s.mode, s.text_chunks);
        while (last->next != nullptr && chunk_key(*last->next, s.mode, s.text_chunks) == key)
            last = last->next;
    }
    return last;
}

// The bits on which the keys of the runs of a list differ (within mask).
std::uint64_t differing_bits(MA* head, std::uint64_t mask, const SortSettings& s) {
    std::uint64_t all = mask;
    std::uint64_t any = 0;
    for (MA* x = head; x != nullptr; x = run_end(x, s)->next) {
        const std::uint64_t key = radix_bits(*x, s) & mask;
        all &= key;
        any |= key;
    }
    return all ^ any;
}

// The radix sort of a list (head .. tail, tail->next == nullptr) whose runs' keys differ
// at most on the bits of differ: each level moves the runs whose key has the level's bit
// set ahead of the others, in order, then sorts both parts on the lower bits. A level
// at whose bit every run agrees leaves the list as it is (runs only ever merge as they
// move, so no new key comes up), so the sort goes straight to the highest bit on which
// they differ, and a list whose runs all agree (one alignment, or a single run) is
// already in order.
void radix_sort_level(MA*& head, MA*& tail, std::uint64_t differ, const SortSettings& s) {
    if (differ == 0) return;
    const std::uint64_t bit = std::bit_floor(differ);
    const std::uint64_t below = bit - 1;
    MA* set_head = nullptr;
    MA* set_tail = nullptr;
    MA* clear_head = nullptr;
    MA* clear_tail = nullptr;
    // The lower bits of the runs' keys in each part: all set, any set.
    std::uint64_t set_all = below, set_any = 0, clear_all = below, clear_any = 0;
    MA* x = head;
    while (x != nullptr) {
        MA* const last = run_end(x, s);
        MA* const after = last->next;
        const std::uint64_t key = radix_bits(*x, s);
        if (key & bit) {
            if (set_tail)
                set_tail->next = x;
            else
                set_head = x;
            set_tail = last;
            set_all &= key;
            set_any |= key;
        } else {
            if (clear_tail)
                clear_tail->next = x;
            else
                clear_head = x;
            clear_tail = last;
            clear_all &= key;
            clear_any |= key;
        }
        x = after;
    }
    if (set_tail) set_tail->next = nullptr;
    if (clear_tail) clear_tail->next = nullptr;
    if (set_head) radix_sort_level(set_head, set_tail, (set_all ^ set_any) & below & differ, s);
    if (clear_head) radix_sort_level(clear_head, clear_tail, (clear_all ^ clear_any) & below & differ, s);
    if (set_head) {
        head = set_head;
        set_tail->next = clear_head;
        tail = clear_head ? clear_tail : set_tail;
    } else {
        head = clear_head;
        tail = clear_tail;
    }
}

// Appends x at the end of the list (head, tail).
void append(MA*& head, MA*& tail, MA* x) {
    if (tail)
        tail->next = x;
    else
        head = x;
    tail = x;
}

}  // namespace

void sort_MA_list(const SortOrder& order, MA*& head, MA*& tail, std::int64_t top_bit, bool block) {
    if (head == nullptr) {
        tail = nullptr;
        return;
    }
    // The list ends at its tail, whatever the tail's link says.
    if (tail) tail->next = nullptr;
    // The block re-sort (of a chunk list or of the whole result) orders by whole keys; a
    // strand's own list by bits top_bit..0.
    const SortSettings s{
        order.criterion,       order.query_chunk_sizes, block && has_chunk_key(order.chunk_sort_mode),
        order.chunk_sort_mode, order.text_chunks,       block};
    if (tail == nullptr) {
        tail = head;
        while (tail->next != nullptr) tail = tail->next;
    }
    const auto low_bits = static_cast<std::uint64_t>(top_bit | (top_bit - 1));
    radix_sort_level(head, tail, differing_bits(head, block ? ~std::uint64_t{0} : low_bits, s), s);
}

void sort_strand_MA_list(const SortOrder& order, StrandState& f) {
    if (f.ma_head == nullptr) return;
    if (order.sort_code <= 19) {
        sort_MA_list(order, f.ma_head, f.ma_tail, std::int64_t{1} << 30, false);
        return;
    }
    // Runs of equal text chunk index, each sorted on its own, kept in their order.
    if (f.ma_tail) f.ma_tail->next = nullptr;
    MA* new_head = nullptr;
    MA* new_tail = nullptr;
    MA* x = f.ma_head;
    while (x != nullptr) {
        MA* last = x;
        while (last->next != nullptr && last->next->text_chunk_index == x->text_chunk_index)
            last = last->next;
        MA* const after = last->next;
        MA* run_head = x;
        MA* run_tail = last;
        if (run_head != run_tail) sort_MA_list(order, run_head, run_tail, std::int64_t{1} << 30, false);
        run_tail->next = nullptr;
        if (new_tail)
            new_tail->next = run_head;
        else
            new_head = run_head;
        new_tail = run_tail;
        x = after;
    }
    f.ma_head = new_head;
    f.ma_tail = new_tail;
}

namespace {

// Merge order: a before b when its text chunk comes first (when chunks count), else when
// its whole key is strictly larger; ties go to b.
bool strictly_ahead(const MA& a, const MA& b, const SortOrder& order, bool by_text_chunk) {
    if (by_text_chunk && a.text_chunk_index != b.text_chunk_index) {
        return a.text_chunk_index < b.text_chunk_index;
    }
    return sort_key(a, order.criterion, order.query_chunk_sizes) >
           sort_key(b, order.criterion, order.query_chunk_sizes);
}

// Merges list b (b_head .. b_tail) into list a: an alignment of b goes before one of a
// only when strictly ahead, so ties keep a's first (a chunk list comes after the result
// built so far, the forward strand's list after the reverse strand's). Both lists end at
// their tails; a is not empty.
void merge_after(const SortOrder& order, bool by_text_chunk, MA*& a_head, MA*& a_tail, MA* b_head,
                 MA* b_tail) {
    if (b_tail) b_tail->next = nullptr;
    MA* g = a_head;
    MA* n = b_head;
    MA* out_head = nullptr;
    MA* out_tail = nullptr;
    while (g != nullptr && n != nullptr) {
        const bool take_new = strictly_ahead(*n, *g, order, by_text_chunk);
        MA*& from = take_new ? n : g;
        MA* const x = from;
        from = x->next;
        append(out_head, out_tail, x);
    }
    if (n != nullptr) {
        // b's alignments run to the end.
        out_tail->next = n;
        a_tail = b_tail;
    } else {
        out_tail->next = g;
    }
    a_head = out_head;
}

bool merges_by_key(std::int64_t mode) { return mode == 0 || mode == 2 || mode == 5; }

}  // namespace

void merge_strand_MA_lists(const SortOrder& order, StrandState& forward, StrandState& reverse, MA*& head,
                           MA*& tail) {
    if (forward.ma_head == nullptr) {
        head = reverse.ma_head;
        tail = reverse.ma_tail;
        return;
    }
    if (reverse.ma_head == nullptr) {
        head = forward.ma_head;
        tail = forward.ma_tail;
        return;
    }
    // Equal keys: the reverse-strand alignment first.
    reverse.ma_tail->next = nullptr;
    head = reverse.ma_head;
    tail = reverse.ma_tail;
    merge_after(order, order.sort_code > 19, head, tail, forward.ma_head, forward.ma_tail);
}

void MergeSort_MALists(const SortOrder& order, MA* head, MA* tail, MA*& result_head, MA*& result_tail) {
    if (head == nullptr) return;
    MA*& g_head = result_head;
    MA*& g_tail = result_tail;
    if (g_head == nullptr) {
        g_head = head;
        g_tail = tail;
        return;
    }
    const std::int64_t mode = order.chunk_sort_mode;
    if (merges_by_key(mode)) {
        merge_after(order, mode != 0, g_head, g_tail, head, tail);
        return;
    }
    // Modes 1, 3, 4, 6, 7, 8: N goes in as one block, ordered by query chunk index.
    if (g_tail->query_chunk_index < head->query_chunk_index) {
        g_tail->next = head;
        g_tail = tail;
        return;
    }
    if (g_head->query_chunk_index > tail->query_chunk_index) {
        tail->next = g_head;
        g_head = head;
        return;
    }
    MA* before = nullptr;
    MA* x = g_head;
    while (x != nullptr && x->query_chunk_index < head->query_chunk_index) {
        before = x;
        x = x->next;
    }
    if (tail->next != nullptr) warn("MergeSort_MALists() : \\\"query chunk sorted\\\" list is corrupted");
    tail->next = x;
    if (before)
        before->next = head;
    else
        g_head = head;
    if (x == nullptr) g_tail = tail;  // only when G's tail was not reachable from its head
}

}  // namespace dunal

namespace dunal {

ResultMerger::ResultMerger(const SortOrder& order) : order_(order) {}

bool ResultMerger::ordered(const MA* head, const MA* tail) const {
    const bool by_text_chunk = order_.chunk_sort_mode != 0;
    for (const MA* x = head; x != tail && x->next != nullptr; x = x->next) {
        if (strictly_ahead(*x->next, *x, order_, by_text_chunk)) return false;
    }
    return true;
}

void ResultMerger::fold(std::size_t keep) {
    const bool by_text_chunk = order_.chunk_sort_mode != 0;
    while (runs_.size() > std::max<std::size_t>(keep, 1)) {
        Run right = runs_.back();
        runs_.pop_back();
        Run& left = runs_.back();
        merge_after(order_, by_text_chunk, left.head, left.tail, right.head, right.tail);
        left.lists += right.lists;
    }
}

void ResultMerger::add(MA* head, MA* tail) {
    if (head == nullptr) return;
    if (!merges_by_key(order_.chunk_sort_mode) || in_turn_) {
        MergeSort_MALists(order_, head, tail, head_, tail_);
        return;
    }
    if (tail) tail->next = nullptr;
    if (tail == nullptr) {
        tail = head;
        while (tail->next != nullptr) tail = tail->next;
    }
    if (!ordered(head, tail)) {
        // A list out of the merge order (a key beyond the bits its strand sort reads):
        // from here on every list is merged in turn, as the pending ones would have been.
        fold(1);
        if (!runs_.empty()) MergeSort_MALists(order_, runs_[0].head, runs_[0].tail, head_, tail_);
        runs_.clear();
        in_turn_ = true;
        MergeSort_MALists(order_, head, tail, head_, tail_);
        return;
    }
    runs_.push_back(Run{head, tail, 1});
    while (runs_.size() > 1 && runs_[runs_.size() - 2].lists <= runs_.back().lists) fold(runs_.size() - 1);
}

void ResultMerger::finish(MA*& result_head, MA*& result_tail) {
    fold(1);
    if (!runs_.empty()) {
        MergeSort_MALists(order_, runs_[0].head, runs_[0].tail, head_, tail_);
        runs_.clear();
    }
    result_head = head_;
    result_tail = tail_;
}

}  // namespace dunal
