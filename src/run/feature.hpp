// run/feature.hpp: the context of one strand worker.
//
// Owns:     Feature and InitFeature.
// Uses:     align/records, align/pool, run/table2d.
// Threads:  a Feature is written only by its strand thread and by that thread's chain
//           worker. The scan and the worker never touch the same open TupleList at the
//           same time: the scan decides which lists a worker takes before starting it,
//           marks them `taken`, and never follows a Tuple of a taken list again. The
//           minimal score is the one field the worker may change while the scan reads
//           it, so it is atomic. The worker may share its lists out to a chain crew
//           (seed/chain_crew.hpp); the crew's members touch only their own shadow
//           Features, the lists given to them and, under ma_pool_mutex, the MA pools.
//
// Memory:   Tuples and TupleLists of hit detection come from scan_tuples / scan_lists,
//           which only the scanning thread allocates from and releases into, and which
//           are reset when a scan (one query chunk on one strand) ends. Chain processing
//           collects the Tuples it drops in freed_tuples; once the worker is joined the
//           scanning thread gives them and the processed lists back to the pools. Pool
//           blocks are never freed during a scan. Before a worker processes a list it
//           clears the diagonal slots that name the list's Tuples, so no slot names a
//           recycled record.
//           MAs and their Tuples come from ma_records / ma_tuples, allocated by chain
//           processing (the worker, or the scanning thread once the worker is joined)
//           and released by grouping and filtering on the strand thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "align/pool.hpp"
#include "align/records.hpp"
#include "run/table2d.hpp"

namespace dunal {

struct ChainCrew;  // seed/chain_crew.cpp

inline constexpr std::int64_t kBuffer01Size = 0x400000;  // banded extension work buffer

struct Feature {
    // Per query chunk, set by the chunk loop.
    const std::uint8_t* query = nullptr;   // query letters (forward chunk or its data_rev slot)
    std::int64_t query_length = 0;
    std::uint8_t reverse = 0;
    std::int64_t query_length_offset = 0;  // diagonal offset of hit detection
    std::int64_t query_chunk_index = 0;
    std::int64_t dots_printed = 1;
    std::atomic<std::int64_t> minimal_score{0};

    // Banded extension rows (kBuffer01Size + 1 cells) and the -O score classes.
    std::unique_ptr<std::int64_t[]> buffer01;
    std::array<std::int64_t, 64> MAcount{};

    // Open TupleLists of hit detection: sentinel head and tail.
    TupleList* tuple_list_head = nullptr;
    TupleList* tuple_list_tail = nullptr;
    // The strand's alignments.
    MA* ma_head = nullptr;
    MA* ma_tail = nullptr;

    std::int64_t text_position = 0;
    std::int64_t text_chunk_index = 0;

    std::thread strand_thread;
    std::thread worker_thread;

    // Processor times in ticks of one million per second.
    std::int64_t clock_stamp = 0;
    std::int64_t preprocessing_time = 0;
    std::int64_t chaining_time = 0;
    std::int64_t alignment_time = 0;
    std::int64_t postprocessing_time = 0;

    // Run counters, never reset.
    std::int64_t keys_removed = 0;
    std::int64_t single_hits = 0;
    std::int64_t single_hit_tests = 0;
    std::int64_t single_hit_extensions = 0;
    std::int64_t alignments_tested = 0;
    std::int64_t chains_built = 0;
    std::int64_t alignments_detected = 0;
    std::int64_t grouping_tests = 0;
    std::int64_t alignments_postprocessed = 0;
    std::int64_t alignments_linked = 0;

    // Grouping window (64-bit: it never wraps).
    std::int64_t window = 0;
    std::int64_t window_position = 0;

    // Scratch tables of the alignment statistics.
    std::array<std::int64_t, 64> query_trinucleotide_counts{};
    std::array<std::int64_t, 64> text_trinucleotide_counts{};
    std::array<std::int64_t, 64> conserved_trinucleotide_counts{};
    Table2D<std::int64_t> trinucleotide_pair_counts;

    // Record storage (see Memory above).
    Pool<Tuple> scan_tuples;
    Pool<TupleList> scan_lists;
    Pool<Tuple> ma_tuples;
    Pool<MA> ma_records;

    // Chain-worker hand-off: the lists the running worker processes, chosen by the scan
    // when it started the worker at text position worker_frontier.
    std::vector<TupleList*> worker_lists;
    std::int64_t worker_frontier = 0;
    // Scan Tuples in use when the lists were chosen: no more than that many lie on them
    // (no bound until the scan sets one).
    std::int64_t worker_tuple_bound = std::numeric_limits<std::int64_t>::max();
    // Scan Tuples dropped by chain processing, waiting to go back to scan_tuples.
    std::vector<Tuple*> freed_tuples;
    // The diagonal pointer slots of the running scan (diagonal v in slot v mod
    // diagonal_slot_count), cleared by the chain worker for the Tuples it takes.
    std::atomic<Tuple*>* diagonal_slots = nullptr;
    std::int64_t diagonal_slot_count = 0;

    // The threads sharing the chain worker's lists (seed/chain_crew.hpp), started on
    // first use and stopped when the scan ends (held alone; shared_ptr only so that
    // users of Feature need not see ChainCrew). Each member works on a shadow Feature
    // whose ma_pool_owner names this Feature: CreateMA takes the MA records from this
    // Feature's pools under ma_pool_mutex.
    std::shared_ptr<ChainCrew> chain_crew;
    Feature* ma_pool_owner = nullptr;
    std::mutex ma_pool_mutex;
};

// A new Feature: empty lists, zero counters and times, buffer01 and the scratch tables.
std::unique_ptr<Feature> InitFeature();

}  // namespace dunal
