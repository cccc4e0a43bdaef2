// seed/hit_detection.cpp: the text scan, the chain search over nearby diagonals and the
// hand-off of finished chains to the chain worker.
//
// Diagonals. A hit whose text word ends at l and whose query word ends at p lies on
// diagonal v = offset + l - p, offset being the Feature's query length offset (the query
// length in Assemble and AssembleReverse, 0 in AssembleSelf), so v is never negative.
// Two tables indexed by v & mask remember, per diagonal, the text end of the last hit
// recorded there (last_tuple_pos_with_diag, -1 for none) and the last Tuple made there
// (last_tuple_ptr_with_diag, beside the serial of the list that Tuple belonged to then).
//
// Chain search. A hit (l, v) looks at the diagonals v, v-1, v+1, ..., v-delta, v+delta
// (clamped into the diagonals a word ending at l can have) for a recorded hit K with
//     K >= l - rho               (at most rho letters before it on the text)
//     K - J >= l - v - rho       (at most rho letters before it on the query)
// and on success walks that diagonal's Tuple chain to extend or append a Tuple.
//
// Worker hand-off. Every 16384 text positions the scan joins the previous worker, picks
// the open lists that lie wholly more than the chaining distance behind the frontier
// (giving up at the fifth list that does not), marks them taken and starts a new worker
// on exactly those lists. The scan never follows a Tuple of a taken list again, so the
// two threads never share a list and the result does not depend on their timing.
// Once a worker is joined, the lists it processed and the Tuples it dropped go back to
// the Feature's scan pools. A diagonal slot may still name such a Tuple: the serial kept
// in the slot then differs from the serial of the Tuple's current list (or that list is
// taken), and the slot counts as empty, exactly as a slot naming a Tuple of a taken list.
// A worker may share its lists with the strand's chain crew (seed/chain_crew.hpp),
// which joins the results back in list order.
#include "seed/hit_detection.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <new>

#include "align/chain.hpp"
#include "align/tuple_list.hpp"
#include "run/fatal.hpp"
#include "run/parameters.hpp"
#include "run/run_data.hpp"
#include "run/scoring.hpp"
#include "seed/chain_crew.hpp"
#include "seed/key_index.hpp"
#include "seed/motifs.hpp"

namespace dunal {

std::vector<std::int64_t> gv_delta_shift;
TupleListProcessor tuple_list_processor = &ProcessTupleList;

void initialise_deltashift() {
    if (!gv_delta_shift.empty()) return;
    const std::int64_t n = 2 * params.delta + 1;
    resize_or_die(gv_delta_shift, static_cast<std::size_t>(n),
                  {"gv_delta_shift", "\"initialise_deltashift\"()"});
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t d = (i + 1) / 2;
        gv_delta_shift[static_cast<std::size_t>(i)] = (i & 1) ? -d : d;
    }
}

std::int64_t diagonal_mask(std::int64_t reach) {
    std::uint64_t mask = 0;
    while (mask <= static_cast<std::uint64_t>(reach)) mask = (mask << 1) | 1;
    return static_cast<std::int64_t>(mask);
}

namespace {

constexpr std::int64_t kWorkerPeriod = 16384;     // text positions between worker starts
constexpr std::int64_t kTouchedCapacity = 65535;  // entries of last_chunk_diag_used
constexpr std::int64_t kWorkerPatience = 5;       // active lists a worker walk passes over
constexpr std::ptrdiff_t kPrefetchDistance = 4;   // hits ahead whose diagonal slot is prefetched
// The scan works on several word starts at once, each a stage further: the key of the
// word kKeyAhead starts ahead is read (its first[] entry asked for), the hit range of the
// word kListAhead ahead is looked up (its first positions asked for), and the diagonal
// slots of the first hits of the word kSlotAhead ahead are asked for.
constexpr std::int64_t kKeyAhead = 16;
constexpr std::int64_t kListAhead = 8;
constexpr std::int64_t kSlotAhead = 2;
constexpr std::int64_t kRing = 32;  // a power of two above kKeyAhead
constexpr std::uint64_t kNoKey = ~std::uint64_t{0};

enum class ScanMode { kChunks, kSelf, kReverse };

// The last Tuple made on a diagonal and the serial of its list at that time.
struct TupleSlot {
    Tuple* tuple = nullptr;
    std::uint64_t serial = 0;
};

// The Tuple a slot names, or none when that Tuple is no longer the scan's.
inline Tuple* live_tuple(const TupleSlot& slot) {
    Tuple* x = slot.tuple;
    if (x == nullptr || x->owner->serial != slot.serial || x->owner->taken) return nullptr;
    return x;
}

inline TupleSlot slot_of(Tuple* x) { return {x, x->owner->serial}; }

// Per-call tables of a scan. Pos holds a text position of the chunks scanned or -1 (and
// is the entry type of the query's key index): 32 bits whenever the query and the text
// chunks allow it, so that more diagonals and positions share a cache line.
template <class Pos>
struct DiagonalTables {
    std::int64_t mask = 0;
    std::vector<Pos> last_tuple_pos_with_diag;
    std::vector<TupleSlot> last_tuple_ptr_with_diag;
    std::vector<std::int64_t> last_chunk_diag_used;  // Assemble only
    std::int64_t touched = 0;

    void allocate(std::int64_t reach) {
        mask = diagonal_mask(reach);
        const auto slots = static_cast<std::size_t>(mask) + 1;
        assign_or_die(last_tuple_pos_with_diag, slots, Pos{-1},
                      {"last_tuple_pos_with_diag", "errmessage()"});
        assign_or_die(last_tuple_ptr_with_diag, slots, TupleSlot{},
                      {"last_tuple_ptr_with_diag", "errmessage()"});
    }

    // Forgets the diagonals of the previous text chunk.
    void reset() {
        if (touched == kTouchedCapacity) {
            std::fill(last_tuple_pos_with_diag.begin(), last_tuple_pos_with_diag.end(), Pos{-1});
            std::fill(last_tuple_ptr_with_diag.begin(), last_tuple_ptr_with_diag.end(), TupleSlot{});
        } else {
            for (std::int64_t i = 0; i < touched; ++i) {
                const auto slot =
                    static_cast<std::size_t>(last_chunk_diag_used[static_cast<std::size_t>(i)] & mask);
                last_tuple_pos_with_diag[slot] = -1;
                last_tuple_ptr_with_diag[slot] = TupleSlot{};
            }
        }
        touched = 0;
    }
};

void print_progress(Feature& f, std::int64_t position, std::int64_t total) {
    std::int64_t budget;
    if (params.selected_chunk == 0) {
        const auto q = static_cast<std::size_t>(f.query_chunk_index);
        budget = q < run_data.dots.size() ? run_data.dots[q] : 0;
    } else {
        budget = params.strands == 2 ? 40 : 80;
    }
    while (f.dots_printed * total < budget * position && f.dots_printed < budget) {
        std::fputc('.', stderr);
        std::fflush(nullptr);
        ++f.dots_printed;
    }
}

// Adds the processor time since the Feature's stamp to `sum` and renews the stamp.
void book_time(Feature& f, std::int64_t& sum) {
    const std::int64_t now = processor_clock();
    sum += now - f.clock_stamp;
    f.clock_stamp = now;
}

// Body of the chain-processing thread: the lists chosen by the scan at its start,
// processed and unlinked in list order, shared with the strand's chain crew when that
// gives the same result. tail is the open-list tail when the worker started; none of
// the chosen lists is that tail or behind it.
void ChainWorker(Feature* fp, TupleList* tail, const std::uint8_t* query, std::int64_t query_length,
                 const std::uint8_t* text, std::int64_t text_length) {
    Feature& f = *fp;
    if (crew_process_lists(f, tail, query, query_length, text, text_length)) return;
    TupleList* prev = f.tuple_list_head;
    for (TupleList* chosen : f.worker_lists) {
        while (prev->next != chosen) prev = prev->next;
        ++f.alignments_tested;
        tuple_list_processor(chosen, query, query_length, text, text_length, f);
        FreeTupleList(f, chosen, prev, tail);
    }
}

// The worker walk, run by the scan at frontier F before the worker starts: from the
// sentinel to the current tail (excluded), a list is active when a Tuple of it ends at
// or after F - chaining distance; the walk passes over four active lists and stops at
// the fifth. Every other list met is handed to the worker.
void choose_worker_lists(Feature& f, std::int64_t F) {
    f.worker_lists.clear();
    f.worker_frontier = F;
    const std::int64_t limit = F - params.chaining_distance;
    const TupleList* const tail = f.tuple_list_tail;
    std::int64_t patience = kWorkerPatience;
    for (TupleList* tl = f.tuple_list_head; tl != tail;) {
        tl = tl->next;
        if (tl == tail) break;
        if (tl->max_end >= limit) {
            if (patience == 1) break;
            --patience;
            continue;
        }
        tl->taken = true;
        try {
            f.worker_lists.push_back(tl);
        } catch (const std::bad_alloc&) {
            allocation_error({"worker_lists", "ChainWorker()"});
        }
    }
}

// After the worker is joined: its lists and the Tuples it dropped back to the pools.
void recycle_worker_records(Feature& f) {
    f.scan_tuples.release_all(f.freed_tuples);
    f.scan_lists.release_all(f.worker_lists);
}

// Joins the running worker, if any, and starts the next one at text position t.
void restart_worker(Feature& f, std::int64_t t, const std::uint8_t* query, std::int64_t query_length,
                    const std::uint8_t* text, std::int64_t text_length) {
    if (f.worker_thread.joinable()) f.worker_thread.join();
    recycle_worker_records(f);
    f.text_position = t;
    choose_worker_lists(f, t);
    f.worker_thread =
        start_thread_or_die(ChainWorker, &f, f.tuple_list_tail, query, query_length, text, text_length);
}

// The final pass at the end of a text chunk: every open list, in order.
void final_pass(Feature& f, const std::uint8_t* query, std::int64_t query_length, const std::uint8_t* text,
                std::int64_t text_length) {
    TupleList* const sentinel = f.tuple_list_head;
    while (sentinel->next != nullptr) {
        TupleList* tl = sentinel->next;
        ++f.alignments_tested;
        tuple_list_processor(tl, query, query_length, text, text_length, f);
        FreeTupleList(f, tl, sentinel, f.tuple_list_tail);
        f.scan_lists.release(tl);
        f.scan_tuples.release_all(f.freed_tuples);
    }
}

// One scan of one text chunk against the KeyLists of the query.
template <ScanMode M, class Pos>
class Scanner {
public:
    Scanner(Feature& f, const std::uint8_t* query, std::int64_t query_length, DiagonalTables<Pos>& tables,
            const std::vector<KeyIndex<Pos>>& keys)
        : f_(f),
          query_(query),
          query_length_(query_length),
          offset_(f.query_length_offset),
          tables_(tables),
          keys_(keys),
          pos_(tables.last_tuple_pos_with_diag.data()),
          slot_(tables.last_tuple_ptr_with_diag.data()),
          mask_(tables.mask),
          shift_(gv_delta_shift.data()),
          shift_count_(static_cast<std::int64_t>(gv_delta_shift.size())),
          rho_(params.rho),
          min_span_(gp_motif.min_span),
          hit_criterion_(params.hit_criterion),
          xdrop_(params.xdrop),
          tandem_(params.tandem_distance),
          motifs_(gp_motif.seed_count) {
        for (std::int64_t m = 0; m < motifs_; ++m) {
            const auto i = static_cast<std::size_t>(m);
            span_[i] = gp_motif.span[i];
            first_[i] = keys[i].first.data();
            positions_[i] = keys[i].listcompress.data();
        }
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
        const std::int64_t motifs = gp_motif.seed_count;
        std::int64_t single_hits = 0;
        f_.text_position = 0;
        SeedWords words(text, text_length);
        for (std::int64_t u = 0; u < kKeyAhead; ++u, words.advance()) stage_key(words, u);
        for (std::int64_t w = 0; w < kListAhead; ++w) stage_list(w);
        for (std::int64_t w = 0; w < kSlotAhead; ++w) stage_slots(w);
        for (std::int64_t t = 0; t < text_length; ++t) {
            stage_key(words, t + kKeyAhead);
            words.advance();
            stage_list(t + kListAhead);
            stage_slots(t + kSlotAhead);
            for (std::int64_t m = 0; m < motifs; ++m) {
                const std::int64_t span = span_[static_cast<std::size_t>(m)];
                const WordHits& hits = hits_[ring_index(m, t)];
                const std::int64_t l = t + span;
                const Pos* p_it = hits.begin;
                const Pos* const p_end = hits.end;
                for (; p_it != p_end; ++p_it) {
                    const std::int64_t p = *p_it;
                    // The diagonal slots of a word's hits are scattered over the table:
                    // ask for the slot of a later hit while this one is processed.
                    if (p_end - p_it > kPrefetchDistance) {
                        const std::int64_t ahead = offset_ + l - p_it[kPrefetchDistance];
                        __builtin_prefetch(pos_ + ((ahead - 1) & mask_));
                        __builtin_prefetch(slot_ + (ahead & mask_), 1);
                    }
                    if constexpr (M == ScanMode::kReverse) {
                        if (p >= query_length_ - l) break;  // the mirrored pair is found from the other side
                    } else if constexpr (M == ScanMode::kSelf) {
                        if (p >= l - tandem_) break;  // below the main diagonal or within the tandem distance
                    } else {
                        if (same_array && p == l) {  // a chunk word meeting itself
                            ++single_hits;
                            continue;
                        }
                    }
                    process_hit(l, p, span, t);
                    ++single_hits;
                }
            }
            if (t % kWorkerPeriod == 0) {
                print_progress(f_, progress_base + t, progress_total);
                book_time(f_, f_.chaining_time);
                restart_worker(f_, t, query_, query_length_, text, text_length);
                book_time(f_, f_.alignment_time);
            }
        }
        f_.single_hits += single_hits;

        print_progress(f_, progress_base + text_length, progress_total);
        book_time(f_, f_.chaining_time);
        if (f_.worker_thread.joinable()) f_.worker_thread.join();
        recycle_worker_records(f_);
        f_.text_position = text_length;
        final_pass(f_, query_, query_length_, text, text_length);
        book_time(f_, f_.alignment_time);
    }

private:
    struct WordHits {
        const Pos* begin = nullptr;
        const Pos* end = nullptr;
    };

    static std::size_t ring_index(std::int64_t m, std::int64_t u) {
        return static_cast<std::size_t>(m * kRing + (u & (kRing - 1)));
    }

    // Stage 1: the keys of the word starting at u (where words stands).
    void stage_key(const SeedWords& words, std::int64_t u) {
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
                __builtin_prefetch(h.begin);
            }
            hits_[r] = h;
        }
    }

    // Stage 3: the diagonal slots of the first hits of the word starting at w.
    void stage_slots(std::int64_t w) {
        for (std::int64_t m = 0; m < motifs_; ++m) {
            const WordHits& h = hits_[ring_index(m, w)];
            const std::int64_t base = offset_ + w + span_[static_cast<std::size_t>(m)];
            const Pos* const stop = h.end - h.begin > kPrefetchDistance ? h.begin + kPrefetchDistance : h.end;
            for (const Pos* p = h.begin; p != stop; ++p) {
                const std::int64_t v = base - *p;
                __builtin_prefetch(pos_ + ((v - 1) & mask_));
                __builtin_prefetch(slot_ + (v & mask_), 1);
            }
        }
    }

    Tuple* new_tuple(std::int64_t pos, std::int64_t diag, std::int64_t size) {
        Tuple* x = f_.scan_tuples.alloc({"_tuple_tmp", "CreateTuple()"});
        x->pos = pos;
        x->diag = diag;
        x->size = size;
        return x;
    }

    // A new chain whose first Tuple is x, at the tail of the open lists.
    void start_list(Tuple* x) {
        TupleList* tl = CreateTupleList(f_, x);
        x->owner = tl;
        tl->max_end = std::max(tl->max_end, x->pos);
        ++f_.chains_built;
    }

    void record(std::int64_t v, std::int64_t l) {
        pos_[v & mask_] = static_cast<Pos>(l);
        if constexpr (M == ScanMode::kChunks) {
            if (tables_.touched < kTouchedCapacity) {
                tables_.last_chunk_diag_used[static_cast<std::size_t>(tables_.touched++)] = v;
            }
        }
    }

    void process_hit(std::int64_t l, std::int64_t p, std::int64_t span, std::int64_t t) {
        const std::int64_t v = offset_ + l - p;
        // Diagonals a word ending at l can lie on.
        const std::int64_t lo = M == ScanMode::kSelf ? 0 : l;
        const std::int64_t hi = M == ScanMode::kSelf ? t : offset_ + t;
        const std::int64_t text_floor = l - rho_;
        const std::int64_t query_floor = l - v - rho_;

        std::int64_t J = 0;
        std::int64_t K = -1;
        bool found = false;
        for (std::int64_t i = 0; i < shift_count_; ++i) {
            J = std::max(std::min(v + shift_[i], hi), lo);
            K = pos_[J & mask_];
            if (K >= 0 && K >= text_floor && K - J >= query_floor) {
                found = true;
                break;
            }
        }

        if (found) {
            // A Tuple of a list handed to a worker is no longer the scan's: as if none.
            Tuple* x = live_tuple(slot_[J & mask_]);
            if (x == nullptr) {
                x = new_tuple(K, J, min_span_);
                start_list(x);
                slot_[J & mask_] = slot_of(x);
            }
            for (Tuple* y = x;; y = y->next) {
                const std::int64_t grow = l - y->pos;
                if (y->diag == v && grow <= span + 1) {
                    if (grow < 0) return;  // the word ends inside the Tuple: nothing new
                    y->size += grow;
                    y->pos = l;
                    y->owner->max_end = std::max(y->owner->max_end, l);
                    record(v, l);
                    return;
                }
                if (y->next == nullptr) {
                    Tuple* z = new_tuple(l, v, span);
                    z->owner = y->owner;
                    y->next = z;
                    z->owner->max_end = std::max(z->owner->max_end, l);
                    slot_[v & mask_] = slot_of(z);
                    record(v, l);
                    return;
                }
            }
        }

        if (hit_criterion_ == 1) {
            std::int64_t left;
            std::int64_t right;
            const std::int64_t score = single_hit_test(p, l, left, right);
            if (score > f_.minimal_score.load(std::memory_order_relaxed)) {
                ++f_.single_hit_extensions;
                Tuple* x = new_tuple(right, v, right - left);
                start_list(x);
                slot_[v & mask_] = slot_of(x);
                record(v, right);
                return;
            }
        }
        slot_[v & mask_] = TupleSlot{};
        record(v, l);
    }

    // Ungapped X-drop extension of a lone hit (query end p, text end l) to both sides;
    // the seed word itself is part of the left sum. Returns R + S and the text extent.
    std::int64_t single_hit_test(std::int64_t p, std::int64_t l, std::int64_t& left, std::int64_t& right) {
        ++f_.single_hit_tests;
        const std::uint8_t* const q = query_;
        const std::uint8_t* const s = text_;
        const std::int64_t X = xdrop_;

        std::int64_t R = 0;
        right = l;
        if (l < text_length_ && p < query_length_) {
            std::int64_t sum = 0;
            for (std::int64_t k = 0; p + k < query_length_ && l + k < text_length_; ++k) {
                sum += score_matrix[q[p + k]][s[l + k]];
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
                sum += score_matrix[q[p - 1 - k]][s[l - 1 - k]];
                if (sum > S) {
                    S = sum;
                    left = l - 1 - k;
                }
                if (sum < -X - S) break;
            }
        }
        return R + S;
    }

    Feature& f_;
    const std::uint8_t* const query_;
    const std::int64_t query_length_;
    const std::int64_t offset_;
    DiagonalTables<Pos>& tables_;
    const std::vector<KeyIndex<Pos>>& keys_;
    Pos* const pos_;
    TupleSlot* const slot_;
    const std::int64_t mask_;
    const std::int64_t* const shift_;
    const std::int64_t shift_count_;
    const std::int64_t rho_;
    const std::int64_t min_span_;
    const std::int64_t hit_criterion_;
    const std::int64_t xdrop_;
    const std::int64_t tandem_;
    const std::int64_t motifs_;
    std::array<std::int64_t, kMaxSeeds> span_{};
    std::array<const Pos*, kMaxSeeds> first_{};
    std::array<const Pos*, kMaxSeeds> positions_{};
    std::vector<std::uint64_t> word_keys_;  // stage 1, by ring_index
    std::vector<WordHits> hits_;            // stage 2, by ring_index
    const std::uint8_t* text_ = nullptr;
    std::int64_t text_length_ = 0;
};

// Setup shared by the three scans: sentinel, offset, KeyLists and diagonal tables.
template <class Pos>
void begin_scan(Feature& f, const std::uint8_t* query, std::int64_t query_length, std::int64_t offset,
                DiagonalTables<Pos>& tables, std::vector<KeyIndex<Pos>>& keys) {
    TupleList* sentinel = CreateTupleList(f, nullptr);
    f.tuple_list_head = sentinel;
    f.tuple_list_tail = sentinel;
    f.query_length_offset = offset;
    const std::int64_t reach = params.rho + query_length + params.delta + 16388;
    f.clock_stamp = processor_clock();
    try {
        keys.resize(static_cast<std::size_t>(gp_motif.seed_count));
    } catch (const std::bad_alloc&) {
        allocation_error({"first", "CreateKeyList()"});
    }
    for (std::int64_t m = 0; m < gp_motif.seed_count; ++m) {
        CreateKeyIndex(query, query_length, m, f, keys[static_cast<std::size_t>(m)]);
    }
    tables.allocate(reach);
    book_time(f, f.preprocessing_time);
}

// After the scan: the records of the scan are forgotten at once; a fresh sentinel keeps
// the Feature's open lists valid and empty.
void end_scan(Feature& f) {
    stop_chain_crew(f);
    f.worker_lists.clear();
    f.freed_tuples.clear();
    f.scan_tuples.reset();
    f.scan_lists.reset();
    TupleList* sentinel = CreateTupleList(f, nullptr);
    f.tuple_list_head = sentinel;
    f.tuple_list_tail = sentinel;
}

// Text positions up to n fit the 32-bit tables.
constexpr bool fits_32_bits(std::int64_t n) { return n < std::int64_t{INT32_MAX}; }

template <class Pos>
void assemble_chunks(const std::uint8_t* query, std::int64_t query_length, const SequenceData& text, Feature& f) {
    DiagonalTables<Pos> tables;
    std::vector<KeyIndex<Pos>> keys;
    begin_scan(f, query, query_length, query_length, tables, keys);
    assign_or_die(tables.last_chunk_diag_used, static_cast<std::size_t>(kTouchedCapacity), std::int64_t{0},
                  {"last_chunk_diag_used", "\"Assemble\"()"});
    f.text_chunk_index = 0;
    tables.touched = 0;

    Scanner<ScanMode::kChunks, Pos> scanner(f, query, query_length, tables, keys);
    for (std::int64_t c = 0; c < text.nbchunks; ++c) {
        tables.reset();
        const auto ci = static_cast<std::size_t>(c);
        const std::uint8_t* chunk = text.data.data() + text.chunkstart[ci];
        scanner.scan(chunk, text.chunksize[ci], text.chunkstart[ci], text.datasize, chunk == query);
        ++f.text_chunk_index;
    }
    end_scan(f);
}

template <ScanMode M, class Pos>
void assemble_one(const std::uint8_t* query, const std::uint8_t* text, std::int64_t n, std::int64_t offset,
                  Feature& f) {
    DiagonalTables<Pos> tables;
    std::vector<KeyIndex<Pos>> keys;
    begin_scan(f, query, n, offset, tables, keys);
    Scanner<M, Pos> scanner(f, query, n, tables, keys);
    scanner.scan(text, n, 0, n, M == ScanMode::kSelf);
    end_scan(f);
}

}  // namespace

int Assemble(const std::uint8_t* query, std::int64_t query_length, const SequenceData& text, Feature& f) {
    std::int64_t longest = 0;
    for (std::int64_t c = 0; c < text.nbchunks; ++c) longest = std::max(longest, text.chunksize[static_cast<std::size_t>(c)]);
    if (fits_32_bits(longest) && fits_32_bits(query_length)) {
        assemble_chunks<std::int32_t>(query, query_length, text, f);
    } else {
        assemble_chunks<std::int64_t>(query, query_length, text, f);
    }
    return 0;
}

int AssembleSelf(const std::uint8_t* letters, std::int64_t n, Feature& f) {
    if (fits_32_bits(n)) {
        assemble_one<ScanMode::kSelf, std::int32_t>(letters, letters, n, 0, f);
    } else {
        assemble_one<ScanMode::kSelf, std::int64_t>(letters, letters, n, 0, f);
    }
    return 0;
}

int AssembleReverse(const std::uint8_t* reverse_letters, const std::uint8_t* forward_letters, std::int64_t n,
                    Feature& f) {
    if (fits_32_bits(n)) {
        assemble_one<ScanMode::kReverse, std::int32_t>(reverse_letters, forward_letters, n, n, f);
    } else {
        assemble_one<ScanMode::kReverse, std::int64_t>(reverse_letters, forward_letters, n, n, f);
    }
    return 0;
}

}  // namespace dunal
