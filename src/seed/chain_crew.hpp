// seed/chain_crew.hpp: the threads that share the lists of one chain worker.
//
// Owns:     ChainCrew, crew_process_lists, stop_chain_crew, chain_crew_size.
// Uses:     seed/scan_state (StrandScan, ScanState), align/chain_context, align/chain
//           (RaiseScoreThreshold's rule), align/tuple_list, run/settings (-O, the
//           budget's crew, Tuning), seed/chain_worker (list_processor),
//           seed/diagonal_tables (release_diagonal_slots).
// Threads:  a crew belongs to one strand (its ScanState holds it) and is driven by that
//           strand's chain worker, one batch at a time. Its members never touch the
//           strand's chain context except the MA pools, under ma_pool_mutex, and the
//           diagonal slots of the Tuples they take (atomic).
//
// Same result as one thread: the batch is cut into runs of consecutive lists; each run
// is processed on a member's own ChainContext (its own scratch rows, counters, MA list,
// dropped Tuples and warning text) and the runs are joined back in list order. Chain
// processing of one list depends on the others only through the minimal score, which
// changes only when the -O limit is passed: a batch in which that cannot happen is the
// only kind shared out; any other batch runs on the worker alone, exactly as before.
#pragma once

#include <cstdint>

#include "seed/scan_state.hpp"

namespace dunal {

// Processes and unlinks f.scan.worker_lists in list order, as the chain worker does, with
// the strand's crew; returns false, having done nothing, when the batch must run on
// the worker alone (a crew of one, fewer than two lists, or the -O limit in reach).
// tail is the open-list tail when the worker started (the worker's own copy), or the
// strand's tail itself in the final pass over every open list. release_slots: each
// run's diagonal slots are cleared (release_diagonal_slots) before the run is processed,
// as the worker must while the scan goes on. The lists hold at most f.scan.worker_tuple_bound
// Tuples.
bool crew_process_lists(const StrandScan& f, TupleList*& tail, const std::uint8_t* query,
                        std::int64_t query_length, const std::uint8_t* text, std::int64_t text_length,
                        bool release_slots);

// Stops and joins the strand's crew threads, if any.
void stop_chain_crew(ScanState& scan);

// Threads per strand: the thread budget's crew (the processors over the strands
// searched), 1 to 8; with an observer in place of ProcessTupleList, 1. A size set in
// Tuning::crew_size (tests) holds for any processor, which must then be callable from
// several threads at once.
std::int64_t chain_crew_size(const Settings& settings);

}  // namespace dunal
