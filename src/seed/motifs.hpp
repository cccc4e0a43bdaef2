// seed/motifs.hpp: spaced seed motifs and the seed key of a word.
//
// Owns:     gp_motif (patterns, span, bitweight, seed_count, min_span), InitMotifs,
//           install_default_motifs, SeedKey.
// Uses:     sequence/alphabet (base values, no-seed flags).
// Threads:  the table is written while the command line is read; read-only afterwards.
//
// A key has bitweight bits, the first motif position most significant:
//   '#' -> 2 bits, the base value; '@' -> 1 bit, base value mod 2; '-' -> nothing.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "sequence/alphabet.hpp"

namespace dunal {

inline constexpr std::int64_t kMaxSeeds = 32;

struct SeedMotifs {
    std::array<std::string, kMaxSeeds> pattern;
    std::array<std::int64_t, kMaxSeeds> span{};
    std::array<std::int64_t, kMaxSeeds> bitweight{};
    std::int64_t seed_count = 0;
    std::int64_t min_span = 0;
};

extern SeedMotifs gp_motif;

// "###-#@-##@##" (span 12, weight 18) and "###--#-#--#-###" (span 15, weight 18).
void install_default_motifs();

// Analyses the patterns stored in gp_motif: span, bitweight, min_span, then the
// exchange sort by span.
void InitMotifs();

// Seed key of the span letters starting at word under motif i; false when a letter
// of the word has the no-seed flag.
inline bool SeedKey(std::int64_t i, const std::uint8_t* word, std::uint64_t& key) {
    const std::string& p = gp_motif.pattern[i];
    const std::int64_t span = gp_motif.span[i];
    std::uint64_t k = 0;
    for (std::int64_t j = 0; j < span; ++j) {
        const std::uint8_t c = word[j];
        if (no_seed_flag[c]) return false;
        const char m = p[j];
        if (m == '#') {
            k = (k << 2) | static_cast<std::uint64_t>(kBaseValue[c]);
        } else if (m == '@') {
            k = (k << 1) | static_cast<std::uint64_t>(kBaseValue[c] & 1);
        }
    }
    key = k;
    return true;
}

}  // namespace dunal
