// align/chain.hpp: turning a chain of seed Tuples into gapped alignments.
//
// Owns:     ProcessTupleList, PrefetchTupleList, PrefetchBatch, kPrefetchAhead,
//           RESOLVE_OVERLAPS, RaiseScoreThreshold.
// Uses:     align/xdrop_extend, align/entropy, align/tuple_list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "align/chain_context.hpp"

namespace dunal {

void ProcessTupleList(TupleList* tl, const std::uint8_t* query, std::int64_t query_length,
                      const std::uint8_t* text, std::int64_t text_length, ChainContext& f);
// Asks the processor to fetch the query letters ProcessTupleList will read first for tl
// (its first Tuple with a chaining distance on each side), so that a caller walking a
// batch of taken lists can overlap the fetch with the work on the lists before it. Reads
// only tl and its first Tuple; changes nothing.
void PrefetchTupleList(const TupleList* tl, const std::uint8_t* query, std::int64_t query_length,
                       const ChainContext& f);
// The same for list i + kPrefetchAhead of a batch, with the records it reads fetched
// earlier still: the first Tuple of list i + 2 kPrefetchAhead and the list record of
// i + 3 kPrefetchAhead (each step is one dependent memory read). A list costs about a
// microsecond of chain processing, a miss a tenth of that. It also computes the first
// link of list i together with that of one of the next kPairAhead lists (two bands at
// once keep the processor busier than one), for ProcessTupleList to take when it reaches
// each list. text is the letters of the batch's own text chunk. The lists must be
// processed by ProcessTupleList in their order, one context for the batch, as the chain
// worker and the crew do.
inline constexpr std::size_t kPrefetchAhead = 2;
inline constexpr std::size_t kPairAhead = 4;
void PrefetchBatch(std::span<TupleList* const> lists, std::size_t i, const std::uint8_t* query,
                   std::int64_t query_length, const std::uint8_t* text, ChainContext& f);
void RESOLVE_OVERLAPS(Tuple* a, Tuple* b, std::int64_t query_length_offset);
void RaiseScoreThreshold(ChainContext& f, std::int64_t candidate_score);

}  // namespace dunal
