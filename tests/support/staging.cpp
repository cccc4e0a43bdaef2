// tests/support/staging.cpp: the staged command-line values of a test executable.
#include "support/staging.hpp"

namespace dunal::testing {

CommandLineValues& staged_values() {
    static CommandLineValues values;
    return values;
}

void reset_staged_values() {
    CommandLineValues& v = staged_values();
    v.params = Parameters{};
    v.score_matrix = ScoreMatrix{};
    v.max_abs_cost = 0;
    v.motifs = SeedMotifs{};
    v.no_seed_flag = kInitialNoSeed;
}

}  // namespace dunal::testing
