// run/feature.hpp: the context of one strand worker.
//
// Owns:     Feature and InitFeature, RunTimes, strand_scan, strand_figures, set_counters.
// Uses:     the parts owned by the modules that use them: align/chain_context
//           (ChainContext, TupleStore), seed/scan_state (ScanState),
//           postprocess/strand_state (StrandState: the chain context, GroupingWindow,
//           StatsScratch); util/threads; output/run_summary (StrandFigures).
// Threads:  a Feature is written only by its strand thread and by that thread's chain
//           worker (its ChainContext, see there). A chain crew member or a thread of the
//           shared filter holds only the part it needs: a ChainContext of its own, or a
//           StatsScratch of its own.
//
// Memory:   Tuples and TupleLists of hit detection come from the TupleStore pools, which
//           only the scanning thread allocates from and releases into. Chain processing
//           collects the Tuples it drops in freed_tuples; once the worker has finished a
//           batch the scanning thread gives them and the processed lists back to the
//           pools. Before a worker processes a list it clears the diagonal slots that name
//           the list's Tuples, so no slot names a recycled record. MAs and their Tuples
//           come from the ChainContext pools, allocated by chain processing and released
//           by grouping and filtering on the strand thread.
#pragma once

#include <cstdint>
#include <memory>

#include "align/chain_context.hpp"
#include "output/run_summary.hpp"
#include "postprocess/strand_state.hpp"
#include "seed/scan_state.hpp"
#include "util/threads.hpp"

namespace dunal {

// Processor times in ticks of one million per second, never reset.
struct RunTimes {
    std::int64_t clock_stamp = 0;
    std::int64_t preprocessing_time = 0;
    std::int64_t chaining_time = 0;
    std::int64_t alignment_time = 0;
    std::int64_t postprocessing_time = 0;
};

// The parts are bases so that a stage given the Feature reads each field by its own name
// (f.minimal_score, f.window, f.keys_removed), and a Feature is passed as the part a
// function takes (ChainContext&, StatsScratch&, ...).
struct Feature : StrandState, TupleStore, ScanState, RunTimes {
    JobThread strand_thread;  // the strand's thread for the whole chunk loop
};

// A new Feature: empty lists, zero counters and times, buffer01 and the scratch tables.
std::unique_ptr<Feature> InitFeature(const Settings* settings = nullptr);

// The parts of the Feature that hit detection is given (seed/scan_state.hpp).
inline StrandScan strand_scan(Feature& f) {
    return StrandScan{.chain = f,
                      .store = f,
                      .scan = f,
                      .settings = f.settings,
                      .clock_stamp = f.clock_stamp,
                      .preprocessing_time = f.preprocessing_time,
                      .chaining_time = f.chaining_time,
                      .alignment_time = f.alignment_time};
}

// The counters and times of a Feature for the run summary; zeros for none.
StrandFigures strand_figures(const Feature* f);

// Sets the counters of a Feature (those of strand_figures) to `counters` and its
// processor times to those of `times`.
void set_counters(Feature& f, const StrandFigures& counters, const StrandFigures& times);

}  // namespace dunal
