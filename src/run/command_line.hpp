// run/command_line.hpp: reading the command line into the parameter block.
//
// Owns:     read_command_line, fatal_usage_error, usage, the option table and the
//           value readers (read_long_option, read_double_option, read_long_pair_option).
// Uses:     run/parameters, run/scoring (-M, -C rebuild the matrix), seed/motifs (-p),
//           output/output_stream (the -o file is emptied there).
// Threads:  main thread, before anything else runs.
#pragma once

#include <cstdint>
#include <string_view>

namespace dunal {

// Reads every word after the program name; ends the process itself on any error,
// on -h and on -v. On return params.file_count is 1 or 2, each file is open (see
// take_file_descriptor), and the -o file, which is none of them, is empty.
void read_command_line(int argc, char** argv);

// The descriptor on which file argument i (0 or 1) was opened for reading by the
// check; the caller owns it from now on. -1 once taken.
int take_file_descriptor(std::int64_t i);

// "** ERROR:\n  " + a + b + c + "\n", then the usage text; exit status 1.
[[noreturn]] void fatal_usage_error(std::string_view a, std::string_view b, std::string_view c);

// Writes the usage text (with the values in force) to standard error.
void write_usage();

}  // namespace dunal
