#include "align/entropy.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/engine_fixture.hpp"

namespace dunal {
namespace {

// A de Bruijn sequence of order 3 over ACGT, wrapped: every trinucleotide exactly once.
std::string all_trinucleotides() {
    const std::string letters = "ACGT";
    std::string s;
    std::string a(4 * 3, 0);
    auto db = [&](auto& self, int t, int p) -> void {
        if (t > 3) {
            if (3 % p == 0) {
                for (int k = 1; k <= p; ++k) s += letters[static_cast<std::size_t>(a[static_cast<std::size_t>(k)])];
            }
            return;
        }
        a[static_cast<std::size_t>(t)] = a[static_cast<std::size_t>(t - p)];
        self(self, t + 1, p);
        for (int c = a[static_cast<std::size_t>(t - p)] + 1; c < 4; ++c) {
            a[static_cast<std::size_t>(t)] = static_cast<char>(c);
            self(self, t + 1, t);
        }
    };
    db(db, 1, 1);
    return s + s.substr(0, 2);  // 66 letters, 64 windows
}

struct EntropyCase {
    const char* name;
    std::string letters;
    double bits;
};

TEST(Entropy, Cases) {
    const EntropyCase cases[] = {
        {"no letter", "", 0.0},
        {"fewer than three letters", "AC", 0.0},
        {"a single word", "ACG", 0.0},
        {"one repeated word", "AAAAAAAA", 0.0},
        // ACG, CGT 3 times each, GTA, TAC twice each, over 10 words
        {"ACGT repeat", "ACGTACGTACGT", 1.9709505944546687},
        {"every trinucleotide once", all_trinucleotides(), 6.0},
        {"lower case like upper case", "acgtacgtacgt", 1.9709505944546687},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto s = testing::codes(c.letters);
        EXPECT_NEAR(Entropy(s.data(), 0, static_cast<std::int64_t>(s.size()), 3), c.bits, 1e-12);
    }
    EXPECT_EQ(all_trinucleotides().size(), 66u);
    // N counts as A: ACN TAC ... codes like ACA TAC ...
    const auto with_n = testing::codes("ACNTACGTACNT"), with_a = testing::codes("ACATACGTACAT");
    EXPECT_DOUBLE_EQ(Entropy(with_n.data(), 0, 12, 3), Entropy(with_a.data(), 0, 12, 3));
    EXPECT_GT(Entropy(with_n.data(), 0, 12, 3), 0.0);
}

TEST(Entropy, CountsOnlyTheGivenStretch) {
    const auto s = testing::codes("TTTTACGTACGTACGTTTTT");
    EXPECT_NEAR(Entropy(s.data(), 4, 12, 3), 1.9709505944546687, 1e-12);
    EXPECT_EQ(Entropy(s.data(), 4, -5, 3), 0.0);
    // Word length 1: two letters in equal numbers carry one bit.
    const auto ab = testing::codes("ACAC");
    EXPECT_DOUBLE_EQ(Entropy(ab.data(), 0, 4, 1), 1.0);
}

}  // namespace
}  // namespace dunal
