// seed/text_keys.hpp: the seed keys of every text word, computed once and shared by all
// the query chunks of a run (each query chunk scans the whole text again).
//
// Owns:     TextKeys, TextKeyIndex, SharedTextKeys (the keys of one text for one run and
//           their index, each made on first use).
// Uses:     run/settings (the motifs), seed/motifs (SeedWords), seed/scan_common
//           (kNoTextKey), sequence/sequence_data, run/fatal (fits_in_memory).
// Threads:  strand threads may ask at once (a mutex guards the cache); the keys are
//           read-only once made.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "run/settings.hpp"
#include "sequence/sequence_data.hpp"

namespace dunal {

// keys[m] holds, at chunkstart + t, the key of the word at t of its chunk under motif m,
// kNoTextKey when it has none.
struct TextKeys {
    const SequenceData* text = nullptr;
    std::vector<std::vector<std::uint32_t>> keys;
};

// The text words filed by key (a counting sort of TextKeys): under motif m, the words
// with key k start at the text positions at[m][first[m][k] .. first[m][k + 1]),
// ascending (positions over all chunks, as in TextKeys).
struct TextKeyIndex {
    std::vector<std::vector<std::uint32_t>> first;  // 2^bitweight + 1 entries a motif
    std::vector<std::vector<std::uint32_t>> at;
};

// The keys of one text, shared by the strand threads of every query chunk of a run; the
// run driver makes one for its text file and its range of query chunks.
class SharedTextKeys {
public:
    // The settings and the text outlive the holder.
    SharedTextKeys(const Settings& settings, const SequenceData& text, std::int64_t query_chunks)
        : settings_(settings), text_(text), query_chunks_(query_chunks) {}
    SharedTextKeys(const SharedTextKeys&) = delete;
    SharedTextKeys& operator=(const SharedTextKeys&) = delete;

    // The keys, made on the first call; none when the run has a single query chunk
    // (nothing to share), a key is wider than 32 bits, or they would take too much memory.
    std::shared_ptr<const TextKeys> get();

    // The index of the keys, made on the first call; none without keys, or when the text
    // (2^32 letters) or the tables (kTextIndexMaxBytes) are too large for it.
    std::shared_ptr<const TextKeyIndex> index();

private:
    const Settings& settings_;
    const SequenceData& text_;
    const std::int64_t query_chunks_;
    std::mutex mutex_;
    bool tried_ = false;
    std::shared_ptr<const TextKeys> keys_;
    std::mutex index_mutex_;
    bool index_tried_ = false;
    std::shared_ptr<const TextKeyIndex> index_;
};

}  // namespace dunal
