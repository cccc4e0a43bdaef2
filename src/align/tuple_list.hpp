// align/tuple_list.hpp: making, cutting and freeing Tuples, TupleLists and MAs.
//
// Owns:     CreateTuple, CreateTupleList, FreeTupleList, FreeTuples, CreateMA, FreeMA,
//           print_tuple_trace, tuple_trace_text.
// Uses:     align/chain_context (record pools, MA list, counters).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "align/chain_context.hpp"

namespace dunal {

Tuple* CreateTuple(TupleStore& f, std::int64_t pos, std::int64_t diag, std::int64_t size);
// With head none: the sentinel. Otherwise a new chain appended at the Feature's tail.
TupleList* CreateTupleList(TupleStore& f, Tuple* head);
// Unlinks tl (predecessor prev), moving tail back when needed, and drops its Tuples.
void FreeTupleList(TupleStore& f, TupleList* tl, TupleList* prev, TupleList*& tail);
// Cuts first..last out of tl (before: the Tuple before first, or none) and drops them.
void FreeTuples(ChainContext& f, TupleList* tl, Tuple* before, Tuple* first, Tuple* last);
// Moves the run first..last of tl into a new MA at the tail of the Feature's MA list.
MA* CreateMA(std::int64_t query_start, std::int64_t text_start, std::int64_t query_end, std::int64_t text_end,
             TupleList* tl, Tuple* before, Tuple* first, Tuple* last, std::int64_t score, ChainContext& f);
// Releases an MA and its Tuples into the Feature's pools.
void FreeMA(ChainContext& f, MA* ma);
// "\t tuple : [(%9ld,%9ld),(%9ld,%9ld)] \t diag : %9ld \t size : %9ld \n"
void print_tuple_trace(std::FILE* out, const Tuple& t);
std::string tuple_trace_text(const Tuple& t);

}  // namespace dunal
