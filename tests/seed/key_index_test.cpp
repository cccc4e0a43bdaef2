#include "seed/key_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "seed/motifs.hpp"
#include "support/engine_fixture.hpp"

namespace dunal {
namespace {

// Each test indexes with a Settings of its own: the defaults' no-seed flags, -t 0.001
// and a one-motif table filled by hand.
class KeyIndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings_ = testing::staged_settings();
        settings_.params.trim_threshold = 0.001;
        keys_removed_ = 0;
    }
    // A one-motif table, filled by hand: pattern, span, bitweight, seed_count.
    void use_motif(const std::string& pattern) {
        std::int64_t weight = 0;
        for (char c : pattern) weight += c == '#' ? 2 : c == '@' ? 1 : 0;
        SeedMotifs& m = settings_.motifs;
        m.pattern[0] = pattern;
        m.span[0] = static_cast<std::int64_t>(pattern.size());
        m.bitweight[0] = weight;
        m.seed_count = 1;
        m.min_span = m.span[0];
    }
    KeyList index(const std::string& letters) {
        const auto q = testing::codes(letters);
        KeyList k;
        CreateKeyList(settings_, q.data(), static_cast<std::int64_t>(q.size()), 0, keys_removed_, k);
        return k;
    }
    // The positions filed under key.
    static std::vector<std::int64_t> filed(const KeyList& k, std::uint64_t key) {
        return {k.listcompress.begin() + k.first[key], k.listcompress.begin() + k.first[key + 1]};
    }
    bool files_word(const KeyList& k, const std::string& word) const {
        std::uint64_t key = 0;
        const auto w = testing::codes(word);
        return SeedKey(settings_, 0, w.data(), key) && k.first[key + 1] > k.first[key];
    }
    Settings settings_;
    std::int64_t keys_removed_ = 0;
};

TEST_F(KeyIndexTest, FilesWordEndsByKeyInAscendingOrder) {
    use_motif("##");  // V = 16; AC = 1, CG = 6, GT = 11, TA = 12
    const KeyList k = index("ACGTACGT");
    ASSERT_EQ(k.first.size(), 17u);
    EXPECT_EQ(std::vector<std::int64_t>(k.listcompress.begin(), k.listcompress.end()),
              (std::vector<std::int64_t>{2, 6, 3, 7, 4, 8, 5, 0}));
    EXPECT_EQ(k.first[1], 0);
    EXPECT_EQ(k.first[6], 2);
    EXPECT_EQ(k.first[11], 4);
    EXPECT_EQ(k.first[12], 6);
    EXPECT_EQ(k.first[16], 7);
    EXPECT_EQ(filed(k, 12), (std::vector<std::int64_t>{5}));
    EXPECT_TRUE(filed(k, 0).empty());
    EXPECT_EQ(keys_removed_, 0);
}

// A query of two million letters is filed by several threads, each over a stretch of
// word starts (or by fewer when no helper can start): every key's positions must still be those of one pass,
// in order. The expected index is built here from SeedKey word by word. The query mixes random letters, runs
// of N (no key) and a repeated piece (crowded keys).
TEST_F(KeyIndexTest, LongQueryFiledInStretchesMatchesOnePass) {
    use_motif("####-###");  // weight 14: one-letter words dropped, nothing else
    std::mt19937 rng(5);
    const char bases[] = "ACGT";
    std::string letters;
    while (letters.size() < 2100000) {
        const unsigned r = rng() % 100;
        if (r == 0) {
            letters += std::string(rng() % 50, 'N');
        } else if (r == 1 && letters.size() > 1000) {
            letters += letters.substr(letters.size() - 1000, 300);
        } else {
            for (int i = 0; i < 40; ++i) letters += bases[rng() % 4];
        }
    }
    const auto q = testing::codes(letters);
    const auto n = static_cast<std::int64_t>(q.size());
    KeyIndex<std::int32_t> k;
    std::int64_t removed = 0;
    CreateKeyIndex(settings_, q.data(), n, 0, removed, k, 4);
    ASSERT_EQ(removed, 0);
    // One thread, and four of which no helper can start, file the same index.
    for (const bool refused : {false, true}) {
        KeyIndex<std::int32_t> other;
        std::int64_t other_removed = 0;
        if (refused) {
            const ThreadStartRefusal no_helpers;
            CreateKeyIndex(settings_, q.data(), n, 0, other_removed, other, 4);
        } else {
            CreateKeyIndex(settings_, q.data(), n, 0, other_removed, other, 1);
        }
        EXPECT_TRUE(other.first == k.first) << refused;
        EXPECT_TRUE(other.listcompress == k.listcompress) << refused;
    }

    const std::size_t V = std::size_t{1} << 14;
    std::vector<std::vector<std::int32_t>> expected(V);
    for (std::int64_t s = 0; s + 8 <= n; ++s) {
        std::uint64_t key = 0;
        if (SeedKey(settings_, 0, q.data() + s, key))
            expected[key].push_back(static_cast<std::int32_t>(s + 8));
    }
    for (const std::string one : {"AAAAAAAA", "CCCCCCCC", "GGGGGGGG", "TTTTTTTT"}) {
        std::uint64_t key = 0;
        const auto w = testing::codes(one);
        ASSERT_TRUE(SeedKey(settings_, 0, w.data(), key));
        expected[key].clear();
    }
    std::vector<std::int32_t> listed;
    ASSERT_EQ(k.first.size(), V + 1);
    for (std::size_t key = 0; key < V; ++key) {
        ASSERT_EQ(k.first[key], static_cast<std::int32_t>(listed.size())) << key;
        listed.insert(listed.end(), expected[key].begin(), expected[key].end());
    }
    EXPECT_EQ(k.first[V], static_cast<std::int32_t>(listed.size()));
    ASSERT_EQ(k.listcompress.size(), listed.size() + 1);
    EXPECT_TRUE(std::equal(listed.begin(), listed.end(), k.listcompress.begin()));
}

TEST_F(KeyIndexTest, QueryShorterThanTheSpanFilesNothing) {
    use_motif("###");
    const KeyList k = index("AC");
    for (std::int64_t v : k.first) EXPECT_EQ(v, 0);
    EXPECT_EQ(k.listcompress.size(), 1u);
}

TEST_F(KeyIndexTest, WordsWithANoSeedLetterAreNotFiled) {
    use_motif("#-#");  // a joker position still must not cover N
    const KeyList k = index("ACGNTACG");
    // ACG (end 3), TAC (end 7), ACG (end 8); CGN, GNT, NTA are not filed.
    EXPECT_EQ(k.first[16], 3);
    std::uint64_t key = 0;
    const auto acg = testing::codes("ACG");
    ASSERT_TRUE(SeedKey(settings_, 0, acg.data(), key));
    EXPECT_EQ(filed(k, key), (std::vector<std::int64_t>{3, 8}));
}

TEST_F(KeyIndexTest, LowComplexityKeysAreDroppedAboveWeights11And15) {
    const std::string homopolymers = "AAAAAAACCCCCCCGGGGGGGTTTTTTT";
    use_motif("#####@");  // weight 11: kept
    {
        const KeyList k = index(homopolymers);
        for (const char* w : {"AAAAAA", "CCCCCC", "GGGGGG", "TTTTTT"}) EXPECT_TRUE(files_word(k, w)) << w;
    }
    use_motif("######");  // weight 12: dropped
    {
        const KeyList k = index(homopolymers);
        for (const char* w : {"AAAAAA", "CCCCCC", "GGGGGG", "TTTTTT"}) EXPECT_FALSE(files_word(k, w)) << w;
        EXPECT_TRUE(files_word(k, "AAAAAC"));
    }
    use_motif("########");  // weight 16: two-letter words dropped as well
    {
        const KeyList k = index("ATTATTATAATTCCGGCTCTCTCTGACAGACA");
        EXPECT_FALSE(files_word(k, "ATTATTAT"));
        EXPECT_FALSE(files_word(k, "CTCTCTCT"));
        EXPECT_TRUE(files_word(k, "GACAGACA"));  // three letters
        EXPECT_TRUE(files_word(k, "AATTCCGG"));
        EXPECT_EQ(keys_removed_, 0);
    }
    use_motif("#######@@");  // weight 16 with '@': a two-letter word over A and C
    {
        const KeyList k = index("ACCACACCAGTACGTACCT");
        EXPECT_FALSE(files_word(k, "ACCACACCA"));
        // '@' reads G as A: CCACACCAG shares the key of the two-letter word CCACACCAA.
        EXPECT_FALSE(files_word(k, "CCACACCAG"));
        EXPECT_TRUE(files_word(k, "CAGTACGTA"));
    }
}

TEST_F(KeyIndexTest, TrimmingStopsAtTheClassBoundary) {
    use_motif("##");
    settings_.params.trim_threshold = 1.0;  // T = 16 * (1 - 1/4) = 12 keys
    // AC, CG, GT, TA twice each (class 1, up to 3 positions) and AA: with AA 3 times the
    // classes 0 and 1 hold all 16 keys, the cut class is 1 and every key stays.
    {
        const KeyList k = index("AAAACGTACGTA");
        EXPECT_EQ(keys_removed_, 0);
        EXPECT_EQ(filed(k, 0), (std::vector<std::int64_t>{2, 3, 4}));
        EXPECT_EQ(k.first[16], 11);
    }
    // AA 4 times moves to class 2: the cut class stays 1 and AA, 4 > 3, is trimmed.
    {
        const KeyList k = index("AAAAACGTACGTA");
        EXPECT_EQ(keys_removed_, 1);
        EXPECT_TRUE(filed(k, 0).empty());
        EXPECT_EQ(k.first[16], 8);
        EXPECT_EQ(k.listcompress.size(), 9u);
    }
    // Without a threshold nothing is trimmed.
    settings_.params.trim_threshold = 0.0;
    {
        const KeyList k = index("AAAAACGTACGTA");
        EXPECT_EQ(keys_removed_, 1);
        EXPECT_EQ(filed(k, 0).size(), 4u);
    }
}

// The short query's index files exactly the runs of the whole index, under every key,
// and removes the same keys: motifs whose low-complexity keys are kept (weight 10),
// drop one-letter words (14) and two-letter words too (18, with a transition position),
// on queries of random letters with runs of N, of one letter, of two letters and
// repeated pieces, with trimming off, at the usual threshold and strong enough to
// remove crowded keys.
TEST_F(KeyIndexTest, ShortQueryIndexFilesTheRunsOfTheWholeIndex) {
    std::mt19937 rng(9);
    const char bases[] = "ACGT";
    for (const std::string motif : {"##-###", "####-###", "###-#@-##@##"}) {
        use_motif(motif);
        const std::size_t V = std::size_t{1} << settings_.motifs.bitweight[0];
        for (const double trim : {0.0, 0.001, 40.0}) {
            settings_.params.trim_threshold = trim;
            for (const std::size_t length : {3u, 12u, 150u, 5000u}) {
                SCOPED_TRACE(::testing::Message() << motif << " trim " << trim << " length " << length);
                std::string letters;
                while (letters.size() < length) {
                    const unsigned r = rng() % 20;
                    if (r == 0) {
                        letters += std::string(rng() % 20, 'N');
                    } else if (r == 1) {
                        letters += std::string(rng() % 30, bases[rng() % 4]);
                    } else if (r == 2) {
                        for (int i = 0; i < 30; ++i) letters += (rng() % 2) ? 'A' : 'G';
                    } else if (r == 3 && letters.size() > 100) {
                        letters += letters.substr(letters.size() - 100, 60);
                    } else {
                        for (int i = 0; i < 10; ++i) letters += bases[rng() % 4];
                    }
                }
                letters.resize(length);
                const auto q = testing::codes(letters);
                const auto n = static_cast<std::int64_t>(q.size());
                KeyIndex<std::int32_t> whole;
                std::int64_t whole_removed = 0;
                CreateKeyIndex(settings_, q.data(), n, 0, whole_removed, whole, 1);
                KeyIndex<std::int32_t> listed;
                std::vector<std::uint64_t> kept;
                std::int64_t listed_removed = 0;
                CreateListedKeyIndex(settings_, q.data(), n, 0, listed_removed, listed, kept);
                EXPECT_EQ(listed_removed, whole_removed);
                ASSERT_EQ(listed.first.size(), kept.size() + 1);
                ASSERT_TRUE(std::is_sorted(kept.begin(), kept.end()));
                std::size_t j = 0;
                for (std::size_t key = 0; key < V; ++key) {
                    const std::vector<std::int32_t> expected(
                        whole.listcompress.begin() + whole.first[key],
                        whole.listcompress.begin() + whole.first[key + 1]);
                    std::vector<std::int32_t> got;
                    if (j < kept.size() && kept[j] == key) {
                        got.assign(listed.listcompress.begin() + listed.first[j],
                                   listed.listcompress.begin() + listed.first[j + 1]);
                        EXPECT_FALSE(got.empty()) << key;
                        ++j;
                    }
                    ASSERT_EQ(got, expected) << key;
                }
                EXPECT_EQ(j, kept.size());
                if (trim == 40.0 && length == 5000) {
                    EXPECT_GT(whole_removed, 0);
                }
            }
        }
    }
}

}  // namespace
}  // namespace dunal
