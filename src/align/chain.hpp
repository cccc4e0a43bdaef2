// align/chain.hpp: turning a chain of seed Tuples into gapped alignments.
//
// Owns:     ProcessTupleList, RESOLVE_OVERLAPS, RaiseScoreThreshold.
// Uses:     align/xdrop_extend, align/entropy, align/tuple_list.
#pragma once

#include <cstdint>

#include "align/chain_context.hpp"

namespace dunal {

void ProcessTupleList(TupleList* tl, const std::uint8_t* query, std::int64_t query_length,
                      const std::uint8_t* text, std::int64_t text_length, ChainContext& f);
void RESOLVE_OVERLAPS(Tuple* a, Tuple* b, std::int64_t query_length_offset);
void RaiseScoreThreshold(ChainContext& f, std::int64_t candidate_score);

}  // namespace dunal
