// seed/hit_detection.hpp: scanning the text for seed hits and chaining them.
//
// Owns:     initialise_deltashift, kProgressDots, ListedScan, listed_scan_mode,
//           listed_scans, Assemble, AssembleSelf, AssembleReverse.
// Uses:     seed/scan_state (StrandScan: the strand's parts, given by the chunk loop),
//           seed/key_index, seed/motifs, seed/diagonal_tables, seed/chain_worker,
//           seed/text_keys, seed/scanner and seed/block_scan (the parts of a scan),
//           align/tuple_list, run/settings (rho, delta, the motifs, the budget's
//           key-index threads), util/huge_pages (the diagonal tables), seed/hit_blocks
//           (block threads).
// Threads:  runs on a strand thread; starts the strand's chain worker unless it runs (it
//           then serves the strand's later scans and indexes a motif at a scan's start), which
//           may share its lists with the strand's chain crew (seed/chain_crew.hpp), and
//           may take its hits from block threads (seed/hit_blocks.hpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "seed/scan_state.hpp"
#include "sequence/sequence_data.hpp"

namespace dunal {

// The diagonal shift table gv_delta_shift of a run: 0, -1, +1, ..., -delta, +delta (the
// driver keeps it in the Settings, delta_shift).
std::vector<std::int64_t> initialise_deltashift(std::int64_t delta);

// Progress dots a search prints on stderr in all; a search of both strands gives half
// to each.
inline constexpr std::int64_t kProgressDots = 80;

// Whether a query chunk's scan of the text takes only the text words its keys meet,
// listed from the text's key index (the same hits, tables and lists as the scan of every
// word): where that is the cheaper, always when the query is short enough (tests), or
// never.
enum class ListedScan { kWhereItPays, kAlways, kNever };
extern ListedScan listed_scan_mode;
// Scans that took the listed words (tests).
extern std::atomic<std::int64_t> listed_scans;

// Query chunk against every chunk of the text file.
int Assemble(const std::uint8_t* query, std::int64_t query_length, const SequenceData& text,
             const StrandScan& f);
// One single-chunk file against itself, forward strand.
int AssembleSelf(const std::uint8_t* letters, std::int64_t n, const StrandScan& f);
// One single-chunk file against its reverse complement.
int AssembleReverse(const std::uint8_t* reverse_letters, const std::uint8_t* forward_letters, std::int64_t n,
                    const StrandScan& f);

}  // namespace dunal
