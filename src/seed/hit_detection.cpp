// seed/hit_detection.cpp: the three scans of a strand (a query chunk against the text's
// chunks, a file against itself, a file against its reverse complement): the query's key
// index, the diagonal tables and one Scanner per scan, the records forgotten after.
//
// The parts: the diagonal tables and their clock (seed/diagonal_tables.hpp), the
// hand-off to the chain worker (seed/chain_worker.hpp), the shared text keys
// (seed/text_keys.hpp), the scan itself (seed/scanner.hpp) and the scan fed by block
// threads (seed/block_scan.hpp).
#include "seed/hit_detection.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "align/tuple_list.hpp"
#include "run/fatal.hpp"
#include "seed/block_scan.hpp"
#include "seed/diagonal_tables.hpp"
#include "seed/key_index.hpp"
#include "seed/motifs.hpp"
#include "seed/scan_common.hpp"
#include "seed/scanner.hpp"
#include "seed/text_keys.hpp"

namespace dunal {

std::vector<std::int64_t> initialise_deltashift(std::int64_t delta) {
    std::vector<std::int64_t> gv_delta_shift;
    const std::int64_t n = 2 * delta + 1;
    resize_or_die(gv_delta_shift, static_cast<std::size_t>(n),
                  {"gv_delta_shift", "\"initialise_deltashift\"()"});
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t d = (i + 1) / 2;
        gv_delta_shift[static_cast<std::size_t>(i)] = (i & 1) ? -d : d;
    }
    return gv_delta_shift;
}

namespace {

// Setup shared by the three scans: sentinel, offset, KeyLists and diagonal tables.
template <class Pos>
void begin_scan(const StrandScan& f, const std::uint8_t* query, std::int64_t query_length, std::int64_t offset,
                DiagonalTables<Pos>& tables, std::vector<KeyIndex<Pos>>& keys) {
    TupleList* sentinel = CreateTupleList(f.store, nullptr);
    f.store.tuple_list_head = sentinel;
    f.store.tuple_list_tail = sentinel;
    f.chain.query_length_offset = offset;
    const Settings& settings = *f.settings;
    const std::int64_t reach =
        settings.params.rho + query_length + settings.params.delta + kDiagonalTableSlack;
    f.clock_stamp = processor_clock();
    try {
        keys.resize(static_cast<std::size_t>(settings.motifs.seed_count));
    } catch (const std::bad_alloc&) {
        allocation_error({"first", "CreateKeyList()"});
    }
    // The chain worker first: the thread the scan cannot do without.
    start_chain_worker(f);
    // The motifs on threads of their own: the indexes are independent, and each is a pass
    // over the query (a long one shared again by stretches).
    const auto motifs = static_cast<std::size_t>(settings.motifs.seed_count);
    std::vector<std::int64_t> removed(motifs, 0);
    const std::int64_t threads = settings.threads.key_index;
    parallel_for(static_cast<std::int64_t>(motifs), threads, [&](std::int64_t m) {
        const auto u = static_cast<std::size_t>(m);
        CreateKeyIndex(settings, query, query_length, m, removed[u], keys[u], threads);
    });
    for (const std::int64_t r : removed) f.scan.keys_removed += r;
    tables.allocate(reach, settings);
    f.scan.diagonal_slots = tables.last_tuple_ptr_with_diag.get();
    f.scan.diagonal_slot_count = tables.size;
    book_time(f, f.preprocessing_time);
}

// After the scan: the records of the scan are forgotten at once; a fresh sentinel keeps
// the strand's open lists valid and empty. The chain crew stays for the next query
// chunk (it goes with the strand's ScanState).
void end_scan(const StrandScan& f) {
    f.scan.worker_thread.stop();
    f.scan.diagonal_slots = nullptr;
    f.scan.diagonal_slot_count = 0;
    f.scan.worker_lists.clear();
    f.chain.freed_tuples.clear();
    f.store.scan_tuples.reset();
    f.store.scan_lists.reset();
    TupleList* sentinel = CreateTupleList(f.store, nullptr);
    f.store.tuple_list_head = sentinel;
    f.store.tuple_list_tail = sentinel;
}

// Text positions up to n fit the 32-bit tables.
constexpr bool fits_32_bits(std::int64_t n) { return n < std::int64_t{INT32_MAX}; }

template <class Pos>
void assemble_chunks(const std::uint8_t* query, std::int64_t query_length, const SequenceData& text, const StrandScan& f) {
    DiagonalTables<Pos> tables;
    std::vector<KeyIndex<Pos>> keys;
    begin_scan(f, query, query_length, query_length, tables, keys);
    assign_or_die(tables.last_chunk_diag_used, static_cast<std::size_t>(kTouchedCapacity), std::int64_t{0},
                  {"last_chunk_diag_used", "\"Assemble\"()"});
    f.chain.text_chunk_index = 0;
    tables.touched = 0;

    const std::shared_ptr<const TextKeys> text_keys =
        f.scan.shared_text_keys != nullptr ? f.scan.shared_text_keys->get() : nullptr;
    auto scan_all = [&](auto& scanner) {
        for (std::int64_t c = 0; c < text.nbchunks; ++c) {
            tables.reset();
            const auto ci = static_cast<std::size_t>(c);
            scanner.use_text_keys(text_keys.get(), text.chunkstart[ci]);
            const std::uint8_t* chunk = text.data.data() + text.chunkstart[ci];
            scanner.scan(chunk, text.chunksize[ci], text.chunkstart[ci], text.datasize, chunk == query);
            ++f.chain.text_chunk_index;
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
                  const StrandScan& f) {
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

int Assemble(const std::uint8_t* query, std::int64_t query_length, const SequenceData& text, const StrandScan& f) {
    std::int64_t longest = 0;
    for (std::int64_t c = 0; c < text.nbchunks; ++c) longest = std::max(longest, text.chunksize[static_cast<std::size_t>(c)]);
    if (fits_32_bits(longest) && fits_32_bits(query_length)) {
        assemble_chunks<std::int32_t>(query, query_length, text, f);
    } else {
        assemble_chunks<std::int64_t>(query, query_length, text, f);
    }
    return 0;
}

int AssembleSelf(const std::uint8_t* letters, std::int64_t n, const StrandScan& f) {
    if (fits_32_bits(n)) {
        assemble_one<ScanMode::kSelf, std::int32_t>(letters, letters, n, 0, f);
    } else {
        assemble_one<ScanMode::kSelf, std::int64_t>(letters, letters, n, 0, f);
    }
    return 0;
}

int AssembleReverse(const std::uint8_t* reverse_letters, const std::uint8_t* forward_letters, std::int64_t n,
                    const StrandScan& f) {
    if (fits_32_bits(n)) {
        assemble_one<ScanMode::kReverse, std::int32_t>(reverse_letters, forward_letters, n, n, f);
    } else {
        assemble_one<ScanMode::kReverse, std::int64_t>(reverse_letters, forward_letters, n, n, f);
    }
    return 0;
}

}  // namespace dunal
