// output/run_summary.hpp: the run header and summary on standard error.
//
// Owns:     print_run_header, print_run_summary.
// Uses:     run/settings (parameters, adjusted matrix, seed patterns), run/run_data
//           (files, Features, times).
#pragma once

#include "run/settings.hpp"

namespace dunal {

void print_run_header(const Settings& settings);
void print_run_summary(const Settings& settings);

}  // namespace dunal
