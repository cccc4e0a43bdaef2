// tests/support/staging.hpp: the command-line values the engine tests write before they
// take a Settings from them (staged_settings in support/engine_fixture), under the names the tests use.
//
// Owns:     staged_values and its reset; the references params, score_matrix,
//           max_abs_cost, gp_motif and no_seed_flag into it; the scoring, motif and
//           no-seed helpers applied to it.
// Uses:     run/command_line (CommandLineValues), run/scoring, seed/motifs,
//           sequence/alphabet.
// Threads:  the test's own thread; the engine never reads these, only the Settings
//           built from them.
#pragma once

#include <cstdint>
#include <span>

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

namespace dunal {

inline Parameters& params = testing::staged_values().params;
inline ScoreMatrix& score_matrix = testing::staged_values().score_matrix;
inline std::int64_t& max_abs_cost = testing::staged_values().max_abs_cost;
inline SeedMotifs& gp_motif = testing::staged_values().motifs;
inline NoSeedFlags& no_seed_flag = testing::staged_values().no_seed_flag;

inline void build_score_matrix() { build_score_matrix(testing::staged_values()); }
inline void fill_score_matrix(std::span<const std::int64_t, 16> cells) {
    fill_score_matrix(cells, testing::staged_values());
}
inline void load_scoring_preset(std::int64_t p) { load_scoring_preset(p, testing::staged_values()); }
inline void install_default_motifs() { gp_motif = default_motifs(); }
inline void set_lowercase_no_seed() { set_lowercase_no_seed(no_seed_flag); }

}  // namespace dunal
