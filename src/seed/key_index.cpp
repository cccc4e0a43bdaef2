// seed/key_index.cpp: the seed key index of a query chunk under one motif.
//
// Build, linear in n + V (V = 2^bitweight keys), a counting sort of the word ends:
//   1. the keys of one-letter words (bitweight > 11) and of two-letter words
//      (bitweight > 15) are dropped before filing;
//   2. a first pass over the query counts the word ends of every key;
//   3. keys are counted in 64 occupancy classes, class L holding counts up to
//      2^(L+1) - 1; the keys of the most crowded classes that together hold fewer than
//      (t + 1e-32) * sqrt(V) keys are trimmed (option -t);
//   4. each kept key gets its run of `listcompress`, and a second pass files every word
//      end in its key's run, so that the positions of one key are contiguous and
//      ascending.
// On a long query the two passes are shared by a few threads, each over one stretch of
// word starts with counts of its own; a key's run is cut into the stretches' parts in
// stretch order, so the positions come out as one thread files them.
#include "seed/key_index.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <new>
#include <memory>
#include <vector>

#include "run/fatal.hpp"
#include "run/settings.hpp"
#include "seed/motifs.hpp"
#include "util/threads.hpp"

namespace dunal {

namespace {

constexpr std::int64_t kEmpty = -1;
constexpr std::int64_t kDropped = -2;
// Stretches of word starts filed by threads of their own: for queries of at least
// kMinSharedLetters letters, one per kLettersPerStretch letters, at most kMaxStretches,
// no more than the processors the run may use, and only while their counts (4 bytes
// per key each) stay within kMaxStretchBytes.
constexpr std::int64_t kMinSharedLetters = 1 << 20;
constexpr std::int64_t kLettersPerStretch = 1 << 19;
constexpr std::int64_t kMaxStretches = 4;
constexpr double kMaxStretchBytes = 64.0 * 1024 * 1024;

std::int64_t stretch_count(std::int64_t n, std::size_t keys) {
    if (n < kMinSharedLetters || n >= std::int64_t{INT32_MAX}) return 1;
    std::int64_t k = std::min({kMaxStretches, n / kLettersPerStretch, usable_processors()});
    while (k > 1 && static_cast<double>(k) * static_cast<double>(keys) * 4.0 > kMaxStretchBytes) --k;
    return std::max<std::int64_t>(k, 1);
}

// Marks as dropped the key of every word over the letters {x, y} (base values) at the
// motif's non-joker positions, every arrangement of the two: 2^positions keys.
template <class Index>
void drop_two_letter_words(const std::string& pattern, std::uint64_t x, std::uint64_t y,
                           HugePageVector<Index>& first) {
    auto fill = [&](auto& self, std::size_t at, std::uint64_t key) -> void {
        while (at < pattern.size() && pattern[at] != '#' && pattern[at] != '@') ++at;
        if (at == pattern.size()) {
            first[key] = Index{kDropped};
            return;
        }
        for (const std::uint64_t letter : {x, y}) {
            self(self, at + 1, pattern[at] == '#' ? (key << 2) | letter : (key << 1) | (letter & 1));
        }
    };
    fill(fill, 0, 0);
}

// The most positions a kept key may file, from the occupancy classes of the V keys
// (class L holds the keys with at most 2^(L+1) - 1 positions): the keys of the most
// crowded classes that together hold fewer than (t + 1e-32) * sqrt(V) keys are trimmed.
std::int64_t trim_limit(const Settings& settings, const std::array<std::int64_t, 64>& histogram, std::size_t V) {
    const double v = static_cast<double>(V);
    const double T = v * (1.0 - (settings.params.trim_threshold + 1e-32) / std::sqrt(v));
    std::int64_t cut_class = -1;
    std::int64_t running = 0;
    for (std::int64_t L = 0; L < 64; ++L) {
        running += histogram[static_cast<std::size_t>(L)];
        if (static_cast<double>(running) > T) {
            cut_class = L;
            break;
        }
    }
    return cut_class < 0 || cut_class >= 62 ? INT64_MAX : (std::int64_t{1} << (cut_class + 1)) - 1;
}

// The low-complexity keys of a motif (see step 1), one bit a key, kept by the calling
// thread for the motif it was made for.
const std::vector<std::uint64_t>& dropped_keys(const Settings& settings, std::int64_t motif) {
    struct Cache {
        std::string pattern;
        std::int64_t bitweight = -1;
        std::int64_t span = -1;
        std::vector<std::uint64_t> bits;
    };
    thread_local std::vector<Cache> cache;
    const auto mi = static_cast<std::size_t>(motif);
    if (cache.size() < mi + 1) cache.resize(mi + 1);
    Cache& c = cache[mi];
    const std::string& pattern = settings.motifs.pattern[mi];
    const std::int64_t bitweight = settings.motifs.bitweight[mi];
    const std::int64_t span = settings.motifs.span[mi];
    if (c.bitweight == bitweight && c.span == span && c.pattern == pattern) return c.bits;
    c.pattern = pattern;
    c.bitweight = bitweight;
    c.span = span;
    const std::size_t V = std::size_t{1} << bitweight;
    c.bits.assign(V / 64 + 1, 0);
    if (bitweight > 11) {
        HugePageVector<std::int8_t> marks(V, 0);  // the marks as the whole index sets them
        for (std::uint8_t letter = 0; letter < 4; ++letter) {
            const std::vector<std::uint8_t> word(static_cast<std::size_t>(span), letter);
            std::uint64_t key = 0;
            if (SeedKey(settings, motif, word.data(), key)) marks[key] = std::int8_t{kDropped};
        }
        if (bitweight > 15) {
            for (std::uint64_t x = 0; x < 4; ++x) {
                for (std::uint64_t y = x + 1; y < 4; ++y) drop_two_letter_words(pattern, x, y, marks);
            }
        }
        for (std::size_t k = 0; k < V; ++k) {
            if (marks[k] == kDropped) c.bits[k / 64] |= std::uint64_t{1} << (k % 64);
        }
    }
    return c.bits;
}

// The counts of the calling thread's key indexes, kept from one index to the next.
std::vector<std::int64_t>& key_counts() {
    thread_local std::vector<std::int64_t> counts;
    return counts;
}

}  // namespace

template <class Index>
void CreateKeyIndex(const Settings& settings, const std::uint8_t* query, std::int64_t n, std::int64_t motif,
                    std::int64_t& keys_removed, KeyIndex<Index>& out, std::int64_t threads) {
    const auto mi = static_cast<std::size_t>(motif);
    const std::int64_t bitweight = settings.motifs.bitweight[mi];
    const std::int64_t span = settings.motifs.span[mi];
    if (bitweight < 0 || bitweight > 62) allocation_error({"bucklet", "CreateKeyList()"});  // 2^bitweight keys
    const std::size_t V = std::size_t{1} << bitweight;
    // The key arrays and the positions, for each strand searched at once: refused when
    // the machine could not hold them (an overcommitted allocation dies when touched).
    const double positions = static_cast<double>(n < 0 ? 0 : n) + 1;
    const double index_bytes =
        (static_cast<double>(V) * static_cast<double>(sizeof(Index) + sizeof(std::int64_t)) +
         positions * static_cast<double>(sizeof(Index))) *
        (settings.params.strands == 2 ? 2.0 : 1.0);
    if (!fits_in_memory(index_bytes)) allocation_error({"bucklet", "CreateKeyList()"});

    // The tables are filled in place: an index made again for the next query chunk keeps
    // the memory of the last one (no fresh pages to clear), and so do the counts of the
    // thread that makes it.
    HugePageVector<Index>& first = out.first;
    std::vector<std::int64_t>& count = key_counts();
    assign_or_die(first, V + 1, Index{kEmpty}, {"first", "CreateKeyList()"});
    assign_or_die(count, V, std::int64_t{0}, {"count", "CreateKeyList()"});

    // Low-complexity keys.
    if (bitweight > 11) {
        for (std::uint8_t letter = 0; letter < 4; ++letter) {  // A, C, G, T
            const std::vector<std::uint8_t> word(static_cast<std::size_t>(span), letter);
            std::uint64_t key = 0;
            if (SeedKey(settings, motif, word.data(), key)) first[key] = Index{kDropped};
        }
    }
    if (bitweight > 15) {
        for (std::uint64_t x = 0; x < 4; ++x) {
            for (std::uint64_t y = x + 1; y < 4; ++y) drop_two_letter_words(settings.motifs.pattern[mi], x, y, first);
        }
    }

    // Count the word ends of every key, stretch by stretch: words starting in
    // [start[i], start[i + 1]).
    const std::int64_t words_total = n - span + 1 > 0 ? n - span + 1 : 0;
    const std::int64_t stretches = stretch_count(words_total, V);
    std::vector<std::int64_t> start;
    std::vector<std::vector<std::uint32_t>> part;
    try {
        start.resize(static_cast<std::size_t>(stretches) + 1);
        part.resize(static_cast<std::size_t>(stretches > 1 ? stretches : 0));
    } catch (const std::bad_alloc&) {
        allocation_error({"count", "CreateKeyList()"});
    }
    for (std::int64_t i = 0; i <= stretches; ++i) start[static_cast<std::size_t>(i)] = words_total * i / stretches;
    for (auto& c : part) assign_or_die(c, V, 0u, {"count", "CreateKeyList()"});
    // The stretches on up to `threads` threads; a thread that cannot start leaves its
    // stretches to the others (each stretch has its own counts, so who runs it is no matter).
    auto in_parallel = [&](auto&& body) { parallel_for(stretches, threads, body); };
    // visit(s, key) for every word starting in stretch i that has a key, in order. The
    // counts a word reads lie at random over megabytes: the keys of a run of words are
    // found first, and the entry of a word kAhead words on, table + key, is asked for
    // while a word is visited.
    auto each_word = [&](std::int64_t i, const auto* table, auto&& visit) {
        constexpr std::size_t kRun = 256;
        constexpr std::size_t kAhead = 16;
        std::array<std::uint64_t, kRun> keys;
        std::array<std::int64_t, kRun> at;
        const std::int64_t from = start[static_cast<std::size_t>(i)];
        const std::int64_t to = start[static_cast<std::size_t>(i) + 1];
        SeedWords words(settings, query + from, n - from);
        for (std::int64_t s = from; s < to;) {
            std::size_t found = 0;
            for (; s < to && found < kRun; ++s, words.advance()) {
                std::uint64_t key = 0;
                if (words.key(motif, key)) {
                    keys[found] = key;
                    at[found++] = s;
                }
            }
            for (std::size_t j = 0; j < found; ++j) {
                if (j + kAhead < found) __builtin_prefetch(table + keys[j + kAhead], 1);
                visit(at[j], keys[j]);
            }
        }
    };
    // Every word is counted; the dropped keys' counts are cleared afterwards (one read
    // less per word than testing each).
    std::int64_t total = 0;
    if (stretches == 1) {
        each_word(0, count.data(), [&](std::int64_t, std::uint64_t key) { ++count[key]; });
        for (std::size_t k = 0; k < V; ++k) {
            if (first[k] == kDropped) count[k] = 0;
            total += count[k];
        }
    } else {
        in_parallel([&](std::int64_t i) {
            std::vector<std::uint32_t>& c = part[static_cast<std::size_t>(i)];
            each_word(i, c.data(), [&](std::int64_t, std::uint64_t key) { ++c[key]; });
        });
        for (std::size_t k = 0; k < V; ++k) {
            std::int64_t sum = 0;
            for (const auto& c : part) sum += c[k];
            if (first[k] == kDropped) sum = 0;
            count[k] = sum;
            total += sum;
        }
    }

    // Occupancy classes: class L holds the keys with at most 2^(L+1) - 1 positions.
    std::array<std::int64_t, 64> histogram{};
    for (std::size_t k = 0; k < V; ++k) {
        const auto c = static_cast<std::uint64_t>(count[k]);
        const int width = std::bit_width(c);
        ++histogram[static_cast<std::size_t>(width > 0 ? width - 1 : 0)];
    }
    const std::int64_t max_count = trim_limit(settings, histogram, V);

    // Compressed layout: first[k] opens the run of key k; count[k] becomes the next free
    // entry of a kept key, kEmpty for a key that files nothing.
    std::int64_t r = 0;
    for (std::size_t k = 0; k < V; ++k) {
        const std::int64_t c = count[k];
        first[k] = static_cast<Index>(r);
        if (c == 0) {
            count[k] = kEmpty;
        } else if (c > max_count) {
            count[k] = kEmpty;
            total -= c;
            ++keys_removed;
        } else {
            count[k] = r;
            r += c;
        }
    }
    first[V] = static_cast<Index>(r);

    // File every word end under its key, in ascending order: each stretch from its own
    // part of the key's run.
    HugePageVector<Index>& listcompress = out.listcompress;
    assign_or_die(listcompress, static_cast<std::size_t>(total) + 1, Index{0},
                  {"listcompress", "CreateKeyList()"});
    if (stretches == 1) {
        each_word(0, count.data(), [&](std::int64_t s, std::uint64_t key) {
            const std::int64_t at = count[key];
            if (at < 0) return;
            listcompress[static_cast<std::size_t>(at)] = static_cast<Index>(s + span);
            count[key] = at + 1;
        });
    } else {
        // part[i][k] becomes the first entry of stretch i in the run of key k, or kSkip
        // for a key that files nothing (the filing then reads no other table).
        constexpr std::uint32_t kSkip = ~std::uint32_t{0};
        for (std::size_t k = 0; k < V; ++k) {
            if (count[k] < 0) {
                for (auto& c : part) c[k] = kSkip;
                continue;
            }
            auto at = static_cast<std::uint32_t>(count[k]);
            for (auto& c : part) {
                const std::uint32_t here = c[k];
                c[k] = at;
                at += here;
            }
        }
        in_parallel([&](std::int64_t i) {
            std::vector<std::uint32_t>& c = part[static_cast<std::size_t>(i)];
            each_word(i, c.data(), [&](std::int64_t s, std::uint64_t key) {
                const std::uint32_t at = c[key];
                if (at == kSkip) return;
                listcompress[at] = static_cast<Index>(s + span);
                c[key] = at + 1;
            });
        });
    }
}

template <class Index>
void CreateListedKeyIndex(const Settings& settings, const std::uint8_t* query, std::int64_t n, std::int64_t motif,
                          std::int64_t& keys_removed, KeyIndex<Index>& out, std::vector<std::uint64_t>& kept) {
    const auto mi = static_cast<std::size_t>(motif);
    const std::int64_t bitweight = settings.motifs.bitweight[mi];
    const std::int64_t span = settings.motifs.span[mi];
    if (bitweight < 0 || bitweight > 31) allocation_error({"bucklet", "CreateKeyList()"});
    const std::size_t V = std::size_t{1} << bitweight;
    const std::vector<std::uint64_t>& dropped = dropped_keys(settings, motif);
    // Every word's key and start, in key order and, within a key, in word order.
    thread_local std::vector<std::uint64_t> words;
    words.clear();
    SeedWords w(settings, query, n);
    for (std::int64_t s = 0; s + span <= n; ++s, w.advance()) {
        std::uint64_t key = 0;
        if (w.key(motif, key) && ((dropped[key / 64] >> (key % 64)) & 1) == 0) {
            words.push_back(key << 32 | static_cast<std::uint64_t>(s));
        }
    }
    std::sort(words.begin(), words.end());
    // Occupancy classes: every key without a word, or with one, is in class 0.
    std::array<std::int64_t, 64> histogram{};
    histogram[0] = static_cast<std::int64_t>(V);
    for (std::size_t i = 0; i < words.size();) {
        std::size_t j = i + 1;
        while (j < words.size() && words[j] >> 32 == words[i] >> 32) ++j;
        const int width = std::bit_width(static_cast<std::uint64_t>(j - i));
        if (width > 1) {
            --histogram[0];
            ++histogram[static_cast<std::size_t>(width - 1)];
        }
        i = j;
    }
    const std::int64_t max_count = trim_limit(settings, histogram, V);
    kept.clear();
    assign_or_die(out.first, std::size_t{0}, Index{0}, {"first", "CreateKeyList()"});
    assign_or_die(out.listcompress, std::size_t{0}, Index{0}, {"listcompress", "CreateKeyList()"});
    for (std::size_t i = 0; i < words.size();) {
        std::size_t j = i + 1;
        while (j < words.size() && words[j] >> 32 == words[i] >> 32) ++j;
        if (static_cast<std::int64_t>(j - i) > max_count) {
            ++keys_removed;
        } else {
            kept.push_back(words[i] >> 32);
            out.first.push_back(static_cast<Index>(out.listcompress.size()));
            for (std::size_t k = i; k < j; ++k) {
                out.listcompress.push_back(
                    static_cast<Index>((words[k] & 0xFFFFFFFFu) + static_cast<std::uint64_t>(span)));
            }
        }
        i = j;
    }
    out.first.push_back(static_cast<Index>(out.listcompress.size()));
    out.listcompress.push_back(Index{0});  // the spare entry
}

template void CreateListedKeyIndex<std::int32_t>(const Settings&, const std::uint8_t*, std::int64_t, std::int64_t,
                                                 std::int64_t&, KeyIndex<std::int32_t>&, std::vector<std::uint64_t>&);
template void CreateListedKeyIndex<std::int64_t>(const Settings&, const std::uint8_t*, std::int64_t, std::int64_t,
                                                 std::int64_t&, KeyIndex<std::int64_t>&, std::vector<std::uint64_t>&);

template void CreateKeyIndex<std::int32_t>(const Settings&, const std::uint8_t*, std::int64_t, std::int64_t,
                                           std::int64_t&, KeyIndex<std::int32_t>&, std::int64_t);
template void CreateKeyIndex<std::int64_t>(const Settings&, const std::uint8_t*, std::int64_t, std::int64_t,
                                           std::int64_t&, KeyIndex<std::int64_t>&, std::int64_t);

void CreateKeyList(const Settings& settings, const std::uint8_t* query, std::int64_t n, std::int64_t motif,
                   std::int64_t& keys_removed, KeyList& out) {
    CreateKeyIndex(settings, query, n, motif, keys_removed, out, settings.threads.key_index);
}

}  // namespace dunal
