// tests/support/tuned_run.hpp: whole runs of the driver with a tuning, in a child process.
//
// Owns:     run_tuned.
// Uses:     run/driver (run_dunal with a Tuning), support/subprocess (run_in_child).
// Threads:  the child's own; the test's thread waits for it.
#pragma once

#include <string>
#include <vector>

#include "run/settings.hpp"
#include "support/subprocess.hpp"

namespace dunal::testing {

// A whole run of the command line `dunal args...` with the given tuning, in a child
// process (its exit status, standard output and standard error).
ProcessResult run_tuned(const std::vector<std::string>& args, const Tuning& tuning);

}  // namespace dunal::testing
