// seed/lone_hits.hpp: the scan's own filter of lone seed hits. On one processor most seed
// hits of a bacterial pair (93-96 %) meet no other hit: looking each of them up in the
// diagonal tables reads one or two cache lines at random over megabytes, only to record
// a hit that nothing will read. The filter finds, a neighbour reach behind the words it
// takes in, which hits may have a neighbour; the scan looks up those alone, in scan order,
// and only counts the others.
//
// Neighbours (as for the block threads, seed/hit_blocks.hpp): two hits whose diagonals
// differ by at most delta and whose word starts by at most the neighbour reach. A hit
// with none changes nothing that another hit reads, and reads nothing that another hit
// wrote, so leaving it out of the tables changes no chain.
//
// How. Diagonals are grouped into cells of 2^cell_bits consecutive diagonals; a small
// table (one 32-bit entry a cell, the live diagonals of one text position fill about
// query length / 2^cell_bits of them, a few hundred KB on a bacterial pair: the second
// level cache, not memory) keeps the number of the last hit taken in. Hits are numbered
// in scan order. A hit looks at the cells that hold the diagonals within delta of its own:
// where a cell's last hit is one of the hits of the last reach word starts (its number
// is at least the first number of the step reach behind), both it and that last hit are
// marked. Every hit with a neighbour is marked: of two neighbours A (earlier) and B, B
// sees the cell of A and marks itself and the cell's last hit; that one, if not A, came
// after A in the same cell within the reach, and marked its own predecessor in the cell,
// and so on back to A. The cells only ever mark more hits (coarse diagonals, a stale
// entry that passes for a recent one), never fewer: a hit marked without need is looked
// up as the scan on its own would, which is always right.
//
// The hits of a step can get a mark only from hits of the next reach steps: once those
// are taken in the step is final, and the scan looks its marked hits up then. The hits
// in between wait in a ring (query end and motif), which grows when a stretch of text
// holds more of them.
//
// Owns:     LoneHitFilter.
// Uses:     run/fatal (allocation failures).
// Threads:  one filter per scan, used by its thread only.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "run/fatal.hpp"

namespace dunal {

class LoneHitFilter {
public:
    static constexpr int kDefaultCellBits = 4;
    static constexpr std::uint8_t kMark = 0x80;

    // For diagonals of which at most `live` lie within reach of a text position at a
    // time, delta as in the chain search, reach in word starts. The tables are kept
    // (and grown when needed) from one call to the next; hit numbers go on.
    void prepare(std::int64_t live, std::int64_t delta, std::int64_t reach,
                 int cell_bits = kDefaultCellBits) {
        constexpr AllocSite site{"lone_hits", "\"Assemble\"()"};
        delta_ = delta;
        reach_ = reach;
        cell_bits_ = cell_bits;
        const auto cells = std::bit_ceil(static_cast<std::uint64_t>((live + 2 * delta) >> cell_bits) + 2);
        if (cells > cell_.size()) {
            // Entries older than any window: a hit number far behind the current ones.
            assign_or_die(cell_, static_cast<std::size_t>(cells), seq_ - kOld, site);
        }
        cell_mask_ = cell_.size() - 1;
        const auto steps = std::bit_ceil(static_cast<std::uint64_t>(reach) + 2);
        if (steps > step_first_.size()) resize_or_die(step_first_, static_cast<std::size_t>(steps), site);
        step_mask_ = step_first_.size() - 1;
        if (pos_.empty()) {
            resize_or_die(pos_, kFirstRing, site);
            resize_or_die(info_, kFirstRing, site);
        }
        ring_mask_ = pos_.size() - 1;
        chunk_first_ = seq_;
    }

    std::int64_t reach() const { return reach_; }

    // Before the hits of step t (the steps of a chunk are taken in from 0 on, one after
    // the other; a step t >= reach also ends the wait of step t - reach).
    void begin_step(std::int64_t t) {
        step_first_[static_cast<std::size_t>(t) & step_mask_] = seq_;
        window_first_ =
            t >= reach_ ? step_first_[static_cast<std::size_t>(t - reach_) & step_mask_] : chunk_first_;
    }

    // The cell entry of diagonal v, for prefetching.
    const std::uint32_t* cell_of(std::int64_t v) const {
        return cell_.data() + (static_cast<std::size_t>((v + delta_) >> cell_bits_) & cell_mask_);
    }

    // Takes in a hit of the current step on diagonal v (v >= 0): query end p, motif m.
    void add(std::int64_t v, std::int32_t p, std::uint8_t m) {
        if (seq_ - window_first_ > ring_mask_) grow();
        const std::uint32_t seq = seq_++;
        const std::uint32_t span = seq - window_first_;
        std::uint8_t mark = 0;
        const std::int64_t lo = v >> cell_bits_;
        const std::int64_t hi = (v + 2 * delta_) >> cell_bits_;
        for (std::int64_t c = lo; c <= hi; ++c) {
            const std::uint32_t last = cell_[static_cast<std::size_t>(c) & cell_mask_];
            if (last - window_first_ < span) {
                mark = kMark;
                info_[last & ring_mask_] |= kMark;
            }
        }
        cell_[static_cast<std::size_t>((v + delta_) >> cell_bits_) & cell_mask_] = seq;
        pos_[seq & ring_mask_] = p;
        info_[seq & ring_mask_] = static_cast<std::uint8_t>(m | mark);
    }

    // The hits of step s: numbers [first(s), first(s + 1)), while s lies in the ring of
    // steps (from reach behind the current step to the current one and the next).
    std::uint32_t first(std::int64_t s) const {
        return step_first_[static_cast<std::size_t>(s) & step_mask_];
    }
    bool marked(std::uint32_t seq) const { return (info_[seq & ring_mask_] & kMark) != 0; }
    std::uint8_t motif(std::uint32_t seq) const {
        return static_cast<std::uint8_t>(info_[seq & ring_mask_] & ~kMark);
    }
    std::int32_t pos(std::uint32_t seq) const { return pos_[seq & ring_mask_]; }

    // The queue of final marked hits, in scan order: take_marked(s) appends the marked
    // hits of step s (once, in step order, while s lies in the ring of steps), without a
    // branch per hit (a quarter of the hits are marked, in no order a predictor learns);
    // the scan reads them from queue_begin() on and drops them with pop(). Queue numbers
    // go on from one chunk to the next.
    void take_marked(std::int64_t s) {
        const std::uint32_t b = first(s);
        const std::uint32_t e = first(s + 1);
        while (queue_end_ - queue_begin_ + (e - b) > queue_.size()) grow_queue();
        const std::uint64_t mask = queue_.size() - 1;
        std::uint64_t end = queue_end_;
        std::uint64_t* const queue = queue_.data();
        const std::int32_t* const pos = pos_.data();
        const std::uint8_t* const info = info_.data();
        const std::size_t ring_mask = ring_mask_;
        for (std::uint32_t q = b; q != e; ++q) {
            const std::uint8_t i = info[q & ring_mask];
            queue[end & mask] = static_cast<std::uint64_t>(static_cast<std::uint32_t>(pos[q & ring_mask])) << 8 |
                                (i & static_cast<std::uint8_t>(~kMark));
            end += i >> 7;
        }
        queue_end_ = end;
    }
    std::uint64_t queue_begin() const { return queue_begin_; }
    std::uint64_t queue_end() const { return queue_end_; }
    // The query end and motif of queued hit n (queue_begin() <= n < queue_end()).
    std::int32_t queued_pos(std::uint64_t n) const {
        return static_cast<std::int32_t>(queue_[n & (queue_.size() - 1)] >> 8);
    }
    std::uint8_t queued_motif(std::uint64_t n) const {
        return static_cast<std::uint8_t>(queue_[n & (queue_.size() - 1)] & 0xFF);
    }
    void pop(std::uint64_t n) { queue_begin_ = n; }

private:
    static constexpr std::size_t kFirstRing = std::size_t{1} << 14;
    static constexpr std::size_t kFirstQueue = std::size_t{1} << 12;
    static constexpr std::uint32_t kOld = std::uint32_t{1} << 31;

    // Twice the ring, every waiting hit at its place in the larger one.
    void grow() {
        constexpr AllocSite site{"lone_hits", "\"Assemble\"()"};
        const std::size_t size = 2 * pos_.size();
        std::vector<std::int32_t> pos;
        std::vector<std::uint8_t> info;
        resize_or_die(pos, size, site);
        resize_or_die(info, size, site);
        for (std::uint32_t s = window_first_; s != seq_; ++s) {
            pos[s & (size - 1)] = pos_[s & ring_mask_];
            info[s & (size - 1)] = info_[s & ring_mask_];
        }
        pos_.swap(pos);
        info_.swap(info);
        ring_mask_ = size - 1;
    }

    // Twice the queue, every queued hit at its place in the larger one.
    void grow_queue() {
        const std::size_t size = queue_.empty() ? kFirstQueue : 2 * queue_.size();
        std::vector<std::uint64_t> queue;
        resize_or_die(queue, size, {"lone_hits", "\"Assemble\"()"});
        for (std::uint64_t n = queue_begin_; n != queue_end_; ++n) {
            queue[n & (size - 1)] = queue_[n & (queue_.size() - 1)];
        }
        queue_.swap(queue);
    }

    std::int64_t delta_ = 0;
    std::int64_t reach_ = 0;
    int cell_bits_ = kDefaultCellBits;
    std::vector<std::uint32_t> cell_;  // number of the last hit taken in, by cell
    std::size_t cell_mask_ = 0;
    std::vector<std::uint32_t> step_first_;  // first hit number of each step, by step
    std::size_t step_mask_ = 0;
    std::vector<std::int32_t> pos_;   // the waiting hits' query ends, by number
    std::vector<std::uint8_t> info_;  // their motifs and marks, by number
    std::size_t ring_mask_ = 0;
    std::uint32_t seq_ = 0;           // number of the next hit
    std::uint32_t window_first_ = 0;  // first number of the step reach behind the current one
    std::uint32_t chunk_first_ = 0;   // first number of the chunk
    std::vector<std::uint64_t> queue_;  // final marked hits: query end << 8 | motif
    std::uint64_t queue_begin_ = 0;
    std::uint64_t queue_end_ = 0;
};

}  // namespace dunal
