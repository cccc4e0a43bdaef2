// seed/scan_common.hpp: what the text scan (seed/scanner.hpp) and the block threads
// (seed/hit_blocks.hpp) agree on: the kinds of scan, the marks of a word without a key,
// and the widest chain search done as one vector step.
//
// Owns:     ScanMode, kNoTextKey, kNoKey, kMaxVectorDelta.
// Uses:     nothing of the project.
#pragma once

#include <cstdint>

namespace dunal {

enum class ScanMode { kChunks, kSelf, kReverse };

// A text key of a word that has none (a letter without a seed key, or the end of the chunk).
inline constexpr std::uint32_t kNoTextKey = ~std::uint32_t{0};

// A seed key of a word that has none, as the scans hold keys (64 bits).
inline constexpr std::uint64_t kNoKey = ~std::uint64_t{0};

// The largest delta whose 2 delta + 1 diagonal entries (16 bits each) fit the 16 lanes
// of two 8-lane SSE2 loads; above it the chain searches go diagonal by diagonal.
inline constexpr std::int64_t kMaxVectorDelta = 7;

}  // namespace dunal
