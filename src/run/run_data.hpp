// run/run_data.hpp: the global run state that the driver builds before the search.
//
// Owns:     RunData and its instance `run_data`.
// Written:  by the run driver on the main thread before the chunk loop; the result
//           list by the chunk loop's main thread only. Read-only for the workers. Read
//           by run/ (postprocess and output get what they need of it from the driver and
//           the chunk loop: the files, the reverse complement, the result list's ends).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "align/records.hpp"
#include "run/feature.hpp"
#include "util/table2d.hpp"
#include "seed/text_keys.hpp"
#include "sequence/sequence_data.hpp"

namespace dunal {

struct RunData {
    SequenceData query_file;               // first file (two-file runs)
    SequenceData text_file;                // second file, or the only file
    const SequenceData* query = nullptr;   // == &text_file when one file is given
    const SequenceData* text = nullptr;
    bool one_file = false;

    // Base counts A, C, G, T of the query file (row 0) and the text file (row 1),
    // trinucleotide counts of the query file [0, 64) then of the text file [64, 128).
    std::array<std::array<std::int64_t, 4>, 2> base_counts{};
    std::array<std::int64_t, 128> trinucleotide_counts{};

    std::vector<std::uint8_t> data_rev;    // reverse complement of every query chunk
    std::vector<std::int64_t> dots;        // progress share of every query chunk

    Table2D<double> trinucleotide_pair_table;  // 64 x 64
    Table2D<double> nucleotide_frequencies;    // 2 x 4
    Table2D<double> pair_probabilities;        // 4 x 4

    std::int64_t chunk_first = 0;          // query chunk range [chunk_first, chunk_end)
    std::int64_t chunk_end = 0;

    std::array<std::unique_ptr<Feature>, 4> features;  // two pairs: forward, reverse
    std::unique_ptr<SharedTextKeys> text_keys;         // the text's seed keys, for every query chunk
    // Query records searched at once: the settings of their lanes (a share of the thread
    // budget each) and the Features of the lanes past the first pair's.
    std::unique_ptr<Settings> lane_settings;
    std::vector<std::unique_ptr<Feature>> lane_features;

    MA* result_head = nullptr;             // global result list
    MA* result_tail = nullptr;

    std::int64_t start_time = 0;           // wall-clock seconds
    std::int64_t real_time = 0;
};

extern RunData run_data;

}  // namespace dunal
