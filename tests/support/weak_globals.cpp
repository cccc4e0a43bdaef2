// tests/support/weak_globals.cpp: fallback definitions of the scoring matrix and the
// motif table for a test executable linked without their modules. They are weak: once
// the library's own definitions are linked, those replace these.
#include "run/scoring.hpp"
#include "seed/motifs.hpp"

namespace dunal {

[[gnu::weak]] ScoreMatrix score_matrix{};
[[gnu::weak]] std::int64_t max_abs_cost = 0;
[[gnu::weak]] SeedMotifs gp_motif;

}  // namespace dunal
