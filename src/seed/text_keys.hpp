// seed/text_keys.hpp: the seed keys of every text word, computed once and shared by all
// the query chunks of a run (each query chunk scans the whole text again).
//
// Owns:     TextKeys, SharedTextKeys (the keys of one text for one run, made on first use).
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

private:
    const Settings& settings_;
    const SequenceData& text_;
    const std::int64_t query_chunks_;
    std::mutex mutex_;
    bool tried_ = false;
    std::shared_ptr<const TextKeys> keys_;
};

}  // namespace dunal
