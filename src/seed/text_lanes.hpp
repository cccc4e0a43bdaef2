// seed/text_lanes.hpp: the text records of one query chunk scanned several at once.
//
// A strand with processors to spare and a text of many short records cuts the records
// into runs of consecutive records; lanes, each a context of its own (chain context,
// open lists and their pools, scan state, diagonal tables) on a thread that lives for
// the whole run, claim the runs in turn and scan each record of a run as the strand's
// scan would, on one processor. The strand thread takes the runs' alignments, counters
// and warnings in record order. The one dependence between records, the -O score
// classes counted over the records before, is handled as the crew handles it: a run is
// searched from empty classes at the minimal score of the query chunk's start and taken
// only when no class above that score passes -O with the counts before it added
// (neither search then raised the minimal score, so both made the same alignments);
// the first run that fails is searched again in turn, and so is every later one.
//
// Owns:     TextLane, TextLanes, LaneCounts, lane_counts, add_lane_counts,
//           classes_within_limit.
// Uses:     seed/scan_state (ScanState, StrandScan), seed/diagonal_tables,
//           align/chain_context, run/settings (the budget of one processor, Tuning),
//           run/fatal, util/threads.
// Threads:  the lanes' threads are helpers, started when a strand first scans in lanes
//           and kept with its ScanState; a lane's context is written by one thread at a
//           time (its lane, or the strand thread once the lanes are stopped). A lane's
//           alignments come from the strand's MA pools, under their mutex.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "align/chain_context.hpp"
#include "run/settings.hpp"
#include "seed/diagonal_tables.hpp"
#include "seed/scan_state.hpp"
#include "util/threads.hpp"

namespace dunal {

// The context one lane scans its records in.
struct TextLane : ChainContext, TupleStore, ScanState {
    std::int64_t clock_stamp = 0;
    std::int64_t preprocessing_time = 0;
    std::int64_t chaining_time = 0;
    std::int64_t alignment_time = 0;
    DiagonalTables<std::int32_t> tables32;
    DiagonalTables<std::int64_t> tables64;

    template <class Pos>
    DiagonalTables<Pos>& tables() {
        if constexpr (sizeof(Pos) == sizeof(std::int32_t)) {
            return tables32;
        } else {
            return tables64;
        }
    }

    StrandScan view() {
        return StrandScan{.chain = *this,
                          .store = *this,
                          .scan = *this,
                          .settings = settings,
                          .clock_stamp = clock_stamp,
                          .preprocessing_time = preprocessing_time,
                          .chaining_time = chaining_time,
                          .alignment_time = alignment_time};
    }
};

// The counters a run of records adds to its strand.
struct LaneCounts {
    std::int64_t single_hits = 0;
    std::int64_t single_hit_tests = 0;
    std::int64_t single_hit_extensions = 0;
    std::int64_t alignments_tested = 0;
    std::int64_t chains_built = 0;
    std::int64_t alignments_detected = 0;
};

LaneCounts lane_counts(const ChainContext& chain, const ScanState& scan);
// Adds after - before to the strand's counters.
void add_lane_counts(const StrandScan& f, const LaneCounts& after, const LaneCounts& before);

// Whether a run searched from empty -O classes at the minimal score made what it would
// have made after classes `before`: no class above the minimal score passes -O with
// the run's counts `added` on top.
bool classes_within_limit(const Parameters& params, std::int64_t minimal,
                          const std::array<std::int64_t, 64>& before,
                          const std::array<std::int64_t, 64>& added);

class TextLanes {
public:
    // lanes contexts on threads of their own (fewer when the system refuses some), for the
    // strand whose chain context is `strand`: the lanes' MAs come from its pools.
    TextLanes(const Settings& strand_settings, ChainContext& strand, std::int64_t lanes);
    ~TextLanes();
    TextLanes(const TextLanes&) = delete;
    TextLanes& operator=(const TextLanes&) = delete;

    std::int64_t size() const { return static_cast<std::int64_t>(lanes_.size()); }
    std::int64_t requested() const { return requested_; }
    TextLane& lane(std::int64_t k) { return *lanes_[static_cast<std::size_t>(k)]; }
    // The lanes' settings: the strand's, with the budget and tuning of one processor.
    const Settings& settings() const { return settings_; }

    // On the first `use` lanes: prepare(lane) once, then work(lane, r) for each run r of
    // [0, runs) that the lane claims, until every run is claimed or stop() is called.
    void start(std::int64_t use, std::int64_t runs, std::function<void(TextLane&)> prepare,
               std::function<void(TextLane&, std::int64_t)> work);
    // Waits until run r is done (it must have been claimed or be claimable).
    void wait_for(std::int64_t r);
    // No run is claimed any more; returns once the lanes are idle.
    void stop();

private:
    Settings settings_;
    std::int64_t requested_ = 0;
    std::vector<std::unique_ptr<TextLane>> lanes_;
    std::vector<std::unique_ptr<JobThread>> threads_;
    std::int64_t in_use_ = 0;

    std::mutex mutex_;
    std::condition_variable done_signal_;
    std::vector<char> done_;
    std::atomic<std::int64_t> next_{0};
    std::atomic<bool> stopping_{false};
    std::int64_t runs_ = 0;
};

}  // namespace dunal
