// seed/chain_rule.hpp: how seed hits become chains, in one place for the text scan
// (seed/scanner.hpp) and for the block threads that chain small groups of hits apart
// (seed/hit_blocks.cpp), so that the two cannot drift apart.
//
// Hits kept. A word ending at l on the text meets the query ends p listed under its key,
// in ascending order: every one in a chunk scan except the word's own place when a chunk
// meets itself (counted, not chained); in a self comparison only p < l - tandem (only
// the half above the main diagonal, beyond the tandem distance); against the reverse
// complement only p < query length - l (the mirrored pair is met from the other side).
//
// Chain search. A hit (l, v) looks at the diagonals v, v-1, v+1, ..., v-delta, v+delta,
// each clamped into the diagonals a word ending at l can lie on, for the first one, J,
// whose last recorded hit K lies at most rho letters behind it on both sequences:
//     K >= l - rho               (on the text)
//     K - J >= l - v - rho       (on the query)
// that is l - K <= rho - max(J - v, 0).
//
// Tuple growth. On success the chain that J's pointer slot names (or a new one, whose
// first Tuple is the recorded hit: pos K, diag J, size min_span) is walked for the
// first Tuple on v ending at most span + 1 letters before l: it grows to end at l, or,
// when the word ends inside it, the hit is dropped. With none, a Tuple of the word
// alone (pos l, diag v, size span) is appended to the chain.
//
// Owns:     HitFate, ChainRule.
// Uses:     seed/scan_common (ScanMode); every value as a plain parameter, no global.
// Threads:  a ChainRule is read-only; the scan and every block thread read one copy each.
#pragma once

#include <algorithm>
#include <cstdint>

#include "seed/scan_common.hpp"

namespace dunal {

// What becomes of one listed query end of a word.
enum class HitFate {
    kChain,      // a hit: chained (and counted)
    kCountOnly,  // counted as a hit, chained with nothing
    kEndOfWord,  // neither, nor any later query end of the word
};

// The chaining values of one scan. The functions that differ between scans take the
// ScanMode as a parameter, so that a scan compiled for one mode folds them.
struct ChainRule {
    std::int64_t offset = 0;  // the query length offset: diagonal v = offset + l - p
    std::int64_t query_length = 0;
    std::int64_t tandem = 0;  // self comparisons: the tandem distance
    std::int64_t rho = 0;
    std::int64_t delta = 0;
    std::int64_t chaining_distance = 1;   // rho + delta + 1
    std::int64_t min_span = 0;            // size of a chain's first Tuple, the recorded hit
    const std::int64_t* shift = nullptr;  // 0, -1, +1, ..., -delta, +delta (2 delta + 1 entries)

    std::int64_t shift_count() const { return 2 * delta + 1; }

    // The query end p listed for a word ending at l; same_array: the text chunk is the
    // query chunk itself.
    HitFate fate(ScanMode mode, std::int64_t p, std::int64_t l, bool same_array) const {
        if (mode == ScanMode::kReverse) return p >= query_length - l ? HitFate::kEndOfWord : HitFate::kChain;
        if (mode == ScanMode::kSelf) return p >= l - tandem ? HitFate::kEndOfWord : HitFate::kChain;
        return same_array && p == l ? HitFate::kCountOnly : HitFate::kChain;
    }

    std::int64_t diagonal(std::int64_t l, std::int64_t p) const { return offset + l - p; }

    // The diagonals [lowest, highest] that a word starting at t and ending at l can lie on.
    static std::int64_t lowest_diagonal(ScanMode mode, std::int64_t l) {
        return mode == ScanMode::kSelf ? 0 : l;
    }
    std::int64_t highest_diagonal(ScanMode mode, std::int64_t t) const {
        return mode == ScanMode::kSelf ? t : offset + t;
    }

    // Whether a hit recorded as ending at K on diagonal J chains with the hit (l, v): at
    // most rho letters behind it on the text and on the query.
    bool near(std::int64_t K, std::int64_t J, std::int64_t l, std::int64_t v) const {
        return K >= l - rho && K - J >= l - v - rho;
    }

    // The same as a distance: how many letters behind the hit's end on the text a hit
    // recorded on diagonal v + d may end and still chain with it (near(K, v + d, l, v)
    // exactly when l - K <= reach_behind(d)).
    std::int64_t reach_behind(std::int64_t d) const { return rho - std::max<std::int64_t>(d, 0); }

    // The chain search of the hit on v: found(J) is asked for each searched diagonal J
    // in shift order, clamped into [lo, hi], until it accepts one; false if none does.
    template <class Found>
    bool search(std::int64_t v, std::int64_t lo, std::int64_t hi, Found&& found) const {
        const std::int64_t n = shift_count();
        for (std::int64_t i = 0; i < n; ++i) {
            if (found(std::max(std::min(v + shift[i], hi), lo))) return true;
        }
        return false;
    }

    // Grows the chain from its Tuple x by the hit (l, v) of a word of span letters. Chain
    // gives the Tuples' representation:
    //     Chain::Handle                 names a Tuple (Chain::kEnd: none);
    //     chain.at(h)                   the Tuple: pos, diag, size, next;
    //     chain.extended(h, l)          after Tuple h grew to end at l;
    //     chain.append(h, pos, diag, size)  links a new Tuple after h.
    template <class Chain>
    static void grow(Chain& chain, typename Chain::Handle x, std::int64_t l, std::int64_t v,
                     std::int64_t span) {
        for (typename Chain::Handle y = x;; y = chain.at(y).next) {
            auto& yt = chain.at(y);
            const std::int64_t grow = l - yt.pos;
            if (yt.diag == v && grow <= span + 1) {
                if (grow < 0) return;  // the word ends inside the Tuple: nothing new
                yt.size += grow;
                yt.pos = l;
                chain.extended(y, l);
                return;
            }
            if (yt.next == Chain::kEnd) {
                chain.append(y, l, v, span);
                return;
            }
        }
    }
};

}  // namespace dunal
