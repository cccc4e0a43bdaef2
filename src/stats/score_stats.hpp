// stats/score_stats.hpp: Gumbel (Karlin-Altschul) statistics of alignment scores.
//
// Owns:     computeNucleotideFrequencies, computePairProbabilities,
//           adjustMatrixToComposition, computeLambda, computeK, computeEvalue,
//           computeBitScore, computeMinimalScore.
// Uses:     run/settings (ScoreMatrix), util/table2d, run/fatal.
//           Every function is given the matrix it reads.
// Threads:  start-up functions run on the main thread; the three per-score formulas
//           are pure.
#pragma once

#include <array>
#include <cstdint>

#include "run/settings.hpp"
#include "util/table2d.hpp"

namespace dunal {

// 2 x 4 frequencies; a row of zero counts becomes 1, 1, 1, 1 in place.
Table2D<double> computeNucleotideFrequencies(std::array<std::array<std::int64_t, 4>, 2>& base_counts);
// 4 x 4: P[a][b] = f1[a] * f2[b].
Table2D<double> computePairProbabilities(const Table2D<double>& frequencies);
// The matrix with its A, C, G, T blocks rescaled to the composition P (both cases, U as T).
ScoreMatrix adjustMatrixToComposition(const ScoreMatrix& matrix, const Table2D<double>& P);
double computeLambda(const Table2D<double>& P, const ScoreMatrix& score_matrix);
double computeK(const Table2D<double>& P, double lambda, const ScoreMatrix& score_matrix);

double computeEvalue(std::int64_t m, std::int64_t n, std::int64_t score, double K, double lambda);
double computeBitScore(std::int64_t score, double K, double lambda);
std::int64_t computeMinimalScore(std::int64_t m, std::int64_t n, double K, double lambda, double evalue_threshold);

}  // namespace dunal
