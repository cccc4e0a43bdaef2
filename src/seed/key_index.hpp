// seed/key_index.hpp: the seed key index of a query chunk under one motif.
//
// Owns:     KeyList, CreateKeyList.
// Uses:     seed/motifs, run/feature ("# keys removed"), run/fatal.
//
// Layout: the positions filed under key k are listcompress[first[k] .. first[k+1]),
// ascending; a filed position is the end (exclusive) of the query word.
#pragma once

#include <cstdint>
#include <vector>

#include "run/feature.hpp"

namespace dunal {

struct KeyList {
    std::vector<std::int64_t> first;         // 2^bitweight + 1 entries
    std::vector<std::int64_t> listcompress;  // filed positions + one spare entry
};

void CreateKeyList(const std::uint8_t* query, std::int64_t n, std::int64_t motif, Feature& f, KeyList& out);

}  // namespace dunal
