// run/driver.hpp: the entry point of a run, from the command line to the summary.
//
// Owns:     run_dunal, the numbered steps of a run (see docs/architecture.md).
// Uses:     every module.
#pragma once

namespace dunal {

// Returns the process exit status (0); failures end the process on their own.
int run_dunal(int argc, char** argv);

}  // namespace dunal
