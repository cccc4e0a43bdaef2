// output/run_summary.cpp: what was searched and with which settings (the header), and
// what the search cost (the summary), both on standard error after the listing.
#include "output/run_summary.hpp"

#include <cinttypes>
#include <cstdint>
#include <cstdio>

namespace dunal {
namespace {

// Adds columns 1 and 2 of the file's row as fractions: 0.20 and 0.21 give 41. A row the table does
// not have yields 0 instead of a read past its end.
double gc_percent(const RunFigures& run, std::int64_t file_row) {
    const Table2D<double>& f = run.nucleotide_frequencies;
    if (f.rows() <= file_row) return 0;
    return 100 * (f[file_row][1] + f[file_row][2]);
}

// Labels must come padded to equal length for the columns to line up. The width 9 is a minimum, so
// a larger count shifts the line but is not cut.
void print_counter(const char* label, std::int64_t f, std::int64_t r) {
    std::fprintf(stderr, "  %s =   f:%9" PRId64 "   r:%9" PRId64 "   total:%9" PRId64 " \n", label, f, r,
                 f + r);
}

// Prints the counters and processor times of two strand records side by side, f before r. The
// caller must pass them in that order, as nothing here can tell them apart.
void print_feature_pair(const Parameters& params, const StrandFigures& f, const StrandFigures& r) {
    std::fputs("  ----\n", stderr);
    print_counter("# keys removed    ", f.keys_removed, r.keys_removed);
    std::fputs("  -\n", stderr);
    print_counter("# single hit      ", f.single_hits, r.single_hits);
    // These two counters are shown under hit criterion 1 only; the same test picks the chaining
    // label further down.
    if (params.hit_criterion == 1) {
        print_counter("# single hit tests", f.single_hit_tests, r.single_hit_tests);
        print_counter("# single hit ext.s", f.single_hit_extensions, r.single_hit_extensions);
    }
    print_counter("# chains built    ", f.chains_built, r.chains_built);
    print_counter("# align. tested   ", f.alignments_tested, r.alignments_tested);
    print_counter("# align. detected ", f.alignments_detected, r.alignments_detected);
    std::fputs("  -\n", stderr);
    print_counter("# grouping tests  ", f.grouping_tests, r.grouping_tests);
    print_counter("# align. linked   ", f.alignments_linked, r.alignments_linked);
    print_counter("# align. postpros ", f.alignments_postprocessed, r.alignments_postprocessed);
    std::fputs("  ----\n", stderr);

    // Processor times in seconds; each stage's share of the block's eight times.
    const double seconds[4][2] = {
        {static_cast<double>(f.preprocessing_time) / 1000000,
         static_cast<double>(r.preprocessing_time) / 1000000},
        {static_cast<double>(f.chaining_time) / 1000000, static_cast<double>(r.chaining_time) / 1000000},
        {static_cast<double>(f.alignment_time) / 1000000, static_cast<double>(r.alignment_time) / 1000000},
        {static_cast<double>(f.postprocessing_time) / 1000000,
         static_cast<double>(r.postprocessing_time) / 1000000},
    };
    // The sum over all stages and both strands has to be complete before the first percentage is
    // printed.
    double all = 0;
    for (const auto& stage : seconds) all += stage[0] + stage[1];
    // The order must match the rows of seconds, since one index reads both. All labels are nine
    // characters long, which keeps the time columns aligned.
    const char* const labels[4] = {"pre-proc.", params.hit_criterion == 1 ? "ch./h.(+)" : "chain.(+)",
                                   "align.(-)", "post-pro."};
    for (int i = 0; i < 4; ++i) {
        const double total = seconds[i][0] + seconds[i][1];
        // The small addend avoids 0 / 0 when no time was recorded. The cast drops the fraction, so
        // the shares need not add up to 100: three stages of 1 s each print 33%, and a single
        // stage holding all of 2 s prints 99%.
        const auto percent = static_cast<std::int64_t>(total / (all + 0.000001) * 100);
        std::fprintf(stderr, "  %s cpu-time =   f:%8.2fs   r:%8.2fs   total:%8.2fs [%" PRId64 "%%]\n",
                     labels[i], seconds[i][0], seconds[i][1], total, percent);
    }
}

}  // namespace

// Reads the settings and figures without changing them. file_names needs one entry, or two when
// file_count is at least 2.
void print_run_header(const Settings& settings, const RunFigures& run) {
    const Parameters& params = settings.params;
    const SeedMotifs& gp_motif = settings.motifs;
    const ScoreMatrix& score_matrix = settings.score_matrix;
    const SequenceData& first = run.first;
    std::fputs("\n-------------------------------------------------------------------------------\n", stderr);
    std::fputs(params.file_count >= 2 ? "  first DNA file : " : "  DNA file : ", stderr);
    const char* const first_name = params.file_names[0].c_str();
    // 0 stands for all chunks; other values count from 1, so selected chunk 3 is at index 2 of
    // chunksize.
    if (params.selected_chunk == 0) {
        std::fprintf(stderr, "\"%s\", %" PRId64 " chunk(s), (overall size : %" PRId64 " bp, GC: %2.2f%%)\n",
                     first_name, first.nbchunks, first.datasize, gc_percent(run, 0));
    } else {
        const std::int64_t chunk = params.selected_chunk - 1;
        // A selection beyond the last chunk prints size 0 rather than indexing past chunksize.
        const std::int64_t size =
            chunk < first.nbchunks ? first.chunksize[static_cast<std::size_t>(chunk)] : 0;
        std::fprintf(stderr,
                     "\"%s\", %" PRId64 " chunk(s), selected chunk: %" PRId64 " (size : %" PRId64
                     " bp, GC: %2.2f%%)\n",
                     first_name, first.nbchunks, params.selected_chunk, size, gc_percent(run, 0));
    }
    // The second file's data, name and frequency row are touched only when two files were given.
    if (params.file_count >= 2) {
        const SequenceData& second = run.second;
        std::fprintf(stderr,
                     "  second DNA file : \"%s\"  %" PRId64 " chunk(s), (overall size : %" PRId64
                     " bp,  GC: %2.2f%%)\n\n",
                     params.file_names[1].c_str(), second.nbchunks, second.datasize, gc_percent(run, 1));
    }
    std::fputs("* Parameters\n", stderr);
    // pattern, bitweight and span are parallel arrays and each needs at least seed_count entries.
    // Seeds are numbered from 0 here, unlike the selected chunk.
    for (std::int64_t i = 0; i < gp_motif.seed_count; ++i) {
        const auto u = static_cast<std::size_t>(i);
        std::fprintf(stderr,
                     "  seed[%" PRId64 "]: pattern = \"%s\", weight = %" PRId64 " bits, span = %" PRId64
                     " bases\n",
                     i, gp_motif.pattern[u].c_str(), gp_motif.bitweight[u], gp_motif.span[u]);
    }
    std::fprintf(stderr,
                 " original substitution costs (match,mismatch,transition,other) = %" PRId64 ",%" PRId64
                 ",%" PRId64 ",%" PRId64 "\n",
                 params.costs[0], params.costs[1], params.costs[2], params.costs[3]);
    // Only the upper left 4 by 4 corner of the matrix is printed. It is read separately from the
    // four costs above, so the two show the same scoring only if the settings keep them in step.
    for (std::size_t a = 0; a < 4; ++a) {
        std::fprintf(stderr, "\t%2" PRId64 ",%2" PRId64 ",%2" PRId64 ",%2" PRId64 "\n", score_matrix[a][0],
                     score_matrix[a][1], score_matrix[a][2], score_matrix[a][3]);
    }
    std::fprintf(stderr, "  gap costs (open,extend) = %" PRId64 ",%" PRId64 "\n", params.gap_open,
                 params.gap_extend);
    std::fprintf(stderr, "  x-drop cost = %" PRId64 "\n", params.xdrop);
    std::fprintf(stderr, "  mutation rate = %" PRId64 "%%\n", params.mutation_rate);
    std::fprintf(stderr, "  indels rate = %" PRId64 "%%\n", params.indel_rate);
    std::fprintf(stderr, "  tolerance  = %" PRId64 "%%\n", params.alpha);
}

// Needs the run's final figures, since it prints the strand counters and times as they stand at
// the call. Four strand records must exist when all chunks are searched, two otherwise.
void print_run_summary(const Settings& settings, const RunFigures& run) {
    const Parameters& params = settings.params;
    std::fputs("* Statistical parameters\n", stderr);
    std::fprintf(stderr, "  lambda = %g\n", params.lambda);
    std::fprintf(stderr, "  K      = %g\n", params.K);
    std::fprintf(stderr, "  rho    = %" PRId64 "\n", params.rho);
    std::fprintf(stderr, "  delta  = %" PRId64 "\n", params.delta);
    print_feature_pair(params, run.strands[0], run.strands[1]);
    // The second pair exists for every run over all chunks; no worker uses it.
    if (params.selected_chunk == 0) print_feature_pair(params, run.strands[2], run.strands[3]);
    // The cast to int drops any fraction of a second instead of rounding.
    std::fprintf(stderr, "     real-time spent = %ds\n", static_cast<int>(run.real_time));
}

}  // namespace dunal
