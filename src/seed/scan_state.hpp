// seed/scan_state.hpp: what hit detection keeps for one strand between text positions,
// and the view of a strand's parts that the scans are given.
//
// Owns:     ScanState, StrandScan.
// Uses:     align/records, align/chain_context (ChainContext, TupleStore), run/settings,
//           util/threads.
// Threads:  written by the scanning (strand) thread; the chain worker reads the lists
//           chosen for it and clears the diagonal slots that name their Tuples (atomic).
//           The scan and the worker never touch the same open TupleList at the same
//           time: the scan decides which lists a worker takes before handing them over,
//           marks them `taken`, and never follows a Tuple of a taken list again.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "align/chain_context.hpp"
#include "align/records.hpp"
#include "run/settings.hpp"
#include "util/threads.hpp"

namespace dunal {

struct ChainCrew;      // seed/chain_crew.cpp
class SharedTextKeys;  // seed/text_keys.hpp
class TextLanes;       // seed/text_lanes.hpp

struct ScanState {
    std::int64_t text_position = 0;
    std::int64_t dots_printed = 1;
    // Progress dots this strand prints over the scan of its query chunk (set per chunk
    // by the chunk loop: the chunk's share of the run's dots, or a strand's share when
    // a single chunk is searched).
    std::int64_t dots_budget = 0;

    // Chain-worker hand-off: the lists the running worker processes, chosen by the scan
    // when it handed them over at text position worker_frontier.
    std::vector<TupleList*> worker_lists;
    std::int64_t worker_frontier = 0;
    // Scan Tuples in use when the lists were chosen: no more than that many lie on them
    // (no bound until the scan sets one).
    std::int64_t worker_tuple_bound = std::numeric_limits<std::int64_t>::max();
    // The diagonal pointer slots of the running scan (diagonal v in slot v mod
    // diagonal_slot_count), cleared by the chain worker for the Tuples it takes.
    std::atomic<Tuple*>* diagonal_slots = nullptr;
    std::int64_t diagonal_slot_count = 0;
    // The minimal score a lone hit's ungapped extension must pass (-c 1): the strand's
    // minimal score as it stood at the last worker hand-off, once every batch before it
    // was done. The worker raises the strand's own score while the scan goes on, so
    // reading that one would make which lone hits start chains depend on the worker's
    // pace; this copy changes only at the hand-offs and at the start of a text chunk.
    std::int64_t single_hit_minimal_score = 0;

    // The threads sharing the chain worker's lists (seed/chain_crew.hpp), started on
    // first use and stopped when the scan ends (held alone; shared_ptr only so that
    // users of ScanState need not see ChainCrew).
    std::shared_ptr<ChainCrew> chain_crew;

    // The lanes that scan runs of short text records at once (seed/text_lanes.hpp),
    // started on first use and kept for the strand's later query chunks.
    std::shared_ptr<TextLanes> text_lanes;

    // The chain worker: started when the first scan begins (before any helper thread of
    // the scan, so that a system short of threads refuses a helper rather than the
    // worker), given one batch of lists (or a motif's key index) at a time, kept for the
    // strand's later scans and stopped with the chunk loop.
    JobThread worker_thread;

    // The run's keys of the text words, shared by every query chunk (none: each scan
    // computes its keys).
    SharedTextKeys* shared_text_keys = nullptr;

    // Run counters, never reset.
    std::int64_t keys_removed = 0;
    std::int64_t single_hits = 0;
    std::int64_t single_hit_tests = 0;
    std::int64_t single_hit_extensions = 0;
    std::int64_t alignments_tested = 0;
    std::int64_t chains_built = 0;
};

// The parts of one strand's context that a scan reads and writes, made by the run
// (run/feature.hpp, strand_scan) from its Feature and given to every stage of hit
// detection: the chain context (what chain processing reads and writes, the minimal
// score, the MA list), the open lists and their pools, the scan state, and the strand's
// processor times. The referenced parts outlive the view; the view outlives the scan it
// is given to (the chain worker holds it while it runs).
struct StrandScan {
    ChainContext& chain;
    TupleStore& store;
    ScanState& scan;
    const Settings* settings;  // the chain context's
    // Processor times in ticks of one million per second: the stamp and the sums of the
    // preprocessing (key index and tables), chaining (the scan) and alignment (waiting
    // for and running chain processing) of the strand.
    std::int64_t& clock_stamp;
    std::int64_t& preprocessing_time;
    std::int64_t& chaining_time;
    std::int64_t& alignment_time;
};

}  // namespace dunal
