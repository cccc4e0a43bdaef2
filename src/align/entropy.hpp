// align/entropy.hpp: low-complexity filter, the Shannon entropy of a stretch's words.
//
// Owns:     Entropy.
// Uses:     sequence/alphabet (base values: A 0, C 1, G 2, T 3, N and other codes as
//           their base value), run/fatal for the allocation message.
// Threads:  a pure function of its arguments.
//
// For the n letters from start, every window of k letters is coded in base 4, first
// letter most significant; with W = n - k + 1 windows and c_w the count of code w,
//     H = - sum_w (c_w / W) * ln(c_w / W) / ln 2      (bits; 0 when W <= 0)
// so trinucleotides (k = 3) give 0 to 6 bits.
#pragma once

#include <cstdint>

namespace dunal {

double Entropy(const std::uint8_t* letters, std::int64_t start, std::int64_t n, std::int64_t k);

}  // namespace dunal
