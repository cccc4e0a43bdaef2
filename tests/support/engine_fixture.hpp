// tests/support/engine_fixture.hpp: letter strings, a hand-made scoring matrix and the
// parameters of the extension and chaining tests.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "run/settings.hpp"

namespace dunal::testing {

// Letter codes of a string of alphabet letters.
std::vector<std::uint8_t> codes(std::string_view letters);

// The staged score_matrix: 5 for a match of A, C, G, T up to case, -3 for a transition, -4 for any
// other pair; max_abs_cost 5; gap costs -16 / -4; the given delta, rho and xdrop, and a
// chaining distance of rho + delta + 1.
void set_test_scoring(std::int64_t delta = 3, std::int64_t rho = 30, std::int64_t xdrop = 25);

// The run's Settings as the driver would take them from the staged command-line values
// (support/staging: parameters, matrix, motifs, no-seed flags) as they stand now, with
// the diagonal shifts of their delta and a budget of one thread (tests that want more
// set the budget's fields).
Settings staged_settings();

// A Settings kept by the fixture, refreshed from the staged values at each call: the pointer
// stays the same, so a Feature given it once sees what the test has set last.
const Settings* current_settings();

}  // namespace dunal::testing
