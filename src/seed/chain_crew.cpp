// seed/chain_crew.cpp: the threads that share the lists of one chain worker.
//
// A batch (the lists one worker start was given) is cut into runs of consecutive lists;
// the members, the worker itself among them, claim runs in turn from an atomic counter.
// Each run is processed on the claiming member's own ChainContext, which carries copies of
// the fields chain processing reads (diagonal offset, strand, chunk numbers, minimal
// score, -O class counts) and collects what it writes: the MAs made, the Tuples
// dropped, the alignments detected and any warning text. After the batch the worker
// appends the runs' MA lists and dropped Tuples in run order, adds the counts and writes
// the warnings, so every list of the strand ends up as one thread would have left it.
#include "seed/chain_crew.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "align/chain.hpp"
#include "align/tuple_list.hpp"
#include "run/fatal.hpp"
#include "seed/chain_worker.hpp"
#include "seed/diagonal_tables.hpp"

namespace dunal {

namespace {

constexpr std::int64_t kMaxCrew = 8;
// Runs per member and batch: lists differ widely in cost, so many short runs share
// the work out evenly.
constexpr std::size_t kRunsPerMember = 8;
// A batch shorter than this runs on the worker alone: waking the crew costs about as
// much as processing a few dozen lists (a size set by a test shares any batch of two).
constexpr std::size_t kMinSharedLists = 64;
constexpr AllocSite kCrewSite{"worker_lists", "ChainWorker()"};

// What one run of lists left, kept until the runs are joined in order.
struct RunResult {
    MA* ma_head = nullptr;
    MA* ma_tail = nullptr;
    std::int64_t detected = 0;
    std::vector<Tuple*> freed;
    std::string diagnostics;
};

// True when no list of the batch can raise the minimal score. A raise needs a class
// count above max_output whose level 2^i - 1 lies above the minimal score; every close
// of a chain adds one to one class and takes at least one Tuple off its list, so a
// batch of T Tuples adds at most T to any class.
bool limit_out_of_reach(const StrandScan& f) {
    const std::int64_t minimal = f.chain.minimal_score.load(std::memory_order_relaxed);
    std::int64_t room = std::numeric_limits<std::int64_t>::max();
    for (std::size_t i = 0; i < f.chain.MAcount.size(); ++i) {
        const auto level = static_cast<std::int64_t>((std::uint64_t{1} << i) - 1);
        if (level > minimal) room = std::min(room, f.settings->params.max_output - f.chain.MAcount[i]);
    }
    if (room < 0) return false;
    if (f.scan.worker_tuple_bound <= room) return true;  // no need to count them
    std::int64_t tuples = 0;
    for (const TupleList* tl : f.scan.worker_lists) {
        for (const Tuple* t = tl->head; t != nullptr; t = t->next) {
            if (++tuples > room) return false;
        }
    }
    return true;
}


}  // namespace

struct ChainCrew {
    ChainCrew(ChainContext& chain, ScanState& scan, std::int64_t size);
    ~ChainCrew();
    ChainCrew(const ChainCrew&) = delete;
    ChainCrew& operator=(const ChainCrew&) = delete;

    std::int64_t size() const { return static_cast<std::int64_t>(members_.size()); }
    std::int64_t requested() const { return requested_; }  // members asked for

    // Processes the strand's worker_lists; the results are joined into its chain context.
    void run(const std::uint8_t* query, std::int64_t query_length, const std::uint8_t* text,
             std::int64_t text_length, bool release_slots);

private:
    void helper_loop(std::size_t k);
    void work(ChainContext& s);
    void join_results();

    ChainContext& chain_;  // the strand's: its batch, MA list, counts and pools
    ScanState& scan_;      // the strand's: the batch's lists and the diagonal slots
    std::int64_t requested_ = 0;
    std::vector<std::unique_ptr<ChainContext>> members_;  // shadows; [0] is the worker's own
    std::vector<Thread> helpers_;               // the threads of members 1..

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::uint64_t round_ = 0;  // batches started
    std::size_t busy_ = 0;     // helpers not done with the current batch
    bool stopping_ = false;

    // The current batch, set before its round starts.
    const std::vector<TupleList*>* lists_ = nullptr;
    const std::uint8_t* query_ = nullptr;
    std::int64_t query_length_ = 0;
    const std::uint8_t* text_ = nullptr;
    std::int64_t text_length_ = 0;
    std::size_t run_length_ = 1;
    std::size_t run_count_ = 0;
    bool release_slots_ = false;
    TupleListProcessor process_ = nullptr;
    std::atomic<std::size_t> next_run_{0};
    std::vector<RunResult> results_;
};

ChainCrew::ChainCrew(ChainContext& chain, ScanState& scan, std::int64_t size)
    : chain_(chain), scan_(scan), requested_(size) {
    const auto n = static_cast<std::size_t>(size);
    try {
        members_.reserve(n);
        helpers_.reserve(n - 1);
    } catch (const std::bad_alloc&) {
        allocation_error(kCrewSite);
    }
    for (std::size_t k = 0; k < n; ++k) {
        members_.push_back(InitChainContext(chain.settings));
        members_.back()->ma_pool_owner = &chain;
    }
    // A helper that cannot start leaves the crew smaller: the runs are claimed by the
    // members there are, with the same result.
    for (std::size_t k = 1; k < n; ++k) {
        Thread helper;
        if (!helper.start(ThreadRole::helper, [this, k] { helper_loop(k); })) {
            members_.resize(k);
            break;
        }
        helpers_.push_back(std::move(helper));
    }
}

ChainCrew::~ChainCrew() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (Thread& t : helpers_) t.join();
}

void ChainCrew::helper_loop(std::size_t k) {
    std::uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || round_ != seen; });
            if (stopping_) return;
            seen = round_;
        }
        work(*members_[k]);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (--busy_ == 0) done_.notify_one();
        }
    }
}

void ChainCrew::work(ChainContext& s) {
    const std::vector<TupleList*>& lists = *lists_;
    for (;;) {
        const std::size_t c = next_run_.fetch_add(1, std::memory_order_relaxed);
        if (c >= run_count_) return;
        RunResult& r = results_[c];
        s.ma_head = nullptr;
        s.ma_tail = nullptr;
        s.alignments_detected = 0;
        s.freed_tuples.swap(r.freed);
        s.freed_tuples.clear();
        r.diagnostics.clear();
        std::string* const outer = set_diagnostic_sink(&r.diagnostics);
        const std::size_t end = std::min(lists.size(), (c + 1) * run_length_);
        if (release_slots_) {
            release_diagonal_slots(
                scan_, std::span<TupleList* const>(lists).subspan(c * run_length_, end - c * run_length_));
        }
        const std::span<TupleList* const> run(lists.data() + c * run_length_, end - c * run_length_);
        for (std::size_t i = 0; i < run.size(); ++i) {
            // The letters of a list further on are fetched while this one is processed.
            PrefetchBatch(run, i, query_, query_length_, text_, s);
            process_(run[i], query_, query_length_, text_, text_length_, s);
        }
        set_diagnostic_sink(outer);
        r.ma_head = s.ma_head;
        r.ma_tail = s.ma_tail;
        r.detected = s.alignments_detected;
        r.freed.swap(s.freed_tuples);
    }
}

void ChainCrew::run(const std::uint8_t* query, std::int64_t query_length, const std::uint8_t* text,
                    std::int64_t text_length, bool release_slots) {
    const std::size_t n = scan_.worker_lists.size();
    const std::size_t runs_wanted = members_.size() * kRunsPerMember;
    run_length_ = std::max<std::size_t>(1, (n + runs_wanted - 1) / runs_wanted);
    run_count_ = (n + run_length_ - 1) / run_length_;
    if (results_.size() < run_count_) resize_or_die(results_, run_count_, kCrewSite);
    lists_ = &scan_.worker_lists;
    query_ = query;
    query_length_ = query_length;
    text_ = text;
    text_length_ = text_length;
    release_slots_ = release_slots;
    process_ = list_processor(*chain_.settings);
    next_run_.store(0, std::memory_order_relaxed);
    const std::int64_t minimal = chain_.minimal_score.load(std::memory_order_relaxed);
    for (auto& m : members_) {
        ChainContext& s = *m;
        s.query = chain_.query;
        s.query_length = chain_.query_length;
        s.reverse = chain_.reverse;
        s.query_length_offset = chain_.query_length_offset;
        s.query_chunk_index = chain_.query_chunk_index;
        s.text_chunk_index = chain_.text_chunk_index;
        s.minimal_score.store(minimal, std::memory_order_relaxed);
        s.MAcount = chain_.MAcount;
    }

    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++round_;
        busy_ = helpers_.size();
    }
    wake_.notify_all();
    work(*members_[0]);
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return busy_ == 0; });
    }
    join_results();
}

void ChainCrew::join_results() {
    const std::array<std::int64_t, 64> before = chain_.MAcount;
    for (const auto& m : members_) {
        for (std::size_t i = 0; i < before.size(); ++i) chain_.MAcount[i] += m->MAcount[i] - before[i];
    }
    bool wrote = false;
    for (std::size_t c = 0; c < run_count_; ++c) {
        RunResult& r = results_[c];
        if (r.ma_head != nullptr) {
            if (chain_.ma_tail != nullptr) {
                chain_.ma_tail->next = r.ma_head;
            } else {
                chain_.ma_head = r.ma_head;
            }
            chain_.ma_tail = r.ma_tail;
        }
        chain_.alignments_detected += r.detected;
        try {
            chain_.freed_tuples.insert(chain_.freed_tuples.end(), r.freed.begin(), r.freed.end());
        } catch (const std::bad_alloc&) {
            // Tuples that cannot be noted stay in the pool until the scan ends
        }
        r.freed.clear();
        if (!r.diagnostics.empty()) {
            // Through the calling thread's sink or held text, so that a record's
            // warnings keep their turn as they do without a crew.
            write_diagnostic(r.diagnostics);
            r.diagnostics.clear();
            wrote = true;
        }
    }
    if (wrote) std::fflush(nullptr);
}

bool crew_process_lists(const StrandScan& f, TupleList*& tail, const std::uint8_t* query, std::int64_t query_length,
                        const std::uint8_t* text, std::int64_t text_length, bool release_slots) {
    const std::int64_t size = chain_crew_size(*f.settings);
    const std::size_t min_lists = f.settings->tuning.crew_size > 0 ? 2 : kMinSharedLists;
    if (size <= 1 || f.scan.worker_lists.size() < min_lists || !limit_out_of_reach(f)) return false;
    if (f.scan.chain_crew == nullptr || f.scan.chain_crew->requested() != size) {
        f.scan.chain_crew.reset();
        try {
            f.scan.chain_crew = std::make_shared<ChainCrew>(f.chain, f.scan, size);
        } catch (const std::bad_alloc&) {
            allocation_error(kCrewSite);
        }
    }
    f.scan.chain_crew->run(query, query_length, text, text_length, release_slots);

    TupleList* prev = f.store.tuple_list_head;
    for (TupleList* chosen : f.scan.worker_lists) {
        while (prev->next != chosen) prev = prev->next;
        ++f.scan.alignments_tested;
        FreeTupleList(f.store, chosen, prev, tail);
    }
    return true;
}

void stop_chain_crew(ScanState& scan) { scan.chain_crew.reset(); }

std::int64_t chain_crew_size(const Settings& settings) {
    if (settings.tuning.crew_size > 0) return settings.tuning.crew_size;
    if (settings.tuning.tuple_list_processor != nullptr) return 1;
    return std::clamp<std::int64_t>(settings.threads.crew, 1, kMaxCrew);
}

}  // namespace dunal
