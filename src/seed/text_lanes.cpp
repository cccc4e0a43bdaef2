// seed/text_lanes.cpp: the lanes' contexts and threads, and the claiming of runs of
// text records (see seed/text_lanes.hpp).
#include "seed/text_lanes.hpp"

#include <algorithm>
#include <new>
#include <utility>

#include "run/fatal.hpp"

namespace dunal {

namespace {

// Spreads numbered runs of work over helper threads, each tied to its own lane context. start()
// posts one job to each lane in use, and the jobs claim run numbers from a shared atomic counter
// until none remain or stop() raises the flag. wait_for() lets the caller take up the results in
// an order of its choice. The free functions work out what a piece of work added to the counters
// and whether class counts stay within the output limit.
constexpr AllocSite kLaneSite{"text_lanes", "\"Assemble\"()"};

}  // namespace

LaneCounts lane_counts(const ChainContext& chain, const ScanState& scan) {
    return LaneCounts{.single_hits = scan.single_hits,
                      .single_hit_tests = scan.single_hit_tests,
                      .single_hit_extensions = scan.single_hit_extensions,
                      .alignments_tested = scan.alignments_tested,
                      .chains_built = scan.chains_built,
                      .alignments_detected = chain.alignments_detected};
}

// Adds only the growth between two snapshots, since a counter may already hold earlier work: 10
// before and 14 after adds 4. No lock is taken, so calls for the same strand must not overlap.
void add_lane_counts(const StrandScan& f, const LaneCounts& after, const LaneCounts& before) {
    f.scan.single_hits += after.single_hits - before.single_hits;
    f.scan.single_hit_tests += after.single_hit_tests - before.single_hit_tests;
    f.scan.single_hit_extensions += after.single_hit_extensions - before.single_hit_extensions;
    f.scan.alignments_tested += after.alignments_tested - before.alignments_tested;
    f.scan.chains_built += after.chains_built - before.chains_built;
    f.chain.alignments_detected += after.alignments_detected - before.alignments_detected;
}

bool classes_within_limit(const Parameters& params, std::int64_t minimal,
                          const std::array<std::int64_t, 64>& before,
                          const std::array<std::int64_t, 64>& added) {
    for (std::size_t i = 0; i < before.size(); ++i) {
        // Class i stands for level 2^i - 1, so with minimal 7 class 3 is skipped and checks begin
        // at class 4, level 15. A sum equal to max_output still passes.
        const auto level = static_cast<std::int64_t>((std::uint64_t{1} << i) - 1);
        if (level > minimal && before[i] + added[i] > params.max_output) return false;
    }
    return true;
}

// The changes below go to a copy of the strand's settings. The lanes point to that copy, so this
// object must outlive their use of it.
TextLanes::TextLanes(const Settings& strand_settings, ChainContext& strand, std::int64_t lanes)
    : settings_(strand_settings), requested_(lanes) {
    // Each lane scans as a strand on one processor does: its batches and final passes
    // on itself, no crew and no block threads of its own.
    settings_.threads = thread_budget(1, 1);
    settings_.tuning.crew_size = 0;
    settings_.tuning.inline_worker_batches = true;
    if (settings_.tuning.block_threads >= 0) settings_.tuning.block_threads = -1;
    const auto n = static_cast<std::size_t>(std::max<std::int64_t>(lanes, 0));
    try {
        // Reserving here means the push_backs below cannot run out of memory halfway through a
        // pair.
        lanes_.reserve(n);
        threads_.reserve(n);
    } catch (const std::bad_alloc&) {
        allocation_error(kLaneSite);
    }
    for (std::size_t k = 0; k < n; ++k) {
        std::unique_ptr<JobThread> thread;
        std::unique_ptr<TextLane> lane;
        try {
            thread = std::make_unique<JobThread>();
            lane = std::make_unique<TextLane>();
        } catch (const std::bad_alloc&) {
            allocation_error(kLaneSite);
        }
        // A lane the system refuses leaves the runs to the others.
        if (!thread->start(ThreadRole::helper)) break;
        lane->settings = &settings_;
        lane->dots_printed = 1;
        initialise_aligment(kBuffer01Size, *lane);
        lane->MAcount.fill(0);
        lane->ma_pool_owner = &strand;
        // Lane and thread are added together, only after the thread has started, so index k names
        // a matching pair in start().
        lanes_.push_back(std::move(lane));
        threads_.push_back(std::move(thread));
    }
}

TextLanes::~TextLanes() {
    stop();
    for (auto& t : threads_) t->stop();
}

// prepare runs once on each lane in use, before its first claim. Both functions are called from
// several threads at once, and whatever they refer to must last until stop() returns.
void TextLanes::start(std::int64_t use, std::int64_t runs, std::function<void(TextLane&)> prepare,
                      std::function<void(TextLane&, std::int64_t)> work) {
    // Jobs of the previous round must end before the counter, flags and done_ they use are reset.
    stop();
    in_use_ = std::clamp<std::int64_t>(use, 0, size());
    runs_ = runs;
    assign_or_die(done_, static_cast<std::size_t>(runs), char{0}, kLaneSite);
    next_.store(0, std::memory_order_relaxed);
    stopping_.store(false, std::memory_order_relaxed);
    for (std::int64_t k = 0; k < in_use_; ++k) {
        TextLane* lane = lanes_[static_cast<std::size_t>(k)].get();
        threads_[static_cast<std::size_t>(k)]->post([this, lane, prepare, work] {
            prepare(*lane);
            for (;;) {
                if (stopping_.load(std::memory_order_relaxed)) return;
                // Each claim is unique: with 2 lanes and 3 runs the counter hands out 0, 1 and 2,
                // then 3 and 4 end the two jobs.
                const std::int64_t r = next_.fetch_add(1, std::memory_order_relaxed);
                if (r >= runs_) return;
                work(*lane, r);
                std::lock_guard<std::mutex> lock(mutex_);
                // Marked under the mutex after the work, so a waiter that sees the flag also sees
                // the run's results.
                done_[static_cast<std::size_t>(r)] = 1;
                done_signal_.notify_all();
            }
        });
    }
}

// Needs r within the current round, at least one lane in use, and no stop() beforehand, since an
// unclaimed run is never marked done.
void TextLanes::wait_for(std::int64_t r) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_signal_.wait(lock, [&] { return done_[static_cast<std::size_t>(r)] != 0; });
}

void TextLanes::stop() {
    stopping_.store(true, std::memory_order_relaxed);
    for (std::int64_t k = 0; k < in_use_; ++k) threads_[static_cast<std::size_t>(k)]->wait();
    // With no lanes in use a repeated stop() waits for nothing, so start() and the destructor can
    // call it freely.
    in_use_ = 0;
}

}  // namespace dunal
