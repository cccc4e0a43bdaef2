// run/driver.cpp: a run from the command line to the summary, step by step (the steps
// are numbered as in docs/architecture.md).
#include "run/driver.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <new>

#include "output/listing.hpp"
#include "output/output_stream.hpp"
#include "output/run_summary.hpp"
#include "postprocess/sorting.hpp"
#include "run/chunk_loop.hpp"
#include "run/command_line.hpp"
#include "run/fatal.hpp"
#include "run/feature.hpp"
#include "run/run_data.hpp"
#include "run/scoring.hpp"
#include "run/settings.hpp"
#include "run/start_up.hpp"
#include "seed/hit_detection.hpp"
#include "seed/motifs.hpp"
#include "seed/text_keys.hpp"
#include "sequence/alphabet.hpp"
#include "sequence/fasta_reader.hpp"
#include "sequence/reverse_complement.hpp"
#include "stats/score_stats.hpp"
#include "stats/seed_stats.hpp"

namespace dunal {

void take_command_line_settings(const CommandLineValues& values, Settings& settings) {
    settings.params = values.params;
    settings.params.output_file = nullptr;  // the -o file is the run's stream, not a setting
    settings.score_matrix = values.score_matrix;
    settings.max_abs_cost = values.max_abs_cost;
    settings.motifs = values.motifs;
    settings.delta_shift = initialise_deltashift(values.params.delta);
    for (std::size_t c = 0; c < settings.no_seed_flag.size(); ++c)
        settings.no_seed_flag[c] = static_cast<std::uint8_t>(values.no_seed_flag[c]);
}

int run_dunal(int argc, char** argv) { run_dunal(argc, argv, Tuning{}); }

int run_dunal(int argc, char** argv, const Tuning& tuning) {
    // Step 1 is main.cpp handing the command line here; the process's standard
    // descriptors and signals first.
    prepare_process();

    // 2. Default seeds and the scoring matrix of the default costs, and the settings of
    // the search, on the heap (a matrix is 8 KiB: the main thread's stack may be small),
    // filled as the values are known and read-only from the chunk loop on.
    std::unique_ptr<CommandLineValues> values_owner;
    std::unique_ptr<Settings> settings_owner;
    try {
        values_owner = std::make_unique<CommandLineValues>();
        settings_owner = std::make_unique<Settings>();
    } catch (const std::bad_alloc&) {
        allocation_error({"settings", "run_dunal()"});
    }
    CommandLineValues& values = *values_owner;
    install_command_line_defaults(values);
    Settings& settings = *settings_owner;

    // 3. The command line (it ends the process on errors, -h, -v and when no file is given).
    read_command_line(argc, argv, values);
    check_thread_setting();  // before any input is read

    // 4. Soft-masked letters take no part in seeds.
    if (values.params.mask_lowercase) set_lowercase_no_seed(values.no_seed_flag);
    take_command_line_settings(values, settings);
    Parameters& params = settings.params;  // completed below, read-only from step 10 on
    const ScoreMatrix& score_matrix = values.score_matrix;

    // 5. Rates as fractions, rho, delta, the chaining distance and the diagonal shifts.
    params.mutation_fraction = static_cast<double>(params.mutation_rate) / 100.0;
    params.indel_fraction = static_cast<double>(params.indel_rate) / 100.0;
    params.alpha_fraction = static_cast<double>(params.alpha) / 100.0;
    params.rho = waiting_time_distrib_2(settings.motifs.bitweight[0] / 2, 1.0 - params.mutation_fraction,
                                        params.alpha_fraction);
    params.delta = computeDelta(params.rho, params.indel_fraction, params.alpha_fraction);
    params.chaining_distance = params.rho + params.delta + 1;
    settings.delta_shift = initialise_deltashift(params.delta);

    // 6. The input files; one file is compared with itself.
    RunData& rd = run_data;
    if (params.file_count == 2) {
        CreateData(params.file_names[0], rd.query_file, rd.base_counts[0].data(),
                   rd.trinucleotide_counts.data(), take_file_descriptor(0));
        CreateData(params.file_names[1], rd.text_file, rd.base_counts[1].data(),
                   rd.trinucleotide_counts.data() + 64, take_file_descriptor(1));
        rd.query = &rd.query_file;
        rd.text = &rd.text_file;
        rd.one_file = false;
    } else {
        CreateData(params.file_names[0], rd.text_file, rd.base_counts[0].data(),
                   rd.trinucleotide_counts.data(), take_file_descriptor(0));
        rd.query = &rd.text_file;
        rd.text = &rd.text_file;
        rd.one_file = true;
        rd.base_counts[1] = rd.base_counts[0];
        for (int i = 0; i < 64; ++i) rd.trinucleotide_counts[64 + i] = rd.trinucleotide_counts[i];
    }

    // 7. Progress shares, composition tables, composition adjustment, lambda and K.
    rd.dots = ComputeDotsTable(rd.query->nbchunks, rd.query->chunksize,
                               params.strands == 2 ? kProgressDots / 2 : kProgressDots);
    rd.trinucleotide_pair_table = computeWordMutationProbabilities(rd.trinucleotide_counts);
    rd.nucleotide_frequencies = computeNucleotideFrequencies(rd.base_counts);
    rd.pair_probabilities = computePairProbabilities(rd.nucleotide_frequencies);
    if (!params.matrix_set_by_hand) {
        settings.score_matrix = adjustMatrixToComposition(score_matrix, rd.pair_probabilities);
        if (settings.score_matrix != score_matrix)
            warn("substitution matrix was modified due to sequences composition bias");
    }
    const ScoreMatrix& matrix = settings.score_matrix;
    if (params.lambda < 0 && params.K < 0) {
        params.lambda = computeLambda(rd.pair_probabilities, matrix);
        params.K = computeK(rd.pair_probabilities, params.lambda, matrix);
    }

    // Every score of the search is a 64-bit sum of matrix cells and gap costs over at
    // most the letters of both files; costs that could overflow it end the run here.
    {
        double cell = 0;
        for (const auto& row : matrix) {
            for (const std::int64_t v : row) cell = std::max(cell, std::fabs(static_cast<double>(v)));
        }
        const double step = cell + std::fabs(static_cast<double>(params.gap_open)) +
                            std::fabs(static_cast<double>(params.gap_extend));
        const double letters =
            static_cast<double>(rd.query->datasize) + static_cast<double>(rd.text->datasize) + 1;
        if (step * letters > 0x1p61) {
            numerical_error(
                "* Error : \"the scores given (-C parameter) are too large for the sequences "
                "(a score could exceed 64 bits)\"");
        }
    }

    // 8. Reverse complement of the query chunks.
    if (params.strands != 0) CreateDataReverseComplement(*rd.query, rd.data_rev);

    // 9. Start time, the range of query chunks, the settings completed (thread budget
    // included) and two Feature pairs.
    rd.start_time = static_cast<std::int64_t>(std::time(nullptr));
    if (params.selected_chunk != 0) {
        if (params.selected_chunk > rd.query->nbchunks) {
            fatal_usage_error(params, settings.motifs, "selected fastachunk does not exist in\"", params.file_names[0],
                              "\" file , please check your -S parameter");
        }
        rd.chunk_first = params.selected_chunk - 1;
        rd.chunk_end = params.selected_chunk;
    } else {
        rd.chunk_first = 0;
        rd.chunk_end = rd.query->nbchunks;
        warn(
            "the -S 0 parameter enumerates all the first file chunks, indexing one at a time : it can be "
            "slow !!");
    }

    settings.trinucleotide_pair_table = rd.trinucleotide_pair_table;
    settings.threads = thread_budget(usable_processors(), params.strands == 2 ? 2 : 1);
    settings.tuning = tuning;
    try {
        rd.text_keys = std::make_unique<SharedTextKeys>(settings, *rd.text, rd.chunk_end - rd.chunk_first);
    } catch (const std::bad_alloc&) {
        allocation_error({"text_keys", "run_dunal()"});
    }
    for (auto& f : rd.features) {
        f = InitFeature(&settings);
        f->shared_text_keys = rd.text_keys.get();
    }

    // 10-14. The chunk loop (run/chunk_loop.cpp): the first pair searches every chunk of the range.
    ProcessQueryChunks(0);

    // 15. Modes 4, 6 and 8 order whole blocks once more over the run.
    if (params.chunk_sort_mode == 4 || params.chunk_sort_mode == 6 || params.chunk_sort_mode == 8) {
        sort_MA_list(sort_order(settings.params, *rd.query, *rd.text), rd.result_head, rd.result_tail,
                     std::int64_t{1} << 30, true);
    }

    // 16. The result listing, every write checked.
    OutputStream stream(values.params.output_file, params.output_file_name);
    write_result_listing(ListingSource{settings, *rd.query, *rd.text, rd.data_rev}, rd.result_head,
                         settings.threads.listing, stream);
    stream.finish();
    values.params.output_file = nullptr;  // closed

    // 17. Real time, run header and summary on standard error.
    rd.real_time = static_cast<std::int64_t>(std::time(nullptr)) - rd.start_time;
    RunFigures figures{*rd.query, *rd.text, rd.nucleotide_frequencies};
    for (std::size_t i = 0; i < rd.features.size(); ++i)
        figures.strands[i] = strand_figures(rd.features[i].get());
    figures.real_time = rd.real_time;
    print_run_header(settings, figures);
    print_run_summary(settings, figures);
    exit_process(0);
}

}  // namespace dunal
