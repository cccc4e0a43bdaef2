// seed/key_index.hpp: the seed key index of a query chunk under one motif.
//
// Owns:     KeyList, CreateKeyList, KeyIndex, CreateKeyIndex, CreateListedKeyIndex.
// Uses:     run/settings (the motifs, -t, the strands), seed/motifs (the keys), run/fatal,
//           util/huge_pages.
//
// Layout: the positions filed under key k are listcompress[first[k] .. first[k+1]),
// ascending; a filed position is the end (exclusive) of the query word.
#pragma once

#include <cstdint>
#include <vector>

#include "run/settings.hpp"
#include "util/huge_pages.hpp"

namespace dunal {

// The index with entries of type Index; 32-bit entries take half the memory and cache of
// the 64-bit KeyList and serve every query shorter than 2^31 letters.
template <class Index>
struct KeyIndex {
    HugePageVector<Index> first;         // 2^bitweight + 1 entries
    HugePageVector<Index> listcompress;  // filed positions + one spare entry
};

using KeyList = KeyIndex<std::int64_t>;

// The index of query[0, n) under motif `motif` of the settings; adds the keys it removes
// to keys_removed (the strand's "# keys removed"). A long query's stretches run on the
// budget's key-index threads.
void CreateKeyList(const Settings& settings, const std::uint8_t* query, std::int64_t n, std::int64_t motif,
                   std::int64_t& keys_removed, KeyList& out);

// CreateKeyList for either entry type; n must fit Index. Adds the keys it removes to
// keys_removed, so that motifs can be indexed at once. A long query's stretches run on
// up to `threads` threads (the caller among them).
template <class Index>
void CreateKeyIndex(const Settings& settings, const std::uint8_t* query, std::int64_t n, std::int64_t motif,
                    std::int64_t& keys_removed, KeyIndex<Index>& out, std::int64_t threads);

// The same runs for a short query, in (n log n) rather than 2^bitweight steps: only the
// keys that file positions, in ascending order in kept, key kept[j] with the run
// listcompress[first[j] .. first[j + 1]) (first has kept.size() + 1 entries). The keys
// removed are those CreateKeyIndex removes. bitweight at most 31.
template <class Index>
void CreateListedKeyIndex(const Settings& settings, const std::uint8_t* query, std::int64_t n,
                          std::int64_t motif, std::int64_t& keys_removed, KeyIndex<Index>& out,
                          std::vector<std::uint64_t>& kept);

}  // namespace dunal
