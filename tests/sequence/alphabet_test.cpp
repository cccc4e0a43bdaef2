/*
 * Checks the letter tables through character codes: complements, the no-seed flags before and
 * after lowercase masking, and the base value of each tested letter.
 */
#include "sequence/alphabet.hpp"

#include <gtest/gtest.h>

#include <string>

namespace dunal {
namespace {

// The cast keeps a negative char from indexing before the table.
char complement_letter(char c) { return kLetters[kComplement[kCodeOf[static_cast<unsigned char>(c)]]]; }

TEST(Alphabet, ComplementsLetterByLetter) {
    // U gives A but A gives T, so complementing twice turns U into T; case is kept.
    const std::string in = "ACGTRYNUKWSMVHDBacgtrynukwsmvhdb";
    const std::string out = "TGCAYRNAMWSKBDHVtgcayrnamwskbdhv";
    for (size_t i = 0; i < in.size(); ++i) {
        SCOPED_TRACE(std::string(1, in[i]));
        EXPECT_EQ(complement_letter(in[i]), out[i]);
    }
}

TEST(Alphabet, LowercaseMaskOnlyTouchesLowercase) {
    NoSeedFlags no_seed_flag = kInitialNoSeed;  // as a run starts
    EXPECT_EQ(no_seed_flag[kCodeOf['a']], 0);
    EXPECT_EQ(no_seed_flag[kCodeOf['N']], 1);
    EXPECT_EQ(no_seed_flag[kCodeOf['n']], 1);
    set_lowercase_no_seed(no_seed_flag);
    for (char c : std::string("acgtrynukwsmvhdb")) EXPECT_EQ(no_seed_flag[kCodeOf[static_cast<unsigned char>(c)]], 1) << c;
    // N is left out because its flag is already 1 before masking.
    for (char c : std::string("ACGTRYU")) EXPECT_EQ(no_seed_flag[kCodeOf[static_cast<unsigned char>(c)]], 0) << c;
}

TEST(Alphabet, BaseValuesFoldCaseAndAmbiguity) {
    struct Case { char letter; std::int64_t value; };
    // N shares value 0 with A, so only the no-seed flag tells them apart.
    constexpr Case kCases[] = {{'A', 0}, {'C', 1}, {'G', 2}, {'T', 3}, {'R', 0}, {'Y', 1}, {'U', 3},
                               {'N', 0}, {'g', 2}, {'u', 3}, {'y', 1}};
    for (const auto& c : kCases) EXPECT_EQ(kBaseValue[kCodeOf[static_cast<unsigned char>(c.letter)]], c.value) << c.letter;
}

}  // namespace
}  // namespace dunal
