// Statistics of the column-by-column rebuild on small hand-built MAs, the entropy and pair
// statistics, and the filter over a strand's MA list.
#include "postprocess/alignment_stats.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "run/feature.hpp"
#include "run/settings.hpp"
#include "support/alignment_fixtures.hpp"

namespace dunal {
namespace {

using testing::letter_codes;
using testing::make_ma;

class AlignmentStats : public ::testing::Test {
protected:
    void SetUp() override {
        testing::set_test_scores(settings_, 5, -3, -4, -16, -4);
        settings_.params.delta = 3;
        settings_.params.entropy_min = 2.8;
        settings_.trinucleotide_pair_table = Table2D<double>(64, 64);
        settings_.trinucleotide_pair_table.fill(1.0 / 4096);
        f = InitFeature(&settings_);
    }
    // The settings as the test has set them last (the Feature reads the same ones).
    const Settings& settings() const { return settings_; }
    Settings settings_;
    // Zeroes and fills the statistics of ma through filter_MA (never dropped for its score).
    MA& rebuild(MA& ma, const std::string& query, const std::string& text) {
        q = letter_codes(query);
        t = letter_codes(text);
        f->minimal_score = ma.score - 1;
        dropped = filter_MA(*f, settings(), f->minimal_score, ma, q.data(), t.data());
        return ma;
    }
    std::int64_t pair_total() const {
        std::int64_t n = 0;
        for (std::int64_t x = 0; x < 64; ++x)
            for (std::int64_t y = 0; y < 64; ++y) n += f->trinucleotide_pair_counts[x][y];
        return n;
    }
    static std::int64_t sum(const std::array<std::int64_t, 64>& a) {
        std::int64_t n = 0;
        for (auto c : a) n += c;
        return n;
    }
    std::unique_ptr<Feature> f;
    std::vector<std::uint8_t> q, t;
    bool dropped = false;
};

TEST_F(AlignmentStats, DiagonalColumnClasses) {
    struct Case {
        const char *q, *t;
        std::int64_t transitions, transversions;
    };
    const Case cases[] = {
        {"N", "N", 0, 0}, {"R", "R", 0, 0}, {"a", "A", 0, 0}, {"U", "T", 0, 0},
        {"u", "t", 0, 0}, {"R", "N", 1, 0},  // 4 XOR 6 = 2
        {"A", "G", 1, 0}, {"C", "T", 1, 0}, {"c", "U", 1, 0}, {"A", "C", 0, 1},
        {"G", "T", 0, 1}, {"A", "N", 0, 1}, {"A", "T", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.q) + " against " + c.t);
        f->ma_head = f->ma_tail = nullptr;
        MA& ma = rebuild(*make_ma(*f, {{0, 0, 1}}, 0, 0, 1, 1), c.q, c.t);
        EXPECT_EQ(ma.transitions, c.transitions);
        EXPECT_EQ(ma.transversions, c.transversions);
        EXPECT_EQ(ma.mutations_by_query_phase[0], c.transitions + c.transversions);
        EXPECT_EQ(ma.gap_columns, 0);
    }
}

TEST_F(AlignmentStats, MismatchesCountedByQueryPhase) {
    // Mismatches at query positions 4, 5, 6 and 7: phases 1, 2, 0, 1.
    MA& ma = rebuild(*make_ma(*f, {{4, 0, 6}}, 4, 0, 10, 6), "GGGGACGTAA", "TGCAAA");
    EXPECT_EQ(ma.mutations_by_query_phase, (std::array<std::int64_t, 3>{1, 2, 1}));
    EXPECT_EQ(ma.transitions + ma.transversions, 4);
}

TEST_F(AlignmentStats, TripletTables) {
    // ACGTACG against ACGAACG: the T/A mismatch resets the conserved code only.
    rebuild(*make_ma(*f, {{0, 0, 7}}, 0, 0, 7, 7), "ACGTACG", "ACGAACG");
    const auto& qc = f->query_trinucleotide_counts;
    const auto& tc = f->text_trinucleotide_counts;
    const auto& cc = f->conserved_trinucleotide_counts;
    // ACG 6, CGT 27, GTA 44, TAC 49; CGA 24, GAA 32, AAC 1.
    EXPECT_EQ(qc[6], 2);
    EXPECT_EQ(qc[27], 1);
    EXPECT_EQ(qc[44], 1);
    EXPECT_EQ(qc[49], 1);
    EXPECT_EQ(sum(qc), 5);
    EXPECT_EQ(tc[6], 2);
    EXPECT_EQ(tc[24], 1);
    EXPECT_EQ(tc[32], 1);
    EXPECT_EQ(tc[1], 1);
    EXPECT_EQ(cc[6], 2);
    EXPECT_EQ(sum(cc), 2);
    EXPECT_EQ(f->trinucleotide_pair_counts[6][6], 2);
    EXPECT_EQ(f->trinucleotide_pair_counts[27][24], 1);
    EXPECT_EQ(f->trinucleotide_pair_counts[44][32], 1);
    EXPECT_EQ(f->trinucleotide_pair_counts[49][1], 1);
    EXPECT_EQ(pair_total(), 5);
}

TEST_F(AlignmentStats, AaaCountsInSingleTablesOnly) {
    rebuild(*make_ma(*f, {{0, 0, 5}}, 0, 0, 5, 5), "AAAAC", "AAAAC");
    EXPECT_EQ(f->query_trinucleotide_counts[0], 2);
    EXPECT_EQ(f->text_trinucleotide_counts[0], 2);
    EXPECT_EQ(f->conserved_trinucleotide_counts[0], 2);
    EXPECT_EQ(f->trinucleotide_pair_counts[0][0], 0);
    EXPECT_EQ(f->trinucleotide_pair_counts[1][1], 1);  // AAC
    EXPECT_EQ(pair_total(), 1);
}

TEST_F(AlignmentStats, QueryLetterAloneDoesNotBreakQueryTriplet) {
    // AC G T      the G stands alone between the Tuples AC and T
    // AC - T
    MA& ma = rebuild(*make_ma(*f, {{0, 0, 2}, {3, 2, 1}}, 0, 0, 4, 3), "ACGT", "ACT");
    EXPECT_EQ(f->query_trinucleotide_counts[7], 1);  // ACT
    EXPECT_EQ(f->text_trinucleotide_counts[7], 1);
    EXPECT_EQ(sum(f->conserved_trinucleotide_counts), 0);
    EXPECT_EQ(ma.gap_columns, 1);
    EXPECT_EQ(ma.query_gap_letters, 1);
    EXPECT_EQ(ma.query_gap_openings, 1);
    EXPECT_EQ(ma.text_gap_letters + ma.text_gap_openings, 0);
}

TEST_F(AlignmentStats, AdjacentTuplesRunStraightOn) {
    rebuild(*make_ma(*f, {{0, 0, 2}, {2, 2, 1}}, 0, 0, 3, 3), "ACG", "ACG");
    EXPECT_EQ(f->query_trinucleotide_counts[6], 1);
    EXPECT_EQ(f->conserved_trinucleotide_counts[6], 1);
}

TEST_F(AlignmentStats, RegionOfTextLettersOnly) {
    MA& ma = rebuild(*make_ma(*f, {{0, 0, 4}, {4, 7, 4}}, 0, 0, 8, 11), "ACGTACGT", "ACGTTTTACGT");
    EXPECT_EQ(ma.text_gap_openings, 1);
    EXPECT_EQ(ma.text_gap_letters, 3);
    EXPECT_EQ(ma.gap_columns, 3);
    EXPECT_EQ(ma.query_gap_letters + ma.query_gap_openings, 0);
}

TEST_F(AlignmentStats, GapRunChangingSideOpensOnce) {
    settings_.score_matrix[0][1] = settings_.score_matrix[1][0] = -100;  // A against C
    {
        SCOPED_TRACE("between Tuples: GGG [A/C] TTT, the run opens on its left, a text letter");
        MA& ma = rebuild(*make_ma(*f, {{0, 0, 3}, {4, 4, 3}}, 0, 0, 7, 7), "GGGATTT", "GGGCTTT");
        EXPECT_EQ(ma.text_gap_openings, 1);
        EXPECT_EQ(ma.query_gap_openings, 0);
        EXPECT_EQ(ma.query_gap_letters, 1);
        EXPECT_EQ(ma.text_gap_letters, 1);
        EXPECT_EQ(ma.gap_columns, 2);
        EXPECT_EQ(ma.transitions + ma.transversions, 0);
    }
    {
        SCOPED_TRACE("left region: A/C forced, then A alone, then C alone opening next to the Tuple");
        MA& ma = rebuild(*make_ma(*f, {{2, 2, 3}}, 0, 0, 5, 5), "AAGGG", "CCGGG");
        EXPECT_EQ(ma.text_gap_openings, 1);
        EXPECT_EQ(ma.query_gap_openings, 0);
        EXPECT_EQ(ma.gap_columns, 2);
        EXPECT_EQ(ma.transversions, 1);
        EXPECT_EQ(ma.mutations_by_query_phase[0], 1);
    }
}

TEST_F(AlignmentStats, LeftAndRightRegionsInOrder) {
    // Left region 3 + Tuple 6 + right region 3, all matching: the query codes follow the
    // letters left to right only if the left region's columns come out in that order.
    rebuild(*make_ma(*f, {{3, 3, 6}}, 0, 0, 12, 12), "ACGTTGCAACGT", "ACGTTGCAACGT");
    const auto& qc = f->query_trinucleotide_counts;
    // ACG 6 and CGT 27 twice; GTT 47, TTG 62, TGC 57, GCA 36, CAA 16, AAC 1 once.
    for (int code : {47, 62, 57, 36, 16, 1}) EXPECT_EQ(qc[code], 1) << code;
    EXPECT_EQ(qc[6], 2);
    EXPECT_EQ(qc[27], 2);
    EXPECT_EQ(sum(qc), 10);
    EXPECT_EQ(sum(f->conserved_trinucleotide_counts), 10);
}

TEST_F(AlignmentStats, RegionWithOneSideEmptyIsSkipped) {
    // The MA starts two text letters before its Tuple but at the Tuple's query start, and ends
    // one query letter after it: neither end region is aligned.
    MA& ma = rebuild(*make_ma(*f, {{0, 2, 4}}, 0, 0, 5, 6), "ACGTA", "TTACGT");
    EXPECT_EQ(ma.gap_columns, 0);
    EXPECT_EQ(sum(f->query_trinucleotide_counts), 2);
}

TEST_F(AlignmentStats, EntropyAndDropDecision) {
    MA& ma = rebuild(*make_ma(*f, {{0, 0, 12}}, 0, 0, 12, 12), "ACGTTGCAACGT", "ACGTTGCAACGT");
    // 10 codes: ACG and CGT twice, six others once.
    const double h = -(2 * 0.2 * std::log2(0.2) + 6 * 0.1 * std::log2(0.1));
    EXPECT_FLOAT_EQ(ma.entropy, static_cast<float>(h));
    EXPECT_FALSE(dropped);
    // Only diagonal pairs (x, x): p = T[x][x] / N, so the statistic is minus the entropy.
    EXPECT_NEAR(ma.mutual_information, -h, 1e-5);

    // No three matches in a row: the conserved table stays empty and the entropy is 0.
    MA& weak = rebuild(*make_ma(*f, {{0, 0, 9}}, 0, 0, 9, 9), "ACGACGACG", "ACTACTACT");
    EXPECT_EQ(weak.entropy, 0.0f);
    EXPECT_TRUE(dropped);
    settings_.params.entropy_min = 0;
    rebuild(weak, "ACGACGACG", "ACTACTACT");
    EXPECT_FALSE(dropped);
}

TEST_F(AlignmentStats, ScoreAtTheMinimalScoreIsDropped) {
    const auto letters = letter_codes("ACGTTGCAACGT");
    MA* ma = make_ma(*f, {{0, 0, 12}}, 0, 0, 12, 12, 40);
    ma->gap_columns = 77;  // left alone when the MA is dropped at once
    f->minimal_score = 40;
    EXPECT_TRUE(filter_MA(*f, settings(), f->minimal_score, *ma, letters.data(), letters.data()));
    EXPECT_EQ(ma->gap_columns, 77);
    f->minimal_score = 39;
    EXPECT_FALSE(filter_MA(*f, settings(), f->minimal_score, *ma, letters.data(), letters.data()));
    EXPECT_EQ(ma->gap_columns, 0);
}

TEST_F(AlignmentStats, FilterListKeepsOrderAndRewritesEnds) {
    // Text chunk 0 is TTTTTTTTTTTT, chunk 1 the query's letters: an MA is read against its
    // own chunk.
    const auto query = letter_codes("ACGTTGCAACGT");
    const auto text = letter_codes("TTTTTTTTTTTTACGTTGCAACGT");
    const std::int64_t chunkstart[] = {0, 12};
    f->minimal_score = 50;
    MA* a = make_ma(*f, {{0, 0, 12}}, 0, 0, 12, 12, 60);
    a->text_chunk_index = 1;
    MA* b = make_ma(*f, {{0, 0, 12}}, 0, 0, 12, 12, 50);  // at the minimal score
    b->text_chunk_index = 1;
    MA* c = make_ma(*f, {{0, 0, 12}}, 0, 0, 12, 12, 70);
    c->text_chunk_index = 1;
    MA* d = make_ma(*f, {{0, 0, 12}}, 0, 0, 12, 12, 70);  // against T only: low entropy
    d->text_chunk_index = 0;
    const std::size_t records = f->ma_records.records_in_use();
    filter_MA_list(*f, *f, query.data(), text.data(), chunkstart);
    EXPECT_EQ(f->ma_head, a);
    EXPECT_EQ(a->next, c);
    EXPECT_EQ(c->next, nullptr);
    EXPECT_EQ(f->ma_tail, c);
    EXPECT_EQ(a->transitions + a->transversions, 0);
    EXPECT_EQ(f->ma_records.records_in_use(), records - 2);

    f->minimal_score = 1000;
    filter_MA_list(*f, *f, query.data(), text.data(), chunkstart);
    EXPECT_EQ(f->ma_head, nullptr);
    EXPECT_EQ(f->ma_tail, nullptr);
}

// A strand's alignments adding up to more than a million letters are filtered by several
// threads: each alignment must get the statistics and the verdict that filter_MA gives it
// alone, and the kept ones must stay in list order. 240 alignments of 6000 letters on a
// copy with 1 substitution in 8, every fifth one against a run of one letter (dropped for
// its entropy).
TEST_F(AlignmentStats, SharedFilterGivesTheVerdictsOfOneThread) {
    std::mt19937 rng(3);
    const char bases[] = "ACGT";
    std::string query, text;
    for (int i = 0; i < 240 * 6000; ++i) {
        const char c = bases[rng() % 4];
        query += c;
        text += (rng() % 8 == 0) ? bases[rng() % 4] : c;
    }
    for (int k = 0; k < 240; k += 5) text.replace(static_cast<std::size_t>(k) * 6000, 6000, 6000, 'G');
    q = letter_codes(query);
    t = letter_codes(text);
    const std::int64_t chunkstart[] = {0};
    auto fill = [&](Feature& g) {
        g.minimal_score = 50;
        for (std::int64_t k = 0; k < 240; ++k) {
            const std::int64_t s = k * 6000;
            make_ma(g, {{s, s, 20}, {s + 3000, s + 3000, 20}, {s + 5980, s + 5980, 20}}, s, s, s + 6000, s + 6000);
        }
    };
    Settings four = settings();
    four.threads.filter = 4;
    const auto shared = InitFeature(&four);
    fill(*shared);
    filter_MA_list(*shared, *shared, q.data(), t.data(), chunkstart);
    // With no helper thread to be had, the strand thread filters them all itself.
    const auto refused = InitFeature(&four);
    fill(*refused);
    {
        const ThreadStartRefusal no_helpers;
        filter_MA_list(*refused, *refused, q.data(), t.data(), chunkstart);
    }
    const auto alone = InitFeature(&settings());
    fill(*alone);
    std::vector<MA*> kept;
    for (MA* ma = alone->ma_head; ma != nullptr; ma = ma->next) {
        if (!filter_MA(*alone, settings(), alone->minimal_score, *ma, q.data(), t.data())) kept.push_back(ma);
    }
    ASSERT_EQ(kept.size(), 192u);
    std::size_t r = 0;
    for (const MA* ma = refused->ma_head; ma != nullptr; ma = ma->next, ++r) {
        ASSERT_LT(r, kept.size());
        EXPECT_EQ(ma->query_start, kept[r]->query_start);
        EXPECT_EQ(ma->entropy, kept[r]->entropy);
    }
    EXPECT_EQ(r, kept.size());
    std::size_t i = 0;
    for (const MA* ma = shared->ma_head; ma != nullptr; ma = ma->next, ++i) {
        ASSERT_LT(i, kept.size());
        const MA& e = *kept[i];
        EXPECT_EQ(ma->query_start, e.query_start);
        EXPECT_EQ(ma->entropy, e.entropy);
        EXPECT_EQ(ma->mutual_information, e.mutual_information);
        EXPECT_EQ(ma->mutations_by_query_phase, e.mutations_by_query_phase);
        EXPECT_EQ(ma->transitions, e.transitions);
        EXPECT_EQ(ma->transversions, e.transversions);
        EXPECT_EQ(ma->gap_columns, e.gap_columns);
    }
    EXPECT_EQ(i, kept.size());
}

TEST(ComputeEntropy, Cases) {
    std::array<std::int64_t, 64> c{};
    EXPECT_EQ(compute_entropy(c), 0.0);
    EXPECT_FALSE(std::signbit(compute_entropy(c)));  // no count: +0
    c[5] = 9;
    // One kind of trinucleotide: minus the sum of a single 1 x log2(1) term, that is -0, which
    // the listing prints as "-0".
    EXPECT_EQ(compute_entropy(c), 0.0);
    EXPECT_TRUE(std::signbit(compute_entropy(c)));
    c[6] = 9;
    EXPECT_DOUBLE_EQ(compute_entropy(c), 1.0);
    c.fill(3);
    EXPECT_DOUBLE_EQ(compute_entropy(c), 6.0);
}

TEST(ComputeMutualInformation, Cases) {
    Table2D<std::int64_t> t(64, 64);
    Table2D<double> w(64, 64);
    w.fill(0.25);
    EXPECT_EQ(compute_mutual_information(t, w), 0.0);  // empty pair table
    t[1][1] = 1;
    t[2][2] = 1;
    EXPECT_DOUBLE_EQ(compute_mutual_information(t, w), -1.0);  // two halves on the diagonal
    t[1][2] = 5;  // off the diagonal p comes from the pair table: 0.25 ln 0.25 / ln 2
    EXPECT_DOUBLE_EQ(compute_mutual_information(t, w), 2 * (1.0 / 7) * std::log2(1.0 / 7) - 0.5);
    // A pair table without numbers (no trinucleotide in a file) or with a zero adds nothing.
    w[1][2] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_DOUBLE_EQ(compute_mutual_information(t, w), 2 * (1.0 / 7) * std::log2(1.0 / 7));
    w[1][2] = 0;
    EXPECT_DOUBLE_EQ(compute_mutual_information(t, w), 2 * (1.0 / 7) * std::log2(1.0 / 7));
    EXPECT_LE(compute_mutual_information(t, w), 0.0);
}

}  // namespace
}  // namespace dunal
