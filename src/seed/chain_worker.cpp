// seed/chain_worker.cpp: the worker walk, the chain worker's body and the final pass
// (see seed/chain_worker.hpp).
#include "seed/chain_worker.hpp"

#include <new>
#include <vector>

#include "align/chain.hpp"
#include "run/fatal.hpp"
#include "seed/chain_crew.hpp"
#include "seed/diagonal_tables.hpp"

namespace dunal {

namespace {

constexpr std::int64_t kWorkerPatience = 5;  // active lists a worker walk passes over
// A batch of at most this many lists is processed by the scan itself: waking the worker
// would cost more than the lists (a short query chunk hands over a few lists a period).
constexpr std::size_t kInlineBatch = 4;

}  // namespace

TupleListProcessor list_processor(const Settings& settings) {
    const TupleListProcessor p = settings.tuning.tuple_list_processor;
    return p != nullptr ? p : &ProcessTupleList;
}

void ChainWorker(const StrandScan* fp, TupleList* tail, const std::uint8_t* query, std::int64_t query_length,
                 const std::uint8_t* text, std::int64_t text_length) {
    const StrandScan& f = *fp;
    // A shared batch has the slots of each run cleared by the member that processes it.
    if (crew_process_lists(f, tail, query, query_length, text, text_length, true)) return;
    release_diagonal_slots(f.scan, f.scan.worker_lists);
    const TupleListProcessor process = list_processor(*f.settings);
    TupleList* prev = f.store.tuple_list_head;
    const std::vector<TupleList*>& lists = f.scan.worker_lists;
    for (std::size_t i = 0; i < lists.size(); ++i) {
        TupleList* const chosen = lists[i];
        // The letters of a list further on are fetched while this one is processed.
        PrefetchBatch(lists, i, query, query_length, text, f.chain);
        while (prev->next != chosen) prev = prev->next;
        ++f.scan.alignments_tested;
        process(chosen, query, query_length, text, text_length, f.chain);
        FreeTupleList(f.store, chosen, prev, tail);
    }
}

void hand_over(const StrandScan& f, TupleList* tl) {
    tl->taken = true;
    try {
        f.scan.worker_lists.push_back(tl);
    } catch (const std::bad_alloc&) {
        allocation_error({"worker_lists", "ChainWorker()"});
    }
}

void choose_worker_lists(const StrandScan& f, std::int64_t F) {
    f.scan.worker_lists.clear();
    f.scan.worker_frontier = F;
    f.scan.worker_tuple_bound = static_cast<std::int64_t>(f.store.scan_tuples.records_in_use());
    const std::int64_t limit = F - f.settings->params.chaining_distance;
    const TupleList* const tail = f.store.tuple_list_tail;
    std::int64_t patience = kWorkerPatience;
    for (TupleList* tl = f.store.tuple_list_head; tl != tail;) {
        tl = tl->next;
        if (tl == tail) break;
        if (tl->max_end >= limit) {
            if (patience == 1) break;
            --patience;
            continue;
        }
        hand_over(f, tl);
    }
}

void recycle_worker_records(const StrandScan& f) {
    f.store.scan_tuples.release_all(f.chain.freed_tuples);
    f.store.scan_lists.release_all(f.scan.worker_lists);
}

void restart_worker(const StrandScan& f, std::int64_t t, const std::uint8_t* query, std::int64_t query_length,
                    const std::uint8_t* text, std::int64_t text_length) {
    f.scan.worker_thread.wait();
    recycle_worker_records(f);
    // Every earlier batch is done, this one not begun, whether a worker or the scan
    // itself takes it: the single-hit tests up to the next hand-off see the same score
    // on one processor as on many.
    f.scan.single_hit_minimal_score = f.chain.minimal_score.load(std::memory_order_relaxed);
    f.scan.text_position = t;
    choose_worker_lists(f, t);
    // A batch with no list would do nothing: none is given.
    if (f.scan.worker_lists.empty()) return;
    TupleList* const tail = f.store.tuple_list_tail;
    // The batch's lists are the worker's alone whoever processes them, so the scan may
    // take them itself, as a worker done at once would have (one processor a strand:
    // always).
    const std::int64_t per_strand = f.settings != nullptr ? f.settings->threads.per_strand : 1;
    const bool inline_batches = f.settings == nullptr || f.settings->tuning.inline_worker_batches;
    if (inline_batches && (f.scan.worker_lists.size() <= kInlineBatch || per_strand <= 1)) {
        ChainWorker(&f, tail, query, query_length, text, text_length);
        return;
    }
    start_chain_worker(f);
    f.scan.worker_thread.post([&f, tail, query, query_length, text, text_length] {
        ChainWorker(&f, tail, query, query_length, text, text_length);
    });
}

void start_chain_worker(const StrandScan& f) {
    if (!f.scan.worker_thread.start(ThreadRole::needed)) thread_error();
}

void final_pass(const StrandScan& f, const std::uint8_t* query, std::int64_t query_length,
                const std::uint8_t* text, std::int64_t text_length) {
    TupleList* const sentinel = f.store.tuple_list_head;
    // Shared out with the crew when it can be (the crew keeps the order of one thread).
    if (chain_crew_size(*f.settings) > 1 && sentinel->next != nullptr && sentinel->next->next != nullptr) {
        f.scan.worker_lists.clear();
        for (TupleList* tl = sentinel->next; tl != nullptr; tl = tl->next) hand_over(f, tl);
        f.scan.worker_tuple_bound = static_cast<std::int64_t>(f.store.scan_tuples.records_in_use());
        // The scan is over: no slot will be read again.
        if (crew_process_lists(f, f.store.tuple_list_tail, query, query_length, text, text_length, false)) {
            recycle_worker_records(f);
            return;
        }
        f.scan.worker_lists.clear();  // processed one by one below, each released as it goes
    }
    const TupleListProcessor process = list_processor(*f.settings);
    if (f.settings->tuning.batched_final_pass) {
        // One batch, as a worker takes one: the letters of the lists further on fetched
        // ahead and first links computed two at a time. A text record shorter than a
        // worker period leaves all its lists to this pass.
        f.scan.worker_lists.clear();
        for (TupleList* tl = sentinel->next; tl != nullptr; tl = tl->next) hand_over(f, tl);
        const std::vector<TupleList*>& lists = f.scan.worker_lists;
        for (std::size_t i = 0; i < lists.size(); ++i) {
            TupleList* const tl = lists[i];
            PrefetchBatch(lists, i, query, query_length, text, f.chain);
            ++f.scan.alignments_tested;
            process(tl, query, query_length, text, text_length, f.chain);
            FreeTupleList(f.store, tl, sentinel, f.store.tuple_list_tail);
        }
        recycle_worker_records(f);
        return;
    }
    while (sentinel->next != nullptr) {
        TupleList* tl = sentinel->next;
        // The scan is over: the next list's letters may be fetched while this one runs.
        if (tl->next != nullptr) PrefetchTupleList(tl->next, query, query_length, f.chain);
        ++f.scan.alignments_tested;
        process(tl, query, query_length, text, text_length, f.chain);
        FreeTupleList(f.store, tl, sentinel, f.store.tuple_list_tail);
        f.store.scan_lists.release(tl);
        f.store.scan_tuples.release_all(f.chain.freed_tuples);
    }
}

}  // namespace dunal
