// run/scoring.hpp: the command line's scoring system, a 32 x 32 table of letter-pair
// scores.
//
// Owns:     the five presets, the build from costs and the fill from 16 values.
// Uses:     run/command_line (the values being read: costs, gap costs, matrix and largest
//           cost), sequence/alphabet.
// Threads:  rebuilt while the command line is read, on the main thread, in the command
//           line's values; the driver copies them into the run's Settings and puts the
//           matrix after the composition adjustment there alone.
//
// Indexing: score_matrix[query letter code][text letter code].
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "run/command_line.hpp"

namespace dunal {

struct ScoringPreset {
    std::int64_t match, transversion, transition, other, gap_open, gap_extend;
};
inline constexpr std::array<ScoringPreset, 5> kScoringPresets = {{
    {1, -3, -2, -3, -8, -2},
    {2, -3, -2, -3, -12, -4},
    {3, -3, -2, -3, -16, -4},
    {5, -4, -3, -4, -16, -4},
    {5, -4, -2, -4, -16, -4},
}};

// Fills all 1024 cells of v.score_matrix from v.params.costs (scored codes 0-5 and 16-21;
// U and u as T).
void build_score_matrix(CommandLineValues& v);

// Fills the matrix from a 4 x 4 A, C, G, T table, cells[4a + b] scoring query a against
// text b; sets matrix_set_by_hand.
void fill_score_matrix(std::span<const std::int64_t, 16> cells, CommandLineValues& v);

// Loads preset p (costs and gap costs), clears matrix_set_by_hand, rebuilds.
void load_scoring_preset(std::int64_t p, CommandLineValues& v);

}  // namespace dunal
