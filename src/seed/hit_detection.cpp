// seed/hit_detection.cpp: the text scan, the chain search over nearby diagonals and the
// hand-off of finished chains to the chain worker.
//
// Diagonals. A hit whose text word ends at l and whose query word ends at p lies on
// diagonal v = offset + l - p, offset being the Feature's query length offset (the query
// length in Assemble and AssembleReverse, 0 in AssembleSelf), so v is never negative.
// Two tables indexed by v mod size remember, per diagonal, the text end of the last hit
// recorded there (last_tuple_pos_with_diag, -1 for none) and the last Tuple made there
// (last_tuple_ptr_with_diag). size exceeds the query length by more than rho plus the
// worker period, so a diagonal still in use never shares an entry with another; the
// scan steps a base by size as it advances, so an entry costs a subtraction, not a
// division.
//
// Compact positions. Every hit reads the positions of 2 delta + 1 neighbouring
// diagonals, so that table is the one the scan waits on. A chain search only asks
// whether a recorded hit lies at most rho behind the current one, so the exact position
// matters only while it is recent: with the usual settings a position is kept modulo
// 2^15 in 16 bits, bit 0 telling whether the diagonal's pointer slot names a Tuple
// (clearing the pointer slot then costs no write to the larger pointer table). The scan
// counts text positions over all chunks on one clock; every sweep period (under 2^15
// minus the recent window) a sweep turns every position older than rho into a value
// that reads as old until the next sweep, keeping bit 0, so a residue never passes for
// a recent hit. Lone hits that record an ungapped extension's end (hit criterion 1) can
// lie arbitrarily far ahead; those runs, and very large rho, keep exact positions.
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
// A worker first clears every pointer slot that names a Tuple of its lists (a
// compare-and-swap: a slot the scan has given another Tuple since is left alone); until
// then such a slot counts as empty because its list is taken. Once the worker is joined,
// the lists it processed and the Tuples it dropped go back to the Feature's scan pools,
// and no slot names them any more.
// A worker may share its lists with the strand's chain crew (seed/chain_crew.hpp),
// which joins the results back in list order.
//
// Block threads. On long chunks, with processors to spare, threads of their own look
// the hits up a few blocks ahead of the scan (seed/hit_blocks.hpp): the scan then only
// counts the hits that can meet no other, links in the lists of small groups chained
// apart, and handles the rest as above, in the same order, so the result is the same.
#include "seed/hit_detection.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "align/chain.hpp"
#include "align/tuple_list.hpp"
#include "run/fatal.hpp"
#include "util/huge_pages.hpp"
#include "run/parameters.hpp"
#include "run/run_data.hpp"
#include "run/scoring.hpp"
#include "seed/chain_crew.hpp"
#include "seed/hit_blocks.hpp"
#include "seed/key_index.hpp"
#include "seed/motifs.hpp"

namespace dunal {

std::vector<std::int64_t> gv_delta_shift;
TupleListProcessor tuple_list_processor = &ProcessTupleList;
bool compact_positions_allowed = true;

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

std::int64_t diagonal_table_size(std::int64_t reach) { return reach + 2; }

namespace {

constexpr std::int64_t kWorkerPeriod = 16384;     // text positions between worker starts
constexpr std::int64_t kTouchedCapacity = 65535;  // entries of last_chunk_diag_used
constexpr std::int64_t kWorkerPatience = 5;       // active lists a worker walk passes over
constexpr std::ptrdiff_t kPrefetchDistance = 8;   // hits ahead whose diagonal slot is prefetched
// The scan works on several word starts at once, each a stage further: the key of the
// word kKeyAhead starts ahead is read (its first[] entry asked for), the hit range of the
// word kListAhead ahead is looked up (its first positions asked for), and the diagonal
// slots of the first hits of the word kSlotAhead ahead are asked for.
constexpr std::int64_t kKeyAhead = 16;
constexpr std::int64_t kListAhead = 8;
constexpr std::int64_t kSlotAhead = 2;
constexpr std::int64_t kRing = 32;  // a power of two above kKeyAhead
constexpr std::uint64_t kNoKey = ~std::uint64_t{0};

// The vector chain search covers 2 delta + 1 <= 15 diagonals; kReversed7[x] is x with
// its 7 low bits in reverse order.
constexpr std::int64_t kMaxVectorDelta = 7;
constexpr std::array<std::uint8_t, 128> kReversed7 = [] {
    std::array<std::uint8_t, 128> r{};
    for (unsigned x = 0; x < 128; ++x) {
        unsigned y = 0;
        for (unsigned b = 0; b < 7; ++b) y |= ((x >> b) & 1u) << (6 - b);
        r[x] = static_cast<std::uint8_t>(y);
    }
    return r;
}();

using TupleSlot = std::atomic<Tuple*>;

// The Tuple a slot names, or none when that Tuple is no longer the scan's.
inline Tuple* live_tuple(const TupleSlot& slot) {
    Tuple* x = slot.load(std::memory_order_relaxed);
    if (x == nullptr || x->owner->taken) return nullptr;
    return x;
}

inline void set_slot(TupleSlot& slot, Tuple* x) { slot.store(x, std::memory_order_relaxed); }

// Compact positions: the text clock modulo 2^15 in bits 15..1, the pointer flag in bit 0.
constexpr std::int64_t kClockModulus = 1 << 15;
constexpr std::int64_t kClockMask = kClockModulus - 1;
constexpr std::uint16_t kPointerFlag = 1;

inline std::uint16_t compact_entry(std::int64_t clock, std::uint16_t flag) {
    return static_cast<std::uint16_t>(((clock & kClockMask) << 1) | flag);
}

// Per-call tables of a scan. Pos holds a text position of the chunks scanned or -1 (and
// is the entry type of the query's key index): 32 bits whenever the query and the text
// chunks allow it, so that more diagonals and positions share a cache line.
template <class Pos>
struct DiagonalTables {
    std::int64_t size = 0;  // diagonal v has entry v mod size
    bool compact = false;
    HugePageVector<Pos> last_tuple_pos_with_diag;  // exact positions
    HugePageVector<std::uint16_t> recent_pos;      // compact positions (see the top of the file)
    HugePageArray<TupleSlot> last_tuple_ptr_with_diag;
    std::vector<std::int64_t> last_chunk_diag_used;  // Assemble only
    std::int64_t touched = 0;

    // The clock of compact positions: text positions scanned so far over all chunks.
    // lead bounds how far a recorded hit may end after the hit being looked up (the
    // longest span); a position reads as recent when lead + clock - position <= rho + lead.
    std::int64_t clock_base = 0;   // clock of position 0 of the current chunk
    std::int64_t next_sweep = 0;   // clock of the next sweep
    std::int64_t sweep_period = 0;
    std::int64_t lead = 0;
    std::int64_t rho = 0;
    std::uint16_t old_entry = 0;   // a position that reads as old until the next sweep

    void allocate(std::int64_t reach) {
        size = diagonal_table_size(reach);
        const auto slots = static_cast<std::size_t>(size);
        rho = params.rho;
        lead = 0;
        for (std::int64_t m = 0; m < gp_motif.seed_count; ++m) {
            lead = std::max(lead, gp_motif.span[static_cast<std::size_t>(m)]);
        }
        // Reads between two sweeps see ages up to period + rho + 2 lead + 1, all below 2^15.
        sweep_period = kClockModulus - 1 - rho - 2 * lead - 1;
        compact = compact_positions_allowed && params.hit_criterion == 2 && sweep_period >= 4096;
        if (compact) {
            old_entry = compact_entry(-rho - 1, 0);
            // 16 entries beyond the last slot: a vector load starting near the end stays inside.
            assign_or_die(recent_pos, slots + 16, old_entry, {"last_tuple_pos_with_diag", "errmessage()"});
            clock_base = 0;
            next_sweep = sweep_period;
        } else {
            assign_or_die(last_tuple_pos_with_diag, slots, Pos{-1}, {"last_tuple_pos_with_diag", "errmessage()"});
        }
        try {
            last_tuple_ptr_with_diag = allocate_huge_page_array<TupleSlot>(slots);
        } catch (const std::bad_alloc&) {
            allocation_error({"last_tuple_ptr_with_diag", "errmessage()"});
        }
        for (std::size_t i = 0; i < slots; ++i) std::construct_at(&last_tuple_ptr_with_diag[i], nullptr);
    }

    // Compact positions: every position older than rho at clock c reads as old until
    // the next sweep; pointer flags stay.
    void sweep(std::int64_t c) {
        const auto fresh = static_cast<std::uint16_t>(((c + lead) & kClockMask) << 1);
        const auto keep = static_cast<std::uint16_t>((rho + lead) << 1);
        old_entry = compact_entry(c - rho - 1, 0);
        const std::uint16_t old = old_entry;
        for (std::uint16_t& e : recent_pos) {
            // (fresh - e) >> 1 is the age (plus lead) modulo 2^15.
            const auto age = static_cast<std::uint16_t>((fresh - (e & ~kPointerFlag)) & 0xFFFF);
            e = age <= keep ? e : static_cast<std::uint16_t>(old | (e & kPointerFlag));
        }
        next_sweep = c + sweep_period;
    }

    // Forgets the diagonals of the previous text chunk.
    void reset() {
        if (touched == kTouchedCapacity) {
            const auto slots = static_cast<std::size_t>(size);
            if (compact) {
                std::fill(recent_pos.begin(), recent_pos.end(), old_entry);
            } else {
                std::fill(last_tuple_pos_with_diag.begin(), last_tuple_pos_with_diag.end(), Pos{-1});
            }
            for (std::size_t i = 0; i < slots; ++i) set_slot(last_tuple_ptr_with_diag[i], nullptr);
        } else {
            for (std::int64_t i = 0; i < touched; ++i) {
                const auto slot =
                    static_cast<std::size_t>(last_chunk_diag_used[static_cast<std::size_t>(i)] % size);
                if (compact) {
                    recent_pos[slot] = old_entry;
                } else {
                    last_tuple_pos_with_diag[slot] = -1;
                }
                set_slot(last_tuple_ptr_with_diag[slot], nullptr);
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

}  // namespace

void release_diagonal_slots(Feature& f, std::span<TupleList* const> lists) {
    TupleSlot* const slots = f.diagonal_slots;
    if (slots == nullptr) return;
    const std::int64_t size = f.diagonal_slot_count;
    // Plain loads first, a block of Tuples at a time, so that their cache misses overlap;
    // the compare-and-swap then finds its line at hand, and runs only where the slot
    // still names the Tuple.
    constexpr std::size_t kBlock = 32;
    std::array<Tuple*, kBlock> block;
    std::array<TupleSlot*, kBlock> named;
    std::size_t n = 0;
    auto flush = [&] {
        std::size_t hits = 0;
        for (std::size_t i = 0; i < n; ++i) {
            TupleSlot* slot = &slots[block[i]->diag % size];
            if (slot->load(std::memory_order_relaxed) == block[i]) {
                block[hits] = block[i];
                named[hits++] = slot;
            }
        }
        for (std::size_t i = 0; i < hits; ++i) {
            Tuple* expected = block[i];
            named[i]->compare_exchange_strong(expected, nullptr, std::memory_order_relaxed);
        }
        n = 0;
    };
    for (const TupleList* tl : lists) {
        for (Tuple* x = tl->head; x != nullptr; x = x->next) {
            block[n++] = x;
            if (n == kBlock) flush();
        }
    }
    flush();
}

namespace {

// Body of the chain-processing thread: the lists chosen by the scan at its start,
// processed and unlinked in list order, shared with the strand's chain crew when that
// gives the same result. tail is the open-list tail when the worker started; none of
// the chosen lists is that tail or behind it.
void ChainWorker(Feature* fp, TupleList* tail, const std::uint8_t* query, std::int64_t query_length,
                 const std::uint8_t* text, std::int64_t text_length) {
    Feature& f = *fp;
    // A shared batch has the slots of each run cleared by the member that processes it.
    if (crew_process_lists(f, tail, query, query_length, text, text_length, true)) return;
    release_diagonal_slots(f, f.worker_lists);
    TupleList* prev = f.tuple_list_head;
    for (TupleList* chosen : f.worker_lists) {
        while (prev->next != chosen) prev = prev->next;
        ++f.alignments_tested;
        tuple_list_processor(chosen, query, query_length, text, text_length, f);
        FreeTupleList(f, chosen, prev, tail);
    }
}

// Marks tl taken and adds it to the lists the next batch processes.
void hand_over(Feature& f, TupleList* tl) {
    tl->taken = true;
    try {
        f.worker_lists.push_back(tl);
    } catch (const std::bad_alloc&) {
        allocation_error({"worker_lists", "ChainWorker()"});
    }
}

// The worker walk, run by the scan at frontier F before the worker starts: from the
// sentinel to the current tail (excluded), a list is active when a Tuple of it ends at
// or after F - chaining distance; the walk passes over four active lists and stops at
// the fifth. Every other list met is handed to the worker.
void choose_worker_lists(Feature& f, std::int64_t F) {
    f.worker_lists.clear();
    f.worker_frontier = F;
    f.worker_tuple_bound = static_cast<std::int64_t>(f.scan_tuples.records_in_use());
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
        hand_over(f, tl);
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
    // A worker with no list would do nothing: none is started.
    if (f.worker_lists.empty()) return;
    f.worker_thread =
        start_thread_or_die(ChainWorker, &f, f.tuple_list_tail, query, query_length, text, text_length);
}

// The final pass at the end of a text chunk: every open list, in order.
void final_pass(Feature& f, const std::uint8_t* query, std::int64_t query_length, const std::uint8_t* text,
                std::int64_t text_length) {
    TupleList* const sentinel = f.tuple_list_head;
    // Shared out with the crew when it can be (the crew keeps the order of one thread).
    if (chain_crew_size() > 1 && sentinel->next != nullptr && sentinel->next->next != nullptr) {
        f.worker_lists.clear();
        for (TupleList* tl = sentinel->next; tl != nullptr; tl = tl->next) hand_over(f, tl);
        f.worker_tuple_bound = static_cast<std::int64_t>(f.scan_tuples.records_in_use());
        // The scan is over: no slot will be read again.
        if (crew_process_lists(f, f.tuple_list_tail, query, query_length, text, text_length, false)) {
            recycle_worker_records(f);
            return;
        }
        f.worker_lists.clear();  // processed one by one below, each released as it goes
    }
    while (sentinel->next != nullptr) {
        TupleList* tl = sentinel->next;
        ++f.alignments_tested;
        tuple_list_processor(tl, query, query_length, text, text_length, f);
        FreeTupleList(f, tl, sentinel, f.tuple_list_tail);
        f.scan_lists.release(tl);
        f.scan_tuples.release_all(f.freed_tuples);
    }
}

// Seed keys of every text word under every motif, computed once and shared by all the
// query chunks of a run (each query chunk scans the whole text again): keys[m] holds, at
// chunkstart + t, the key of the word at t of its chunk, kNoTextKey when it has none.
constexpr double kTextKeysMaxBytes = 128.0 * 1024 * 1024;  // a 16 Mb text under two seeds

struct TextKeys {
    const SequenceData* text = nullptr;
    std::vector<std::vector<std::uint32_t>> keys;
};

std::mutex text_keys_mutex;
std::shared_ptr<const TextKeys> text_keys_cache;

// The shared keys of text, made on first use; none when the run has a single query chunk
// (nothing to share), a key is wider than 32 bits, or they would take too much memory.
std::shared_ptr<const TextKeys> text_keys_for(const SequenceData& text) {
    if (run_data.chunk_end - run_data.chunk_first < 2) return nullptr;
    std::lock_guard<std::mutex> lock(text_keys_mutex);
    if (text_keys_cache != nullptr && text_keys_cache->text == &text) return text_keys_cache;
    text_keys_cache.reset();
    const auto motifs = static_cast<std::size_t>(gp_motif.seed_count);
    for (std::size_t m = 0; m < motifs; ++m) {
        if (gp_motif.bitweight[m] > 31) return nullptr;
    }
    const double bytes = static_cast<double>(motifs) * static_cast<double>(text.datasize) * sizeof(std::uint32_t);
    if (bytes > kTextKeysMaxBytes || !fits_in_memory(bytes)) return nullptr;
    try {
        auto made = std::make_shared<TextKeys>();
        made->text = &text;
        made->keys.assign(motifs, std::vector<std::uint32_t>(static_cast<std::size_t>(text.datasize), kNoTextKey));
        for (std::int64_t c = 0; c < text.nbchunks; ++c) {
            const auto ci = static_cast<std::size_t>(c);
            const std::int64_t start = text.chunkstart[ci];
            const std::int64_t n = text.chunksize[ci];
            SeedWords words(text.data.data() + start, n);
            for (std::int64_t t = 0; t < n; ++t, words.advance()) {
                for (std::size_t m = 0; m < motifs; ++m) {
                    std::uint64_t key;
                    if (words.key(static_cast<std::int64_t>(m), key)) {
                        made->keys[m][static_cast<std::size_t>(start + t)] = static_cast<std::uint32_t>(key);
                    }
                }
            }
        }
        text_keys_cache = std::move(made);
    } catch (const std::bad_alloc&) {
        return nullptr;  // the scan computes the keys itself
    }
    return text_keys_cache;
}

// One scan of one text chunk against the KeyLists of the query; kCompact: the tables
// keep compact positions.
template <ScanMode M, class Pos, bool kCompact>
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
          recent_(tables.recent_pos.data()),
          slot_(tables.last_tuple_ptr_with_diag.get()),
          size_(tables.size),
          below_(tables.lead + params.delta + 1),
          shift_(gv_delta_shift.data()),
          shift_count_(static_cast<std::int64_t>(gv_delta_shift.size())),
          delta_(shift_count_ / 2),
          vector_search_(delta_ <= kMaxVectorDelta),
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
        if constexpr (kCompact) limits_ = vector_limits(rho_, tables.lead, delta_);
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
        f_.text_position = 0;
        base_ = -size_;  // below_ < size_
        const std::int64_t threads = split_threads(text_length);
        if (threads > 0) {
            scan_blocks(threads, progress_base, progress_total, same_array);
        } else {
            scan_words(progress_base, progress_total, same_array);
        }
        tables_.clock_base += text_length;

        print_progress(f_, progress_base + text_length, progress_total);
        book_time(f_, f_.chaining_time);
        if (f_.worker_thread.joinable()) f_.worker_thread.join();
        recycle_worker_records(f_);
        f_.text_position = text_length;
        final_pass(f_, query_, query_length_, text, text_length);
        book_time(f_, f_.alignment_time);
    }

private:
    // Threads that sort the hits out ahead of this scan (0: the scan looks them up itself).
    // They pay off on long chunks, and they keep the rules of compact positions only.
    std::int64_t split_threads(std::int64_t text_length) const {
        if constexpr (!kCompact || !std::is_same_v<Pos, std::int32_t>) {
            (void)text_length;
            return 0;
        } else {
            if (text_length < 4 * hit_block_steps()) return 0;
            if (offset_ + text_length + 64 >= std::int64_t{INT32_MAX} || !hit_blocks_fit()) return 0;
            return split_scan_threads();
        }
    }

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
        const std::int64_t motifs = gp_motif.seed_count;
        std::int64_t single_hits = 0;
        SeedWords words(text_, text_length);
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
        f_.single_hits += single_hits;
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
                const std::int64_t ahead = offset_ + l - p_it[kPrefetchDistance];
                prefetch_diagonal(ahead);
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

    // The scan fed by block threads: it counts every hit but handles only those that
    // may meet others, and links in the lists of the small groups chained apart, each
    // where its first Tuple would have been made.
    void scan_blocks(std::int64_t threads, std::int64_t progress_base, std::int64_t progress_total,
                     bool same_array) {
        HitBlockSetup setup;
        setup.mode = M;
        setup.offset = offset_;
        setup.query_length = query_length_;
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
        for (const HitBlock* b = pipeline.next(); b != nullptr; b = pipeline.next()) {
            if (b->dense) {
                scan_block_words(b->begin, b->end, progress_base, progress_total, same_array);
                continue;
            }
            f_.single_hits += b->single_hits;
            const HitBlockEvent* e = b->events.data();
            const HitBlockEvent* const e_end = e + b->events.size();
            for (std::int64_t t = b->begin; t < b->end; ++t) {
                begin_step(t);
                const std::int64_t step = t - b->begin;
                for (; e != e_end && e->step() == step; ++e) {
                    if (e_end - e > kPrefetchDistance && !e[kPrefetchDistance].is_list()) {
                        const HitBlockEvent& a = e[kPrefetchDistance];
                        prefetch_diagonal(offset_ + b->begin + a.step() +
                                          span_[static_cast<std::size_t>(a.motif())] - a.value);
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
    void scan_block_words(std::int64_t begin, std::int64_t end, std::int64_t progress_base,
                          std::int64_t progress_total, bool same_array) {
        std::int64_t single_hits = 0;
        SeedWords words(text_ + begin, text_length_ - begin);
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
        f_.single_hits += single_hits;
    }

    // A list chained apart, at the tail of the open lists.
    void link_list(const HitBlock& b, std::uint32_t k) {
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
        CreateTupleList(f_, head);
        ++f_.chains_built;
    }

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
                __builtin_prefetch(h.begin);
                // A list of a few dozen hits usually spans a second cache line.
                if (h.end - h.begin > 8) __builtin_prefetch(h.begin + 16);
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
                prefetch_diagonal(base - *p);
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

    // Records a hit ending at l on v (entry vi); flag: the pointer flag of a compact entry.
    void record(std::int64_t v, std::int64_t vi, std::int64_t l, std::uint16_t flag) {
        if constexpr (kCompact) {
            recent_[vi] = compact_entry(tables_.clock_base + l, flag);
        } else {
            (void)flag;
            pos_[vi] = static_cast<Pos>(l);
        }
        if constexpr (M == ScanMode::kChunks) {
            if (tables_.touched < kTouchedCapacity) {
                tables_.last_chunk_diag_used[static_cast<std::size_t>(tables_.touched++)] = v;
            }
        }
    }

    // Chain search of a hit ending at l on v (entry vi): the first of the diagonals J
    // (entry Ji) around v whose last recorded hit K lies at most rho behind it on both
    // sequences.
    bool chain_search(std::int64_t l, std::int64_t v, std::int64_t vi, std::int64_t t, std::int64_t& J,
                      std::int64_t& Ji, std::int64_t& K) const {
        // Diagonals a word ending at l can lie on.
        const std::int64_t lo = M == ScanMode::kSelf ? 0 : l;
        const std::int64_t hi = M == ScanMode::kSelf ? t : offset_ + t;
        if constexpr (kCompact) {
            // K >= l - rho and K - J >= l - v - rho, read off the age of K plus lead:
            //     age = lead + l - K <= rho + lead - max(0, J - v).
            const std::int64_t lead = tables_.lead;
            const std::int64_t now = tables_.clock_base + l + lead;
            const std::int64_t window = rho_ + lead;
#if defined(__SSE2__)
            // All 2 delta + 1 entries in one go when no diagonal is clamped and the
            // window does not wrap around the table.
            const std::int64_t delta = delta_;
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
#endif
            for (std::int64_t i = 0; i < shift_count_; ++i) {
                const std::int64_t j = std::max(std::min(v + shift_[i], hi), lo);
                const std::int64_t ji = index(j);
                const std::int64_t age = (now - (recent_[ji] >> 1)) & kClockMask;
                if (age <= window - std::max<std::int64_t>(j - v, 0)) {
                    J = j;
                    Ji = ji;
                    K = l + lead - age;
                    return true;
                }
            }
            return false;
        } else {
            const std::int64_t text_floor = l - rho_;
            const std::int64_t query_floor = l - v - rho_;
            for (std::int64_t i = 0; i < shift_count_; ++i) {
                const std::int64_t j = std::max(std::min(v + shift_[i], hi), lo);
                const std::int64_t ji = index(j);
                const std::int64_t k = pos_[ji];
                if (k >= 0 && k >= text_floor && k - j >= query_floor) {
                    J = j;
                    Ji = ji;
                    K = k;
                    return true;
                }
            }
            return false;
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
    // largest age plus lead that is near enough; -1 beyond the last diagonal.
    static std::array<std::int16_t, 16> vector_limits(std::int64_t rho, std::int64_t lead, std::int64_t delta) {
        std::array<std::int16_t, 16> lim{};
        for (std::int64_t k = 0; k < 16; ++k) {
            const std::int64_t d = k - delta;
            lim[static_cast<std::size_t>(k)] =
                static_cast<std::int16_t>(k <= 2 * delta ? rho + lead - std::max<std::int64_t>(d, 0) : -1);
        }
        return lim;
    }

    void process_hit(std::int64_t l, std::int64_t p, std::int64_t span, std::int64_t t) {
        const std::int64_t v = offset_ + l - p;
        const std::int64_t vi = index(v);
        std::int64_t J = 0;
        std::int64_t Ji = 0;
        std::int64_t K = -1;
        if (chain_search(l, v, vi, t, J, Ji, K)) {
            // A Tuple of a list handed to a worker is no longer the scan's: as if none.
            Tuple* x = pointer_of(Ji);
            if (x == nullptr) {
                x = new_tuple(K, J, min_span_);
                start_list(x);
                point(Ji, x);
            }
            for (Tuple* y = x;; y = y->next) {
                const std::int64_t grow = l - y->pos;
                if (y->diag == v && grow <= span + 1) {
                    if (grow < 0) return;  // the word ends inside the Tuple: nothing new
                    y->size += grow;
                    y->pos = l;
                    y->owner->max_end = std::max(y->owner->max_end, l);
                    record(v, vi, l, kept_flag(vi));
                    return;
                }
                if (y->next == nullptr) {
                    Tuple* z = new_tuple(l, v, span);
                    z->owner = y->owner;
                    y->next = z;
                    z->owner->max_end = std::max(z->owner->max_end, l);
                    set_slot(slot_[vi], z);
                    record(v, vi, l, kPointerFlag);
                    return;
                }
            }
        }

        if constexpr (!kCompact) {
            if (hit_criterion_ == 1) {
                std::int64_t left;
                std::int64_t right;
                const std::int64_t score = single_hit_test(p, l, left, right);
                if (score > f_.minimal_score.load(std::memory_order_relaxed)) {
                    ++f_.single_hit_extensions;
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
    std::uint16_t* const recent_;
    TupleSlot* const slot_;
    const std::int64_t size_;  // entries of the diagonal tables
    // The largest multiple of size_ not above t - below_, t the text step: every diagonal
    // the step looks at lies in [base_, base_ + 2 size_).
    std::int64_t base_ = 0;
    const std::int64_t below_;  // how far below t a diagonal looked at can lie
    const std::int64_t* const shift_;
    const std::int64_t shift_count_;
    const std::int64_t delta_;        // shift_count_ = 2 delta + 1
    const bool vector_search_;        // the 2 delta + 1 entries fit one vector step
    const std::int64_t rho_;
    const std::int64_t min_span_;
    const std::int64_t hit_criterion_;
    const std::int64_t xdrop_;
    const std::int64_t tandem_;
    const std::int64_t motifs_;
    std::array<std::int64_t, kMaxSeeds> span_{};
    std::array<const Pos*, kMaxSeeds> first_{};
    std::array<const Pos*, kMaxSeeds> positions_{};
    std::array<const std::uint32_t*, kMaxSeeds> text_keys_{};
    bool cached_keys_ = false;
    alignas(16) std::array<std::int16_t, 16> limits_{};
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
    // One thread per motif: the indexes are independent, and each is a pass over the query.
    const auto motifs = static_cast<std::size_t>(gp_motif.seed_count);
    std::vector<std::int64_t> removed(motifs, 0);
    std::vector<Thread> builders;
    for (std::size_t m = 1; m < motifs; ++m) {
        builders.push_back(start_thread_or_die([&, m] {
            CreateKeyIndex(query, query_length, static_cast<std::int64_t>(m), removed[m], keys[m], f.settings->threads.key_index);
        }));
    }
    if (motifs > 0)
        CreateKeyIndex(query, query_length, std::int64_t{0}, removed[0], keys[0], f.settings->threads.key_index);
    for (Thread& b : builders) b.join();
    for (const std::int64_t r : removed) f.keys_removed += r;
    tables.allocate(reach);
    f.diagonal_slots = tables.last_tuple_ptr_with_diag.get();
    f.diagonal_slot_count = tables.size;
    book_time(f, f.preprocessing_time);
}

// After the scan: the records of the scan are forgotten at once; a fresh sentinel keeps
// the Feature's open lists valid and empty. The chain crew stays for the next query
// chunk (it goes with its Feature).
void end_scan(Feature& f) {
    f.diagonal_slots = nullptr;
    f.diagonal_slot_count = 0;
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

    const std::shared_ptr<const TextKeys> text_keys = text_keys_for(text);
    auto scan_all = [&](auto& scanner) {
        for (std::int64_t c = 0; c < text.nbchunks; ++c) {
            tables.reset();
            const auto ci = static_cast<std::size_t>(c);
            scanner.use_text_keys(text_keys.get(), text.chunkstart[ci]);
            const std::uint8_t* chunk = text.data.data() + text.chunkstart[ci];
            scanner.scan(chunk, text.chunksize[ci], text.chunkstart[ci], text.datasize, chunk == query);
            ++f.text_chunk_index;
        }
    };
    if (tables.compact) {
        Scanner<ScanMode::kChunks, Pos, true> scanner(f, query, query_length, tables, keys);
        scan_all(scanner);
    } else {
        Scanner<ScanMode::kChunks, Pos, false> scanner(f, query, query_length, tables, keys);
        scan_all(scanner);
    }
    end_scan(f);
}

template <ScanMode M, class Pos>
void assemble_one(const std::uint8_t* query, const std::uint8_t* text, std::int64_t n, std::int64_t offset,
                  Feature& f) {
    DiagonalTables<Pos> tables;
    std::vector<KeyIndex<Pos>> keys;
    begin_scan(f, query, n, offset, tables, keys);
    if (tables.compact) {
        Scanner<M, Pos, true> scanner(f, query, n, tables, keys);
        scanner.scan(text, n, 0, n, M == ScanMode::kSelf);
    } else {
        Scanner<M, Pos, false> scanner(f, query, n, tables, keys);
        scanner.scan(text, n, 0, n, M == ScanMode::kSelf);
    }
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
