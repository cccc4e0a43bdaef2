// seed/diagonal_tables.hpp: the per-diagonal tables of a text scan and their clock.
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
// Owns:     DiagonalTables, TupleSlot and its accessors, the compact clock,
//           diagonal_table_size, kDiagonalTableSlack, release_diagonal_slots.
// Uses:     align/tuple_list (Tuple), util/huge_pages, run/fatal, run/settings (rho, hit
//           criterion, spans, Tuning::compact_positions), seed/scan_state (the slots of
//           the running scan), seed/chain_worker (the worker period).
// Threads:  the scan writes the tables; the chain worker and crew members only clear
//           pointer slots of the lists they took (release_diagonal_slots, atomic).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "align/tuple_list.hpp"
#include "run/fatal.hpp"
#include "run/settings.hpp"
#include "seed/chain_worker.hpp"
#include "seed/scan_state.hpp"
#include "util/huge_pages.hpp"

namespace dunal {

// Entries of the diagonal tables of a scan whose diagonals in use at one time span reach:
// diagonal v has entry v mod size, so no two of them share one (size is reach + 2).
std::int64_t diagonal_table_size(std::int64_t reach);

// What the reach of a scan's tables adds to rho + query length + delta: the worker
// period, so that the tables exceed the query length by more than rho plus the worker
// period (see above), and 4 entries to spare.
inline constexpr std::int64_t kDiagonalTableSlack = kWorkerPeriod + 4;

// Clears every diagonal pointer slot that still names a Tuple of the lists, lists handed
// to the chain worker (a slot given another Tuple since is left alone). The worker, or in
// a shared batch the crew member that takes a run of lists, calls it before it processes
// them, so that no slot names a Tuple once it is recycled; members may call it at once
// on different lists (the slots are atomic).
void release_diagonal_slots(const ScanState& scan, std::span<TupleList* const> lists);

// Entries of last_chunk_diag_used: at least kTouchedCapacity, and one for every
// kTouchedShare diagonals of the tables, so that a short text chunk against a long query
// forgets its diagonals one by one rather than by clearing the whole tables.
inline constexpr std::int64_t kTouchedCapacity = 65535;
inline constexpr std::int64_t kTouchedShare = 16;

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

// Entries beyond the last slot of the compact table: a vector load of 16 entries
// starting near the end stays inside.
inline constexpr std::size_t kVectorOverhang = 16;

// The shortest sweep period with which a scan keeps compact positions; below it (rho
// or the spans near 2^15) the scan keeps exact positions.
inline constexpr std::int64_t kMinSweepPeriod = 4096;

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
    std::int64_t touched_capacity = kTouchedCapacity;  // entries of last_chunk_diag_used

    // The clock of compact positions: text positions scanned so far over all chunks.
    // lead bounds how far a recorded hit may end after the hit being looked up (the
    // longest span); a position reads as recent when lead + clock - position <= rho + lead.
    std::int64_t clock_base = 0;   // clock of position 0 of the current chunk
    std::int64_t next_sweep = 0;   // clock of the next sweep
    std::int64_t sweep_period = 0;
    std::int64_t lead = 0;
    std::int64_t rho = 0;
    std::uint16_t old_entry = 0;   // a position that reads as old until the next sweep
    // Sweeps by the touched list (a scan that takes few of the text's words): every
    // entry recorded before the sweep before last was made old_entry then, so a sweep
    // need only look at the entries recorded since (touched[swept_before..touched)) and
    // turn the clock back by the time since the last sweep, old_entry reading as old for
    // another period without a write. The scan reads the clock from clock_base at every
    // use, so a clock turned back is seen at once.
    bool sweep_touched = false;
    std::int64_t last_sweep = 0;    // clock of the last sweep (or of the start)
    std::int64_t swept_before = 0;  // touched entries at the sweep before last
    std::int64_t swept_last = 0;    // touched entries at the last sweep
    std::vector<std::int64_t> sweep_slots;
    // Kept for reuse: the entries allocated and the settings they were made for.
    bool forgotten = false;
    std::int64_t capacity = 0;
    std::int64_t kept_criterion = 0;
    bool kept_compact_setting = true;

    // Compact positions unless the settings' hit criterion, rho or spans rule them out
    // (or a test asks for exact ones, Tuning::compact_positions); touched_sweeps: the scan
    // records every touched diagonal (Assemble's listed scan), so sweeps may go by them.
    void allocate(std::int64_t reach, const Settings& settings, bool touched_sweeps = false) {
        size = diagonal_table_size(reach);
        const auto slots = static_cast<std::size_t>(size);
        rho = settings.params.rho;
        lead = 0;
        for (std::int64_t m = 0; m < settings.motifs.seed_count; ++m) {
            lead = std::max(lead, settings.motifs.span[static_cast<std::size_t>(m)]);
        }
        // Reads between two sweeps see ages up to period + rho + 2 lead + 1, all below 2^15.
        sweep_period = kClockModulus - 1 - rho - 2 * lead - 1;
        compact = settings.tuning.compact_positions && settings.params.hit_criterion == 2 &&
                  sweep_period >= kMinSweepPeriod;
        if (compact) {
            old_entry = compact_entry(-rho - 1, 0);
            assign_or_die(recent_pos, slots + kVectorOverhang, old_entry, {"last_tuple_pos_with_diag", "errmessage()"});
            clock_base = 0;
            next_sweep = sweep_period;
            sweep_touched = touched_sweeps;
            last_sweep = 0;
            swept_before = swept_last = 0;
        } else {
            assign_or_die(last_tuple_pos_with_diag, slots, Pos{-1}, {"last_tuple_pos_with_diag", "errmessage()"});
        }
        try {
            last_tuple_ptr_with_diag = allocate_huge_page_array<TupleSlot>(slots);
        } catch (const std::bad_alloc&) {
            allocation_error({"last_tuple_ptr_with_diag", "errmessage()"});
        }
        for (std::size_t i = 0; i < slots; ++i) std::construct_at(&last_tuple_ptr_with_diag[i], nullptr);
        capacity = size;
        forgotten = false;
        kept_criterion = settings.params.hit_criterion;
        kept_compact_setting = settings.tuning.compact_positions;
    }

    // The tables of a listed scan kept for the strand's next one: forget() leaves every
    // entry as a fresh table has it (by the touched list where it holds them all), and the
    // clock runs on as over another text chunk, so that the next scan with the same
    // settings needs only its size (at most the entries kept). Each entry reads as old
    // and names no Tuple whatever the size, so the size may change between scans.
    bool reuse(std::int64_t reach, const Settings& settings) {
        const std::int64_t wanted = diagonal_table_size(reach);
        std::int64_t wanted_lead = 0;
        for (std::int64_t m = 0; m < settings.motifs.seed_count; ++m) {
            wanted_lead = std::max(wanted_lead, settings.motifs.span[static_cast<std::size_t>(m)]);
        }
        if (!forgotten || wanted > capacity || settings.params.rho != rho || wanted_lead != lead ||
            settings.params.hit_criterion != kept_criterion ||
            settings.tuning.compact_positions != kept_compact_setting) {
            return false;
        }
        forgotten = false;
        size = wanted;
        return true;
    }

    // After a listed scan: every entry as allocate() left it (see reuse).
    void forget() {
        reset();
        forgotten = true;
    }

    // Compact positions: every position older than rho at clock c reads as old until
    // the next sweep; pointer flags stay.
    void sweep(std::int64_t c) {
        if (sweep_touched && touched < touched_capacity) {
            sweep_by_touched(c);
            return;
        }
        swept_before = swept_last = touched;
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
        last_sweep = c;
    }

    // Entry v mod size of a diagonal v >= 0 of the touched list, by the reciprocal
    // per_entry = 1 / size (a division costs ten times as much), mended by one step
    // either way: the rounded quotient is off by at most one for v below 2^52.
    std::int64_t slot_of(std::int64_t v, double per_entry) const {
        const std::int64_t slot = v - static_cast<std::int64_t>(static_cast<double>(v) * per_entry) * size;
        return slot < 0 ? slot + size : slot >= size ? slot - size : slot;
    }

    // The sweep at clock c by the entries recorded since the sweep before last: a recent
    // one keeps its age on the clock turned back by c - last_sweep, any other becomes
    // old_entry, which on that clock is what the last sweep left. A list entry may
    // repeat: the recent ones are written after all are read, so each moves once.
    void sweep_by_touched(std::int64_t c) {
        const std::int64_t back = c - last_sweep;
        const auto fresh = static_cast<std::uint16_t>(((c + lead) & kClockMask) << 1);
        const auto keep = static_cast<std::uint16_t>((rho + lead) << 1);
        const auto shift = static_cast<std::uint16_t>((back & kClockMask) << 1);
        const double per_entry = 1.0 / static_cast<double>(size);
        sweep_slots.clear();
        for (std::int64_t i = swept_before; i < touched; ++i) {
            const std::int64_t slot = slot_of(last_chunk_diag_used[static_cast<std::size_t>(i)], per_entry);
            std::uint16_t& e = recent_pos[static_cast<std::size_t>(slot)];
            const auto flag = static_cast<std::uint16_t>(e & kPointerFlag);
            const auto age = static_cast<std::uint16_t>((fresh - (e & ~kPointerFlag)) & 0xFFFF);
            if (age <= keep) {
                const auto moved =
                    static_cast<std::uint16_t>((((e & ~kPointerFlag) - shift) & 0xFFFF) | flag);
                sweep_slots.push_back(slot << 16 | moved);
            } else {
                e = static_cast<std::uint16_t>(old_entry | flag);
            }
        }
        for (const std::int64_t m : sweep_slots) {
            recent_pos[static_cast<std::size_t>(m >> 16)] = static_cast<std::uint16_t>(m & 0xFFFF);
        }
        clock_base -= back;
        next_sweep = last_sweep + sweep_period;
        swept_before = swept_last;
        swept_last = touched;
    }

    // Forgets the diagonals of the previous text chunk.
    void reset() {
        if (touched == touched_capacity) {
            const auto slots = static_cast<std::size_t>(size);
            if (compact) {
                std::fill(recent_pos.begin(), recent_pos.end(), old_entry);
            } else {
                std::fill(last_tuple_pos_with_diag.begin(), last_tuple_pos_with_diag.end(), Pos{-1});
            }
            for (std::size_t i = 0; i < slots; ++i) set_slot(last_tuple_ptr_with_diag[i], nullptr);
        } else {
            const double per_entry = 1.0 / static_cast<double>(size);
            for (std::int64_t i = 0; i < touched; ++i) {
                const auto slot = static_cast<std::size_t>(
                    slot_of(last_chunk_diag_used[static_cast<std::size_t>(i)], per_entry));
                if (compact) {
                    recent_pos[slot] = old_entry;
                } else {
                    last_tuple_pos_with_diag[slot] = -1;
                }
                set_slot(last_tuple_ptr_with_diag[slot], nullptr);
            }
        }
        touched = 0;
        swept_before = swept_last = 0;
    }
};

}  // namespace dunal
