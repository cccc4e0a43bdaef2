// seed/hit_blocks.hpp: the seed hits of a text scan sorted out block by block, ahead of
// the scan, by threads of their own.
//
// Owns:     HitBlockSetup, HitBlock, HitBlockPipeline, split_scan_threads,
//           hit_block_steps, max_block_hits, neighbour_reach, hit_blocks_fit.
// Uses:     seed/chain_rule (the scan's rule, given in the setup), seed/motifs (the
//           words' keys), seed/scan_common (ScanMode, kNoTextKey, kNoKey,
//           kMaxVectorDelta), run/fatal, run/settings (spans, rho and delta of the
//           neighbour reach, the budget's block threads and the Tuning of tests).
// Threads:  a pipeline's threads read the query's key index, the text and its keys,
//           all read-only during the scan, and write only their own blocks; the scan
//           thread takes the blocks in text order.
//
// Why a hit can be set aside. A hit reads the diagonal tables only at the 2 delta + 1
// diagonals around its own and only where a hit at most rho letters behind recorded
// its end; it follows Tuples of lists built by such hits. Call two hits neighbours
// when their diagonals differ by at most delta and their word starts by at most the
// neighbour reach (rho plus twice the longest span, with a margin): everything a hit
// reads was written by hits of its group, the hits joined to it by chains of
// neighbours. So
//   - a hit with no neighbour changes nothing any other hit reads: the scan only has
//     to count it;
//   - a small group, wholly inside one block and shorter on the text than the chaining
//     distance, meets nothing else either, and no list of it can be handed to a chain
//     worker before its last hit (a list must lie a chaining distance behind the
//     frontier first; until then the worker walk counts it as active whether it is
//     linked in whole or grown hit by hit). Chained apart, by the scan's own rule
//     (seed/chain_rule.hpp) on tables of its own, it gives the lists the scan would
//     give; the scan only has to link them in where it would have made them;
//   - every other hit goes to the scan as it is, in scan order.
// Handing a hit to the scan is never wrong, only slower.
// A block sees its core steps and a margin of one neighbour reach on each side, so it
// sees every neighbour of a hit of its core. A group with a hit in a margin may go on
// beyond the window and counts as large in this block, where its core hits go to the
// scan as they are; a small group is chained by the one block whose core holds it all.
// The same holds for any cut of the text into cores: a block whose window holds too many
// hits for the threads' bounded memory (long query sequences, where the chance hits of a
// step grow with the query) is cut into shorter pieces, each sorted out as a block of its
// own, the piece length following the density of the hits; steps whose window alone holds
// too many (highly repeated words) go to the scan whole, which then looks them up itself.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "run/settings.hpp"
#include "seed/chain_rule.hpp"
#include "seed/motifs.hpp"
#include "seed/scan_common.hpp"

namespace dunal {

// What the hits of one scan of a text chunk depend on (32-bit key index).
struct HitBlockSetup {
    const Settings* settings = nullptr;  // the motifs and no-seed flags of the keys
    std::int64_t steps = 0;              // core steps of a block (hit_block_steps)
    std::int64_t max_hits = 0;           // hits a block sorts out at most (max_block_hits)
    std::int64_t reach = 0;              // neighbour_reach
    ScanMode mode = ScanMode::kChunks;
    ChainRule rule;             // the scan's: hits kept, chain search, Tuple growth
    bool vector_search = true;  // vector steps allowed where delta fits them
    bool same_array = false;    // the text chunk is the query chunk itself (chunk scans)
    const std::uint8_t* text = nullptr;
    std::int64_t text_length = 0;
    std::int64_t motifs = 0;
    std::array<const std::int32_t*, kMaxSeeds> first{};
    std::array<const std::int32_t*, kMaxSeeds> positions{};
    std::array<const std::uint32_t*, kMaxSeeds> text_keys{};  // or kNoTextKey; all null: keys computed
};

// One item of a block, in scan order: a hit for the scan (value: query end) or a list to
// link in (value: list number in the block).
struct HitBlockEvent {
    std::uint32_t step_kind_motif = 0;  // step - begin in bits 31..6, kind in bit 5, motif in 4..0
    std::uint32_t value = 0;

    static constexpr std::uint32_t kListBit = 1u << 5;
    std::int64_t step() const { return step_kind_motif >> 6; }
    bool is_list() const { return (step_kind_motif & kListBit) != 0; }
    std::int64_t motif() const { return step_kind_motif & 31u; }
};

struct HitBlockTuple {
    std::int64_t pos = 0;
    std::int64_t diag = 0;
    std::int64_t size = 0;
};

struct HitBlockSteps {
    std::int64_t begin = 0;
    std::int64_t end = 0;
};

struct HitBlock {
    std::int64_t begin = 0;  // core steps [begin, end)
    std::int64_t end = 0;
    std::vector<HitBlockEvent> events;
    std::vector<HitBlockTuple> tuples;      // the lists' Tuples, list after list, in chain order
    std::vector<std::uint32_t> list_start;  // list k: tuples[list_start[k], list_start[k + 1])
    std::int64_t single_hits = 0;           // hits of the sorted steps, as the scan counts them
    // Runs of core steps, in text order, whose windows hold too many hits to sort out
    // (highly repeated words): the scan looks up and handles every hit of them itself,
    // as on its own, which is always right (see above: a block may always hand hits to
    // the scan). No event falls in them.
    std::vector<HitBlockSteps> dense;
};

// Threads that sort out the blocks of one text chunk, at most a few blocks ahead of the
// scan. Stops and joins them when destroyed.
class HitBlockPipeline {
public:
    // threads 0: the blocks are sorted out by next() itself, on the scan's thread.
    HitBlockPipeline(const HitBlockSetup& setup, std::int64_t threads);
    ~HitBlockPipeline();
    HitBlockPipeline(const HitBlockPipeline&) = delete;
    HitBlockPipeline& operator=(const HitBlockPipeline&) = delete;

    // The next block in text order, once ready; null after the last one. A block stays
    // valid until the next call.
    const HitBlock* next();
    // The block threads that started.
    std::int64_t threads() const;
    // Whether next() may be called: block threads started, or none were asked for.
    bool ready() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Block threads per scan: the thread budget's, unless a scan thread of every strand can
// have at least two beside it. Then none: the scan filters its lone hits out itself
// (kScanFiltered, seed/lone_hits.hpp) where the query's key lists hold on average
// kMinOwnSortHits hits per text position or more (hits_per_step, summed over the motifs),
// and below that looks every hit up itself (kScanAlone). A count set in
// Tuning::block_threads (tests and benchmarks) holds for any processor count and query:
// kSplitScanBudget gives the budget's back, kScanAlone and kScanFiltered (returned as they
// are) make the scan look every hit up itself or filter them, 0 makes it sort its blocks
// out itself.
constexpr std::int64_t kSplitScanBudget = -1;
constexpr std::int64_t kScanAlone = -2;
constexpr std::int64_t kScanFiltered = -3;
std::int64_t split_scan_threads(const Settings& settings, double hits_per_step);

// Tuning::scatter_group_bits for the one-pass scatter of a block thread's hits.
constexpr std::int64_t kOnePassScatter = -2;

// Core steps of a block (tests make them small with Tuning::block_steps).
std::int64_t hit_block_steps(const Tuning& tuning);

// The most hits a block sorts out before it hands its core to the scan (tests make it
// small with Tuning::max_block_hits).
std::int64_t max_block_hits(const Tuning& tuning);

// The neighbour reach of the settings, in word starts.
std::int64_t neighbour_reach(const Settings& settings);

// Whether blocks of the settings' size and reach fit the 16-bit steps of a block thread
// and delta its table of neighbours.
bool hit_blocks_fit(const Settings& settings);

}  // namespace dunal
