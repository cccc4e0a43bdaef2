// output/run_summary.hpp: the run header and summary on standard error.
//
// Owns:     print_run_header, print_run_summary.
// Uses:     run/parameters, run/scoring, seed/motifs, run/run_data.
#pragma once

namespace dunal {

void print_run_header();
void print_run_summary();

}  // namespace dunal
