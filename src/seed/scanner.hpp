// seed/scanner.hpp: one scan of one text chunk against the query's key index: the
// words' hits looked up a few words ahead, the chain search over nearby diagonals, the
// growth of Tuples (by the rule of seed/chain_rule.hpp) and lone hits' ungapped
// extensions; on one processor, the scan that looks up only the hits that may have a
// neighbour (seed/lone_hits.hpp).
//
// Owns:     Scanner (its block-fed scan in seed/block_scan.hpp), print_progress,
//           book_time, the look-ahead stages of the scan.
// Uses:     seed/scan_state (StrandScan), seed/chain_rule, seed/diagonal_tables,
//           seed/chain_worker (worker period and hand-off), seed/key_index,
//           seed/text_keys, seed/motifs, seed/scan_common, seed/hit_blocks, seed/lone_hits,
//           align/tuple_list, run/settings (the parameters, the matrix after the
//           composition adjustment, the motifs, the diagonal shifts, Tuning), run/fatal.
// Threads:  runs on a strand thread; only hit_detection.cpp instantiates it.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>
#include <vector>

#include "align/simd.hpp"
#include "align/tuple_list.hpp"
#include "run/fatal.hpp"
#include "seed/scan_state.hpp"
#include "seed/chain_rule.hpp"
#include "seed/chain_worker.hpp"
#include "seed/diagonal_tables.hpp"
#include "seed/hit_blocks.hpp"
#include "seed/key_index.hpp"
#include "seed/lone_hits.hpp"
#include "seed/motifs.hpp"
#include "seed/scan_common.hpp"
#include "seed/text_keys.hpp"

namespace dunal {

constexpr std::ptrdiff_t kPrefetchDistance = 8;  // hits ahead whose diagonal slot is prefetched
// The scan works on several word starts at once, each a stage further: the key of the
// word kKeyAhead starts ahead is read (its first[] entry asked for), the hit range of the
// word kListAhead ahead is looked up (its first positions asked for), and the diagonal
// slots of the first hits of the word kSlotAhead ahead are asked for.
constexpr std::int64_t kKeyAhead = 16;
constexpr std::int64_t kListAhead = 8;
constexpr std::int64_t kSlotAhead = 2;
constexpr std::int64_t kRing = 32;  // a power of two above kKeyAhead
// Stage 2 asks for at most kListLines cache lines of a word's hit list.
constexpr int kListLines = 4;
// The filtered scan looks the marked hits of a final step up kLookUpDelay steps later,
// their table lines asked for in the meantime; kMarkedSteps + 1 (a power of two above
// the delay) steps of queue ends are kept.
constexpr std::int64_t kLookUpDelay = 3;
constexpr std::size_t kMarkedSteps = 7;

// The vector chain search covers 2 delta + 1 <= 15 diagonals (delta up to
// kMaxVectorDelta); kReversed7[x] is x with its 7 low bits in reverse order.
constexpr std::array<std::uint8_t, 128> kReversed7 = [] {
    std::array<std::uint8_t, 128> r{};
    for (unsigned x = 0; x < 128; ++x) {
        unsigned y = 0;
        for (unsigned b = 0; b < 7; ++b) y |= ((x >> b) & 1u) << (6 - b);
        r[x] = static_cast<std::uint8_t>(y);
    }
    return r;
}();

// Prints the progress dots due at position out of total, of the strand's dots budget for
// this query chunk (its share of the run's dots, or a strand's share when a single chunk
// is searched; the chunk loop sets it).
inline void print_progress(const StrandScan& f, std::int64_t position, std::int64_t total) {
    const std::int64_t budget = f.scan.dots_budget;
    while (f.scan.dots_printed * total < budget * position && f.scan.dots_printed < budget) {
        std::fputc('.', stderr);
        std::fflush(nullptr);
        ++f.scan.dots_printed;
    }
}

// Adds the processor time since the strand's stamp to `sum` and renews the stamp.
inline void book_time(const StrandScan& f, std::int64_t& sum) {
    const std::int64_t now = processor_clock();
    sum += now - f.clock_stamp;
    f.clock_stamp = now;
}

// One scan of one text chunk against the KeyLists of the query; kCompact: the tables
// keep compact positions.
template <ScanMode M, class Pos, bool kCompact>
class Scanner {
public:
    Scanner(const StrandScan& f, const std::uint8_t* query, std::int64_t query_length, DiagonalTables<Pos>& tables,
            const std::vector<KeyIndex<Pos>>& keys)
        : f_(f),
          settings_(*f.settings),
          matrix_(settings_.score_matrix),
          query_(query),
          query_length_(query_length),
          rule_{.offset = f.chain.query_length_offset,
                .query_length = query_length,
                .tandem = settings_.params.tandem_distance,
                .rho = settings_.params.rho,
                .delta = static_cast<std::int64_t>(settings_.delta_shift.size()) / 2,
                .chaining_distance = settings_.params.chaining_distance,
                .min_span = settings_.motifs.min_span,
                .shift = settings_.delta_shift.data()},
          tables_(tables),
          pos_(tables.last_tuple_pos_with_diag.data()),
          recent_(tables.recent_pos.data()),
          slot_(tables.last_tuple_ptr_with_diag.get()),
          size_(tables.size),
          below_(tables.lead + rule_.delta + 1),
          vector_search_(rule_.delta <= kMaxVectorDelta && settings_.tuning.vector_chain_search),
          hit_criterion_(settings_.params.hit_criterion),
          xdrop_(settings_.params.xdrop),
          motifs_(settings_.motifs.seed_count) {
        for (std::int64_t m = 0; m < motifs_; ++m) {
            const auto i = static_cast<std::size_t>(m);
            span_[i] = settings_.motifs.span[i];
            first_[i] = keys[i].first.data();
            positions_[i] = keys[i].listcompress.data();
            const std::size_t key_count = keys[i].first.size();
            if (key_count > 1) {
                hits_per_step_ += static_cast<double>(keys[i].first[key_count - 1]) /
                                  static_cast<double>(key_count - 1);
            }
        }
        if constexpr (kCompact) limits_ = vector_limits(rule_, tables.lead);
        const auto ring = static_cast<std::size_t>(motifs_ * kRing);
        assign_or_die(word_keys_, ring, kNoKey, {"word_keys", "\"Assemble\"()"});
        assign_or_die(hits_, ring, WordHits{}, {"word_hits", "\"Assemble\"()"});
    }

    // Scans text[0, text_length); progress positions are progress_base + t out of
    // progress_total. same_array: the text chunk is the query chunk itself.
    void scan(const std::uint8_t* text, std::int64_t text_length, std::int64_t progress_base,
              std::int64_t progress_total, bool same_array) {
        text_ = text;
        text_length_ = text_length;
        f_.scan.text_position = 0;
        f_.scan.single_hit_minimal_score = f_.chain.minimal_score.load(std::memory_order_relaxed);
        base_ = -size_;  // below_ < size_
        const std::int64_t threads = listed_ ? -1 : split_threads(text_length);
        if (listed_) {
            scan_listed(progress_base, progress_total, same_array);
        } else if (threads == kScanFiltered) {
            scan_filtered(progress_base, progress_total, same_array);
        } else if (threads >= 0) {
            scan_blocks(threads, progress_base, progress_total, same_array);
        } else {
            scan_words(progress_base, progress_total, same_array);
        }
        tables_.clock_base += text_length;

        print_progress(f_, progress_base + text_length, progress_total);
        book_time(f_, f_.chaining_time);
        f_.scan.worker_thread.wait();
        recycle_worker_records(f_);
        f_.scan.text_position = text_length;
        final_pass(f_, query_, query_length_, text, text_length);
        book_time(f_, f_.alignment_time);
    }

private:
    // Threads that sort the hits out ahead of this scan (0: the scan sorts its blocks out
    // itself; kScanFiltered: it filters out the lone hits itself; -1: it looks every hit
    // up itself).
    std::int64_t split_threads(std::int64_t text_length) const;

    // Before the hits of step t: the table base and the sweep of compact positions.
    void begin_step(std::int64_t t) {
        if (t - below_ - base_ >= size_) base_ += size_;
        if constexpr (kCompact) {
            if (tables_.clock_base + t >= tables_.next_sweep) tables_.sweep(tables_.clock_base + t);
        }
    }

    // After the hits of step t: every worker period, progress and the next chain worker.
    void end_step(std::int64_t t, std::int64_t progress_base, std::int64_t progress_total) {
        if (t % kWorkerPeriod == 0) {
            print_progress(f_, progress_base + t, progress_total);
            book_time(f_, f_.chaining_time);
            restart_worker(f_, t, query_, query_length_, text_, text_length_);
            book_time(f_, f_.alignment_time);
        }
    }

    // The scan on its own: every word's hits looked up here, a few words ahead.
    void scan_words(std::int64_t progress_base, std::int64_t progress_total, bool same_array) {
        const std::int64_t text_length = text_length_;
        const std::int64_t motifs = motifs_;
        std::int64_t single_hits = 0;
        SeedWords words(settings_, text_, text_length);
        for (std::int64_t u = 0; u < kKeyAhead; ++u, words.advance()) stage_key(words, u);
        for (std::int64_t w = 0; w < kListAhead; ++w) stage_list(w);
        for (std::int64_t w = 0; w < kSlotAhead; ++w) stage_slots(w);
        for (std::int64_t t = 0; t < text_length; ++t) {
            begin_step(t);
            stage_key(words, t + kKeyAhead);
            words.advance();
            stage_list(t + kListAhead);
            stage_slots(t + kSlotAhead);
            for (std::int64_t m = 0; m < motifs; ++m) {
                const std::int64_t span = span_[static_cast<std::size_t>(m)];
                const WordHits& hits = hits_[ring_index(m, t)];
                word_hits(hits.begin, hits.end, span, t, same_array, single_hits);
            }
            end_step(t, progress_base, progress_total);
        }
        f_.scan.single_hits += single_hits;
    }

    // The scan that leaves out the lone hits (seed/lone_hits.hpp): the hits of step t are
    // taken into the filter as scan_words finds them, and those of step t - reach, final
    // then, are looked up if they may have a neighbour (begin_step and end_step follow
    // the steps looked up, so that the tables and the chain worker see the steps in order).
    void scan_filtered(std::int64_t progress_base, std::int64_t progress_total, bool same_array) {
        const std::int64_t text_length = text_length_;
        const std::int64_t motifs = motifs_;
        LoneHitFilter& lone = lone_;
        const std::int64_t bits = settings_.tuning.lone_hit_cell_bits;
        lone.prepare(size_, rule_.delta, neighbour_reach(settings_),
                     bits >= 0 ? static_cast<int>(bits) : LoneHitFilter::kDefaultCellBits);
        const std::int64_t reach = lone.reach();
        std::int64_t single_hits = 0;
        SeedWords words(settings_, text_, text_length);
        for (std::int64_t u = 0; u < kKeyAhead; ++u, words.advance()) stage_key(words, u);
        for (std::int64_t w = 0; w < kListAhead; ++w) stage_list(w);
        for (std::int64_t w = 0; w < kSlotAhead; ++w) stage_cells(w);
        for (std::int64_t t = 0; t < text_length; ++t) {
            stage_key(words, t + kKeyAhead);
            words.advance();
            stage_list(t + kListAhead);
            stage_cells(t + kSlotAhead);
            lone.begin_step(t);
            for (std::int64_t m = 0; m < motifs; ++m) {
                const WordHits& hits = hits_[ring_index(m, t)];
                filter_word(hits.begin, hits.end, m, t, same_array, single_hits);
            }
            if (t >= reach) finish_step(t - reach, progress_base, progress_total);
        }
        lone.begin_step(text_length);  // the end of the last step
        for (std::int64_t s = std::max<std::int64_t>(0, text_length - reach); s < text_length; ++s) {
            finish_step(s, progress_base, progress_total);
        }
        for (std::int64_t s = std::max<std::int64_t>(0, text_length - kLookUpDelay); s < text_length; ++s) {
            look_up_marked(s, progress_base, progress_total);
        }
        f_.scan.single_hits += single_hits;
    }

    // The hits [p_it, p_end) of the word at t under motif m into the filter.
    void filter_word(const Pos* p_it, const Pos* const p_end, std::int64_t m, std::int64_t t, bool same_array,
                     std::int64_t& single_hits) {
        const std::int64_t l = t + span_[static_cast<std::size_t>(m)];
        for (; p_it != p_end; ++p_it) {
            const std::int64_t p = *p_it;
            if (p_end - p_it > kPrefetchDistance) {
                __builtin_prefetch(lone_.cell_of(rule_.diagonal(l, p_it[kPrefetchDistance])), 1);
            }
            const HitFate fate = rule_.fate(M, p, l, same_array);
            if (fate == HitFate::kEndOfWord) break;
            ++single_hits;
            if (fate == HitFate::kChain) {
                lone_.add(rule_.diagonal(l, p), static_cast<std::int32_t>(p), static_cast<std::uint8_t>(m));
            }
        }
    }

    // The filter's step s is final: its marked hits join the queue, their diagonal
    // entries are asked for, and those of step s - kLookUpDelay are looked up.
    void finish_step(std::int64_t s, std::int64_t progress_base, std::int64_t progress_total) {
        LoneHitFilter& lone = lone_;
        const std::uint64_t from = lone.queue_end();
        lone.take_marked(s);
        const std::uint64_t to = lone.queue_end();
        marked_end_[static_cast<std::size_t>(s) & kMarkedSteps] = to;
        for (std::uint64_t n = from; n != to; ++n) {
            const std::int64_t l = s + span_[lone.queued_motif(n)];
            prefetch_marked(rule_.diagonal(l, lone.queued_pos(n)));
        }
        if (s >= kLookUpDelay) look_up_marked(s - kLookUpDelay, progress_base, progress_total);
    }

    // The step s: its marked hits (queued) looked up in scan order.
    void look_up_marked(std::int64_t s, std::int64_t progress_base, std::int64_t progress_total) {
        begin_step(s);
        LoneHitFilter& lone = lone_;
        const std::uint64_t end = marked_end_[static_cast<std::size_t>(s) & kMarkedSteps];
        for (std::uint64_t n = lone.queue_begin(); n != end; ++n) {
            const std::int64_t span = span_[lone.queued_motif(n)];
            process_hit(s + span, lone.queued_pos(n), span, s);
        }
        lone.pop(end);
        end_step(s, progress_base, progress_total);
    }

    static std::uintptr_t cache_line(const void* a) { return reinterpret_cast<std::uintptr_t>(a) >> 6; }

    // The table lines a marked hit on diagonal v will read: the 16 entries of its chain
    // search (one or two lines) or, with exact positions, its entries and pointer slot.
    void prefetch_marked(std::int64_t v) const {
        if constexpr (kCompact) {
            // The 2 delta + 1 entries cross into a second line about a third of the time
            // (26 bytes of 64 at delta 6): that line is asked for too, and only then, so
            // that no second request waits behind the misses pending.
            const std::uint16_t* const first = recent_ + index(v - rule_.delta);
            const std::uint16_t* const last = first + 2 * rule_.delta;
            __builtin_prefetch(first, 1);
            if (cache_line(first) != cache_line(last)) __builtin_prefetch(last, 1);
        } else {
            __builtin_prefetch(pos_ + index(v - 1));
            __builtin_prefetch(slot_ + index(v), 1);
        }
    }

    // Stage 3 of the filtered scan: the filter cells of the first hits of the word at w.
    void stage_cells(std::int64_t w) {
        for (std::int64_t m = 0; m < motifs_; ++m) {
            const WordHits& h = hits_[ring_index(m, w)];
            const std::int64_t l = w + span_[static_cast<std::size_t>(m)];
            const Pos* const stop = h.end - h.begin > kPrefetchDistance ? h.begin + kPrefetchDistance : h.end;
            for (const Pos* p = h.begin; p != stop; ++p) __builtin_prefetch(lone_.cell_of(rule_.diagonal(l, *p)), 1);
        }
    }

    // The scan over the listed words only (use_listed): the steps that have hits, that
    // start a worker period or that are due a sweep of compact positions, each as the
    // scan above takes it, so that every hit meets the tables in the same state.
    void scan_listed(std::int64_t progress_base, std::int64_t progress_total, bool same_array) {
        const std::int64_t text_length = text_length_;
        const auto motifs = static_cast<std::uint64_t>(motifs_);
        std::int64_t single_hits = 0;
        const std::uint64_t* e = listed_begin_;
        auto step_of = [&](std::uint64_t word) { return static_cast<std::int64_t>((word >> 32) / motifs) - listed_base_; };
        std::int64_t next_period = 0;
        for (;;) {
            std::int64_t t = next_period;
            if (e != listed_end_) t = std::min(t, step_of(*e));
            if constexpr (kCompact) {
                t = std::min(t, std::max<std::int64_t>(tables_.next_sweep - tables_.clock_base, 0));
            }
            if (t >= text_length) break;
            while (t - below_ - base_ >= size_) base_ += size_;
            begin_step(t);
            for (; e != listed_end_ && step_of(*e) == t; ++e) {
                const auto m = static_cast<std::size_t>((*e >> 32) % motifs);
                const std::uint64_t j = *e & 0xFFFFFFFFu;
                const Pos* const positions = positions_[m];
                word_hits(positions + first_[m][j], positions + first_[m][j + 1], span_[m], t, same_array,
                          single_hits);
            }
            end_step(t, progress_base, progress_total);
            if (t == next_period) next_period += kWorkerPeriod;
        }
        f_.scan.single_hits += single_hits;
    }

    // The hits [p_it, p_end) of the word at t (span letters), in key list order.
    void word_hits(const Pos* p_it, const Pos* const p_end, std::int64_t span, std::int64_t t, bool same_array,
                   std::int64_t& single_hits) {
        const std::int64_t l = t + span;
        for (; p_it != p_end; ++p_it) {
            const std::int64_t p = *p_it;
            // The diagonal slots of a word's hits are scattered over the table:
            // ask for the slot of a later hit while this one is processed.
            if (p_end - p_it > kPrefetchDistance) {
                prefetch_diagonal(rule_.diagonal(l, p_it[kPrefetchDistance]));
            }
            const HitFate fate = rule_.fate(M, p, l, same_array);
            if (fate == HitFate::kEndOfWord) break;
            if (fate == HitFate::kChain) process_hit(l, p, span, t);
            ++single_hits;
        }
    }

    // The scan fed by block threads (seed/block_scan.hpp).
    void scan_blocks(std::int64_t threads, std::int64_t progress_base, std::int64_t progress_total,
                     bool same_array);
    void scan_block_words(std::int64_t begin, std::int64_t end, std::int64_t progress_base,
                          std::int64_t progress_total, bool same_array);
    void link_list(const HitBlock& b, std::uint32_t k);

    struct WordHits {
        const Pos* begin = nullptr;
        const Pos* end = nullptr;
    };

    static std::size_t ring_index(std::int64_t m, std::int64_t u) {
        return static_cast<std::size_t>(m * kRing + (u & (kRing - 1)));
    }

public:
    // Keys of the words of the next chunks scanned, from the shared text keys (none: the
    // scan computes them).
    void use_text_keys(const TextKeys* keys, std::int64_t chunk_start) {
        for (std::int64_t m = 0; m < motifs_; ++m) {
            text_keys_[static_cast<std::size_t>(m)] =
                keys != nullptr ? keys->keys[static_cast<std::size_t>(m)].data() + chunk_start : nullptr;
        }
        cached_keys_ = keys != nullptr;
    }

    // listed: the next scans take only the words listed in [begin, end), each
    // (t * motifs + m) << 32 | j for the word at chunk_start + t under motif m, whose
    // hits are the j-th run of the query's short index (CreateListedKeyIndex), ascending:
    // every word of the chunk whose key files query positions, and no other.
    void use_listed(bool listed, const std::uint64_t* begin, const std::uint64_t* end, std::int64_t chunk_start) {
        listed_ = listed && cached_keys_;
        listed_begin_ = begin;
        listed_end_ = end;
        listed_base_ = chunk_start;
    }

private:

    // Stage 1: the keys of the word starting at u (where words stands).
    void stage_key(const SeedWords& words, std::int64_t u) {
        if (cached_keys_) {
            for (std::int64_t m = 0; m < motifs_; ++m) {
                std::uint64_t key = kNoKey;
                if (u < text_length_) {
                    const std::uint32_t k = text_keys_[static_cast<std::size_t>(m)][u];
                    if (k != kNoTextKey) {
                        key = k;
                        __builtin_prefetch(first_[static_cast<std::size_t>(m)] + key);
                    }
                }
                word_keys_[ring_index(m, u)] = key;
            }
            return;
        }
        for (std::int64_t m = 0; m < motifs_; ++m) {
            std::uint64_t key;
            if (words.key(m, key)) {
                __builtin_prefetch(first_[static_cast<std::size_t>(m)] + key);
            } else {
                key = kNoKey;
            }
            word_keys_[ring_index(m, u)] = key;
        }
    }

    // Stage 2: the hit ranges of the word starting at w.
    void stage_list(std::int64_t w) {
        for (std::int64_t m = 0; m < motifs_; ++m) {
            const std::size_t r = ring_index(m, w);
            const std::uint64_t key = word_keys_[r];
            WordHits h;
            if (key != kNoKey) {
                const Pos* const first = first_[static_cast<std::size_t>(m)];
                const Pos* const positions = positions_[static_cast<std::size_t>(m)];
                h.begin = positions + first[key];
                h.end = positions + first[key + 1];
                // Every line the list covers, up to kListLines (an AT-rich pair's lists
                // of 20-30 positions cover three lines more than half the time); longer
                // lists are read on by the hardware's stream prefetcher.
                const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(h.end);
                std::uintptr_t line = reinterpret_cast<std::uintptr_t>(h.begin) & ~std::uintptr_t{63};
                for (int n = 0; n < kListLines && line < end; ++n, line += 64) {
                    __builtin_prefetch(reinterpret_cast<const void*>(line));
                }
            }
            hits_[r] = h;
        }
    }

    // Stage 3: the diagonal slots of the first hits of the word starting at w.
    void stage_slots(std::int64_t w) {
        for (std::int64_t m = 0; m < motifs_; ++m) {
            const WordHits& h = hits_[ring_index(m, w)];
            const std::int64_t l = w + span_[static_cast<std::size_t>(m)];
            const Pos* const stop = h.end - h.begin > kPrefetchDistance ? h.begin + kPrefetchDistance : h.end;
            for (const Pos* p = h.begin; p != stop; ++p) {
                prefetch_diagonal(rule_.diagonal(l, *p));
            }
        }
    }

    // The table entry of diagonal v (v mod size_) for a diagonal looked at in this step.
    std::int64_t index(std::int64_t v) const {
        const std::int64_t i = v - base_;
        return i >= size_ ? i - size_ : i;
    }

    // The position entries around diagonal v (and, with exact positions, the pointer
    // slot the hit will most likely write).
    void prefetch_diagonal(std::int64_t v) const {
        if constexpr (kCompact) {
            __builtin_prefetch(recent_ + index(v - 1), 1);
        } else {
            __builtin_prefetch(pos_ + index(v - 1));
            __builtin_prefetch(slot_ + index(v), 1);
        }
    }

    Tuple* new_tuple(std::int64_t pos, std::int64_t diag, std::int64_t size) {
        // The site from read-only data: one built on the stack is read back by a wider
        // load than its stores, which waits for every pending store (the tables' misses).
        static constexpr AllocSite kSite{"_tuple_tmp", "CreateTuple()"};
        Tuple* x = f_.store.scan_tuples.alloc(kSite);
        x->pos = pos;
        x->diag = diag;
        x->size = size;
        return x;
    }

    // A new chain whose first Tuple is x, at the tail of the open lists.
    void start_list(Tuple* x) {
        TupleList* tl = CreateTupleList(f_.store, x);
        x->owner = tl;
        tl->max_end = std::max(tl->max_end, x->pos);
        ++f_.scan.chains_built;
    }

    // Records a hit ending at l on v (entry vi); flag: the pointer flag of a compact entry.
    void record(std::int64_t v, std::int64_t vi, std::int64_t l, std::uint16_t flag) {
        if constexpr (kCompact) {
            recent_[vi] = compact_entry(tables_.clock_base + l, flag);
        } else {
            (void)flag;
            pos_[vi] = static_cast<Pos>(l);
        }
        if constexpr (M == ScanMode::kChunks) {
            if (tables_.touched < tables_.touched_capacity) {
                tables_.last_chunk_diag_used[static_cast<std::size_t>(tables_.touched++)] = v;
            }
        }
    }

    // Chain search of a hit ending at l on v (entry vi), by the rule: the first of the
    // diagonals J (entry Ji) around v whose last recorded hit K lies at most rho behind it
    // on both sequences.
    bool chain_search(std::int64_t l, std::int64_t v, std::int64_t vi, std::int64_t t, std::int64_t& J,
                      std::int64_t& Ji, std::int64_t& K) const {
        const std::int64_t lo = ChainRule::lowest_diagonal(M, l);
        const std::int64_t hi = rule_.highest_diagonal(M, t);
        if constexpr (kCompact) {
            // A compact entry gives the age of K plus lead, lead + l - K, on a clock
            // running lead ahead of l.
            const std::int64_t lead = tables_.lead;
            const std::int64_t now = tables_.clock_base + l + lead;
#if defined(DUNAL_SSE2)
            // All 2 delta + 1 entries in one go when no diagonal is clamped and the
            // window does not wrap around the table; limits_ holds the rule's reach
            // (plus lead) of each entry.
            const std::int64_t delta = rule_.delta;
            const std::int64_t first = vi - delta;
            if (vector_search_ && v - delta >= lo && v + delta <= hi && first >= 0 && vi + delta <= size_ - 1) {
                const std::uint16_t* e = recent_ + first;
                const __m128i now16 = _mm_set1_epi16(static_cast<short>(now & kClockMask));
                const __m128i clock_mask = _mm_set1_epi16(static_cast<short>(kClockMask));
                const __m128i e0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e));
                const __m128i e1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + 8));
                const __m128i a0 = _mm_and_si128(_mm_sub_epi16(now16, _mm_srli_epi16(e0, 1)), clock_mask);
                const __m128i a1 = _mm_and_si128(_mm_sub_epi16(now16, _mm_srli_epi16(e1, 1)), clock_mask);
                const __m128i far0 = _mm_cmpgt_epi16(a0, _mm_load_si128(reinterpret_cast<const __m128i*>(limits_.data())));
                const __m128i far1 =
                    _mm_cmpgt_epi16(a1, _mm_load_si128(reinterpret_cast<const __m128i*>(limits_.data() + 8)));
                const auto far = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(far0, far1)));
                const unsigned near = ~far & ((1u << (2 * delta + 1)) - 1);
                if (near == 0) return false;
                std::int64_t j = v;
                if (((near >> delta) & 1) == 0) {
                    // Distance r below v is bit r - 1 of below, above v bit r - 1 of above.
                    const unsigned below = kReversed7[near & ((1u << delta) - 1)] >> (7 - delta);
                    const unsigned above = near >> (delta + 1);
                    const int r = std::countr_zero(below | above) + 1;
                    j = ((below >> (r - 1)) & 1) ? v - r : v + r;
                }
                J = j;
                Ji = vi + (j - v);
                K = l + lead - ((now - (recent_[Ji] >> 1)) & kClockMask);
                return true;
            }
#else
            (void)vi;  // the entry index serves the vector search only
#endif
            return rule_.search(v, lo, hi, [&](std::int64_t j) {
                const std::int64_t ji = index(j);
                const std::int64_t k = l + lead - ((now - (recent_[ji] >> 1)) & kClockMask);
                if (!rule_.near(k, j, l, v)) return false;
                J = j;
                Ji = ji;
                K = k;
                return true;
            });
        } else {
            return rule_.search(v, lo, hi, [&](std::int64_t j) {
                const std::int64_t ji = index(j);
                const std::int64_t k = pos_[ji];
                if (k < 0 || !rule_.near(k, j, l, v)) return false;
                J = j;
                Ji = ji;
                K = k;
                return true;
            });
        }
    }

    // The Tuple the pointer slot of entry Ji names, if it is still the scan's.
    Tuple* pointer_of(std::int64_t Ji) const {
        if constexpr (kCompact) {
            if ((recent_[Ji] & kPointerFlag) == 0) return nullptr;
        }
        return live_tuple(slot_[Ji]);
    }

    // Makes x the Tuple of the pointer slot of entry Ji.
    void point(std::int64_t Ji, Tuple* x) {
        set_slot(slot_[Ji], x);
        if constexpr (kCompact) recent_[Ji] |= kPointerFlag;
    }

    // The pointer flag a recording on entry vi keeps (extending a Tuple leaves the slot as it was).
    std::uint16_t kept_flag(std::int64_t vi) const {
        if constexpr (kCompact) {
            return static_cast<std::uint16_t>(recent_[vi] & kPointerFlag);
        } else {
            (void)vi;
            return 0;
        }
    }

    // Per entry of the vector chain search (entry k is diagonal v - delta + k): the
    // largest age plus lead that the rule accepts; -1 beyond the last diagonal.
    static std::array<std::int16_t, 16> vector_limits(const ChainRule& rule, std::int64_t lead) {
        std::array<std::int16_t, 16> lim{};
        for (std::int64_t k = 0; k < 16; ++k) {
            const std::int64_t d = k - rule.delta;
            lim[static_cast<std::size_t>(k)] =
                static_cast<std::int16_t>(k < rule.shift_count() ? lead + rule.reach_behind(d) : -1);
        }
        return lim;
    }

    // The scan's Tuples as the chain of the rule's growth, for a hit on v (entry vi):
    // the hit's end is recorded on v, and an appended Tuple becomes v's pointer slot.
    struct ScanChain {
        using Handle = Tuple*;
        static constexpr Tuple* kEnd = nullptr;
        Scanner& scan;
        std::int64_t v;
        std::int64_t vi;

        static Tuple& at(Tuple* y) { return *y; }
        void extended(Tuple* y, std::int64_t l) {
            y->owner->max_end = std::max(y->owner->max_end, l);
            scan.record(v, vi, l, scan.kept_flag(vi));
        }
        void append(Tuple* y, std::int64_t pos, std::int64_t diag, std::int64_t size) {
            Tuple* z = scan.new_tuple(pos, diag, size);
            z->owner = y->owner;
            y->next = z;
            z->owner->max_end = std::max(z->owner->max_end, pos);
            set_slot(scan.slot_[vi], z);
            scan.record(v, vi, pos, kPointerFlag);
        }
    };

    void process_hit(std::int64_t l, std::int64_t p, std::int64_t span, std::int64_t t) {
        const std::int64_t v = rule_.diagonal(l, p);
        const std::int64_t vi = index(v);
        std::int64_t J = 0;
        std::int64_t Ji = 0;
        std::int64_t K = -1;
        if (chain_search(l, v, vi, t, J, Ji, K)) {
            // A Tuple of a list handed to a worker is no longer the scan's: as if none.
            Tuple* x = pointer_of(Ji);
            if (x == nullptr) {
                x = new_tuple(K, J, rule_.min_span);
                start_list(x);
                point(Ji, x);
            }
            ScanChain chain{*this, v, vi};
            ChainRule::grow(chain, x, l, v, span);
            return;
        }

        if constexpr (!kCompact) {
            if (hit_criterion_ == 1) {
                std::int64_t left;
                std::int64_t right;
                const std::int64_t score = single_hit_test(p, l, left, right);
                if (score > f_.scan.single_hit_minimal_score) {
                    ++f_.scan.single_hit_extensions;
                    Tuple* x = new_tuple(right, v, right - left);
                    start_list(x);
                    set_slot(slot_[vi], x);
                    record(v, vi, right, kPointerFlag);
                    return;
                }
            }
            set_slot(slot_[vi], nullptr);
        }
        record(v, vi, l, 0);  // a lone hit: the pointer slot of v names no Tuple
    }

    // Ungapped X-drop extension of a lone hit (query end p, text end l) to both sides;
    // the seed word itself is part of the left sum. Returns R + S and the text extent.
    std::int64_t single_hit_test(std::int64_t p, std::int64_t l, std::int64_t& left, std::int64_t& right) {
        ++f_.scan.single_hit_tests;
        const std::uint8_t* const q = query_;
        const std::uint8_t* const s = text_;
        const std::int64_t X = xdrop_;

        std::int64_t R = 0;
        right = l;
        if (l < text_length_ && p < query_length_) {
            std::int64_t sum = 0;
            for (std::int64_t k = 0; p + k < query_length_ && l + k < text_length_; ++k) {
                sum += matrix_[q[p + k]][s[l + k]];
                if (sum > R) {
                    R = sum;
                    right = l + k + 1;
                }
                if (sum < -X - R) break;
            }
        }

        std::int64_t S = 0;
        left = l;
        if (p >= 1 && l >= 1) {
            std::int64_t sum = 0;
            for (std::int64_t k = 0; p - 1 - k >= 0 && l - 1 - k >= 0; ++k) {
                sum += matrix_[q[p - 1 - k]][s[l - 1 - k]];
                if (sum > S) {
                    S = sum;
                    left = l - 1 - k;
                }
                if (sum < -X - S) break;
            }
        }
        return R + S;
    }

    const StrandScan& f_;
    const Settings& settings_;
    const ScoreMatrix& matrix_;  // after the composition adjustment
    const std::uint8_t* const query_;
    const std::int64_t query_length_;
    const ChainRule rule_;
    DiagonalTables<Pos>& tables_;
    Pos* const pos_;
    std::uint16_t* const recent_;
    TupleSlot* const slot_;
    const std::int64_t size_;  // entries of the diagonal tables
    // The largest multiple of size_ not above t - below_, t the text step: every diagonal
    // the step looks at lies in [base_, base_ + 2 size_).
    std::int64_t base_ = 0;
    const std::int64_t below_;  // how far below t a diagonal looked at can lie
    // The 2 delta + 1 entries of a chain search fit one vector step (and tests leave it on).
    const bool vector_search_;
    const std::int64_t hit_criterion_;
    const std::int64_t xdrop_;
    const std::int64_t motifs_;
    std::array<std::int64_t, kMaxSeeds> span_{};
    std::array<const Pos*, kMaxSeeds> first_{};
    std::array<const Pos*, kMaxSeeds> positions_{};
    std::array<const std::uint32_t*, kMaxSeeds> text_keys_{};
    bool cached_keys_ = false;
    double hits_per_step_ = 0;  // mean length of the query's key lists, summed over the motifs
    bool listed_ = false;
    const std::uint64_t* listed_begin_ = nullptr;
    const std::uint64_t* listed_end_ = nullptr;
    std::int64_t listed_base_ = 0;
    alignas(16) std::array<std::int16_t, 16> limits_{};
    std::vector<std::uint64_t> word_keys_;  // stage 1, by ring_index
    std::vector<WordHits> hits_;            // stage 2, by ring_index
    LoneHitFilter lone_;                    // the filtered scan's, kept from chunk to chunk
    std::array<std::uint64_t, kMarkedSteps + 1> marked_end_{};  // queue end after each final step
    const std::uint8_t* text_ = nullptr;
    std::int64_t text_length_ = 0;
};

}  // namespace dunal
