// run/driver.hpp: the entry point of a run, from the command line to the summary.
//
// Owns:     run_dunal, the numbered steps of a run (the numbers of docs/architecture.md)
//           and the run's Settings, built once after the statistics.
// Uses:     every module.
#pragma once

#include "run/command_line.hpp"
#include "run/settings.hpp"

namespace dunal {

// Copies into `settings` what the command line leaves behind: the parameters, the
// matrix and its largest cost, the motifs and the no-seed flags, with the diagonal
// shifts of delta. The driver then adds the statistics (rates as fractions, rho, delta,
// lambda, K), the adjusted matrix, the pair table, the thread budget and the Tuning;
// the tests' settings start from the same copy.
void take_command_line_settings(const CommandLineValues& values, Settings& settings);

// Never returns: a normal run ends the process with status 0 (exit_process), a failure
// with status 1 through run/fatal. The int return type is main's.
[[noreturn]] int run_dunal(int argc, char** argv);
// The same run with the given Tuning in its settings (tests compare a whole run's fast
// paths and thread counts with their plain forms).
[[noreturn]] int run_dunal(int argc, char** argv, const Tuning& tuning);

}  // namespace dunal
