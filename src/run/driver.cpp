#include "run/driver.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "output/listing.hpp"
#include "output/output_stream.hpp"
#include "output/run_summary.hpp"
#include "postprocess/sorting.hpp"
#include "run/chunk_loop.hpp"
#include "run/command_line.hpp"
#include "run/fatal.hpp"
#include "run/feature.hpp"
#include "run/parameters.hpp"
#include "run/run_data.hpp"
#include "run/scoring.hpp"
#include "run/start_up.hpp"
#include "seed/hit_detection.hpp"
#include "seed/motifs.hpp"
#include "sequence/alphabet.hpp"
#include "sequence/fasta_reader.hpp"
#include "sequence/reverse_complement.hpp"
#include "stats/score_stats.hpp"
#include "stats/seed_stats.hpp"

namespace dunal {

int run_dunal(int argc, char** argv) {
    prepare_process();

    // 1-2. Default seeds and the scoring matrix of the default costs.
    install_default_motifs();
    build_score_matrix();

    // 3-5. The command line (it ends the process on errors, -h, -v and when no file is given).
    read_command_line(argc, argv);
    if (params.file_count == 0) fatal_usage_error("No file found", " ... ", "give at least one file ...");

    // 6. Soft-masked letters take no part in seeds.
    if (params.mask_lowercase) set_lowercase_no_seed();

    // 7-9. Rates as fractions, the chaining distances and the diagonal shifts.
    params.mutation_fraction = static_cast<double>(params.mutation_rate) / 100.0;
    params.indel_fraction = static_cast<double>(params.indel_rate) / 100.0;
    params.alpha_fraction = static_cast<double>(params.alpha) / 100.0;
    params.rho = waiting_time_distrib_2(gp_motif.bitweight[0] / 2, 1.0 - params.mutation_fraction,
                                        params.alpha_fraction);
    params.delta = computeDelta(params.rho, params.indel_fraction, params.alpha_fraction);
    params.chaining_distance = params.rho + params.delta + 1;
    initialise_deltashift();

    // 10. The input files; one file is compared with itself.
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

    // 11-15. Progress shares, composition tables, composition adjustment, lambda and K.
    rd.dots = ComputeDotsTable(rd.query->nbchunks, rd.query->chunksize, params.strands == 2 ? kProgressDots / 2 : kProgressDots);
    rd.trinucleotide_pair_table = computeWordMutationProbabilities(rd.trinucleotide_counts);
    rd.nucleotide_frequencies = computeNucleotideFrequencies(rd.base_counts);
    rd.pair_probabilities = computePairProbabilities(rd.nucleotide_frequencies);
    if (!params.matrix_set_by_hand && adjustMatrixToComposition(rd.pair_probabilities)) {
        warn("substitution matrix was modified due to sequences composition bias");
    }
    if (params.lambda < 0 && params.K < 0) {
        params.lambda = computeLambda(rd.pair_probabilities);
        params.K = computeK(rd.pair_probabilities, params.lambda);
    }

    // Every score of the search is a 64-bit sum of matrix cells and gap costs over at
    // most the letters of both files; costs that could overflow it end the run here.
    {
        double cell = 0;
        for (const auto& row : score_matrix) {
            for (const std::int64_t v : row) cell = std::max(cell, std::fabs(static_cast<double>(v)));
        }
        const double step = cell + std::fabs(static_cast<double>(params.gap_open)) +
                            std::fabs(static_cast<double>(params.gap_extend));
        const double letters = static_cast<double>(rd.query->datasize) + static_cast<double>(rd.text->datasize) + 1;
        if (step * letters > 0x1p61) {
            numerical_error("* Error : \"the scores given (-C parameter) are too large for the sequences "
                            "(a score could exceed 64 bits)\"");
        }
    }

    // 16. Reverse complement of the query chunks.
    if (params.strands != 0) CreateDataReverseComplement(*rd.query, rd.data_rev);

    // 17-18. Start time and the range of query chunks.
    rd.start_time = static_cast<std::int64_t>(std::time(nullptr));
    if (params.selected_chunk != 0) {
        if (params.selected_chunk > rd.query->nbchunks) {
            fatal_usage_error("selected fastachunk does not exist in\"", params.file_names[0],
                              "\" file , please check your -S parameter");
        }
        rd.chunk_first = params.selected_chunk - 1;
        rd.chunk_end = params.selected_chunk;
    } else {
        rd.chunk_first = 0;
        rd.chunk_end = rd.query->nbchunks;
        warn("the -S 0 parameter enumerates all the first file chunks, indexing one at a time : it can be slow !!");
    }

    // 19-20. Two Feature pairs; the first pair searches every chunk of the range.
    for (auto& f : rd.features) f = InitFeature();
    ProcessQueryChunks(0);

    // 21. Modes 4, 6 and 8 order whole blocks once more over the run.
    if (params.chunk_sort_mode == 4 || params.chunk_sort_mode == 6 || params.chunk_sort_mode == 8) {
        sort_MA_list(rd.result_head, rd.result_tail, std::int64_t{1} << 30, true);
    }

    // 22. The result listing, every write checked.
    write_result_listing(rd.result_head);
    out_finish();

    // 23-25. Real time, run header and summary on standard error.
    rd.real_time = static_cast<std::int64_t>(std::time(nullptr)) - rd.start_time;
    print_run_header();
    print_run_summary();
    exit_process(0);
}

}  // namespace dunal
