// run/chunk_loop.cpp: the query chunks, one after the other or several at once in lanes, their
// two strands in two threads of a lane.
#include "run/chunk_loop.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "postprocess/alignment_stats.hpp"
#include "postprocess/grouping.hpp"
#include "postprocess/sorting.hpp"
#include "run/command_line.hpp"
#include "run/fatal.hpp"
#include "run/run_data.hpp"
#include "run/settings.hpp"
#include "seed/hit_detection.hpp"
#include "seed/text_lanes.hpp"
#include "stats/score_stats.hpp"

namespace dunal {

namespace {

// The six progress messages of a strand thread. Each has its own counter and mutex;
// the thread that brings a counter to the number of searched strands writes it, so
// with both strands each message appears once.
struct ProgressPoint {
    std::mutex mutex;
    std::int64_t count = 0;
};

constexpr std::array<std::string_view, 6> kProgressMessages = {
    "\n\n grouping   ....  ", "finished\n", " filtering   ...  ", "finished\n",
    " sorting   .....  ",     "finished\n",
};
std::array<ProgressPoint, 6> progress_points;

void progress_message(const Settings& settings, std::size_t i) {
    if (settings.params.selected_chunk == 0) return;
    ProgressPoint& point = progress_points[i];
    std::lock_guard<std::mutex> lock(point.mutex);
    ++point.count;
    if (point.count >= settings.params.strands) {
        std::fwrite(kProgressMessages[i].data(), 1, kProgressMessages[i].size(), stderr);
        std::fflush(nullptr);
    }
}

// The progress dots of a strand over query chunk q: the chunk's share of the run's dots
// when every chunk is searched, else a strand's share of them all.
std::int64_t dots_budget(const Settings& settings, std::int64_t q) {
    if (settings.params.selected_chunk != 0) {
        return settings.params.strands == 2 ? kProgressDots / 2 : kProgressDots;
    }
    const auto qi = static_cast<std::size_t>(q);
    return qi < run_data.dots.size() ? run_data.dots[qi] : 0;
}

// The per-chunk fields of a strand's Feature.
void prepare_feature(Feature& f, const std::uint8_t* query, std::int64_t length, std::int64_t minimal_score,
                     std::uint8_t reverse, std::int64_t q) {
    f.ma_head = nullptr;
    f.ma_tail = nullptr;
    f.text_position = 0;
    f.text_chunk_index = 0;
    f.query_length_offset = 0;
    f.dots_printed = 0;
    f.dots_budget = dots_budget(*f.settings, q);
    f.minimal_score.store(minimal_score);
    f.query = query;
    f.query_length = length;
    f.reverse = reverse;
    f.query_chunk_index = q;
}

// The strand's thread and its chain worker, started once for all the query chunks; the
// thread message and status 1 when the system refuses either thread of the first lane.
bool start_strand_thread(Feature& f, ThreadRole role) {
    if (!f.strand_thread.start(role) || !f.worker_thread.start(role)) {
        if (role == ThreadRole::needed) thread_error();
        f.strand_thread.stop();
        return false;
    }
    return true;
}

// Query records searched at once ("lanes", each with its strand threads): many short
// records share the processors out among several lanes, a record that holds a large
// part of the query letters keeps them for itself. -S searches one record.
constexpr std::int64_t kMaxLanes = 32;

std::int64_t query_lanes(const Settings& settings, const SequenceData& query, std::int64_t first,
                         std::int64_t end) {
    const std::int64_t records = end - first;
    if (records < 2) return 1;
    if (settings.tuning.query_lanes > 0) return std::min(settings.tuning.query_lanes, records);
    if (settings.params.selected_chunk != 0) return 1;
    const std::int64_t strands = settings.params.strands == 2 ? 2 : 1;
    std::int64_t lanes = std::min({settings.threads.processors / strands, records, kMaxLanes});
    std::int64_t longest = 0;
    std::int64_t letters = 0;
    for (std::int64_t q = first; q < end; ++q) {
        const std::int64_t n = query.chunksize[static_cast<std::size_t>(q)];
        longest = std::max(longest, n);
        letters += n;
    }
    while (lanes > 1 && longest * lanes > letters) --lanes;
    return std::max<std::int64_t>(lanes, 1);
}

// The budget of one lane: the processors shared by the strands of every lane.
ThreadBudget lane_budget(std::int64_t processors, std::int64_t strands, std::int64_t lanes) {
    ThreadBudget b = thread_budget(processors, strands * lanes);
    b.filter = std::max<std::int64_t>(1, std::min(b.filter, processors / lanes));
    return b;
}

// One lane: a Feature a strand and the record they search.
struct Lane {
    std::array<Feature*, 2> strands{};  // forward, reverse
    std::int64_t q = -1;                // the record searched, -1 when idle
    int running = 0;                    // strands not finished (under the loop's mutex)
    bool speculative = false;           // searched ahead of the records before it
    std::array<StrandFigures, 2> before{};
    // Each strand's warnings, from its thread and its chain worker in the order they were
    // written, held until the record's turn.
    std::array<std::string, 2> strand_notes;
};

// A record searched and waiting for its turn.
struct Outcome {
    bool done = false;
    bool speculative = false;
    std::size_t lane = 0;
    std::int64_t minimal_score = 0;
    MA* head = nullptr;
    MA* tail = nullptr;
    std::array<StrandFigures, 2> counts{};                  // counters the record added
    std::array<std::array<std::int64_t, 64>, 2> classes{};  // its -O class counts
    std::string notes;
};

StrandFigures counter_difference(const StrandFigures& a, const StrandFigures& b) {
    StrandFigures d;
    d.keys_removed = a.keys_removed - b.keys_removed;
    d.single_hits = a.single_hits - b.single_hits;
    d.single_hit_tests = a.single_hit_tests - b.single_hit_tests;
    d.single_hit_extensions = a.single_hit_extensions - b.single_hit_extensions;
    d.chains_built = a.chains_built - b.chains_built;
    d.alignments_tested = a.alignments_tested - b.alignments_tested;
    d.alignments_detected = a.alignments_detected - b.alignments_detected;
    d.grouping_tests = a.grouping_tests - b.grouping_tests;
    d.alignments_linked = a.alignments_linked - b.alignments_linked;
    d.alignments_postprocessed = a.alignments_postprocessed - b.alignments_postprocessed;
    return d;
}

void add_counters(StrandFigures& sum, const StrandFigures& d) {
    sum.keys_removed += d.keys_removed;
    sum.single_hits += d.single_hits;
    sum.single_hit_tests += d.single_hit_tests;
    sum.single_hit_extensions += d.single_hit_extensions;
    sum.chains_built += d.chains_built;
    sum.alignments_tested += d.alignments_tested;
    sum.alignments_detected += d.alignments_detected;
    sum.grouping_tests += d.grouping_tests;
    sum.alignments_linked += d.alignments_linked;
    sum.alignments_postprocessed += d.alignments_postprocessed;
}

}  // namespace

void StrandWorker(Feature* fp) {
    Feature& f = *fp;
    const Settings& settings = *f.settings;
    const RunData& rd = run_data;
    const SequenceData& text = *rd.text;

    const StrandScan scan = strand_scan(f);
    if (!rd.one_file || text.nbchunks > 1) {
        Assemble(f.query, f.query_length, text, scan);
    } else if (f.reverse) {
        AssembleReverse(f.query, rd.query->data.data() + rd.query->chunkstart[0], f.query_length, scan);
    } else {
        AssembleSelf(f.query, f.query_length, scan);
    }

    progress_message(settings, 0);
    if (f.ma_head != nullptr) group_alignments(f, text.datasize);
    progress_message(settings, 1);
    progress_message(settings, 2);
    if (f.ma_head != nullptr) filter_MA_list(f, f, f.query, text.data.data(), text.chunkstart.data());
    progress_message(settings, 3);
    progress_message(settings, 4);
    if (f.ma_head != nullptr) sort_strand_MA_list(sort_order(settings.params, *rd.query, text), f);
    progress_message(settings, 5);

    const std::int64_t now = processor_clock();
    f.postprocessing_time += now - f.clock_stamp;
    f.clock_stamp = now;
}

int ProcessQueryChunks(std::int64_t pair) {
    RunData& rd = run_data;
    const SequenceData& query = *rd.query;
    const SequenceData& text = *rd.text;
    Feature& forward = *rd.features[static_cast<std::size_t>(2 * pair)];
    Feature& reverse = *rd.features[static_cast<std::size_t>(2 * pair + 1)];
    const Settings& settings = *forward.settings;
    const Parameters& params = settings.params;
    const SortOrder order = sort_order(params, query, text);
    const std::array<bool, 2> searched = {params.strands != 1, params.strands != 0};

    // The lanes: lane 0 is the pair's own Features; more lanes get Features of their own
    // and share the processors out among them.
    const std::int64_t planned = query_lanes(settings, query, rd.chunk_first, rd.chunk_end);
    std::vector<Lane> lanes(static_cast<std::size_t>(planned));
    lanes[0].strands = {&forward, &reverse};
    if (planned > 1) {
        try {
            rd.lane_settings = std::make_unique<Settings>(settings);
        } catch (const std::bad_alloc&) {
            allocation_error({"settings", "ProcessQueryChunks()"});
        }
        rd.lane_settings->threads =
            lane_budget(settings.threads.processors, searched[0] && searched[1] ? 2 : 1, planned);
        rd.lane_features.clear();
        for (std::size_t k = 1; k < lanes.size(); ++k) {
            for (std::size_t s = 0; s < 2; ++s) {
                rd.lane_features.push_back(InitFeature(rd.lane_settings.get()));
                rd.lane_features.back()->shared_text_keys = forward.shared_text_keys;
                lanes[k].strands[s] = rd.lane_features.back().get();
            }
        }
        forward.settings = reverse.settings = rd.lane_settings.get();
    }

    // The strand threads and their chain workers serve every query chunk in turn; a
    // lane past the first that the system refuses is left out.
    std::size_t lane_count = lanes.size();
    for (std::size_t k = 0; k < lanes.size(); ++k) {
        const ThreadRole role = k == 0 ? ThreadRole::needed : ThreadRole::helper;
        bool started = true;
        for (std::size_t s = 0; s < 2; ++s) {
            if (searched[s] && !start_strand_thread(*lanes[k].strands[s], role)) started = false;
        }
        if (!started) {
            lane_count = k;
            break;
        }
    }
    // The diagnostics of a record are held until it is taken in turn, then written
    // strand by strand: both strands search at once, and standard error must not depend
    // on which one comes first. A strand's chain worker writes into the strand's notes
    // (the two take turns at processing chains, so the notes keep their order).
    for (std::size_t k = 0; k < lane_count; ++k) {
        for (std::size_t s = 0; s < 2; ++s) {
            if (!searched[s]) continue;
            std::string* sink = &lanes[k].strand_notes[s];
            JobThread& worker = lanes[k].strands[s]->worker_thread;
            worker.post([sink] { set_held_diagnostics(sink); });
            worker.wait();
        }
    }
    bool one_at_a_time = lane_count < 2;

    std::mutex done_mutex;
    std::condition_variable done_signal;
    std::vector<std::size_t> done_lanes;

    const std::int64_t first = rd.chunk_first;
    const std::int64_t end = rd.chunk_end;
    std::vector<std::uint8_t> dots_shown(static_cast<std::size_t>(end - first), 0);
    std::deque<Outcome> outcomes;  // records first_pending, first_pending + 1, ...
    std::int64_t first_pending = first;
    std::int64_t next = first;
    std::size_t busy = 0;
    std::array<std::array<std::int64_t, 64>, 2> classes{};  // -O class counts of the records taken
    std::array<StrandFigures, 2> totals{};

    auto dispatch = [&](std::int64_t q, std::size_t k) {
        const auto qi = static_cast<std::size_t>(q);
        const std::int64_t L = query.chunksize[qi];
        if (L < settings.motifs.min_span) {
            fatal_usage_error(
                params, settings.motifs, "selected query chunk \"", params.file_names[0],
                "\" is too small to be indexed, please change the seed with the -p ##-# parameter");
        }
        const std::int64_t m = params.selected_chunk != 0 ? L : query.datasize;
        const std::int64_t minimal_score =
            computeMinimalScore(m, text.datasize, params.K, params.lambda, params.evalue_threshold);
        Lane& lane = lanes[k];
        lane.q = q;
        lane.speculative = !one_at_a_time;
        outcomes[static_cast<std::size_t>(q - first_pending)].minimal_score = minimal_score;
        lane.running = 0;
        const bool dots = dots_shown[static_cast<std::size_t>(q - first)] == 0;
        for (std::size_t s = 0; s < 2; ++s) {
            Feature& f = *lane.strands[s];
            // A strand that is not searched contributes an empty list.
            f.ma_head = f.ma_tail = nullptr;
            lane.before[s] = strand_figures(&f);
            if (!searched[s]) continue;
            const std::uint8_t* letters =
                (s == 0 ? query.data.data() : rd.data_rev.data()) + query.chunkstart[qi];
            prepare_feature(f, letters, L, minimal_score, static_cast<std::uint8_t>(s), q);
            if (!dots) f.dots_budget = 0;  // shown when the record was searched ahead
            // Searched ahead, a record counts its -O classes from zero; in turn, it goes
            // on from the records before it.
            if (lane.speculative) {
                f.MAcount.fill(0);
            } else {
                f.MAcount = classes[s];
            }
            ++lane.running;
        }
        dots_shown[static_cast<std::size_t>(q - first)] = 1;
        const int posted = lane.running;
        ++busy;
        for (std::size_t s = 0; s < 2; ++s) {
            if (!searched[s]) continue;
            Feature* f = lane.strands[s];
            std::string* sink = &lane.strand_notes[s];
            f->strand_thread.post([f, sink, k, &lane, &done_mutex, &done_signal, &done_lanes] {
                std::string* const outer = set_held_diagnostics(sink);
                StrandWorker(f);
                set_held_diagnostics(outer);
                std::lock_guard<std::mutex> lock(done_mutex);
                if (--lane.running == 0) {
                    done_lanes.push_back(k);
                    done_signal.notify_one();
                }
            });
        }
        if (posted == 0) {  // no strand searched
            std::lock_guard<std::mutex> lock(done_mutex);
            done_lanes.push_back(k);
        }
    };

    // A finished lane's record, kept until its turn.
    auto collect = [&](std::size_t k) {
        Lane& lane = lanes[k];
        for (std::size_t s = 0; s < 2; ++s) lane.strands[s]->strand_thread.wait();
        --busy;
        Outcome& o = outcomes[static_cast<std::size_t>(lane.q - first_pending)];
        o.done = true;
        o.lane = k;
        o.speculative = lane.speculative;
        merge_strand_MA_lists(order, *lane.strands[0], *lane.strands[1], o.head, o.tail);
        if (params.chunk_sort_mode > 4) sort_MA_list(order, o.head, o.tail, std::int64_t{1} << 30, true);
        for (std::size_t s = 0; s < 2; ++s) {
            Feature& f = *lane.strands[s];
            o.counts[s] = counter_difference(strand_figures(&f), lane.before[s]);
            o.classes[s] = f.MAcount;
            o.notes += lane.strand_notes[s];
            lane.strand_notes[s].clear();
        }
        lane.q = -1;
    };

    auto wait_for_a_lane = [&] {
        std::size_t k;
        {
            std::unique_lock<std::mutex> lock(done_mutex);
            done_signal.wait(lock, [&] { return !done_lanes.empty(); });
            k = done_lanes.back();
            done_lanes.pop_back();
        }
        collect(k);
    };

    // True when the record searched ahead met the -O limit as it would have in turn:
    // not at all. A score class can raise the minimal score only when its count passes
    // max_output and its level lies above the minimal score; when no such class passes
    // max_output even with the counts of the records before, neither search raised it,
    // and both made the same alignments and counts.
    auto stands = [&](const Outcome& o) {
        if (!o.speculative) return true;
        for (std::size_t s = 0; s < 2; ++s) {
            if (!classes_within_limit(params, o.minimal_score, classes[s], o.classes[s])) return false;
        }
        return true;
    };

    ResultMerger merger(order);
    merger.add(rd.result_head, rd.result_tail);
    while (first_pending < end) {
        // Every idle lane takes the next record (one lane at a time once a record
        // searched ahead did not stand).
        for (std::size_t k = 0; k < lane_count && next < end; ++k) {
            if (lanes[k].q >= 0) continue;
            if (one_at_a_time && (k != 0 || busy != 0)) break;
            // A record too small to be indexed ends the run with its message: it waits
            // until the records before it are taken, their warnings written, as when one
            // record is searched after the other.
            if (next != first_pending &&
                query.chunksize[static_cast<std::size_t>(next)] < settings.motifs.min_span)
                break;
            outcomes.emplace_back();
            dispatch(next++, k);
        }
        wait_for_a_lane();
        while (!outcomes.empty() && outcomes.front().done) {
            Outcome& o = outcomes.front();
            if (!stands(o)) {
                // The -O limit came within reach: the records searched ahead are
                // dropped and searched again in turn on the first lane.
                while (busy != 0) wait_for_a_lane();
                // (Their alignments stay in the lanes' pools until the run ends.)
                outcomes.clear();
                next = first_pending;
                one_at_a_time = true;
                break;
            }
            write_diagnostic(o.notes);
            for (std::size_t s = 0; s < 2; ++s) {
                add_counters(totals[s], o.counts[s]);
                if (o.speculative) {
                    for (std::size_t i = 0; i < classes[s].size(); ++i) classes[s][i] += o.classes[s][i];
                } else {
                    classes[s] = o.classes[s];
                }
            }
            merger.add(o.head, o.tail);
            outcomes.pop_front();
            ++first_pending;
        }
    }
    merger.finish(rd.result_head, rd.result_tail);
    for (std::size_t k = 0; k < lanes.size(); ++k) {
        for (Feature* f : lanes[k].strands) {
            f->strand_thread.stop();
            f->worker_thread.stop();
        }
    }
    // The pair's Features carry the run's counters (those of the records taken) and their
    // own processor times: differences of the process's clock, they count the other
    // lanes' work already.
    for (std::size_t s = 0; s < 2; ++s) {
        Feature& f = *lanes[0].strands[s];
        set_counters(f, totals[s], strand_figures(&f));
        f.MAcount = classes[s];
        f.settings = &settings;
    }
    return 0;
}

}  // namespace dunal
