// run/command_line.hpp: reading the command line into the values a run starts from.
//
// Owns:     CommandLineValues, read_command_line, fatal_usage_error, usage, the option
//           table and the value readers (read_long_option, read_double_option,
//           read_long_pair_option).
// Uses:     run/settings (Parameters, ScoreMatrix, SeedMotifs), run/scoring (-M, -C
//           rebuild the matrix), seed/motifs (-p), sequence/alphabet (no-seed flags),
//           output/output_stream (the -o file is emptied there).
// Threads:  main thread, before anything else runs.
#pragma once

#include <cstdint>
#include <string_view>

#include "run/settings.hpp"
#include "sequence/alphabet.hpp"

namespace dunal {

// What the command line sets, staged while it is read: the parameters, the scoring
// matrix being built with the largest cost written so far, the seed motifs and the
// no-seed flags. The run driver builds the run's Settings from it.
struct CommandLineValues {
    Parameters params;
    ScoreMatrix score_matrix{};
    std::int64_t max_abs_cost = 0;  // largest absolute value ever written by a build; never lowered
    SeedMotifs motifs;
    NoSeedFlags no_seed_flag = kInitialNoSeed;
};

// Makes freshly constructed values those of a run before its command line: the
// default seeds and the matrix of the default costs (the parameters start as their
// defaults). In place: the values hold an 8 KiB matrix, too much for a small stack.
void install_command_line_defaults(CommandLineValues& values);

// Reads every word after the program name into `values` (which starts from the defaults
// or from what a caller has set); ends the process itself on any error, on -h and on -v.
// On return values.params.file_count is 1 or 2, each file is open (see
// take_file_descriptor), and the -o file, which is none of them, is empty.
void read_command_line(int argc, char** argv, CommandLineValues& values);

// The descriptor on which file argument i (0 or 1) was opened for reading by the
// check; the caller owns it from now on. -1 once taken.
int take_file_descriptor(std::int64_t i);

// "** ERROR:\n  " + a + b + c + "\n", then the usage text with the values in force;
// exit status 1.
[[noreturn]] void fatal_usage_error(const Parameters& params, const SeedMotifs& motifs, std::string_view a,
                                    std::string_view b, std::string_view c);

// Writes the usage text (with the values in force) to standard error.
void write_usage(const Parameters& params, const SeedMotifs& motifs);

}  // namespace dunal
