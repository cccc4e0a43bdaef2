// run/parameters.hpp: the global parameter block, every command-line setting with its
// default, the scoring costs and the values the driver derives before the search.
//
// Owns:     Parameters and its one instance `params`, processors_per_strand.
// Written:  by the command-line reader and by the run driver before any worker starts;
//           read-only afterwards (workers read it without locks).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace dunal {

inline constexpr std::int64_t kMaxFileName = 16383;

struct Parameters {
    std::int64_t display_format = 1;  // -d 0..5
    std::int64_t strands = 2;         // -r 0 forward, 1 reverse complement, 2 both
    std::FILE* output_file = nullptr; // -o; standard output when null
    std::string output_file_name;     // name given to -o, for write-failure messages
    bool mask_lowercase = false;      // -l
    std::int64_t sort_code = 70;      // -s 0..89, last digit not 9
    std::int64_t sort_criterion = 0;  // sort_code % 10
    std::int64_t chunk_sort_mode = 7; // sort_code / 10
    std::int64_t tandem_distance = 16;   // -T
    std::int64_t max_output = 1000000;   // -O
    std::int64_t selected_chunk = 0;     // -S, 1-based; 0 = every chunk
    std::int64_t matrix_preset = 3;      // -M
    // Scoring costs (-M, -C, -G): match, transversion, transition, other.
    std::array<std::int64_t, 4> costs{5, -4, -3, -4};
    std::int64_t gap_open = -16;
    std::int64_t gap_extend = -4;
    bool matrix_set_by_hand = false;
    std::int64_t xdrop = 25;                 // -X 0..100
    double evalue_threshold = 10;            // -E
    double lambda = -1;                      // -L (negative: computed)
    double K = -1;
    std::int64_t window_min = 64;            // -W
    std::int64_t window_max = 65536;
    double window_coefficient = 16;          // -w
    std::int64_t hit_criterion = 2;          // -c 1..2
    double entropy_min = 2.8;                // -e 0..6
    double trim_threshold = 0.001;           // -t
    std::int64_t mutation_rate = 25;         // -m, percent
    std::int64_t indel_rate = 8;             // -i, percent
    std::int64_t alpha = 5;                  // -a, percent
    double mutation_fraction = 0.25;         // derived by the driver
    double indel_fraction = 0.08;
    double alpha_fraction = 0.05;
    std::array<std::string, 2> file_names;   // file arguments
    std::int64_t file_count = 0;
    // Seed-hit statistics, set by the driver right after the command line.
    std::int64_t rho = 0;
    std::int64_t delta = 0;
    std::int64_t chaining_distance = 1;      // rho + delta + 1
};

extern Parameters params;

// The processors usable by the process (run/fatal, usable_processors) over the strands
// searched at once: what the threads of one strand may share.
std::int64_t processors_per_strand();

}  // namespace dunal
