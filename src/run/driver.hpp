// run/driver.hpp: the entry point of a run, from the command line to the summary.
//
// Owns:     run_dunal, the numbered steps of a run (the numbers of docs/architecture.md)
//           and the run's Settings, built once after the statistics.
// Uses:     every module.
#pragma once

namespace dunal {

// Never returns: a normal run ends the process with status 0 (exit_process), a failure
// with status 1 through run/fatal. The int return type is main's.
[[noreturn]] int run_dunal(int argc, char** argv);

}  // namespace dunal
