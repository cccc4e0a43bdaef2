// output/run_summary.hpp: the run header and summary on standard error.
//
// Owns:     StrandFigures, RunFigures, print_run_header, print_run_summary.
// Uses:     run/settings (parameters, adjusted matrix, seed patterns),
//           sequence/sequence_data (the files), util/table2d (nucleotide frequencies). The
//           run's state (files, counters, times) comes in a RunFigures from the driver.
#pragma once

#include <array>
#include <cstdint>

#include "run/settings.hpp"
#include "sequence/sequence_data.hpp"
#include "util/table2d.hpp"

namespace dunal {

// The counters and processor times (ticks of a millionth of a second) of one strand's
// Feature; a Feature that was never made reads as zeros.
struct StrandFigures {
    std::int64_t keys_removed = 0, single_hits = 0, single_hit_tests = 0, single_hit_extensions = 0;
    std::int64_t chains_built = 0, alignments_tested = 0, alignments_detected = 0;
    std::int64_t grouping_tests = 0, alignments_linked = 0, alignments_postprocessed = 0;
    std::int64_t preprocessing_time = 0, chaining_time = 0, alignment_time = 0, postprocessing_time = 0;
};

// What the header and summary read of the run beyond its settings.
struct RunFigures {
    const SequenceData& first;                      // the query file
    const SequenceData& second;                     // the text file (the same one for one file)
    const Table2D<double>& nucleotide_frequencies;  // 2 x 4: A, C, G, T of each file
    std::array<StrandFigures, 4> strands{};         // two pairs: forward, reverse
    std::int64_t real_time = 0;                     // wall-clock seconds of the run
};

void print_run_header(const Settings& settings, const RunFigures& run);
void print_run_summary(const Settings& settings, const RunFigures& run);

}  // namespace dunal
