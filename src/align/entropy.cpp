// align/entropy.cpp: the word entropy of a stretch of letters.
#include "align/entropy.hpp"

#include <array>
#include <cmath>
#include <vector>

#include "run/fatal.hpp"
#include "sequence/alphabet.hpp"

namespace dunal {

namespace {

// Counts the windows into freq (4^k zeroed counters) and returns the entropy.
double entropy_of_counts(const std::uint8_t* s, std::int64_t n, std::int64_t k, std::int64_t* freq) {
    const std::int64_t words = n - k + 1;
    if (words <= 0 || k <= 0) return 0.0;
    const std::uint64_t mask = (std::uint64_t{1} << (2 * k)) - 1;
    std::uint64_t code = 0;
    for (std::int64_t p = 0; p < k - 1; ++p) code = (code << 2) | static_cast<std::uint64_t>(kBaseValue[s[p] & 31]);
    for (std::int64_t p = k - 1; p < n; ++p) {
        code = ((code << 2) | static_cast<std::uint64_t>(kBaseValue[s[p] & 31])) & mask;
        ++freq[code];
    }
    const double w = static_cast<double>(words);
    const double ln2 = std::log(2.0);
    double h = 0.0;
    for (std::uint64_t c = 0; c <= mask; ++c) {
        if (freq[c] == 0) continue;
        const double p = static_cast<double>(freq[c]) / w;
        h -= p * (std::log(p) / ln2);
    }
    return h;
}

}  // namespace

double Entropy(const std::uint8_t* letters, std::int64_t start, std::int64_t n, std::int64_t k) {
    constexpr std::int64_t kStackWordLength = 3;  // the trinucleotides of every call site
    if (k <= kStackWordLength) {
        std::array<std::int64_t, std::size_t{1} << (2 * kStackWordLength)> freq{};
        return entropy_of_counts(letters + start, n, k, freq.data());
    }
    if (k > 30) allocation_error({"freq", "Entropy()"});  // 4^k counters cannot exist
    std::vector<std::int64_t> freq;
    assign_or_die(freq, std::size_t{1} << (2 * k), std::int64_t{0}, {"freq", "Entropy()"});
    return entropy_of_counts(letters + start, n, k, freq.data());
}

}  // namespace dunal
