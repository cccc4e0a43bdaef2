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
// How. Diagonals are grouped into cells of 2^cell_bits consecutive diagonals and the
// steps into epochs of reach steps. A small table (one byte a cell: four 2-bit counts,
// one for each of the last four epochs, saturating at 3) counts the hits taken in on
// each cell; the live diagonals of one text position fill about query length /
// 2^cell_bits cells, 128 KB on a bacterial pair with cells of 16 diagonals, which stays
// in the second-level cache beside the key lists. A hit of step s is final once the
// hits of step s + reach are in, and it is marked if the counts of the cells that hold
// the diagonals within delta of its own, summed over the epochs of s - reach to
// s + reach (the epoch of s and the two beside it), come to two or more: itself and at
// least one other. Every hit with a neighbour is marked: the neighbour lies in one of
// those cells and epochs, so the sum counts both, and saturation only ever counts fewer
// of the others once there are three. The cells only ever mark more hits (coarse
// diagonals and epochs), never fewer: a hit marked without need is looked up as the
// scan on its own would, which is always right.
//
// The hits of a step wait in a ring (query end, motif and first cell) until they are
// final; the ring grows when a stretch of text holds more of them. The marked ones then
// go to a queue that the scan reads in order.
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

    // For diagonals of which at most `live` lie within reach of a text position at a
    // time, delta as in the chain search, reach in word starts. The tables are kept
    // (and grown when needed) from one call to the next; hit numbers go on, the counts
    // start anew.
    void prepare(std::int64_t live, std::int64_t delta, std::int64_t reach,
                 int cell_bits = kDefaultCellBits) {
        constexpr AllocSite site{"lone_hits", "\"Assemble\"()"};
        delta_ = delta;
        reach_ = std::max<std::int64_t>(reach, 1);
        cell_bits_ = cell_bits;
        two_cells_ = ((2 * delta) >> cell_bits) == 0;
        const auto cells = std::bit_ceil(static_cast<std::uint64_t>((live + 2 * delta) >> cell_bits) + 2);
        if (cells > count_.size()) resize_or_die(count_, static_cast<std::size_t>(cells), site);
        std::fill(count_.begin(), count_.end(), std::uint8_t{0});
        cell_mask_ = count_.size() - 1;
        const auto steps = std::bit_ceil(static_cast<std::uint64_t>(reach_) + 2);
        if (steps > step_first_.size()) resize_or_die(step_first_, static_cast<std::size_t>(steps), site);
        step_mask_ = step_first_.size() - 1;
        if (pos_.empty()) {
            resize_or_die(pos_, kFirstRing, site);
            resize_or_die(cell_lo_, kFirstRing, site);
            resize_or_die(cells_, kFirstRing, site);
            resize_or_die(info_, kFirstRing, site);
        }
        ring_mask_ = pos_.size() - 1;
        chunk_first_ = seq_;
        window_first_ = seq_;
        epoch_ = 0;
        epoch_start_ = 0;
        last_step_ = 0;
        shift_ = 0;
    }

    std::int64_t reach() const { return reach_; }

    // Before the hits of step t (the steps of a chunk are taken in from 0 on, one after
    // the other; a step t >= reach also lets step t - reach become final).
    void begin_step(std::int64_t t) {
        last_step_ = t;
        step_first_[static_cast<std::size_t>(t) & step_mask_] = seq_;
        window_first_ =
            t >= reach_ ? step_first_[static_cast<std::size_t>(t - reach_) & step_mask_] : chunk_first_;
        if (t >= epoch_start_ + reach_) {
            // A new epoch: its counts take the place of those of four epochs back.
            ++epoch_;
            epoch_start_ += reach_;
            shift_ = static_cast<unsigned>(2 * (epoch_ & 3));
            const auto keep = static_cast<std::uint8_t>(~(3u << shift_));
            for (std::uint8_t& c : count_) c &= keep;
        }
    }

    // The count byte of diagonal v, for prefetching.
    const std::uint8_t* cell_of(std::int64_t v) const {
        return count_.data() + (static_cast<std::size_t>((v + delta_) >> cell_bits_) & cell_mask_);
    }

    // Takes in a hit of the current step on diagonal v (v >= 0): query end p, motif m.
    void add(std::int64_t v, std::int32_t p, std::uint8_t m) {
        if (seq_ - window_first_ > ring_mask_) grow();
        const std::uint32_t seq = seq_++;
        std::uint8_t& c = count_[static_cast<std::size_t>((v + delta_) >> cell_bits_) & cell_mask_];
        const unsigned x = c;
        c = static_cast<std::uint8_t>(x + ((((x >> shift_) & 3u) != 3u) << shift_));
        pos_[seq & ring_mask_] = p;
        const std::int64_t lo = v >> cell_bits_;
        cell_lo_[seq & ring_mask_] = static_cast<std::uint32_t>(lo);
        cells_[seq & ring_mask_] = static_cast<std::uint8_t>(((v + 2 * delta_) >> cell_bits_) - lo + 1);
        info_[seq & ring_mask_] = m;
    }

    // The hits of step s: numbers [first(s), first(s + 1)), while s lies in the ring of
    // steps (from reach behind the current step to the current one and the next).
    std::uint32_t first(std::int64_t s) const {
        return step_first_[static_cast<std::size_t>(s) & step_mask_];
    }
    std::uint8_t motif(std::uint32_t seq) const { return info_[seq & ring_mask_]; }
    std::int32_t pos(std::uint32_t seq) const { return pos_[seq & ring_mask_]; }

    // Step s is final (the hits of step s + reach are in, or the chunk's last step is):
    // its marked hits join the queue of hits to look up, in scan order, without a branch
    // per hit (a quarter of the hits are marked, in no order a predictor learns). The
    // scan reads them from queue_begin() on and drops them with pop(); queue numbers go
    // on from one chunk to the next. Steps are made final once each, in order.
    void take_marked(std::int64_t s) {
        const std::uint32_t b = first(s);
        const std::uint32_t e = first(s + 1);
        while (queue_end_ - queue_begin_ + (e - b) > queue_.size()) grow_queue();
        // The counts of the epochs of s and the two beside it (the one after s may not
        // have begun: its counts are then still cleared ones, or of the chunk before none).
        const std::int64_t es = s / reach_;
        unsigned live = 0;
        for (std::int64_t k = es - 1; k <= es + 1; ++k) {
            if (k >= 0 && k <= epoch_) live |= 3u << (2 * (k & 3));
        }
        const std::uint64_t mask = queue_.size() - 1;
        std::uint64_t end = queue_end_;
        std::uint64_t* const queue = queue_.data();
        const std::int32_t* const pos = pos_.data();
        const std::uint32_t* const cell_lo = cell_lo_.data();
        const std::uint8_t* const info = info_.data();
        const std::uint8_t* const ncells = cells_.data();
        const std::uint8_t* const count = count_.data();
        const std::size_t ring_mask = ring_mask_;
        const std::size_t cell_mask = cell_mask_;
        // The count bytes of the hits two steps on, asked for now.
        if (s + 3 <= last_step_) {
            for (std::uint32_t q = first(s + 2), f = first(s + 3); q != f; ++q) {
                __builtin_prefetch(count + (cell_lo[q & ring_mask] & cell_mask));
            }
        }
        if (two_cells_) {
            // One or two cells a hit (2 delta + 1 diagonals at most a cell and one more).
            for (std::uint32_t q = b; q != e; ++q) {
                const std::size_t r = q & ring_mask;
                const std::size_t lo = cell_lo[r];
                const unsigned second = ncells[r] - 1u;
                const unsigned sum = counts(count[lo & cell_mask] & live) +
                                     second * counts(count[(lo + 1) & cell_mask] & live);
                queue[end & mask] =
                    static_cast<std::uint64_t>(static_cast<std::uint32_t>(pos[r])) << 8 | info[r];
                end += sum >= 2;
            }
        } else {
            for (std::uint32_t q = b; q != e; ++q) {
                const std::size_t r = q & ring_mask;
                const std::size_t lo = cell_lo[r];
                unsigned sum = 0;
                for (std::size_t k = 0, n = ncells[r]; k < n; ++k)
                    sum += counts(count[(lo + k) & cell_mask] & live);
                queue[end & mask] =
                    static_cast<std::uint64_t>(static_cast<std::uint32_t>(pos[r])) << 8 | info[r];
                end += sum >= 2;
            }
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

    // The sum of the four 2-bit counts of a byte.
    static unsigned counts(unsigned x) {
        const unsigned y = (x & 0x33u) + ((x >> 2) & 0x33u);
        return (y & 0xFu) + (y >> 4);
    }

    // Twice the ring, every waiting hit at its place in the larger one.
    void grow() {
        constexpr AllocSite site{"lone_hits", "\"Assemble\"()"};
        const std::size_t size = 2 * pos_.size();
        std::vector<std::int32_t> pos;
        std::vector<std::uint32_t> cell_lo;
        std::vector<std::uint8_t> cells;
        std::vector<std::uint8_t> info;
        resize_or_die(pos, size, site);
        resize_or_die(cell_lo, size, site);
        resize_or_die(cells, size, site);
        resize_or_die(info, size, site);
        for (std::uint32_t s = window_first_; s != seq_; ++s) {
            pos[s & (size - 1)] = pos_[s & ring_mask_];
            cell_lo[s & (size - 1)] = cell_lo_[s & ring_mask_];
            cells[s & (size - 1)] = cells_[s & ring_mask_];
            info[s & (size - 1)] = info_[s & ring_mask_];
        }
        pos_.swap(pos);
        cell_lo_.swap(cell_lo);
        cells_.swap(cells);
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
    std::int64_t reach_ = 1;
    int cell_bits_ = kDefaultCellBits;
    bool two_cells_ = true;            // 2 delta + 1 diagonals span at most two cells
    std::vector<std::uint8_t> count_;  // four 2-bit counts of hits by epoch, by cell
    std::size_t cell_mask_ = 0;
    std::int64_t epoch_ = 0;                 // of the current step, from the chunk's first step
    std::int64_t epoch_start_ = 0;           // its first step
    std::int64_t last_step_ = 0;             // the step begun last
    unsigned shift_ = 0;                     // of its counts in a byte
    std::vector<std::uint32_t> step_first_;  // first hit number of each step, by step
    std::size_t step_mask_ = 0;
    std::vector<std::int32_t> pos_;       // the waiting hits' query ends, by number
    std::vector<std::uint32_t> cell_lo_;  // their first cells (diagonal - delta, in cells)
    std::vector<std::uint8_t> cells_;     // and how many cells from there
    std::vector<std::uint8_t> info_;      // their motifs, by number
    std::size_t ring_mask_ = 0;
    std::uint32_t seq_ = 0;             // number of the next hit
    std::uint32_t window_first_ = 0;    // first number of the step reach behind the current one
    std::uint32_t chunk_first_ = 0;     // first number of the chunk
    std::vector<std::uint64_t> queue_;  // final marked hits: query end << 8 | motif
    std::uint64_t queue_begin_ = 0;
    std::uint64_t queue_end_ = 0;
};

}  // namespace dunal
