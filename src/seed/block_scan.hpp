// seed/block_scan.hpp: the scan fed by block threads. On long chunks, with processors
// to spare, threads of their own look the hits up a few blocks ahead of the scan
// (seed/hit_blocks.hpp): the scan then only counts the hits that can meet no other,
// links in the lists of small groups chained apart, and handles the rest as the scan on
// its own does, in the same order, so the result is the same.
//
// Owns:     Scanner::split_threads, Scanner::scan_blocks, Scanner::scan_block_words,
//           Scanner::link_list.
// Uses:     seed/scanner, seed/hit_blocks (given the scan's chain rule), seed/scan_common,
//           seed/motifs.
// Threads:  runs on the scanning strand thread; the block threads are the pipeline's.
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "seed/hit_blocks.hpp"
#include "seed/motifs.hpp"
#include "seed/scan_common.hpp"
#include "seed/scanner.hpp"

namespace dunal {

// Headroom below 2^31 that a split scan keeps above the chunk's largest diagonal
// (offset + text length): the block threads hold diagonals and word ends in 32 bits, a
// span or a table guard beyond them included.
inline constexpr std::int64_t kBlockDiagonalHeadroom = 64;

// Threads that sort the hits out ahead of this scan (0: the scan sorts its blocks out
// itself, kScanFiltered: it filters its lone hits out itself, -1: it looks every hit up
// itself). Blocks pay off on long chunks (four blocks or more), and they keep the rules of
// compact positions only. On its own the scan filters the lone hits out when the query is
// long enough, on chunks of any length: it then looks up in the diagonal tables only the
// hits that may have a neighbour, where looking every hit up reads the tables at random.
template <ScanMode M, class Pos, bool kCompact>
std::int64_t Scanner<M, Pos, kCompact>::split_threads(std::int64_t text_length) const {
    if constexpr (!kCompact || !std::is_same_v<Pos, std::int32_t>) {
        (void)text_length;
        return -1;
    } else {
        if (rule_.offset + text_length + kBlockDiagonalHeadroom >= std::int64_t{INT32_MAX} ||
            !hit_blocks_fit(settings_))
            return -1;
        const std::int64_t threads = split_scan_threads(settings_, hits_per_step_);
        // A short chunk (a read, a contig) filters its lone hits out as a long one does.
        if (text_length < 4 * hit_block_steps(settings_.tuning)) return threads == kScanFiltered ? threads : -1;
        return threads == kScanFiltered ? threads : std::max<std::int64_t>(threads, -1);
    }
}

// The scan fed by block threads (or by its own sorting of the blocks, with threads 0):
// it counts every hit but handles only those that
// may meet others, and links in the lists of the small groups chained apart, each
// where its first Tuple would have been made; the steps the threads left whole it
// scans as on its own.
template <ScanMode M, class Pos, bool kCompact>
void Scanner<M, Pos, kCompact>::scan_blocks(std::int64_t threads, std::int64_t progress_base,
                                           std::int64_t progress_total, bool same_array) {
    HitBlockSetup setup;
    setup.settings = &settings_;
    setup.steps = hit_block_steps(settings_.tuning);
    setup.max_hits = max_block_hits(settings_.tuning);
    setup.reach = neighbour_reach(settings_);
    setup.mode = M;
    setup.rule = rule_;
    setup.vector_search = vector_search_;
    setup.same_array = same_array;
    setup.text = text_;
    setup.text_length = text_length_;
    setup.motifs = motifs_;
    for (std::int64_t m = 0; m < motifs_; ++m) {
        const auto i = static_cast<std::size_t>(m);
        if constexpr (std::is_same_v<Pos, std::int32_t>) {
            setup.first[i] = first_[i];
            setup.positions[i] = positions_[i];
        }
        setup.text_keys[i] = cached_keys_ ? text_keys_[i] : nullptr;
    }
    HitBlockPipeline pipeline(setup, threads);
    if (!pipeline.ready()) {  // no block thread could start
        scan_words(progress_base, progress_total, same_array);
        return;
    }
    for (const HitBlock* b = pipeline.next(); b != nullptr; b = pipeline.next()) {
        f_.scan.single_hits += b->single_hits;
        const HitBlockEvent* e = b->events.data();
        const HitBlockEvent* const e_end = e + b->events.size();
        const HitBlockSteps* dense = b->dense.data();
        const HitBlockSteps* const dense_end = dense + b->dense.size();
        for (std::int64_t t = b->begin; t < b->end; ++t) {
            if (dense != dense_end && t == dense->begin) {
                scan_block_words(dense->begin, dense->end, progress_base, progress_total, same_array);
                t = dense->end - 1;
                ++dense;
                continue;
            }
            begin_step(t);
            const std::int64_t step = t - b->begin;
            for (; e != e_end && e->step() == step; ++e) {
                if (e_end - e > kPrefetchDistance && !e[kPrefetchDistance].is_list()) {
                    const HitBlockEvent& a = e[kPrefetchDistance];
                    prefetch_diagonal(rule_.diagonal(
                        b->begin + a.step() + span_[static_cast<std::size_t>(a.motif())], a.value));
                }
                if (e->is_list()) {
                    link_list(*b, e->value);
                } else {
                    const std::int64_t span = span_[static_cast<std::size_t>(e->motif())];
                    process_hit(t + span, e->value, span, t);
                }
            }
            end_step(t, progress_base, progress_total);
        }
    }
}

// The steps [begin, end) of a block with too many hits to sort out, every hit looked
// up and handled here, as in scan_words (without its look-ahead over words: such
// blocks read long runs of the key lists one after the other).
template <ScanMode M, class Pos, bool kCompact>
void Scanner<M, Pos, kCompact>::scan_block_words(std::int64_t begin, std::int64_t end, std::int64_t progress_base,
                                                std::int64_t progress_total, bool same_array) {
    std::int64_t single_hits = 0;
    SeedWords words(settings_, text_ + begin, text_length_ - begin);
    for (std::int64_t t = begin; t < end; ++t, words.advance()) {
        begin_step(t);
        for (std::int64_t m = 0; m < motifs_; ++m) {
            const auto mi = static_cast<std::size_t>(m);
            std::uint64_t key;
            if (cached_keys_) {
                const std::uint32_t k = text_keys_[mi][t];
                if (k == kNoTextKey) continue;
                key = k;
            } else if (!words.key(m, key)) {
                continue;
            }
            word_hits(positions_[mi] + first_[mi][key], positions_[mi] + first_[mi][key + 1], span_[mi], t,
                      same_array, single_hits);
        }
        end_step(t, progress_base, progress_total);
    }
    f_.scan.single_hits += single_hits;
}

// A list chained apart, at the tail of the open lists.
template <ScanMode M, class Pos, bool kCompact>
void Scanner<M, Pos, kCompact>::link_list(const HitBlock& b, std::uint32_t k) {
    const auto first = static_cast<std::size_t>(b.list_start[k]);
    const auto last = static_cast<std::size_t>(b.list_start[k + 1]);
    Tuple* head = nullptr;
    Tuple* prev = nullptr;
    for (std::size_t i = first; i < last; ++i) {
        const HitBlockTuple& bt = b.tuples[i];
        Tuple* x = new_tuple(bt.pos, bt.diag, bt.size);
        if (prev == nullptr) {
            head = x;
        } else {
            prev->next = x;
        }
        prev = x;
    }
    CreateTupleList(f_.store, head);
    ++f_.scan.chains_built;
}

}  // namespace dunal
