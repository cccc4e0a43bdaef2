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
#include <array>
#include <atomic>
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

ListedScan listed_scan_mode = ListedScan::kWhereItPays;
std::atomic<std::int64_t> listed_scans{0};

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

// listed: the query's words are listed as the text's key index meets them, into `listed`
// (list_words), with the short query's index (CreateListedKeyIndex); otherwise, or when
// listing does not pay, the whole index of the query is made.
template <class Pos>
bool list_words(const StrandScan& f, const std::uint8_t* query, std::int64_t query_length,
                std::vector<KeyIndex<Pos>>& keys, const TextKeyIndex& index, std::int64_t text_words,
                std::vector<std::uint64_t>& listed);

// Setup shared by the three scans: sentinel, offset, KeyLists and diagonal tables; a
// listed scan takes the strand's kept tables (listed_tables) and returns them, any other
// scan `tables`.
template <class Pos>
DiagonalTables<Pos>& begin_scan(const StrandScan& f, const std::uint8_t* query, std::int64_t query_length,
                                std::int64_t offset, DiagonalTables<Pos>& tables,
                                std::vector<KeyIndex<Pos>>& keys, const TextKeyIndex* text_index = nullptr,
                                std::int64_t text_words = 0, std::vector<std::uint64_t>* listed = nullptr,
                                bool* listing = nullptr, DiagonalTables<Pos>* listed_tables = nullptr) {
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
    if (text_index != nullptr) {
        *listing = list_words(f, query, query_length, keys, *text_index, text_words, *listed);
        if (*listing) {
            if (!settings.tuning.keep_record_tables) {
                tables.allocate(reach, settings);
                f.scan.diagonal_slots = tables.last_tuple_ptr_with_diag.get();
                f.scan.diagonal_slot_count = tables.size;
                book_time(f, f.preprocessing_time);
                return tables;
            }
            DiagonalTables<Pos>& kept = *listed_tables;
            if (!kept.reuse(reach, settings)) kept.allocate(reach, settings, true);
            f.scan.diagonal_slots = kept.last_tuple_ptr_with_diag.get();
            f.scan.diagonal_slot_count = kept.size;
            book_time(f, f.preprocessing_time);
            return kept;
        }
    }
    // The motifs shared between the scan's thread and its chain worker, idle until the
    // scan starts: the indexes are independent, and each is a pass over the query (a long
    // one shared again by stretches).
    const auto motifs = static_cast<std::size_t>(settings.motifs.seed_count);
    std::vector<std::int64_t> removed(motifs, 0);
    const std::int64_t threads = settings.threads.key_index;
    std::atomic<std::int64_t> next{0};
    auto index_motifs = [&] {
        for (std::int64_t m = next.fetch_add(1); m < static_cast<std::int64_t>(motifs); m = next.fetch_add(1)) {
            const auto u = static_cast<std::size_t>(m);
            CreateKeyIndex(settings, query, query_length, m, removed[u], keys[u], threads);
        }
    };
    const bool shared = threads > 1 && motifs > 1;
    if (shared) f.scan.worker_thread.post(index_motifs);
    index_motifs();
    if (shared) f.scan.worker_thread.wait();
    for (const std::int64_t r : removed) f.scan.keys_removed += r;
    tables.allocate(reach, settings);
    f.scan.diagonal_slots = tables.last_tuple_ptr_with_diag.get();
    f.scan.diagonal_slot_count = tables.size;
    book_time(f, f.preprocessing_time);
    return tables;
}

// After the scan: the records of the scan are forgotten at once; a fresh sentinel keeps
// the strand's open lists valid and empty. The chain worker and the crew stay for the
// next query chunk (they go with the strand's ScanState).
void end_scan(const StrandScan& f) {
    f.scan.worker_thread.wait();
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

// The words of the text whose keys file query positions, as the listed scan takes them
// ((t * motifs + m) << 32 | j for the word at t with the j-th key of motif m), ascending,
// gathered from the text's key index; false, with nothing listed, when listing does not
// pay against the scan of every word: a query too long for its short index (more than
// 2^bitweight / kListedKeyShare letters), or more listed words than one in kListedShare
// of the text's.
constexpr std::int64_t kListedShare = 4;
constexpr std::int64_t kListedKeyShare = 16;

// Sorts the listed words (each below `bound`) by their word (the high 32 bits), a byte a
// pass from the lowest; each word appears once, so that is their full order.
void sort_listed(std::vector<std::uint64_t>& listed, std::uint64_t bound) {
    thread_local std::vector<std::uint64_t> other;
    if (listed.size() < 256) {
        std::sort(listed.begin(), listed.end());
        return;
    }
    resize_or_die(other, listed.size(), {"listed_words", "\"Assemble\"()"});
    for (int shift = 32; shift < 64 && (bound >> shift) != 0; shift += 8) {
        std::array<std::size_t, 257> start{};
        for (const std::uint64_t w : listed) ++start[((w >> shift) & 0xFF) + 1];
        for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
        for (const std::uint64_t w : listed) other[start[(w >> shift) & 0xFF]++] = w;
        listed.swap(other);
    }
}

bool listed_index_fits(const Settings& settings, std::int64_t query_length, std::int64_t text_words) {
    const std::int64_t motifs = settings.motifs.seed_count;
    if (text_words * motifs >= std::int64_t{UINT32_MAX}) return false;
    for (std::int64_t m = 0; m < motifs; ++m) {
        const std::int64_t bitweight = settings.motifs.bitweight[static_cast<std::size_t>(m)];
        if (bitweight > 31 || query_length * kListedKeyShare > (std::int64_t{1} << bitweight)) return false;
    }
    return true;
}

template <class Pos>
bool list_words(const StrandScan& f, const std::uint8_t* query, std::int64_t query_length,
                std::vector<KeyIndex<Pos>>& keys, const TextKeyIndex& index, std::int64_t text_words,
                std::vector<std::uint64_t>& listed) {
    const Settings& settings = *f.settings;
    const auto motifs = static_cast<std::size_t>(settings.motifs.seed_count);
    thread_local std::vector<std::vector<std::uint64_t>> kept;
    if (kept.size() < motifs) kept.resize(motifs);
    std::int64_t removed = 0;
    std::int64_t count = 0;
    // The text's runs of a read's keys lie anywhere in its index: each run's start is
    // asked for a few keys ahead, and its first positions as soon as the start is known,
    // so that the gathering below finds them in the cache.
    constexpr std::size_t kRunAhead = 8;
    for (std::size_t m = 0; m < motifs; ++m) {
        CreateListedKeyIndex(settings, query, query_length, static_cast<std::int64_t>(m), removed, keys[m], kept[m]);
        const std::uint32_t* const first = index.first[m].data();
        const std::uint32_t* const at = index.at[m].data();
        const std::vector<std::uint64_t>& ks = kept[m];
        for (std::size_t j = 0; j < ks.size(); ++j) {
            if (j + kRunAhead < ks.size()) __builtin_prefetch(first + ks[j + kRunAhead]);
            const std::uint32_t begin = first[ks[j]];
            const std::uint32_t end = first[ks[j] + 1];
            if (begin != end) __builtin_prefetch(at + begin);
            count += end - begin;
        }
    }
    if (listed_scan_mode == ListedScan::kWhereItPays &&
        count * kListedShare > text_words * static_cast<std::int64_t>(motifs)) {
        return false;
    }
    f.scan.keys_removed += removed;
    resize_or_die(listed, static_cast<std::size_t>(count), {"listed_words", "\"Assemble\"()"});
    const auto um = static_cast<std::uint64_t>(motifs);
    std::uint64_t* out = listed.data();
    for (std::size_t m = 0; m < motifs; ++m) {
        const std::uint32_t* const at = index.at[m].data();
        const std::vector<std::uint32_t>& first = index.first[m];
        for (std::size_t j = 0; j < kept[m].size(); ++j) {
            const std::uint64_t key = kept[m][j];
            for (std::uint32_t i = first[key]; i != first[key + 1]; ++i) *out++ = (std::uint64_t{at[i]} * um + m) << 32 | j;
        }
    }
    sort_listed(listed, (static_cast<std::uint64_t>(text_words) * um) << 32);
    listed_scans.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// Text positions up to n fit the 32-bit tables.
constexpr bool fits_32_bits(std::int64_t n) { return n < std::int64_t{INT32_MAX}; }

template <class Pos>
void assemble_chunks(const std::uint8_t* query, std::int64_t query_length, const SequenceData& text, const StrandScan& f) {
    DiagonalTables<Pos> whole_tables;
    // The tables of the strand thread's listed scans, kept from one query chunk to the next.
    thread_local DiagonalTables<Pos> listed_tables;
    // The strand thread's key index, made again in the same memory for every query chunk.
    thread_local std::vector<KeyIndex<Pos>> keys;
    const std::shared_ptr<const TextKeys> text_keys =
        f.scan.shared_text_keys != nullptr ? f.scan.shared_text_keys->get() : nullptr;
    // A short query chunk meets few of the text's words: those are listed from the text's
    // key index and scanned alone, in the order and with the tables of the whole scan.
    std::shared_ptr<const TextKeyIndex> text_index;
    if (text_keys != nullptr && listed_scan_mode != ListedScan::kNever &&
        listed_index_fits(*f.settings, query_length, text.datasize)) {
        text_index = f.scan.shared_text_keys->index();
    }
    std::vector<std::uint64_t> listed;
    bool listing = false;
    DiagonalTables<Pos>& tables =
        begin_scan(f, query, query_length, query_length, whole_tables, keys, text_index.get(), text.datasize,
                   &listed, &listing, &listed_tables);
    // A list longer than the tables has no use: a short query record forgets its few
    // diagonals by clearing them all (a read's tables are a few hundred entries).
    tables.touched_capacity = std::min(tables.size, std::max(kTouchedCapacity, tables.size / kTouchedShare));
    if (tables.last_chunk_diag_used.size() < static_cast<std::size_t>(tables.touched_capacity)) {
        resize_or_die(tables.last_chunk_diag_used, static_cast<std::size_t>(tables.touched_capacity),
                      {"last_chunk_diag_used", "\"Assemble\"()"});
    }
    f.chain.text_chunk_index = 0;
    tables.touched = 0;

    const auto motifs = static_cast<std::uint64_t>(f.settings->motifs.seed_count);
    auto scan_all = [&](auto& scanner) {
        const std::uint64_t* word = listed.data();
        const std::uint64_t* const last = word + listed.size();
        for (std::int64_t c = 0; c < text.nbchunks; ++c) {
            tables.reset();
            const auto ci = static_cast<std::size_t>(c);
            scanner.use_text_keys(text_keys.get(), text.chunkstart[ci]);
            const std::uint64_t* const chunk_end = std::lower_bound(
                word, last, static_cast<std::uint64_t>(text.chunkstart[ci] + text.chunksize[ci]) * motifs << 32);
            scanner.use_listed(listing, word, chunk_end, text.chunkstart[ci]);
            word = chunk_end;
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
    if (listing && &tables == &listed_tables) tables.forget();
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
