// run/scoring.cpp: the scoring matrix built from the costs, the presets and the fill from
// sixteen values.
#include "run/scoring.hpp"

#include <limits>

namespace dunal {

namespace {

// A, C, G, T, R, Y in both cases carry scores; N, U and the other ambiguity letters do not
// (U is copied from T afterwards).
constexpr bool is_scored(int code) { return code % 16 <= 5; }
constexpr bool is_u(int code) { return code == 7 || code == 23; }
constexpr int kT = 3;

// |v| without overflow: the most negative 64-bit value counts as the largest positive one.
constexpr std::int64_t magnitude(std::int64_t v) {
    if (v == std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::max();
    return v < 0 ? -v : v;
}

void note_cost(std::int64_t cell, std::int64_t& max_abs_cost) {
    const std::int64_t a = magnitude(cell);
    if (a > max_abs_cost) max_abs_cost = a;
}

// U and u score exactly like T: their columns copy column T of the same row, their rows
// copy row T of the same column. Cells earlier in row-major order are final, so (i, T)
// and (T, j) are already in place; (U, U) reaches (T, T) through (U, T).
void copy_t_into_u(ScoreMatrix& score_matrix, int i, int j) {
    if (is_u(j)) score_matrix[i][j] = score_matrix[i][kT];
    if (is_u(i)) score_matrix[i][j] = score_matrix[kT][j];
}

}  // namespace

void build_score_matrix(CommandLineValues& v) {
    const std::int64_t match = v.params.costs[0];
    const std::int64_t transversion = v.params.costs[1];
    const std::int64_t transition = v.params.costs[2];
    const std::int64_t other = v.params.costs[3];
    ScoreMatrix& score_matrix = v.score_matrix;
    for (int i = 0; i < 32; ++i) {
        for (int j = 0; j < 32; ++j) {
            std::int64_t cell;
            if (!is_scored(i) || !is_scored(j)) {
                cell = other;
            } else if (i % 16 == j % 16) {
                cell = match;  // same letter up to case; R-R and Y-Y included
            } else if (i % 2 == j % 2) {
                cell = transition;  // purine-purine or pyrimidine-pyrimidine
            } else {
                cell = transversion;
            }
            score_matrix[i][j] = cell;
            note_cost(cell, v.max_abs_cost);
            copy_t_into_u(score_matrix, i, j);
        }
    }
}

void fill_score_matrix(std::span<const std::int64_t, 16> cells, CommandLineValues& v) {
    ScoreMatrix& score_matrix = v.score_matrix;
    for (int k = 0; k < 32; ++k) {
        for (int l = 0; l < 32; ++l) {
            // R and r take the row and column of A, Y and y those of C.
            const std::int64_t cell = is_scored(k) && is_scored(l)
                                          ? cells[static_cast<std::size_t>(4 * (k % 4) + (l % 4))]
                                          : -v.max_abs_cost;
            score_matrix[k][l] = cell;
            note_cost(cell, v.max_abs_cost);
            copy_t_into_u(score_matrix, k, l);
        }
    }
    v.params.matrix_set_by_hand = true;
}

void load_scoring_preset(std::int64_t p, CommandLineValues& v) {
    const ScoringPreset& s = kScoringPresets[static_cast<std::size_t>(p)];
    Parameters& params = v.params;
    params.matrix_preset = p;
    params.costs = {s.match, s.transversion, s.transition, s.other};
    params.gap_open = s.gap_open;
    params.gap_extend = s.gap_extend;
    params.matrix_set_by_hand = false;
    build_score_matrix(v);
}

}  // namespace dunal
