// PSL records of hand-built MAs, their statistics filled by the rebuild first.
#include "output/psl.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "output/listing_source.hpp"
#include "postprocess/alignment_stats.hpp"
#include "run/feature.hpp"
#include "run/settings.hpp"
#include "support/alignment_fixtures.hpp"

namespace dunal {
namespace {

using testing::letter_codes;
using testing::make_ma;

class Psl : public ::testing::Test {
protected:
    void SetUp() override {
        testing::set_test_scores(settings_, 5, -3, -4, -16, -4);
        settings_.params.delta = 3;
        f = InitFeature(&settings_);
    }
    // Rebuilds the statistics, then writes the record.
    std::string record(MA& ma, const std::string& query, const std::string& text) {
        const auto q = letter_codes(query);
        const auto t = letter_codes(text);
        stats_MA(settings_, q.data(), t.data(), ma, *f);
        std::string out;
        write_psl_record(ListingSource{settings_, query_file_, text_file_, {}}, q.data(), t.data(), ma, out);
        return out;
    }
    static std::string random_letters(std::size_t n, unsigned seed) {
        std::mt19937 rng(seed);
        std::string s;
        for (std::size_t k = 0; k < n; ++k) s += "ACGT"[rng() % 4];
        return s;
    }
    Settings settings_;
    const SequenceData query_file_ = testing::one_chunk_file("q1", 200);
    const SequenceData text_file_ = testing::one_chunk_file("t1", 600);
    std::unique_ptr<Feature> f;
};

TEST_F(Psl, ExampleRecord) {
    // From query 100 and text 500: 30 diagonal columns, 2 text letters alone, 20 diagonal
    // columns. Expected columns 18 to 21 and the four insert counts as worked out by hand:
    // 2; 30,20,; 100,130,; 500,532,; qNumInsert 0, qBaseInsert 0, tNumInsert 1, tBaseInsert 2.
    const std::string query = random_letters(200, 1);
    std::string text = random_letters(600, 2);
    text.replace(500, 30, query.substr(100, 30));
    text.replace(532, 20, query.substr(130, 20));
    MA* ma = make_ma(*f, {{100, 500, 30}, {130, 532, 20}}, 100, 500, 150, 552);
    EXPECT_EQ(
        record(*ma, query, text),
        "50\t0\t0\t0\t0\t0\t1\t2\t+\tq1\t200\t100\t150\tt1\t600\t500\t552\t2\t30,20,\t100,130,\t500,532,\n");
}

TEST_F(Psl, NoGapAndReverseStrand) {
    const std::string query = random_letters(200, 3);
    std::string text = random_letters(600, 4);
    text.replace(7, 40, query.substr(5, 40));
    MA* ma = make_ma(*f, {{5, 7, 40}}, 5, 7, 45, 47);
    EXPECT_EQ(record(*ma, query, text),
              "40\t0\t0\t0\t0\t0\t0\t0\t+\tq1\t200\t5\t45\tt1\t600\t7\t47\t1\t40,\t5,\t7,\n");
    // On the reverse strand qStart and qEnd are forward positions (200 - 45, 200 - 5); the
    // block starts stay in reverse-complement positions.
    ma->reverse = 1;
    EXPECT_EQ(record(*ma, query, text),
              "40\t0\t0\t0\t0\t0\t0\t0\t-\tq1\t200\t155\t195\tt1\t600\t7\t47\t1\t40,\t5,\t7,\n");
}

TEST_F(Psl, LowerCaseAndNCounts) {
    // acgtNnAC against ACGTNNAC: all match; five lower-case query letters (n among them),
    // two N or n.
    MA* ma = make_ma(*f, {{0, 0, 8}}, 0, 0, 8, 8);
    EXPECT_EQ(record(*ma, "acgtNnAC", "ACGTNNAC"),
              "8\t0\t5\t2\t0\t0\t0\t0\t+\tq1\t200\t0\t8\tt1\t600\t0\t8\t1\t8,\t0,\t0,\n");
}

TEST_F(Psl, LeftRegionGapRunEndsTheFirstBlock) {
    // AA-GGG   the A/C pair is forced, A and C stand alone next to the Tuple GGG
    // C-CGGG
    settings_.score_matrix[0][1] = settings_.score_matrix[1][0] = -100;
    MA* ma = make_ma(*f, {{2, 2, 3}}, 0, 0, 5, 5);
    EXPECT_EQ(record(*ma, "AAGGG", "CCGGG"),
              "3\t1\t0\t0\t0\t1\t1\t1\t+\tq1\t200\t0\t5\tt1\t600\t0\t5\t2\t1,3,\t0,2,\t0,2,\n");
}

TEST_F(Psl, EmptyTupleBetweenGapRunsMakesNoBlock) {
    // ACGTACGTAC --- ----- ACGTACGTAC, with an empty Tuple between the two text-letter runs:
    // one gap between two blocks, although the statistics count two openings.
    const std::string query = "ACGTACGTACACGTACGTAC";
    const std::string text = "ACGTACGTACTTTTTACGTACGTAC";
    MA* ma = make_ma(*f, {{0, 0, 10}, {10, 12, 0}, {10, 15, 10}}, 0, 0, 20, 25);
    EXPECT_EQ(record(*ma, query, text),
              "20\t0\t0\t0\t0\t0\t2\t5\t+\tq1\t200\t0\t20\tt1\t600\t0\t25\t2\t10,10,\t0,10,\t0,15,\n");
    // An empty last Tuple after a gap run: the trailing block of no column is dropped.
    MA* tail = make_ma(*f, {{0, 0, 10}, {10, 12, 0}}, 0, 0, 10, 12);
    EXPECT_EQ(record(*tail, query, text),
              "10\t0\t0\t0\t0\t0\t1\t2\t+\tq1\t200\t0\t10\tt1\t600\t0\t12\t1\t10,\t0,\t0,\n");
}

TEST_F(Psl, BlockSizesAddUpToDiagonalColumns) {
    // A random MA with gaps in every kind of region: the sum of blockSizes is matches +
    // misMatches, and the block count is one more than the openings.
    const std::string query = random_letters(200, 5);
    std::string text =
        query.substr(0, 20) + "GG" + query.substr(20, 30) + query.substr(53, 40) + "T" + query.substr(93, 20);
    MA* ma = make_ma(*f, {{5, 5, 10}, {25, 27, 20}, {58, 57, 20}}, 0, 0, 113, 113);
    const std::string line = record(*ma, query, text);
    std::vector<std::string> fields;
    std::size_t at = 0;
    for (std::size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
        fields.push_back(line.substr(at, tab - at));
    fields.push_back(line.substr(at));
    ASSERT_EQ(fields.size(), 21u);
    std::int64_t total = 0, blocks = 0;
    for (std::size_t k = 0; k < fields[18].size();) {
        const std::size_t comma = fields[18].find(',', k);
        total += std::stoll(fields[18].substr(k, comma - k));
        ++blocks;
        k = comma + 1;
    }
    EXPECT_EQ(total, std::stoll(fields[0]) + std::stoll(fields[1]));
    EXPECT_EQ(blocks, std::stoll(fields[17]));
    EXPECT_EQ(blocks, 1 + std::stoll(fields[4]) + std::stoll(fields[6]));
    EXPECT_GT(blocks, 1);
}

}  // namespace
}  // namespace dunal
