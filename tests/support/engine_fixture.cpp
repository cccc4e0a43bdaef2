/*
 * Prepares scoring and parameters for the engine tests. set_test_scoring writes the staged values,
 * and staged_settings then turns them into a Settings, so later staged changes need a new call to
 * take effect.
 */
#include "support/engine_fixture.hpp"

#include "run/driver.hpp"
#include "run/scoring.hpp"
#include "seed/hit_detection.hpp"
#include "seed/motifs.hpp"
#include "sequence/alphabet.hpp"
#include "support/staging.hpp"

namespace dunal::testing {

std::vector<std::uint8_t> codes(std::string_view letters) {
    std::vector<std::uint8_t> out;
    out.reserve(letters.size());
    // Unlike letter_codes, this does not reject characters that are not letters.
    for (char c : letters) out.push_back(kCodeOf[static_cast<unsigned char>(c)]);
    return out;
}

void set_test_scoring(std::int64_t delta, std::int64_t rho, std::int64_t xdrop) {
    for (int q = 0; q < 32; ++q) {
        for (int t = 0; t < 32; ++t) {
            // Masking drops the case bit. Codes of 4 and above score -4 even against themselves,
            // and 7 is not folded onto 3 as in set_test_scores.
            const int x = q & 15, y = t & 15;
            std::int64_t s = -4;
            if (x < 4 && y < 4) {
                if (x == y) {
                    s = 5;
                } else if ((x ^ y) == 2) {  // A<->G, C<->T
                    s = -3;
                }
            }
            staged_values().score_matrix[q][t] = s;
        }
    }
    // Must stay the largest absolute value in the matrix above.
    staged_values().max_abs_cost = 5;
    staged_values().params.gap_open = -16;
    staged_values().params.gap_extend = -4;
    staged_values().params.delta = delta;
    staged_values().params.rho = rho;
    staged_values().params.chaining_distance = rho + delta + 1;
    staged_values().params.xdrop = xdrop;
    staged_values().params.entropy_min = 2.8;
    staged_values().params.max_output = 1000000;
}

Settings staged_settings() {
    Settings s;
    take_command_line_settings(staged_values(), s);
    s.threads = thread_budget(1, 1);
    return s;
}

const Settings* current_settings() {
    static Settings kept;
    kept = staged_settings();
    return &kept;
}

}  // namespace dunal::testing
