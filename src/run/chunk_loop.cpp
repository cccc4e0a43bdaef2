// run/chunk_loop.cpp: one query chunk after the other, its two strands in two threads.
#include "run/chunk_loop.hpp"

#include <array>
#include <cstdio>
#include <mutex>
#include <string_view>

#include "postprocess/alignment_stats.hpp"
#include "postprocess/grouping.hpp"
#include "postprocess/sorting.hpp"
#include "run/command_line.hpp"
#include "run/fatal.hpp"
#include "run/run_data.hpp"
#include "run/settings.hpp"
#include "seed/hit_detection.hpp"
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
// thread message and status 1 when the system refuses either.
void start_strand_thread(Feature& f) {
    if (!f.strand_thread.start(ThreadRole::needed)) thread_error();
    if (!f.worker_thread.start(ThreadRole::needed)) thread_error();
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

    // The strand threads and their chain workers serve every query chunk in turn.
    if (params.strands != 1) start_strand_thread(forward);
    if (params.strands != 0) start_strand_thread(reverse);
    for (std::int64_t q = rd.chunk_first; q < rd.chunk_end; ++q) {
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

        // A strand that is not searched contributes an empty list.
        forward.ma_head = forward.ma_tail = nullptr;
        reverse.ma_head = reverse.ma_tail = nullptr;

        if (params.strands != 1) {
            prepare_feature(forward, query.data.data() + query.chunkstart[qi], L, minimal_score, 0, q);
            forward.strand_thread.post([&forward] { StrandWorker(&forward); });
        }
        if (params.strands != 0) {
            prepare_feature(reverse, rd.data_rev.data() + query.chunkstart[qi], L, minimal_score, 1, q);
            reverse.strand_thread.post([&reverse] { StrandWorker(&reverse); });
        }
        forward.strand_thread.wait();
        reverse.strand_thread.wait();

        MA* head = nullptr;
        MA* tail = nullptr;
        merge_strand_MA_lists(order, forward, reverse, head, tail);
        if (params.chunk_sort_mode > 4) sort_MA_list(order, head, tail, std::int64_t{1} << 30, true);
        MergeSort_MALists(order, head, tail, rd.result_head, rd.result_tail);
    }
    for (Feature* f : {&forward, &reverse}) {
        f->strand_thread.stop();
        f->worker_thread.stop();
    }
    return 0;
}

}  // namespace dunal
