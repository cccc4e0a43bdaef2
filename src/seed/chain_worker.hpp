// seed/chain_worker.hpp: the hand-off of finished chains from the text scan to the
// chain worker, and the final pass over the open lists at the end of a text chunk.
//
// Worker hand-off. Every worker period of text positions the scan waits for the worker's
// batch, picks the open lists that lie wholly more than the chaining distance behind
// the frontier (giving up at the fifth list that does not), marks them taken and starts
// the worker on exactly those lists (the worker is one thread for the whole scan; a batch
// of a few lists, or any batch when a strand has one processor, the scan processes
// itself, as a worker that finished at once would have). The scan never follows a
// Tuple of a taken list again, so the two threads never share a list and the result does not depend on their
// timing. A worker first clears every pointer slot that names a Tuple of its lists (a
// compare-and-swap: a slot the scan has given another Tuple since is left alone); until
// then such a slot counts as empty because its list is taken. Once the batch is done,
// the lists it processed and the Tuples it dropped go back to the strand's scan pools,
// and no slot names them any more.
// A worker may share its lists with the strand's chain crew (seed/chain_crew.hpp),
// which joins the results back in list order.
//
// Owns:     kWorkerPeriod, list_processor, ChainWorker, hand_over, choose_worker_lists,
//           recycle_worker_records, restart_worker, final_pass.
// Uses:     seed/scan_state (StrandScan), align/chain (ProcessTupleList),
//           align/tuple_list, run/fatal, run/settings (chaining distance,
//           Tuning::tuple_list_processor), seed/chain_crew, seed/diagonal_tables (the
//           slots).
// Threads:  called by the scanning strand thread, which gives its chain worker one batch
//           at a time.
#pragma once

#include <cstdint>

#include "align/tuple_list.hpp"
#include "seed/scan_state.hpp"

namespace dunal {

inline constexpr std::int64_t kWorkerPeriod = 16384;  // text positions between worker starts

// What the chain worker, its crew and the final pass run on each ready TupleList:
// ProcessTupleList unless a test installs an observer in its place
// (Tuning::tuple_list_processor).
TupleListProcessor list_processor(const Settings& settings);

// Body of the chain-processing thread: the lists chosen by the scan at its start,
// processed and unlinked in list order, shared with the strand's chain crew when that
// gives the same result. tail is the open-list tail when the worker started; none of
// the chosen lists is that tail or behind it.
void ChainWorker(const StrandScan* fp, TupleList* tail, const std::uint8_t* query, std::int64_t query_length,
                 const std::uint8_t* text, std::int64_t text_length);

// Marks tl taken and adds it to the lists the next batch processes.
void hand_over(const StrandScan& f, TupleList* tl);

// The worker walk, run by the scan at frontier F before the worker starts: from the
// sentinel to the current tail (excluded), a list is active when a Tuple of it ends at
// or after F - chaining distance; the walk passes over four active lists and stops at
// the fifth. Every other list met is handed to the worker.
void choose_worker_lists(const StrandScan& f, std::int64_t F);

// After the worker is joined: its lists and the Tuples it dropped back to the pools.
void recycle_worker_records(const StrandScan& f);

// Starts the strand's chain worker thread unless it runs; the thread message and status 1
// when the system refuses it.
void start_chain_worker(const StrandScan& f);

// Waits for the worker's batch, if any, and gives it the next one at text position t.
void restart_worker(const StrandScan& f, std::int64_t t, const std::uint8_t* query, std::int64_t query_length,
                    const std::uint8_t* text, std::int64_t text_length);

// The final pass at the end of a text chunk: every open list, in order.
void final_pass(const StrandScan& f, const std::uint8_t* query, std::int64_t query_length,
                const std::uint8_t* text, std::int64_t text_length);

}  // namespace dunal
