#include "run/scoring.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "sequence/alphabet.hpp"

namespace dunal {
namespace {

struct CellCase {
    char query, text;
    std::int64_t score;
};

// Each test holds the values of a fresh process: default parameters, max_abs_cost 0 and
// the start-up build. The builds below write those values, under the names of the
// command line's fields.
class Scoring : public ::testing::Test {
protected:
    void SetUp() override { build_score_matrix(); }

    void build_score_matrix() { dunal::build_score_matrix(values_); }
    void load_scoring_preset(std::int64_t p) { dunal::load_scoring_preset(p, values_); }
    void fill_score_matrix(std::span<const std::int64_t, 16> cells) {
        dunal::fill_score_matrix(cells, values_);
    }

    std::int64_t cell(char query, char text) const {
        return score_matrix[kCodeOf[static_cast<unsigned char>(query)]]
                           [kCodeOf[static_cast<unsigned char>(text)]];
    }
    void expect_cells(std::initializer_list<CellCase> cases) const {
        for (const auto& c : cases) EXPECT_EQ(cell(c.query, c.text), c.score) << c.query << "-" << c.text;
    }

    CommandLineValues values_;
    Parameters& params = values_.params;
    ScoreMatrix& score_matrix = values_.score_matrix;
    std::int64_t& max_abs_cost = values_.max_abs_cost;
};

TEST_F(Scoring, DefaultBuild) {
    expect_cells({{'A', 'A', 5},  {'A', 'G', -3}, {'A', 'C', -4}, {'A', 'N', -4}, {'N', 'N', -4},
                  {'R', 'A', -3}, {'R', 'R', 5},  {'U', 'A', -4}, {'U', 'T', 5},  {'U', 'U', 5},
                  {'a', 'A', 5},  {'C', 'T', -3}, {'Y', 'C', -3}, {'R', 'Y', -4}, {'u', 'U', 5},
                  {'t', 'u', 5},  {'U', 'Y', -3}, {'U', 'n', -4}, {'g', 'r', -3}, {'K', 'A', -4}});
    EXPECT_EQ(max_abs_cost, 5);
}

// The whole table against the rule stated on letters: the nine ambiguity letters
// score "other" against everything; U reads as T; the same letter scores match;
// two purines (A, G, R) or two pyrimidines (C, T, Y) score transition; the rest
// transversion. Four distinct costs make every class visible.
TEST_F(Scoring, EveryCellFollowsTheLetterClasses) {
    params.costs = {7, -2, -1, -5};
    build_score_matrix();
    auto fold = [](char c) {
        c = static_cast<char>(c & ~0x20);  // upper case
        return c == 'U' ? 'T' : c;
    };
    const std::string_view unscored = "NKWSMVHDB", purines = "AGR", pyrimidines = "CTY";
    for (char q : kLetters) {
        for (char t : kLetters) {
            const char a = fold(q), b = fold(t);
            std::int64_t expected;
            if (unscored.find(a) != unscored.npos || unscored.find(b) != unscored.npos) {
                expected = -5;
            } else if (a == b) {
                expected = 7;
            } else if ((purines.find(a) != purines.npos && purines.find(b) != purines.npos) ||
                       (pyrimidines.find(a) != pyrimidines.npos && pyrimidines.find(b) != pyrimidines.npos)) {
                expected = -1;
            } else {
                expected = -2;
            }
            EXPECT_EQ(cell(q, t), expected) << q << "-" << t;
        }
    }
    EXPECT_EQ(max_abs_cost, 7);
}

TEST_F(Scoring, PresetZeroKeepsTheLargestCostSeen) {
    params.matrix_set_by_hand = true;
    load_scoring_preset(0);
    expect_cells({{'A', 'A', 1}, {'A', 'G', -2}, {'A', 'C', -3}, {'N', 'A', -3}, {'U', 'U', 1}});
    EXPECT_EQ(max_abs_cost, 5);  // from the start-up build
    EXPECT_EQ(params.matrix_preset, 0);
    EXPECT_EQ(params.gap_open, -8);
    EXPECT_EQ(params.gap_extend, -2);
    EXPECT_FALSE(params.matrix_set_by_hand);
}

TEST_F(Scoring, PresetsLoadTheirCosts) {
    struct Case {
        std::int64_t preset;
        std::array<std::int64_t, 4> costs;
        std::int64_t gap_open, gap_extend;
    };
    constexpr Case kCases[] = {{0, {1, -3, -2, -3}, -8, -2},
                               {1, {2, -3, -2, -3}, -12, -4},
                               {2, {3, -3, -2, -3}, -16, -4},
                               {3, {5, -4, -3, -4}, -16, -4},
                               {4, {5, -4, -2, -4}, -16, -4}};
    for (const auto& c : kCases) {
        load_scoring_preset(c.preset);
        EXPECT_EQ(params.costs, c.costs) << c.preset;
        EXPECT_EQ(params.gap_open, c.gap_open) << c.preset;
        EXPECT_EQ(params.gap_extend, c.gap_extend) << c.preset;
        EXPECT_EQ(cell('G', 'A'), c.costs[2]) << c.preset;
    }
}

TEST_F(Scoring, SixteenValues) {
    constexpr std::array<std::int64_t, 16> v = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    fill_score_matrix(v);
    expect_cells({{'A', 'A', 1},
                  {'A', 'T', 4},
                  {'T', 'A', 13},
                  {'T', 'T', 16},
                  {'R', 'R', 1},
                  {'U', 'U', 16},
                  {'A', 'U', 4},
                  {'C', 'G', 7},
                  {'y', 'c', 6},
                  {'g', 'R', 9},
                  {'a', 't', 4},
                  {'U', 'A', 13},
                  // Unscored cells get minus the largest cost written so far: 5 from the
                  // start-up build in row A, 8 after C-T, 12 after G-T, 16 after T-T.
                  {'A', 'N', -5},
                  {'C', 'N', -8},
                  {'G', 'N', -12},
                  {'T', 'N', -16},
                  {'N', 'A', -16},
                  {'a', 'n', -16},
                  {'U', 'N', -16}});
    EXPECT_EQ(max_abs_cost, 16);
    EXPECT_TRUE(params.matrix_set_by_hand);
}

TEST_F(Scoring, CostsBeyondThirtyTwoBitsAreKept) {
    constexpr std::int64_t big = std::int64_t{1} << 40;
    params.costs = {big, -big - 3, -7, std::numeric_limits<std::int64_t>::min()};
    build_score_matrix();
    expect_cells({{'A', 'A', big},
                  {'A', 'C', -big - 3},
                  {'A', 'G', -7},
                  {'A', 'N', std::numeric_limits<std::int64_t>::min()}});
    // The most negative cost counts as the largest magnitude, without overflow.
    EXPECT_EQ(max_abs_cost, std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace dunal
