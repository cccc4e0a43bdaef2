// The alignment text of format 1: exact blocks for hand-built MAs.
#include "output/display.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "output/listing_source.hpp"
#include "run/feature.hpp"
#include "run/settings.hpp"
#include "support/alignment_fixtures.hpp"

namespace dunal {
namespace {

using testing::letter_codes;
using testing::make_ma;

class Display : public ::testing::Test {
protected:
    void SetUp() override {
        testing::set_test_scores(settings_, 5, -3, -4, -16, -4);
        settings_.params.delta = 3;
        f = InitFeature(&settings_);
    }
    std::string show(const MA& ma, const std::string& query, const std::string& text) {
        const auto q = letter_codes(query);
        const auto t = letter_codes(text);
        std::string out;
        display_MA(ListingSource{settings_, query_file_, text_file_, {}}, q.data(), t.data(), ma, out);
        return out;
    }
    Settings settings_;
    const SequenceData query_file_ = testing::one_chunk_file("q", 50);
    const SequenceData text_file_ = testing::one_chunk_file("t", 200);
    std::unique_ptr<Feature> f;
};

TEST_F(Display, ExampleBlock) {
    // Query letters from position 7 and text letters from 96 (1-based); a query letter alone
    // in column 8 and a text letter alone in column 11. Three Tuples: 7 columns, 2, 7.
    const std::string query = std::string(6, 'N') + "ACGTTGCAACGTAGCTT";
    const std::string text = std::string(95, 'N') + "ACGATGCACAGTGGCTT";
    MA* ma = make_ma(*f, {{6, 95, 7}, {14, 102, 2}, {16, 105, 7}}, 6, 95, 23, 112);
    // Written by hand from the layout rules: |10 at column 4 and |20 at column 15 on the
    // query side; |100 at column 5 on the text side, and |110 (column 16) would run past the
    // 18th column, so that line ends before the space in column 15.
    EXPECT_EQ(show(*ma, query, text),
              "   |10        |20 \n"
              "ACGTTGCAAC-GTAGCTT\n"
              "|||.||| || ||:||||\n"
              "ACGATGC-ACAGTGGCTT\n"
              "    |100      \n"
              "\n");
}

TEST_F(Display, BlocksOf80AndLabelsThatDoNotFit) {
    // 90 columns from query position 2 and text position 31 (1-based). Query label 80 would
    // end past column 80 of the first block; it is written in neither block.
    std::string letters;
    for (int k = 0; k < 23; ++k) letters += "ACGT";
    std::string query = "T";
    query += letters.substr(0, 90);
    const std::string text = std::string(30, 'C') + letters.substr(0, 90);
    MA* ma = make_ma(*f, {{1, 30, 90}}, 1, 30, 91, 120);
    const std::string out = show(*ma, query, text);
    auto sp = [](int n) { return std::string(static_cast<std::size_t>(n), ' '); };
    // Block 1, query positions 2..81: |10 .. |70 from columns 9, 19, .., 69.
    const std::string qline = sp(8) + "|10" + sp(7) + "|20" + sp(7) + "|30" + sp(7) + "|40" + sp(7) + "|50" +
                              sp(7) + "|60" + sp(7) + "|70" + sp(9);
    // Text positions 31..110: |40 .. |100 from columns 10, .., 70; |110 at column 80 does not fit.
    const std::string tline = sp(9) + "|40" + sp(7) + "|50" + sp(7) + "|60" + sp(7) + "|70" + sp(7) + "|80" +
                              sp(7) + "|90" + sp(7) + "|100" + sp(7);
    ASSERT_EQ(qline.size(), 80u);
    ASSERT_EQ(tline.size(), 80u);
    const std::string block1 = qline + "\n" + letters.substr(0, 80) + "\n" + std::string(80, '|') + "\n" +
                               letters.substr(0, 80) + "\n" + tline + "\n\n";
    // Block 2, query 82..91 and text 111..120: |90 (column 9) and |120 (column 10) run past
    // the tenth column, so both label lines end before their last space.
    const std::string block2 = sp(7) + "\n" + letters.substr(80, 10) + "\n" + std::string(10, '|') + "\n" +
                               letters.substr(80, 10) + "\n" + sp(8) + "\n\n";
    EXPECT_EQ(out, block1 + block2);
}

TEST_F(Display, ExactlyEightyColumnsMakeOneBlock) {
    std::string letters;
    for (int k = 0; k < 20; ++k) letters += "ACGT";
    MA* ma = make_ma(*f, {{0, 0, 80}}, 0, 0, 80, 80);
    const std::string out = show(*ma, letters, letters);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 6);
}

TEST_F(Display, MatchSymbolsCaseAndAmbiguity) {
    // N/N match, R/N transition, A/C other, a/A match shown in its own case, u/T match.
    MA* ma = make_ma(*f, {{0, 0, 5}}, 0, 0, 5, 5);
    EXPECT_EQ(show(*ma, "NRAau", "NNCAT"),
              "     \n"
              "NRAau\n"
              "|:.||\n"
              "NNCAT\n"
              "     \n"
              "\n");
}

TEST_F(Display, ReverseStrandLabelsCountDownInForwardPositions) {
    // Chunk of 50 letters; reverse-complement positions 5..20 are forward positions 45..30.
    f->reverse = 1;
    const std::string rc = std::string(5, 'A') + "acgtACGTacgtACGT" + std::string(29, 'A');
    MA* ma = make_ma(*f, {{5, 0, 16}}, 5, 0, 21, 16);
    // |40 at column 6; |30 at column 16 runs past the block and is cut. Text 10 at column 10.
    EXPECT_EQ(show(*ma, rc, "ACGTACGTACGTACGT"),
              "     |40      \n"
              "acgtACGTacgtACGT\n"
              "||||||||||||||||\n"
              "ACGTACGTACGTACGT\n"
              "         |10    \n"
              "\n");
}

TEST_F(Display, GapRunOrderInEachRegion) {
    settings_.score_matrix[0][1] = settings_.score_matrix[1][0] = -100;  // A against C
    // Between Tuples the run opens on its left, with the text letter.
    MA* ma = make_ma(*f, {{0, 0, 3}, {4, 4, 3}}, 0, 0, 7, 7);
    EXPECT_EQ(show(*ma, "GGGATTT", "GGGCTTT"),
              "        \n"
              "GGG-ATTT\n"
              "|||  |||\n"
              "GGGC-TTT\n"
              "        \n"
              "\n");
    // Left region: the forced first pair, then the query letter, the text letter last.
    MA* left = make_ma(*f, {{2, 2, 3}}, 0, 0, 5, 5);
    EXPECT_EQ(show(*left, "AAGGG", "CCGGG"),
              "      \n"
              "AA-GGG\n"
              ".  |||\n"
              "C-CGGG\n"
              "      \n"
              "\n");
}

TEST(DecimalWidth, Cases) {
    EXPECT_EQ(decimal_width(0), 1);
    EXPECT_EQ(decimal_width(9), 1);
    EXPECT_EQ(decimal_width(10), 2);
    EXPECT_EQ(decimal_width(-10), 3);
    EXPECT_EQ(decimal_width(9223372036854775807L), 19);
    EXPECT_EQ(decimal_width(-9223372036854775807L - 1), 20);
}

}  // namespace
}  // namespace dunal
