#include "seed/motifs.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sequence/alphabet.hpp"

namespace dunal {
namespace {

std::vector<std::uint8_t> codes(const std::string& word) {
    std::vector<std::uint8_t> v;
    for (char c : word) v.push_back(kCodeOf[static_cast<unsigned char>(c)]);
    return v;
}

// Keys are read with the motifs and no-seed flags of a Settings of the test's own, the
// flags taken from a set of the test's own as a run starts it (and -l changes it).
class Motifs : public ::testing::Test {
protected:
    void SetUp() override { take_flags(); }
    // The no-seed flags as the command line left them (after -l, say).
    void take_flags() {
        for (std::size_t c = 0; c < 32; ++c) settings_.no_seed_flag[c] = static_cast<std::uint8_t>(no_seed_flag[c]);
    }
    void set_patterns(const std::vector<std::string>& patterns) {
        settings_.motifs = SeedMotifs{};
        for (std::size_t i = 0; i < patterns.size(); ++i) settings_.motifs.pattern[i] = patterns[i];
        settings_.motifs.seed_count = static_cast<std::int64_t>(patterns.size());
    }
    std::optional<std::uint64_t> key_of(std::int64_t motif, const std::string& word) const {
        const auto w = codes(word);
        std::uint64_t key = 0;
        if (!SeedKey(settings_, motif, w.data(), key)) return std::nullopt;
        return key;
    }

    Settings settings_;
    NoSeedFlags no_seed_flag = kInitialNoSeed;
};

TEST_F(Motifs, DefaultsMatchTheirAnalysis) {
    const SeedMotifs installed = default_motifs();
    SeedMotifs analysed = installed;
    EXPECT_EQ(installed.seed_count, 2);
    EXPECT_EQ(installed.pattern[0], "###-#@-##@##");
    EXPECT_EQ(installed.pattern[1], "###--#-#--#-###");
    EXPECT_EQ(installed.min_span, 12);
    // The values set directly are those the analysis would give.
    InitMotifs(analysed);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(analysed.pattern[i], installed.pattern[i]);
        EXPECT_EQ(analysed.span[i], installed.span[i]);
        EXPECT_EQ(analysed.bitweight[i], installed.bitweight[i]);
    }
    EXPECT_EQ(analysed.span[0], 12);
    EXPECT_EQ(analysed.span[1], 15);
    EXPECT_EQ(analysed.bitweight[0], 18);
    EXPECT_EQ(analysed.bitweight[1], 18);
    EXPECT_EQ(analysed.min_span, 12);
}

struct AnalysisCase {
    const char* name;
    std::vector<std::string> in;
    std::vector<std::string> out;  // patterns after analysis, in table order
    std::vector<std::int64_t> span, bitweight;
    std::int64_t min_span;
};

TEST_F(Motifs, AnalysisAndOrder) {
    const std::vector<AnalysisCase> cases = {
        {"jokers rewritten", {"##-#_@"}, {"##-#-@"}, {6}, {7}, 6},
        {"other characters become jokers", {"#x@ #"}, {"#-@-#"}, {5}, {5}, 5},
        {"shorter moved first", {"###-##", "#-#"}, {"#-#", "###-##"}, {3, 6}, {4, 10}, 3},
        {"already ascending", {"###", "#@#@"}, {"###", "#@#@"}, {3, 4}, {6, 6}, 3},
        {"descending", {"#@#@", "###"}, {"###", "#@#@"}, {3, 4}, {6, 6}, 3},
        // The exchange sort is not stable: "#" goes to the front by exchanging with
        // "#-#", which lands behind "###" although it came first.
        {"tie order of the exchange sort", {"#-#", "###", "#"}, {"#", "###", "#-#"}, {1, 3, 3}, {2, 6, 4}, 1},
        {"empty pattern", {"##", "", "##"}, {"", "##", "##"}, {0, 2, 2}, {0, 4, 4}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_patterns(c.in);
        InitMotifs(settings_.motifs);
        ASSERT_EQ(settings_.motifs.seed_count, static_cast<std::int64_t>(c.out.size()));
        for (std::size_t i = 0; i < c.out.size(); ++i) {
            EXPECT_EQ(settings_.motifs.pattern[i], c.out[i]) << i;
            EXPECT_EQ(settings_.motifs.span[i], c.span[i]) << i;
            EXPECT_EQ(settings_.motifs.bitweight[i], c.bitweight[i]) << i;
        }
        EXPECT_EQ(settings_.motifs.min_span, c.min_span);
    }
}

TEST_F(Motifs, SeedKeys) {
    set_patterns({"", "#@#", "#-#", "###-#@-##@##"});
    InitMotifs(settings_.motifs);  // already in span order
    ASSERT_EQ(settings_.motifs.pattern[1], "#@#");
    ASSERT_EQ(settings_.motifs.pattern[2], "#-#");
    struct Case {
        std::int64_t motif;
        const char* word;
        std::optional<std::uint64_t> key;
    };
    const Case cases[] = {
        // ACG: 0, then 0*2+1 = 1, then 1*4+2 = 6; GCA: 2, 2*2+1 = 5, 5*4+0 = 20.
        {1, "ACG", 6},
        {1, "GCA", 20},
        {1, "ATG", 6},  // C and T are both pyrimidines at the '@'
        {1, "AUG", 6},
        {1, "AGG", 2},             // a purine at the '@': 0, 0*2+0 = 0, 0*4+2 = 2
        {1, "RCG", 6},             // R at a '#' reads as A
        {1, "YCG", 14},            // Y reads as C: 1, 1*2+1 = 3, 3*4+2 = 14
        {2, "ANC", std::nullopt},  // N under a joker still forbids the word
        {2, "AKC", std::nullopt},
        {2, "ATC", 1},                                      // 0, joker, 0*4+1 = 1
        {2, "acg", 2},                                      // lowercase letters seed unless -l
        {0, "N", 0},                                        // the empty motif reads no letter at all
        {3, "TTTTTTTTTTTT", (std::uint64_t{1} << 18) - 1},  // every field at its largest
        {3, "AAAAAAAAAAAA", 0},
        {3, "AAAAAAAAAAAN", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(key_of(c.motif, c.word), c.key) << c.motif << " " << c.word;

    set_lowercase_no_seed(no_seed_flag);  // option -l
    take_flags();
    EXPECT_EQ(key_of(2, "acg"), std::nullopt);
    EXPECT_EQ(key_of(2, "AcG"), std::nullopt);  // under the joker too
    EXPECT_EQ(key_of(2, "ACG"), 2u);
}

// The window reader must give SeedKey's answer at every word start, whatever the motif
// set: joined '#' runs, lone '@'s, jokers, the longest windowed span and a span beyond
// the window, letters with the no-seed flag (also under jokers), and words running into
// the end of the text.
TEST_F(Motifs, SeedWordsReadTheKeysOfSeedKey) {
    const std::vector<std::vector<std::string>> motif_sets = {
        {"###-#@-##@##", "###--#-#--#-###"},
        {"#@#", "@@@@", "#-#", "##########"},
        {"", "@"},
        {std::string(31, '#'), "@" + std::string(30, '-') + "#"},  // 62 key bits, span 32
        {"##-@", std::string(33, '-') + "##"},                       // a span of 35: SeedKey itself
    };
    // Mostly bases, some N, ambiguity codes and lowercase letters.
    std::string text;
    std::uint32_t state = 12345;
    for (int i = 0; i < 3000; ++i) {
        state = state * 1103515245u + 12345u;
        const std::uint32_t r = (state >> 16) % 100;
        text += r < 88 ? "ACGT"[r % 4] : r < 92 ? 'N' : r < 95 ? "RYKU"[r % 4] : "acgt"[r % 4];
    }
    const auto letters = codes(text);
    const auto n = static_cast<std::int64_t>(letters.size());
    for (const bool lowercase_masked : {false, true}) {
        if (lowercase_masked) {
            set_lowercase_no_seed(no_seed_flag);
            take_flags();
        }
        for (const auto& set : motif_sets) {
            set_patterns(set);
            InitMotifs(settings_.motifs);
            for (const std::int64_t length : {n, std::int64_t{20}, std::int64_t{0}}) {
                SeedWords words(settings_, letters.data(), length);
                std::int64_t agreed = 0;
                for (std::int64_t s = 0; s < length; ++s, words.advance()) {
                    for (std::int64_t m = 0; m < settings_.motifs.seed_count; ++m) {
                        std::uint64_t expected = 0;
                        const bool fits = s + settings_.motifs.span[static_cast<std::size_t>(m)] <= length;
                        const bool valid = fits && SeedKey(settings_, m, letters.data() + s, expected);
                        std::uint64_t got = 0;
                        ASSERT_EQ(words.key(m, got), valid) << set[0] << " motif " << m << " at " << s;
                        if (valid) {
                            ASSERT_EQ(got, expected) << set[0] << " motif " << m << " at " << s;
                            ++agreed;
                        }
                    }
                }
                if (length == n) {
                    EXPECT_GT(agreed, 0) << set[0];
                }
            }
        }
    }
}

}  // namespace
}  // namespace dunal
