// tests/support/staging.hpp: the command-line values the engine tests write before they
// take a Settings from them (staged_settings in support/engine_fixture). A test writes
// staged_values().params, .score_matrix, .max_abs_cost, .motifs and .no_seed_flag, and
// applies the command line's own helpers to them (build_score_matrix(staged_values()),
// default_motifs(), set_lowercase_no_seed(staged_values().no_seed_flag)).
//
// Owns:     staged_values and its reset.
// Uses:     run/command_line (CommandLineValues); includes run/scoring, seed/motifs and
//           sequence/alphabet for the helpers the tests apply to the values.
// Threads:  the test's own thread; the engine never reads these, only the Settings
//           built from them.
#pragma once

#include "run/command_line.hpp"
#include "run/scoring.hpp"
#include "seed/motifs.hpp"
#include "sequence/alphabet.hpp"

namespace dunal::testing {

// One record per test executable, as a fresh process starts it.
CommandLineValues& staged_values();

// Back to the values of a process before its command line (every test fixture that
// writes the staged values starts with it, so no test sees another's).
void reset_staged_values();

}  // namespace dunal::testing
