// seed/text_keys.hpp: the seed keys of every text word, computed once and shared by all
// the query chunks of a run (each query chunk scans the whole text again).
//
// Owns:     TextKeys, text_keys_for and the one cached TextKeys of the run.
// Uses:     seed/motifs (SeedWords, the motifs' weights), seed/scan_common (kNoTextKey),
//           sequence/sequence_data, run/run_data (the query chunks), run/fatal
//           (fits_in_memory).
// Threads:  strand threads may ask at once (a mutex guards the cache); the keys are
//           read-only once made.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sequence/sequence_data.hpp"

namespace dunal {

// keys[m] holds, at chunkstart + t, the key of the word at t of its chunk under motif m,
// kNoTextKey when it has none.
struct TextKeys {
    const SequenceData* text = nullptr;
    std::vector<std::vector<std::uint32_t>> keys;
};

// The shared keys of text, made on first use; none when the run has a single query chunk
// (nothing to share), a key is wider than 32 bits, or they would take too much memory.
std::shared_ptr<const TextKeys> text_keys_for(const SequenceData& text);

}  // namespace dunal
