// align/chain_context.hpp: what chain processing reads and writes for one strand, and the
// open TupleLists that hit detection builds for it.
//
// Owns:     ChainContext (one per strand, and one per chain crew member), InitChainContext,
//           TupleStore, kBuffer01Size.
// Uses:     align/records, util/pool, run/settings, run/fatal (allocation messages).
// Threads:  a ChainContext is written by one thread at a time: the strand's chain worker or
//           its scan thread once the worker has finished a batch; a crew member writes
//           only its own. The minimal score is the one field the worker may change while
//           the scan reads it, so it is atomic. A crew member's MA records come from the
//           strand's pools (ma_pool_owner), taken under that context's ma_pool_mutex.
//           A TupleStore belongs to the scanning thread (see seed/scan_state.hpp).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "align/records.hpp"
#include "run/settings.hpp"
#include "util/pool.hpp"

namespace dunal {

inline constexpr std::int64_t kBuffer01Size = 0x400000;  // banded extension work buffer

// The first link of a list computed ahead of its turn (see PrefetchBatch): the list, its
// first two Tuples and the second one's size, the letters, the region and the second
// Tuple's score it was computed on, the bound (that score plus X) and the link's value.
struct PendingLink {
    const TupleList* list = nullptr;
    const Tuple* first = nullptr;
    const Tuple* second = nullptr;
    std::int64_t second_size = 0;
    const std::uint8_t* query = nullptr;
    const std::uint8_t* text = nullptr;
    std::int64_t a = 0, Lq = 0, b = 0, Lt = 0, score = 0, bound = 0;
    std::int64_t value = 0;
};

struct ChainContext {
    // The run's settings (scoring, X-drop, rho, delta, thresholds, tuning).
    const Settings* settings = nullptr;

    // The query chunk and the text chunk that chain processing works on.
    const std::uint8_t* query = nullptr;  // query letters (forward chunk or its data_rev slot)
    std::int64_t query_length = 0;
    std::uint8_t reverse = 0;
    std::int64_t query_length_offset = 0;  // diagonal offset of hit detection
    std::int64_t query_chunk_index = 0;
    std::int64_t text_chunk_index = 0;
    std::atomic<std::int64_t> minimal_score{0};

    // First links of lists of the batch computed ahead, two at a time; each is taken by
    // ProcessTupleList when it reaches its list (a slot is free again then).
    std::array<PendingLink, 4> pending_links{};

    // Banded extension rows (kBuffer01Size + 1 cells) and the -O score classes.
    std::unique_ptr<std::int64_t[]> buffer01;
    std::array<std::int64_t, 64> MAcount{};

    // The alignments made, in the order made.
    MA* ma_head = nullptr;
    MA* ma_tail = nullptr;
    std::int64_t alignments_detected = 0;  // run counter, never reset

    // MAs and their Tuples: allocated by chain processing, released by grouping and
    // filtering on the strand thread.
    Pool<Tuple> ma_tuples;
    Pool<MA> ma_records;
    // Scan Tuples dropped by chain processing, waiting to go back to the scan's pool.
    std::vector<Tuple*> freed_tuples;

    // A crew member names the strand's context here: CreateMA takes its records from
    // that context's pools under its ma_pool_mutex.
    ChainContext* ma_pool_owner = nullptr;
    std::mutex ma_pool_mutex;
};

// The buffer of a new context: buffer01 (named after initialise_aligment) and empty
// score classes; the caller sets the rest.
void initialise_aligment(std::int64_t n, ChainContext& c);
std::unique_ptr<ChainContext> InitChainContext(const Settings* settings);

// The open TupleLists of a scan and the pools of their records: only the scanning thread
// allocates from and releases into them, and they are reset when a scan (one query chunk
// on one strand) ends. Pool blocks are never freed during a scan.
struct TupleStore {
    TupleList* tuple_list_head = nullptr;  // sentinel head and tail
    TupleList* tuple_list_tail = nullptr;
    Pool<Tuple> scan_tuples;
    Pool<TupleList> scan_lists;
};

}  // namespace dunal
