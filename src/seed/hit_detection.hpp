// seed/hit_detection.hpp: scanning the text for seed hits and chaining them.
//
// Owns:     gv_delta_shift, initialise_deltashift, Assemble, AssembleSelf,
//           AssembleReverse, ChainWorker and the final pass.
// Uses:     seed/key_index, seed/motifs, align/chain (ProcessTupleList), align/tuple_list,
//           util/huge_pages (the diagonal tables), seed/hit_blocks (block threads).
// Threads:  runs on a strand thread; starts and joins one chain worker at a time, which
//           may share its lists with the strand's chain crew (seed/chain_crew.hpp), and
//           may take its hits from block threads (seed/hit_blocks.hpp).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "run/feature.hpp"
#include "sequence/sequence_data.hpp"

namespace dunal {

// Diagonal shifts 0, -1, +1, ..., -delta, +delta.
extern std::vector<std::int64_t> gv_delta_shift;
void initialise_deltashift();

// Entries of the diagonal tables of a scan whose diagonals in use at one time span reach:
// diagonal v has entry v mod size, so no two of them share one (size is reach + 2).
std::int64_t diagonal_table_size(std::int64_t reach);

// What the chain worker and the final pass run on each ready TupleList (run/settings).
extern TupleListProcessor tuple_list_processor;

// Clears every diagonal pointer slot that still names a Tuple of the lists, lists handed
// to the chain worker (a slot given another Tuple since is left alone). The worker, or in
// a shared batch the crew member that takes a run of lists, calls it before it processes
// them, so that no slot names a Tuple once it is recycled; members may call it at once
// on different lists (the slots are atomic).
void release_diagonal_slots(Feature& f, std::span<TupleList* const> lists);

// Whether scans may keep compact diagonal positions (true unless a test compares them
// with exact positions).
extern bool compact_positions_allowed;

// Query chunk against every chunk of the text file.
int Assemble(const std::uint8_t* query, std::int64_t query_length, const SequenceData& text, Feature& f);
// One single-chunk file against itself, forward strand.
int AssembleSelf(const std::uint8_t* letters, std::int64_t n, Feature& f);
// One single-chunk file against its reverse complement.
int AssembleReverse(const std::uint8_t* reverse_letters, const std::uint8_t* forward_letters, std::int64_t n,
                    Feature& f);

}  // namespace dunal
