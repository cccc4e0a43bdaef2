// run/settings.hpp: the settings of a run, built once by the driver after the command
// line and the statistics and read-only from then on.
//
// Owns:     Settings, Parameters, ScoreMatrix, SeedMotifs, ThreadBudget, thread_budget,
//           Tuning, TupleListProcessor.
// Uses:     util/table2d only: every module may include this header.
// Threads:  a Settings value is never written once the chunk loop starts; every stage
//           and kernel gets it (or the plain values it reads) from its caller.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "util/table2d.hpp"

namespace dunal {

struct ChainContext;
struct TupleList;

// score_matrix[query letter code][text letter code].
using ScoreMatrix = std::array<std::array<std::int64_t, 32>, 32>;

inline constexpr std::int64_t kMaxFileName = 16383;

struct Parameters {
    std::int64_t display_format = 1;    // -d 0..5
    std::int64_t strands = 2;           // -r 0 forward, 1 reverse complement, 2 both
    std::FILE* output_file = nullptr;   // -o (command line only: null in a Settings, whose run
                                        // writes to the driver's OutputStream)
    std::string output_file_name;       // name given to -o, for write-failure messages
    bool mask_lowercase = false;        // -l
    std::int64_t sort_code = 70;        // -s 0..89, last digit not 9
    std::int64_t sort_criterion = 0;    // sort_code % 10
    std::int64_t chunk_sort_mode = 7;   // sort_code / 10
    std::int64_t tandem_distance = 16;  // -T
    std::int64_t max_output = 1000000;  // -O
    std::int64_t selected_chunk = 0;    // -S, 1-based; 0 = every chunk
    std::int64_t matrix_preset = 3;     // -M
    // Scoring costs (-M, -C, -G): match, transversion, transition, other.
    std::array<std::int64_t, 4> costs{5, -4, -3, -4};
    std::int64_t gap_open = -16;
    std::int64_t gap_extend = -4;
    bool matrix_set_by_hand = false;
    std::int64_t xdrop = 25;       // -X 0..100
    double evalue_threshold = 10;  // -E
    double lambda = -1;            // -L (negative: computed)
    double K = -1;
    std::int64_t window_min = 64;  // -W
    std::int64_t window_max = 65536;
    double window_coefficient = 16;   // -w
    std::int64_t hit_criterion = 2;   // -c 1..2
    double entropy_min = 2.8;         // -e 0..6
    double trim_threshold = 0.001;    // -t
    std::int64_t mutation_rate = 25;  // -m, percent
    std::int64_t indel_rate = 8;      // -i, percent
    std::int64_t alpha = 5;           // -a, percent
    double mutation_fraction = 0.25;  // derived by the driver
    double indel_fraction = 0.08;
    double alpha_fraction = 0.05;
    std::array<std::string, 2> file_names;  // file arguments
    std::int64_t file_count = 0;
    // Seed-hit statistics, set by the driver right after the command line.
    std::int64_t rho = 0;
    std::int64_t delta = 0;
    std::int64_t chaining_distance = 1;  // rho + delta + 1
};

inline constexpr std::int64_t kMaxSeeds = 32;

struct SeedMotifs {
    std::array<std::string, kMaxSeeds> pattern;
    std::array<std::int64_t, kMaxSeeds> span{};
    std::array<std::int64_t, kMaxSeeds> bitweight{};
    std::int64_t seed_count = 0;
    std::int64_t min_span = 0;
};

// The threads each stage may use, decided in one place from the processors the process
// may run on and the strands searched at once. Per strand: the chain crew (the worker
// among them), the block threads beside the scan and its worker, and the threads of the
// seed key index (per motif, and over the stretches of one motif); per run: the shared
// filter of a strand's alignments (the strands seldom get there together) and the
// listing. One processor gets no helper thread: every count is 1 (block threads 0).
struct ThreadBudget {
    std::int64_t processors = 1;
    std::int64_t per_strand = 1;
    std::int64_t crew = 1;
    std::int64_t block_threads = 0;
    std::int64_t key_index = 1;
    std::int64_t filter = 1;
    std::int64_t listing = 1;
};
ThreadBudget thread_budget(std::int64_t processors, std::int64_t strands_at_once);

// What chain processing runs on each ready TupleList: ProcessTupleList unless a test
// installs an observer in its place (Tuning::tuple_list_processor).
using TupleListProcessor = void (*)(TupleList* tl, const std::uint8_t* query, std::int64_t query_length,
                                    const std::uint8_t* text, std::int64_t text_length, ChainContext& f);

// Switches that tests and benchmarks set to compare a fast path with its plain form, or
// to make a rare path of the threads common; a run keeps the defaults.
struct Tuning {
    bool connect_lanes = true;        // the 16-bit lanes of ConnectTuples
    bool vector_chain_search = true;  // the scan's chain search and the block threads'
                                      // neighbour search on vector lanes where delta fits
    bool compact_positions = true;    // the scan's diagonal tables may keep compact positions
    // Run by the chain worker and the final pass on each ready list; none: ProcessTupleList.
    // With an observer the crew has one thread unless crew_size is set, and the observer
    // must then be callable from several threads at once.
    TupleListProcessor tuple_list_processor = nullptr;
    std::int64_t crew_size = 0;       // chain crew per strand; 0: the budget's (and any
                                      // batch of two lists or more is shared out)
    std::int64_t block_threads = -1;  // block threads per scan; -1: the budget's; -2: none,
                                      // every hit looked up by the scan
    std::int64_t block_steps = 0;     // core steps of a block; 0: the usual size
    std::int64_t max_block_hits = 0;  // hits a block sorts out at most; 0: the usual limit
    // A block thread's scatter of its hits into diagonal buckets, first by groups of
    // 2^scatter_group_bits buckets (at most 64) then within each group; -1: the usual
    // (grouped with long queries), -2: one pass.
    std::int64_t scatter_group_bits = -1;
    // Diagonals a cell of the lone hit filter (block_threads -3: the scan filters its lone
    // hits out itself), as a power of two; -1: the usual.
    std::int64_t lone_hit_cell_bits = -1;
    // A batch of a few lists (any batch with one processor a strand) processed by the scan
    // itself rather than handed to the chain worker; off: every batch on the worker.
    bool inline_worker_batches = true;
    // Query records searched at once by the chunk loop; 0: as many as the processors and
    // the records' lengths call for; 1: one record after the other.
    std::int64_t query_lanes = 0;
    // Runs of text records a strand scans at once; 0: as many as its processors, the
    // records' lengths and the tables' memory call for; 1: one record after the other.
    std::int64_t text_lanes = 0;
    // A short query record's listed scan keeps its diagonal tables (swept by the diagonals
    // it touched) and grouping keeps its pools from one record to the next on a strand
    // thread; off: each record makes them afresh and sweeps its tables whole.
    bool keep_record_tables = true;
    // The lists left at the end of a text chunk's scan processed as one batch (letters
    // fetched ahead, first links two at a time); off: one list after the other.
    bool batched_final_pass = true;
};

struct Settings {
    Parameters params;           // with rates as fractions, rho, delta, chaining distance, lambda, K
    ScoreMatrix score_matrix{};  // after the composition adjustment
    std::int64_t max_abs_cost = 0;
    SeedMotifs motifs;
    std::vector<std::int64_t> delta_shift;        // gv_delta_shift: 0, -1, +1, ..., -delta, +delta
    std::array<std::uint8_t, 32> no_seed_flag{};  // per letter code, after -l
    Table2D<double> trinucleotide_pair_table;     // 64 x 64, of the two files' composition
    ThreadBudget threads;
    Tuning tuning;
};

}  // namespace dunal
