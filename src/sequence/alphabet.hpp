// sequence/alphabet.hpp: the 32-letter nucleotide alphabet and its four tables.
//
// Owns:     letter codes 0..31 of "ACGTRYNUKWSMVHDBacgtrynukwsmvhdb", the letter,
//           base value, complement and no-seed flag tables, letter-to-code, and the
//           trinucleotide code 16x + 4y + z.
// Uses:     nothing.
// Threads:  every table is a constant; a run's no-seed flags start from kInitialNoSeed
//           and are changed (set_lowercase_no_seed, option -l) by the run driver alone,
//           before any file is read.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace dunal {

inline constexpr std::string_view kLetters = "ACGTRYNUKWSMVHDBacgtrynukwsmvhdb";
inline constexpr std::uint8_t kNotALetter = 0xFF;

// Letter to code; kNotALetter for every other character.
inline constexpr std::array<std::uint8_t, 256> kCodeOf = [] {
    std::array<std::uint8_t, 256> t{};
    t.fill(kNotALetter);
    for (std::uint8_t c = 0; c < kLetters.size(); ++c) t[static_cast<unsigned char>(kLetters[c])] = c;
    return t;
}();
static_assert(kCodeOf['A'] == 0 && kCodeOf['U'] == 7 && kCodeOf['b'] == 31 && kCodeOf['x'] == kNotALetter);

// Base value used by seed keys and trinucleotide codes: A 0, C 1, G 2, T 3;
// R as A, Y as C, U as T; N and the other ambiguity letters 0; lower case as upper case.
inline constexpr std::array<std::int64_t, 32> kBaseValue = {
    0, 1, 2, 3, 0, 1, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 1, 2, 3, 0, 1, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0};

// IUPAC complement, case kept, U complements to A.
inline constexpr std::array<std::uint8_t, 32> kComplement = {
    3, 2, 1, 0, 5, 4, 6, 0, 11, 9, 10, 8, 15, 14, 13, 12,
    19, 18, 17, 16, 21, 20, 22, 16, 27, 25, 26, 24, 31, 30, 29, 28};

// No-seed flags at start-up: N, K, W, S, M, V, H, D, B in both cases.
inline constexpr std::array<std::int64_t, 32> kInitialNoSeed = {
    0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1,
    0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1};

static_assert(kLetters[kComplement[kCodeOf['K']]] == 'M' && kLetters[kComplement[kCodeOf['v']]] == 'b');
static_assert(kComplement[kCodeOf['U']] == kCodeOf['A'] && kComplement[kCodeOf['u']] == kCodeOf['a']);

// Per letter code, 1: no seed may cover a letter of this code (joker positions included).
using NoSeedFlags = std::array<std::int64_t, 32>;

// Option -l: lowercase letters (codes 16..31) take no part in seeds.
void set_lowercase_no_seed(NoSeedFlags& no_seed_flag);

inline constexpr std::int64_t trinucleotide_code(std::int64_t x, std::int64_t y, std::int64_t z) {
    return 16 * x + 4 * y + z;
}

}  // namespace dunal
