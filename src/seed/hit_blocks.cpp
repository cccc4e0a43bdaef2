// seed/hit_blocks.cpp: the block threads of a split scan.
//
// A block thread lists the hits of its window in scan order (word start, motif, position
// in the key list), joins neighbours with a union-find (see BlockSorter), then sorts each
// group out (see the header). A small group is chained by the scan's rule
// (seed/chain_rule.hpp, handed over in the setup) on tables of its own: the diagonals it
// uses, the last recorded end on each, the Tuple its pointer slot names.
#include "seed/hit_blocks.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <new>
#include <thread>

#include "align/simd.hpp"
#include "run/fatal.hpp"
#include "seed/scan_common.hpp"

namespace dunal {

namespace {

constexpr std::int64_t kBlockSteps = 2048;
constexpr std::uint32_t kMaxSmallGroup = 32;  // larger groups go to the scan
// A window with more hits than this (counted from its words' key lists, before the
// scan's exclusions) is cut into shorter pieces: it bounds a block thread's memory to
// about 38 MB (36 bytes a hit; the usual window holds some 100,000 hits on a bacterial
// pair, some 780,000 on a random 40 Mb query, which then needs no cut). Each cut adds two
// margins of a neighbour reach whose hits are listed and joined again by the next piece:
// with half this cap a 40 Mb query's blocks were cut in two, each hit listed 1.38 times
// instead of 1.19.
constexpr std::int64_t kMaxBlockHits = std::int64_t{1} << 20;
constexpr std::int64_t kMaxBlockThreads = 3;
// Sorting its blocks out costs the scan on its own some work per text position and saves
// the diagonal table reads of the lone hits: on one processor, with the default seeds,
// 15 % less CPU with a 1.65 Mb query (12.6 hits per position), even with 0.6 Mb (4.6), 20 %
// more with 0.2 Mb (1.5) and with reads of 1 kb. Filtering the lone hits out (with the
// same threshold) costs less again: 0-12 % less CPU than the sorting (a median 5 %) on
// bacterial pairs. With the filter's counts by cell and epoch, against the scan alone
// (one processor, the default seeds, stretches of E. coli MG1655 as the query against
// DH1): 25 % less CPU with 1 Mb (7.6 hits per position), as much with 0.5 Mb (3.8), 15-30 %
// more with 0.2 Mb (1.5) and with a 48 kb virus.
constexpr double kMinOwnSortHits = 4;
constexpr std::int64_t kMaxDelta = 16;  // the neighbour table's guard entries take up to 16
constexpr std::uint32_t kNone = ~std::uint32_t{0};
constexpr AllocSite kBlockSite{"hit_block", "\"Assemble\"()"};
// The margin of the neighbour reach: word starts beyond rho plus twice the longest span.
constexpr std::int64_t kReachMargin = 8;
// A block thread keeps its window's steps, word ends and ages in 16 bits (a table entry
// holds step + 1): the core steps plus three neighbour reaches (the window's margin on
// each side and a word's span beyond it) stay below this bound, with room under 2^16.
constexpr std::int64_t kMaxWindowExtent = 60000;

// The working space of one block thread, kept from block to block. Hits are numbered in
// scan order. Neighbours are found bucket by bucket: a bucket holds the hits of 4096
// consecutive diagonals (and, as guests, those of the delta diagonals below them) in
// scan order, and a table of 4096 + 64 entries keeps the last hit on each diagonal; a
// hit joins the last hit of each of the 2 delta + 1 diagonals around its own when that
// one lies within reach, which joins every pair of neighbours (the last hit on a
// diagonal lies between an earlier neighbour there and the hit, so it is a neighbour of
// both, and close hits of one diagonal join in turn).
class BlockSorter {
public:
    void run(const HitBlockSetup& s, std::int64_t begin, std::int64_t end, HitBlock& out);

private:
    void list_keys(const HitBlockSetup& s, std::int64_t from, std::int64_t to);
    std::int64_t window_hits(std::int64_t core_begin, std::int64_t core_end) const;
    void sort_piece(const HitBlockSetup& s, HitBlock& out);
    void list_hits(const HitBlockSetup& s);
    void join_neighbours(const HitBlockSetup& s);
    void scatter(std::int64_t delta);
    void scatter_by_groups(std::int64_t delta, int group_bits);
    void measure_groups(const HitBlockSetup& s);
    void chain_group(const HitBlockSetup& s, std::uint32_t first, HitBlock& out);
    void file_events(HitBlock& out);

    std::uint32_t find(std::uint32_t i) {
        while (parent_[i] != i) {
            parent_[i] = parent_[parent_[i]];
            i = parent_[i];
        }
        return i;
    }
    // A hit enters the union-find when it is first joined: its bit in joined_ set, its
    // parent itself (no other entry's parent is ever read).
    void enter(std::uint32_t a) {
        std::uint64_t& word = joined_[a >> 6];
        const std::uint64_t bit = std::uint64_t{1} << (a & 63u);
        if ((word & bit) == 0) {
            word |= bit;
            parent_[a] = a;
        }
    }
    // The root of a group is its least entry, and every parent is less than its child.
    void join(std::uint32_t a, std::uint32_t b) {
        enter(a);
        enter(b);
        a = find(a);
        b = find(b);
        if (a != b) parent_[std::max(a, b)] = std::min(a, b);
    }

    struct ListedHit;
    std::int64_t step(const ListedHit& h) const { return ws_ + (h.code >> 5); }
    static std::int64_t motif(const ListedHit& h) { return h.code & 31u; }
    std::int64_t diag(const ListedHit& h) const { return diag_base_ + h.diag; }
    std::int64_t query_end(const ListedHit& h) const { return offset_ + step(h) + span_[motif(h)] - diag(h); }

    static constexpr int kBucketBits = 12;
    static constexpr std::int64_t kBucketDiagonals = std::int64_t{1} << kBucketBits;
    // Entries below and above a bucket's diagonals: guests and the 2 delta + 1 entries
    // read around a hit (a vector load reads 16) stay inside for delta up to kMaxDelta.
    static constexpr std::int64_t kTableGuard = 32;
    static constexpr std::uint64_t kGuestEntry = std::uint64_t{1} << 47;
    static constexpr std::uint64_t kPlaceMask = 0x7FFF;

    // Window [ws_, we_) of word starts around the core [begin_, end_) of the piece
    // being sorted out; the keys of the block's window [ks_, ke_).
    std::int64_t ws_ = 0, we_ = 0, begin_ = 0, end_ = 0, ks_ = 0, ke_ = 0;
    std::int64_t offset_ = 0;
    // Every diagonal of the window lies in [diag_base_, diag_base_ + query length + window].
    std::int64_t diag_base_ = 0;
    std::size_t buckets_ = 0;
    std::int64_t reach_ = 0;
    const std::int64_t* span_ = nullptr;  // the motifs' spans
    std::int64_t core_hits_ = 0;
    std::uint32_t hits_ = 0;  // hits listed: the first hits_ entries of hit_
    // The window's hits in scan order: step - ws_ and motif, diagonal - diag_base_ (side by
    // side: a hit is always read whole).
    struct ListedHit {
        std::uint32_t code;
        std::uint32_t diag;
    };
    std::vector<ListedHit> hit_;
    std::vector<std::uint64_t> keys_;  // keys of the block window's words, by step and motif
    // Hits listed by the keys of the block window's steps before each step (key lists'
    // lengths, before the scan's exclusions).
    std::vector<std::int64_t> listed_before_;
    // Hits by bucket, in scan order: step - ws_ in bits 63..48, place in the table in
    // 46..32, and below the hit number, or for a guest (kGuestEntry) the hit's entry in its
    // own bucket.
    std::vector<std::uint64_t> placed_;
    std::vector<std::uint32_t> bucket_start_;
    // The two-pass scatter (scatter_by_groups): entries staged by group of buckets, the
    // next entry of each group, and the own entries of a group's last bucket that have a
    // guest in the next group (their places, in scan order; the one read, the one filled).
    std::vector<std::uint64_t> staged_;
    std::vector<std::uint32_t> group_fill_;
    std::vector<std::uint32_t> carry_in_, carry_out_;
    std::vector<std::uint16_t> table_step_;  // step - ws_ + 1 of the last hit, 0 for none
    std::vector<std::uint32_t> table_hit_;
    // Union-find by entry of placed_ (a hit is its entry in its own bucket, so that the
    // joins of a bucket read and write close by); set only for the entries joined_ marks.
    std::vector<std::uint32_t> parent_;
    // Bit sets, bit k % 64 of word k / 64: the entries of placed_ joined, and the hits
    // (by number) with a neighbour. A few hits in a hundred have one, so sweeping these
    // in place of the arrays they mark spares clearing and reading 8 bytes a hit.
    std::vector<std::uint64_t> joined_;
    std::vector<std::uint64_t> linked_hits_;
    std::vector<std::uint32_t> group_of_hit_;  // by hit number: a joined hit's group (linked_hits_)
    // The hits with a neighbour, in scan order, copied out of the window's (a few in a
    // hundred: they stay in the caches while the groups are sorted out). They are numbered
    // in this order from here on.
    struct LinkedHit {
        ListedHit hit;
        std::uint32_t group;
    };
    std::vector<LinkedHit> linked_;
    struct Extent {
        std::uint32_t last_hit;                              // last linked hit met so far, in scan order
        std::uint16_t first_step, last_step, min_end, size;  // size 0: no hit met yet
        std::uint16_t kind;                                  // 1 small, 2 large, 3 small and chained
    };
    std::vector<Extent> extent_;
    std::vector<std::uint32_t> next_in_group_;  // by linked hit: small groups, in scan order
    std::vector<std::uint32_t> list_of_hit_;    // by linked hit: the list it makes, kNone for none
    // A small group's own tables.
    struct Diagonal {
        std::int64_t diag;
        std::int64_t end;     // last recorded end
        std::uint32_t tuple;  // the Tuple its pointer slot names, kNone for none
    };
    struct OwnTuple {
        std::int64_t pos, diag, size;
        std::uint32_t next;
    };
    std::vector<Diagonal> diagonals_;
    std::vector<OwnTuple> tuples_;
    std::vector<std::uint32_t> heads_;  // lists of the group, by creation
    struct GroupChain;
    Diagonal* entry(std::int64_t diag);
    Diagonal& record(std::int64_t diag, std::int64_t l);
};

// The keys of the words starting in [from, to), and the hits they list.
void BlockSorter::list_keys(const HitBlockSetup& s, std::int64_t from, std::int64_t to) {
    ks_ = from;
    ke_ = to;
    const std::int64_t motifs = s.motifs;
    const std::int64_t steps = to - from;
    resize_or_die(keys_, static_cast<std::size_t>(steps * motifs), kBlockSite);
    resize_or_die(listed_before_, static_cast<std::size_t>(steps + 1), kBlockSite);
    if (s.text_keys[0] == nullptr) {
        SeedWords words(*s.settings, s.text + from, s.text_length - from);
        for (std::int64_t u = 0; u < steps; ++u, words.advance()) {
            for (std::int64_t m = 0; m < motifs; ++m) {
                std::uint64_t key;
                keys_[static_cast<std::size_t>(u * motifs + m)] = words.key(m, key) ? key : kNoKey;
            }
        }
    } else {
        for (std::int64_t u = 0; u < steps; ++u) {
            for (std::int64_t m = 0; m < motifs; ++m) {
                const std::uint32_t k = s.text_keys[static_cast<std::size_t>(m)][from + u];
                keys_[static_cast<std::size_t>(u * motifs + m)] = k == kNoTextKey ? kNoKey : k;
            }
        }
    }
    std::int64_t listed = 0;
    for (std::int64_t u = 0; u < steps; ++u) {
        listed_before_[static_cast<std::size_t>(u)] = listed;
        for (std::int64_t m = 0; m < motifs; ++m) {
            const std::uint64_t k = keys_[static_cast<std::size_t>(u * motifs + m)];
            if (k == kNoKey) continue;
            const std::int32_t* const first = s.first[static_cast<std::size_t>(m)];
            listed += first[k + 1] - first[k];
        }
    }
    listed_before_[static_cast<std::size_t>(steps)] = listed;
}

// The hits listed in the window of the core steps [core_begin, core_end).
std::int64_t BlockSorter::window_hits(std::int64_t core_begin, std::int64_t core_end) const {
    const std::int64_t from = std::max(ks_, core_begin - reach_);
    const std::int64_t to = std::min(ke_, core_end + reach_);
    return listed_before_[static_cast<std::size_t>(to - ks_)] -
           listed_before_[static_cast<std::size_t>(from - ks_)];
}

// Lists the window's hits (the window lies in the block's, whose keys are listed).
void BlockSorter::list_hits(const HitBlockSetup& s) {
    hits_ = 0;
    core_hits_ = 0;
    // Hits per bucket (see join_neighbours), guests included, counted as they are
    // listed: bucket b in bucket_start_[b + 1].
    const ChainRule& rule = s.rule;
    diag_base_ = rule.offset - rule.query_length + ws_;
    buckets_ = static_cast<std::size_t>((rule.query_length + we_ - ws_) >> kBucketBits) + 2;
    assign_or_die(bucket_start_, buckets_ + 1, 0u, kBlockSite);
    const std::int64_t guest_from = kBucketDiagonals - rule.delta;
    const std::int64_t motifs = s.motifs;
    const std::int64_t steps = we_ - ws_;
    const std::uint64_t* const keys = keys_.data() + (ws_ - ks_) * motifs;
    const std::int64_t listed = window_hits(begin_, end_);
    // Room for every hit counted (the arrays only grow, kept from block to block).
    if (hit_.size() < static_cast<std::size_t>(listed))
        resize_or_die(hit_, static_cast<std::size_t>(listed), kBlockSite);
    ListedHit* const hits = hit_.data();
    std::uint32_t* const bucket_hits = bucket_start_.data();
    std::uint32_t n = 0;
    std::int64_t core_hits = 0;
    constexpr std::int64_t kFirstAhead = 16;  // words whose first[] entry is asked for
    constexpr std::int64_t kListAhead = 6;    // words whose first positions are asked for
    for (std::int64_t u = 0; u < steps; ++u) {
        for (std::int64_t m = 0; m < motifs; ++m) {
            const auto mi = static_cast<std::size_t>(m);
            if (u + kFirstAhead < steps) {
                const std::uint64_t k = keys[(u + kFirstAhead) * motifs + m];
                if (k != kNoKey) __builtin_prefetch(s.first[mi] + k);
            }
            if (u + kListAhead < steps) {
                const std::uint64_t k = keys[(u + kListAhead) * motifs + m];
                if (k != kNoKey) __builtin_prefetch(s.positions[mi] + s.first[mi][k]);
            }
        }
        const std::int64_t t = ws_ + u;
        const bool core = t >= begin_ && t < end_;
        const auto code = static_cast<std::uint32_t>(u << 5);
        for (std::int64_t m = 0; m < motifs; ++m) {
            const auto mi = static_cast<std::size_t>(m);
            const std::uint64_t key = keys[u * motifs + m];
            if (key == kNoKey) continue;
            const std::int32_t* const positions = s.positions[mi];
            const std::int32_t* it = positions + s.first[mi][key];
            const std::int32_t* const stop = positions + s.first[mi][key + 1];
            const std::int64_t l = t + span_[mi];
            for (; it != stop; ++it) {
                const std::int64_t p = *it;
                const HitFate fate = rule.fate(s.mode, p, l, s.same_array);
                if (fate == HitFate::kEndOfWord) break;
                core_hits += core;
                if (fate == HitFate::kCountOnly) continue;
                const std::int64_t rel = rule.diagonal(l, p) - diag_base_;
                hits[n] = {code | static_cast<std::uint32_t>(m), static_cast<std::uint32_t>(rel)};
                ++n;
                const auto b = static_cast<std::size_t>(rel >> kBucketBits);
                ++bucket_hits[b + 1];
                if ((rel & (kBucketDiagonals - 1)) >= guest_from) ++bucket_hits[b + 2];
            }
        }
    }
    hits_ = n;
    core_hits_ = core_hits;
}

// The usual scatter into groups of buckets: 64 buckets a group (the 64 write streams of
// either pass fit the first-level cache, where one stream a bucket, 10,000 of them with a
// 40 Mb query, overflowed the second-level one), used once the query's diagonals fill more
// than 32 groups (a query of about 8.4 Mb); below that the buckets are filled in one pass,
// whose streams (a line each, 72 KB for the 1,100 buckets of a 4.6 Mb query) still fit
// the second-level cache and which costs one pass less (with the two passes from four
// groups on, a 4.6 Mb bacterial pair took 3-6 % more CPU; 10 Mb pairs gained nothing, 20 Mb
// and 40 Mb pairs 3 and 11 %). A hit's staged entry keeps its number in 28 bits.
constexpr int kScatterGroupBits = 6;
constexpr std::size_t kMinScatterGroups = 32;
constexpr std::uint32_t kMaxStagedHits = std::uint32_t{1} << 28;

int scatter_group_bits(const Tuning& tuning, std::size_t buckets, std::uint32_t hits) {
    if (hits >= kMaxStagedHits || tuning.scatter_group_bits == kOnePassScatter) return -1;
    if (tuning.scatter_group_bits >= 0)
        return static_cast<int>(std::min<std::int64_t>(tuning.scatter_group_bits, kScatterGroupBits));
    return buckets > (kMinScatterGroups << kScatterGroupBits) ? kScatterGroupBits : -1;
}

// Each hit's entry, and its guest entry, written straight into its bucket (bucket_start_
// holds the buckets' first entries): the entries of a bucket in scan order.
void BlockSorter::scatter(std::int64_t delta) {
    const std::uint32_t n = hits_;
    // A hit on one of the delta top diagonals of a bucket is also a guest of the next one.
    const std::int64_t guest_from = kBucketDiagonals - delta;
    std::vector<std::uint32_t>& fill = next_in_group_;  // free until the groups are chained
    resize_or_die(fill, buckets_, kBlockSite);
    std::copy(bucket_start_.begin(), bucket_start_.end() - 1, fill.begin());
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::int64_t rel = hit_[i].diag;
        const auto b = static_cast<std::size_t>(rel >> kBucketBits);
        const auto step = static_cast<std::uint64_t>(hit_[i].code >> 5);
        const auto place = static_cast<std::uint64_t>((rel & (kBucketDiagonals - 1)) + kTableGuard);
        const std::uint32_t at = fill[b]++;
        placed_[at] = (step << 48) | (place << 32) | i;
        if ((rel & (kBucketDiagonals - 1)) >= guest_from) {
            placed_[fill[b + 1]++] = (step << 48) | ((place - kBucketDiagonals) << 32) | kGuestEntry | at;
        }
    }
}

// The same entries in the same places in two passes: first each hit staged, in scan
// order, in the part of its group of 2^group_bits buckets (a guest entry in the next
// bucket's group too when that is the next group), then each group's staged entries
// written into its buckets. Either pass writes to as many streams as there are groups,
// or buckets in a group, instead of one a bucket. A guest entry names its hit's entry;
// one staged in the next group takes it from the entries of the group's last bucket
// with a guest, which come in the same scan order.
// Staged entry: step in bits 63..48, guest in 47, bucket within the group in 46..41,
// place in the table in 40..28, and the hit number below (none for a guest).
void BlockSorter::scatter_by_groups(std::int64_t delta, int group_bits) {
    const std::uint32_t n = hits_;
    const std::size_t buckets = buckets_;
    const std::size_t group_mask = (std::size_t{1} << group_bits) - 1;
    const std::size_t groups = (buckets >> group_bits) + 1;
    const std::int64_t guest_from = kBucketDiagonals - delta;
    resize_or_die(staged_, bucket_start_[buckets], kBlockSite);
    resize_or_die(group_fill_, groups, kBlockSite);
    for (std::size_t g = 0; g < groups; ++g)
        group_fill_[g] = bucket_start_[std::min(buckets, g << group_bits)];
    constexpr std::uint64_t kPlaceBits = 0x1FFF;
    constexpr std::uint64_t kHitBits = kMaxStagedHits - 1;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::int64_t rel = hit_[i].diag;
        const auto b = static_cast<std::size_t>(rel >> kBucketBits);
        const auto step = static_cast<std::uint64_t>(hit_[i].code >> 5) << 48;
        const auto place = static_cast<std::uint64_t>((rel & (kBucketDiagonals - 1)) + kTableGuard);
        staged_[group_fill_[b >> group_bits]++] = step | ((b & group_mask) << 41) | (place << 28) | i;
        if ((rel & (kBucketDiagonals - 1)) >= guest_from && ((b + 1) & group_mask) == 0) {
            staged_[group_fill_[(b + 1) >> group_bits]++] =
                step | kGuestEntry | ((place - kBucketDiagonals) << 28);
        }
    }
    std::vector<std::uint32_t>& fill = next_in_group_;  // free until the groups are chained
    resize_or_die(fill, buckets, kBlockSite);
    std::copy(bucket_start_.begin(), bucket_start_.end() - 1, fill.begin());
    carry_in_.clear();
    carry_out_.clear();
    try {
        for (std::size_t g = 0; g < groups; ++g) {
            const std::size_t base = g << group_bits;
            const std::uint64_t* const last = staged_.data() + group_fill_[g];
            std::size_t carried = 0;
            for (const std::uint64_t* r = staged_.data() + bucket_start_[std::min(buckets, base)]; r != last;
                 ++r) {
                const std::uint64_t e = *r;
                const std::size_t b = base + ((e >> 41) & group_mask);
                const std::uint64_t step = e & (std::uint64_t{0xFFFF} << 48);
                const std::uint64_t place = (e >> 28) & kPlaceBits;
                const std::uint32_t at = fill[b]++;
                if ((e & kGuestEntry) != 0) {
                    placed_[at] = step | (place << 32) | kGuestEntry | carry_in_[carried++];
                    continue;
                }
                placed_[at] = step | (place << 32) | (e & kHitBits);
                if (static_cast<std::int64_t>(place) - kTableGuard >= guest_from) {
                    if (((b + 1) & group_mask) != 0) {
                        placed_[fill[b + 1]++] = step | ((place - kBucketDiagonals) << 32) | kGuestEntry | at;
                    } else {
                        carry_out_.push_back(at);
                    }
                }
            }
            carry_in_.swap(carry_out_);
            carry_out_.clear();
        }
    } catch (const std::bad_alloc&) {
        allocation_error(kBlockSite);
    }
}

void BlockSorter::join_neighbours(const HitBlockSetup& s) {
    const std::uint32_t n = hits_;
    if (n == 0) {
        parent_.clear();
        joined_.clear();
        return;
    }
    const std::int64_t delta = s.rule.delta;
    const std::size_t buckets = buckets_;
    for (std::size_t b = 1; b <= buckets; ++b) bucket_start_[b] += bucket_start_[b - 1];
    resize_or_die(placed_, bucket_start_[buckets], kBlockSite);
    resize_or_die(parent_, bucket_start_[buckets], kBlockSite);
    assign_or_die(joined_, (static_cast<std::size_t>(bucket_start_[buckets]) + 63) / 64, std::uint64_t{0},
                  kBlockSite);
    const int group_bits = scatter_group_bits(s.settings->tuning, buckets, n);
    if (group_bits < 0) {
        scatter(delta);
    } else {
        scatter_by_groups(delta, group_bits);
    }
    const auto table = static_cast<std::size_t>(kBucketDiagonals + 2 * kTableGuard);
    if (table_step_.size() != table) {
        assign_or_die(table_step_, table, std::uint16_t{0}, kBlockSite);
        resize_or_die(table_hit_, table, kBlockSite);
    }
    const auto reach = static_cast<std::uint32_t>(reach_);
#if defined(DUNAL_SSE2)
    // The 2 delta + 1 entries fit one load of 16.
    const bool vector = s.vector_search && delta <= kMaxVectorDelta;
    const __m128i reach16 = _mm_set1_epi16(static_cast<short>(reach));
    // Only read on the vector path, where 2 delta + 1 <= 15 (no shift past the word).
    const unsigned lanes = vector ? (1u << (2 * delta + 1)) - 1 : 0;
#endif
    for (std::size_t b = 0; b < buckets; ++b) {
        const std::uint64_t* const first = placed_.data() + bucket_start_[b];
        const std::uint64_t* const last = placed_.data() + bucket_start_[b + 1];
        for (const std::uint64_t* r = first; r != last; ++r) {
            const auto step = static_cast<std::uint32_t>(*r >> 48);
            const auto place = static_cast<std::size_t>((*r >> 32) & kPlaceMask);
            // the entry of the hit in its own bucket: this one, or the one a guest names
            const auto hit = (*r & kGuestEntry) != 0 ? static_cast<std::uint32_t>(*r)
                                                     : static_cast<std::uint32_t>(r - placed_.data());
            const std::size_t low = place - static_cast<std::size_t>(delta);
#if defined(DUNAL_SSE2)
            if (vector) {
                // Lanes 0 .. 2 delta: a hit there, and at most reach steps before this one.
                const __m128i now = _mm_set1_epi16(static_cast<short>(step + 1));
                const __m128i zero = _mm_setzero_si128();
                auto near = [&](const std::uint16_t* e) {
                    const __m128i seen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e));
                    const __m128i age = _mm_sub_epi16(now, seen);
                    return _mm_andnot_si128(_mm_cmpeq_epi16(seen, zero),
                                            _mm_cmpeq_epi16(_mm_subs_epu16(age, reach16), zero));
                };
                const std::uint16_t* const e = table_step_.data() + low;
                unsigned mask =
                    static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(near(e), near(e + 8)))) & lanes;
                while (mask != 0) {
                    join(hit, table_hit_[low + static_cast<std::size_t>(std::countr_zero(mask))]);
                    mask &= mask - 1;
                }
            } else
#endif
            {
                for (std::size_t e = low; e <= place + static_cast<std::size_t>(delta); ++e) {
                    const std::uint32_t seen = table_step_[e];
                    if (seen != 0 && step + 1 - seen <= reach) join(hit, table_hit_[e]);
                }
            }
            table_step_[place] = static_cast<std::uint16_t>(step + 1);
            table_hit_[place] = hit;
        }
        for (const std::uint64_t* r = first; r != last; ++r) table_step_[(*r >> 32) & kPlaceMask] = 0;
    }
}

// Calls f(k) for each bit k set in bits, in order (most hits have no neighbour: most
// words are 0).
template <class F>
void for_each_bit(const std::vector<std::uint64_t>& bits, F&& f) {
    const std::size_t words = bits.size();
    for (std::size_t w = 0; w < words; ++w) {
        for (std::uint64_t set = bits[w]; set != 0; set &= set - 1) {
            f(static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(set))));
        }
    }
}

// Sorts each group out: a group wholly in the core is single or small (when short
// enough); any other is large (a hit in the margins may have neighbours beyond them).
void BlockSorter::measure_groups(const HitBlockSetup& s) {
    const std::uint32_t n = hits_;
    const auto core_first = static_cast<std::uint32_t>(begin_ - ws_);
    const auto core_end = static_cast<std::uint32_t>(end_ - ws_);
    const std::int64_t cd = s.rule.chaining_distance;
    extent_.clear();
    linked_.clear();
    resize_or_die(group_of_hit_, n, kBlockSite);
    assign_or_die(linked_hits_, (static_cast<std::size_t>(n) + 63) / 64, std::uint64_t{0}, kBlockSite);
    const auto entries = static_cast<std::uint32_t>(parent_.size());
    std::vector<std::uint32_t>& group_at =
        next_in_group_;  // a root's group number; free until the groups are chained
    resize_or_die(group_at, entries, kBlockSite);
    // Groups numbered in bucket order: a root, the least entry of its group, comes before
    // the group's other entries (most of them in its bucket, the rest in the next few).
    // An entry's parent is a lesser entry of its group, so numbered before it: the entry
    // takes its parent's number, with no walk to the root. The number goes to each joined
    // hit by its number in scan order.
    std::uint32_t groups = 0;
    for_each_bit(joined_, [&](std::uint32_t r) {
        const std::uint32_t up = parent_[r];
        const std::uint32_t g = up == r ? groups++ : group_at[up];
        group_at[r] = g;
        const auto hit = static_cast<std::uint32_t>(placed_[r]);
        group_of_hit_[hit] = g;
        linked_hits_[hit >> 6] |= std::uint64_t{1} << (hit & 63u);
    });
    try {
        extent_.assign(groups, Extent{kNone, 0, 0, 0, 0, 0});
        for_each_bit(linked_hits_, [&](std::uint32_t i) { linked_.push_back({hit_[i], group_of_hit_[i]}); });
    } catch (const std::bad_alloc&) {
        allocation_error(kBlockSite);
    }
    const auto linked = static_cast<std::uint32_t>(linked_.size());
    for (std::uint32_t k = 0; k < linked; ++k) {
        const ListedHit& h = linked_[k].hit;
        const auto t = static_cast<std::uint16_t>(h.code >> 5);
        const auto l = static_cast<std::uint16_t>(t + span_[motif(h)]);
        Extent& e = extent_[linked_[k].group];
        if (e.size == 0) {
            e = {k, t, t, l, 1, 0};
        } else {
            e.last_hit = k;
            e.last_step = t;
            e.min_end = std::min(e.min_end, l);
            if (e.size <= kMaxSmallGroup) ++e.size;
        }
    }
    for (Extent& e : extent_) {
        const bool small = e.first_step >= core_first && e.last_step < core_end && e.size <= kMaxSmallGroup &&
                           static_cast<std::int64_t>(e.last_step) - static_cast<std::int64_t>(e.min_end) < cd;
        e.kind = small ? 1 : 2;
    }
}

// A small group's Tuples as the chain of the rule's growth, for a hit on diagonal v: the
// hit's end is recorded on v, and an appended Tuple becomes v's pointer slot.
struct BlockSorter::GroupChain {
    using Handle = std::uint32_t;
    static constexpr std::uint32_t kEnd = kNone;
    BlockSorter& sorter;
    std::int64_t v;

    OwnTuple& at(std::uint32_t y) const { return sorter.tuples_[y]; }
    void extended(std::uint32_t, std::int64_t l) const { sorter.record(v, l); }
    void append(std::uint32_t y, std::int64_t pos, std::int64_t diag, std::int64_t size) const {
        const auto z = static_cast<std::uint32_t>(sorter.tuples_.size());
        sorter.tuples_.push_back({pos, diag, size, kNone});  // at(y) may move
        sorter.tuples_[y].next = z;
        sorter.record(v, pos).tuple = z;
    }
};

// The entry of diagonal diag in the group's tables, if the group has recorded a hit there.
BlockSorter::Diagonal* BlockSorter::entry(std::int64_t diag) {
    for (Diagonal& d : diagonals_) {
        if (d.diag == diag) return &d;
    }
    return nullptr;
}

// Records a hit ending at l on diag in the group's tables.
BlockSorter::Diagonal& BlockSorter::record(std::int64_t diag, std::int64_t l) {
    Diagonal* d = entry(diag);
    if (d == nullptr) {
        diagonals_.push_back({diag, l, kNone});
        return diagonals_.back();
    }
    d->end = l;
    return *d;
}

// Chains the small group whose first hit is first, as the scan would, and files its lists.
void BlockSorter::chain_group(const HitBlockSetup& s, std::uint32_t first, HitBlock& out) {
    diagonals_.clear();
    tuples_.clear();
    heads_.clear();
    const ChainRule& rule = s.rule;
    for (std::uint32_t h = first; h != kNone; h = next_in_group_[h]) {
        const ListedHit& hit = linked_[h].hit;
        const std::int64_t t = step(hit);
        const std::int64_t span = span_[motif(hit)];
        const std::int64_t l = t + span;
        const std::int64_t v = diag(hit);
        Diagonal* found = nullptr;
        rule.search(v, ChainRule::lowest_diagonal(s.mode, l), rule.highest_diagonal(s.mode, t),
                    [&](std::int64_t j) {
                        Diagonal* d = entry(j);
                        if (d == nullptr || !rule.near(d->end, j, l, v)) return false;
                        found = d;
                        return true;
                    });
        if (found == nullptr) {
            record(v, l).tuple = kNone;  // a lone hit
            continue;
        }
        std::uint32_t x = found->tuple;
        if (x == kNone) {
            x = static_cast<std::uint32_t>(tuples_.size());
            tuples_.push_back({found->end, found->diag, rule.min_span, kNone});
            found->tuple = x;
            list_of_hit_[h] = static_cast<std::uint32_t>(out.list_start.size() + heads_.size());
            heads_.push_back(x);
        }
        GroupChain chain{*this, v};
        ChainRule::grow(chain, x, l, v, span);
    }
    try {
        for (const std::uint32_t head : heads_) {
            out.list_start.push_back(static_cast<std::uint32_t>(out.tuples.size()));
            for (std::uint32_t y = head; y != kNone; y = tuples_[y].next) {
                out.tuples.push_back({tuples_[y].pos, tuples_[y].diag, tuples_[y].size});
            }
        }
    } catch (const std::bad_alloc&) {
        allocation_error(kBlockSite);
    }
}

// The core's hits of large groups and the lists of small ones, in scan order.
void BlockSorter::file_events(HitBlock& out) {
    const auto core_first = static_cast<std::uint32_t>(begin_ - ws_);
    const auto core_end = static_cast<std::uint32_t>(end_ - ws_);
    // Steps are counted from the block's first, the piece's first step being this one.
    const auto piece_step = static_cast<std::uint32_t>(begin_ - out.begin);
    try {
        for (std::size_t k = 0; k < linked_.size(); ++k) {
            const ListedHit& h = linked_[k].hit;
            const std::uint16_t kind = extent_[linked_[k].group].kind;
            const std::uint32_t t = h.code >> 5;
            if (t < core_first || t >= core_end) continue;
            const auto key =
                static_cast<std::uint32_t>(((t - core_first + piece_step) << 6) | (h.code & 31u));
            if (kind == 2) {
                out.events.push_back({key, static_cast<std::uint32_t>(query_end(h))});
            } else if (list_of_hit_[k] != kNone) {
                out.events.push_back({key | HitBlockEvent::kListBit, list_of_hit_[k]});
            }
        }
    } catch (const std::bad_alloc&) {
        allocation_error(kBlockSite);
    }
}

void BlockSorter::run(const HitBlockSetup& s, std::int64_t begin, std::int64_t end, HitBlock& out) {
    // A small group's tables never grow beyond its hits: at most one new diagonal, two
    // Tuples and one list per hit.
    try {
        diagonals_.reserve(kMaxSmallGroup);
        tuples_.reserve(2 * kMaxSmallGroup);
        heads_.reserve(kMaxSmallGroup);
    } catch (const std::bad_alloc&) {
        allocation_error(kBlockSite);
    }
    reach_ = s.reach;
    span_ = s.settings->motifs.span.data();
    offset_ = s.rule.offset;
    out.begin = begin;
    out.end = end;
    out.events.clear();
    out.tuples.clear();
    out.list_start.clear();
    out.dense.clear();
    out.single_hits = 0;
    list_keys(s, std::max<std::int64_t>(0, begin - reach_), std::min(s.text_length, end + reach_));
    const std::int64_t cap = s.max_hits;
    // The core cut into pieces whose windows hold at most cap hits, each as long as it
    // can be; a step whose window alone holds more goes to the scan.
    for (std::int64_t from = begin; from < end;) {
        std::int64_t to = from + 1;
        if (window_hits(from, to) > cap) {
            while (to < end && window_hits(to, to + 1) > cap) ++to;
            try {
                out.dense.push_back({from, to});
            } catch (const std::bad_alloc&) {
                allocation_error(kBlockSite);
            }
        } else {
            while (to < end && window_hits(from, to + 1) <= cap) ++to;
            begin_ = from;
            end_ = to;
            ws_ = std::max<std::int64_t>(0, from - reach_);
            we_ = std::min(s.text_length, to + reach_);
            sort_piece(s, out);
        }
        from = to;
    }
    out.list_start.push_back(static_cast<std::uint32_t>(out.tuples.size()));
}

// Sorts out the hits of the piece [begin_, end_) of a block: its lone hits counted, its
// small groups chained, the events of the rest filed.
void BlockSorter::sort_piece(const HitBlockSetup& s, HitBlock& out) {
    list_hits(s);
    out.single_hits += core_hits_;
    join_neighbours(s);
    measure_groups(s);

    // Only the hits with a neighbour are read from here on, by their number in linked_.
    const auto linked = static_cast<std::uint32_t>(linked_.size());
    assign_or_die(next_in_group_, linked, kNone, kBlockSite);
    assign_or_die(list_of_hit_, linked, kNone, kBlockSite);
    // Small groups: their hits linked in scan order, then chained one group after the
    // other (last_hit: the group's last hit linked so far).
    for (Extent& e : extent_) e.last_hit = kNone;
    for (std::uint32_t k = 0; k < linked; ++k) {
        Extent& e = extent_[linked_[k].group];
        if (e.kind != 1) continue;
        if (e.last_hit != kNone) next_in_group_[e.last_hit] = k;
        e.last_hit = k;
    }
    for (std::uint32_t k = 0; k < linked; ++k) {
        Extent& e = extent_[linked_[k].group];
        if (e.kind == 1) {
            e.kind = 3;  // chained
            chain_group(s, k, out);
        }
    }
    file_events(out);
}

}  // namespace

struct HitBlockPipeline::State {
    HitBlockSetup setup;
    std::int64_t steps = 0;
    std::int64_t blocks = 0;
    std::int64_t ring = 0;
    std::vector<HitBlock> slots;
    std::vector<std::int64_t> ready;  // block held by each slot once sorted, else -1
    std::mutex mutex;
    std::condition_variable block_ready;
    std::condition_variable slot_free;
    std::int64_t next_claim = 0;
    std::int64_t released = 0;  // blocks the scan is done with
    std::int64_t next_given = 0;
    bool stop = false;
    std::vector<Thread> threads;
    std::unique_ptr<BlockSorter> own;  // sorts the blocks on the scan's thread, without threads

    void work() {
        BlockSorter sorter;
        for (;;) {
            std::int64_t b;
            {
                std::unique_lock<std::mutex> lock(mutex);
                slot_free.wait(lock,
                               [&] { return stop || next_claim >= blocks || next_claim < released + ring; });
                if (stop || next_claim >= blocks) return;
                b = next_claim++;
            }
            const auto slot = static_cast<std::size_t>(b % ring);
            const std::int64_t begin = b * steps;
            sorter.run(setup, begin, std::min(setup.text_length, begin + steps), slots[slot]);
            {
                std::lock_guard<std::mutex> lock(mutex);
                ready[slot] = b;
            }
            block_ready.notify_all();
        }
    }
};

HitBlockPipeline::HitBlockPipeline(const HitBlockSetup& setup, std::int64_t threads)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.setup = setup;
    s.steps = setup.steps;
    s.blocks = (setup.text_length + s.steps - 1) / s.steps;
    if (threads == 0) {
        try {
            s.own = std::make_unique<BlockSorter>();
            s.slots.resize(1);
        } catch (const std::bad_alloc&) {
            allocation_error(kBlockSite);
        }
        return;
    }
    // Four blocks a thread ahead: while the scan waits for its chain worker the threads
    // go on with the next blocks, so that the scan finds them ready afterwards (with two,
    // the threads stalled there and the scan then waited for blocks; about 1.2 MB a
    // block on a bacterial pair).
    s.ring = 4 * threads;
    try {
        s.slots.resize(static_cast<std::size_t>(s.ring));
        s.ready.assign(static_cast<std::size_t>(s.ring), -1);
    } catch (const std::bad_alloc&) {
        allocation_error(kBlockSite);
    }
    try {
        s.threads.reserve(static_cast<std::size_t>(threads));
    } catch (const std::bad_alloc&) {
        allocation_error(kBlockSite);
    }
    // A block thread that cannot start leaves the blocks to those that did (with none,
    // the scan looks its hits up itself).
    for (std::int64_t i = 0; i < threads; ++i) {
        Thread t;
        if (!t.start(ThreadRole::helper, [&s] { s.work(); })) break;
        s.threads.push_back(std::move(t));
    }
}

HitBlockPipeline::~HitBlockPipeline() {
    State& s = *state_;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.stop = true;
    }
    s.slot_free.notify_all();
    for (Thread& t : s.threads) t.join();
}

std::int64_t HitBlockPipeline::threads() const { return static_cast<std::int64_t>(state_->threads.size()); }

bool HitBlockPipeline::ready() const { return state_->own != nullptr || !state_->threads.empty(); }

const HitBlock* HitBlockPipeline::next() {
    State& s = *state_;
    if (s.own != nullptr) {
        if (s.next_given >= s.blocks) return nullptr;
        const std::int64_t begin = s.next_given++ * s.steps;
        s.own->run(s.setup, begin, std::min(s.setup.text_length, begin + s.steps), s.slots[0]);
        return &s.slots[0];
    }
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        s.released = s.next_given;
        s.slot_free.notify_all();
        if (s.next_given >= s.blocks) return nullptr;
        const std::int64_t b = s.next_given;
        const auto slot = static_cast<std::size_t>(b % s.ring);
        s.block_ready.wait(lock, [&] { return s.ready[slot] == b; });
        ++s.next_given;
        return &s.slots[slot];
    }
}

std::int64_t split_scan_threads(const Settings& settings, double hits_per_step) {
    if (settings.tuning.block_threads != kSplitScanBudget) return settings.tuning.block_threads;
    if (settings.threads.block_threads > 0) return std::min(settings.threads.block_threads, kMaxBlockThreads);
    return hits_per_step >= kMinOwnSortHits ? kScanFiltered : kScanAlone;
}

std::int64_t hit_block_steps(const Tuning& tuning) {
    return tuning.block_steps > 0 ? tuning.block_steps : kBlockSteps;
}

std::int64_t max_block_hits(const Tuning& tuning) {
    return tuning.max_block_hits > 0 ? tuning.max_block_hits : kMaxBlockHits;
}

std::int64_t neighbour_reach(const Settings& settings) {
    const SeedMotifs& motifs = settings.motifs;
    std::int64_t lead = 0;
    for (std::int64_t m = 0; m < motifs.seed_count; ++m)
        lead = std::max(lead, motifs.span[static_cast<std::size_t>(m)]);
    return settings.params.rho + 2 * lead + kReachMargin;
}

bool hit_blocks_fit(const Settings& settings) {
    return settings.params.delta <= kMaxDelta &&
           hit_block_steps(settings.tuning) + 3 * neighbour_reach(settings) < kMaxWindowExtent;
}

}  // namespace dunal
