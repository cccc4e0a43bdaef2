// The region alignment against a slow full-matrix oracle, on hand-drawn and seeded random
// regions of the three kinds.
#include "postprocess/region_align.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "run/settings.hpp"
#include "sequence/alphabet.hpp"
#include "support/affine_dp.hpp"
#include "support/alignment_fixtures.hpp"

namespace dunal {
namespace {

using testing::letter_codes;
using testing::set_test_scores;

const RegionMessages kMessages{{"bk", "test()"}, "test 1", "test 2", "test 3"};

struct Collect final : ColumnVisitor {
    std::vector<RegionColumn> columns;
    void column(const RegionColumn& c) override { columns.push_back(c); }
};

std::vector<RegionColumn> run(const Settings& settings, RegionKind kind, const std::vector<std::uint8_t>& q,
                              std::int64_t qf, std::int64_t Lq, const std::vector<std::uint8_t>& t,
                              std::int64_t tf, std::int64_t Lt) {
    Collect c;
    align_region(settings, kind, q.data(), qf, Lq, t.data(), tf, Lt, kMessages, c);
    return c.columns;
}

// Two lines, the query side above the text side, '-' for a gap; openings shown as '^'.
std::string render(const std::vector<RegionColumn>& cols) {
    std::string top, bottom, marks;
    for (const RegionColumn& c : cols) {
        top += c.kind == ColumnKind::text_letter ? '-' : kLetters[c.query_letter];
        bottom += c.kind == ColumnKind::query_letter ? '-' : kLetters[c.text_letter];
        marks += c.opening() ? '^' : ' ';
    }
    return top + "/" + bottom + "/" + marks;
}

// Checks that the path uses every letter of both segments once, in order, and that each
// gap run carries one opening, at its leftmost column (rightmost in the left region).
// Returns the path's score.
std::int64_t check_path(const Settings& settings, const std::vector<RegionColumn>& cols, RegionKind kind,
                        const std::vector<std::uint8_t>& q, std::int64_t q_begin, std::int64_t Lq,
                        const std::vector<std::uint8_t>& t, std::int64_t t_begin, std::int64_t Lt) {
    std::int64_t qc = q_begin, tc = t_begin, score = 0;
    for (std::size_t k = 0; k < cols.size(); ++k) {
        const RegionColumn& c = cols[k];
        EXPECT_EQ(c.query_position, qc);
        EXPECT_EQ(c.text_position, tc);
        const bool gap = c.kind != ColumnKind::diagonal;
        const bool prev_gap = k > 0 && cols[k - 1].kind != ColumnKind::diagonal;
        const bool next_gap = k + 1 < cols.size() && cols[k + 1].kind != ColumnKind::diagonal;
        if (c.kind == ColumnKind::diagonal) {
            EXPECT_EQ(c.query_letter, q[static_cast<std::size_t>(qc)]);
            EXPECT_EQ(c.text_letter, t[static_cast<std::size_t>(tc)]);
            score += settings.score_matrix[c.query_letter][c.text_letter];
            ++qc;
            ++tc;
        } else if (c.kind == ColumnKind::query_letter) {
            EXPECT_EQ(c.query_letter, q[static_cast<std::size_t>(qc)]);
            ++qc;
        } else {
            EXPECT_EQ(c.text_letter, t[static_cast<std::size_t>(tc)]);
            ++tc;
        }
        if (gap) {
            const bool run_start = kind == RegionKind::left ? !next_gap : !prev_gap;
            EXPECT_EQ(c.opening(), run_start) << "column " << k;
            score += prev_gap ? settings.params.gap_extend : settings.params.gap_open;
        }
    }
    EXPECT_EQ(qc, q_begin + Lq);
    EXPECT_EQ(tc, t_begin + Lt);
    return score;
}

TEST(RegionAlign, HandDrawnRegions) {
    Settings settings;
    set_test_scores(settings, 5, -3, -4, -16, -4);
    settings.params.delta = 3;
    struct Case {
        const char* name;
        RegionKind kind;
        const char *q, *t, *expected;
    };
    // Segments are the whole strings; for the left region the Tuple lies just right of them.
    const Case cases[] = {
        // ACGTACGT
        // ACG-ACGT   one query letter alone, 7 x 5 - 16
        {"deletion", RegionKind::between, "ACGTACGT", "ACGACGT", "ACGTACGT/ACG-ACGT/   ^    "},
        {"text only", RegionKind::between, "", "ACG", "---/ACG/^  "},
        {"query only", RegionKind::between, "TT", "", "TT/--/^ "},
        {"nothing", RegionKind::between, "", "", "//"},
        {"right, equal", RegionKind::right, "ACGT", "ACGT", "ACGT/ACGT/    "},
        // left region: first column forced, the text letter next to the Tuple stays alone
        {"left, run next to the Tuple", RegionKind::left, "ACG", "ACGT", "ACG-/ACGT/   ^"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto q = letter_codes(c.q);
        const auto t = letter_codes(c.t);
        const std::int64_t Lq = static_cast<std::int64_t>(q.size()), Lt = static_cast<std::int64_t>(t.size());
        const bool left = c.kind == RegionKind::left;
        const auto cols = run(settings, c.kind, q, left ? Lq : 0, Lq, t, left ? Lt : 0, Lt);
        EXPECT_EQ(render(cols), c.expected);
        check_path(settings, cols, c.kind, q, 0, Lq, t, 0, Lt);
    }
}

TEST(RegionAlign, GapRunChangingSideHasOneOpening) {
    Settings settings;
    // A against C costs 100: two gap columns (-16 - 4) are cheaper than the pair.
    set_test_scores(settings, 5, -3, -4, -16, -4);
    settings.score_matrix[0][1] = settings.score_matrix[1][0] = -100;
    settings.params.delta = 2;
    const auto a = letter_codes("A"), c = letter_codes("C");
    // Between Tuples: the run opens at its leftmost column, a text letter.
    EXPECT_EQ(render(run(settings, RegionKind::between, a, 0, 1, c, 0, 1)), "-A/C-/^ ");
    // Left region: the forced first pair, then the run, opening at its rightmost column.
    const auto q = letter_codes("AA"), t = letter_codes("CC");
    EXPECT_EQ(render(run(settings, RegionKind::left, q, 2, 2, t, 2, 2)), "AA-/C-C/  ^");
}

TEST(RegionAlign, NegativeAndEmptyRegionsHaveNoColumn) {
    Settings settings;
    set_test_scores(settings, 5, -3, -4, -16, -4);
    settings.params.delta = 2;
    const auto s = letter_codes("ACGT");
    EXPECT_TRUE(run(settings, RegionKind::between, s, 2, -1, s, 0, 3).empty());
    EXPECT_TRUE(run(settings, RegionKind::right, s, 0, 0, s, 0, 3).empty());
    EXPECT_TRUE(run(settings, RegionKind::left, s, 3, 3, s, 0, 0).empty());
}

TEST(RegionAlign, EndCellBeyondTheEdgeBandIsStillReached) {
    Settings settings;
    // Chains end inside the band of 2 delta + 3 offsets; an MA whose end region does not
    // (10 text letters against 1 query letter with delta 0) still gets a full path.
    set_test_scores(settings, 5, -3, -4, -16, -4);
    settings.params.delta = 0;
    const auto q = letter_codes("G"), t = letter_codes("ACGTACGTAC");
    for (RegionKind kind : {RegionKind::right, RegionKind::left}) {
        const bool left = kind == RegionKind::left;
        const auto cols = run(settings, kind, q, left ? 1 : 0, 1, t, left ? 10 : 0, 10);
        check_path(settings, cols, kind, q, 0, 1, t, 0, 10);
    }
}

TEST(RegionAlign, NeverPairsALetterWithItself) {
    Settings settings;
    // A chunk compared with itself: the region on the main diagonal must avoid every pair of
    // a letter with itself, though they all match.
    set_test_scores(settings, 5, -3, -4, -16, -4);
    settings.params.delta = 4;
    const auto s = letter_codes("GGACGTTAGCA");
    const auto cols = run(settings, RegionKind::between, s, 2, 6, s, 2, 6);
    check_path(settings, cols, RegionKind::between, s, 2, 6, s, 2, 6);
    for (const RegionColumn& c : cols) {
        if (c.kind == ColumnKind::diagonal) {
            EXPECT_NE(c.query_position, c.text_position);
        }
    }
    // The oracle with the same rule agrees on the score.
    auto pair = [&](std::int64_t i, std::int64_t j) {
        return i == j ? testing::kOracleMinusInfinity
                      : settings.score_matrix[s[static_cast<std::size_t>(1 + i)]]
                                             [s[static_cast<std::size_t>(1 + j)]];
    };
    const auto oracle =
        testing::affine_global(6, 6, pair, settings.params.gap_open, settings.params.gap_extend);
    EXPECT_EQ(check_path(settings, cols, RegionKind::between, s, 2, 6, s, 2, 6), oracle.best(6, 6));
}

struct CostSet {
    std::int64_t match, transition, transversion, open, extend;
};
constexpr CostSet kCostSets[] = {{5, -3, -4, -16, -4}, {2, -2, -3, -3, -1}, {10, -1, -2, -4, -1}};

std::vector<std::uint8_t> random_letters(std::mt19937& rng, std::int64_t n) {
    static const auto alphabet = letter_codes("ACGTACGTACGTacgtNR");
    std::vector<std::uint8_t> v(static_cast<std::size_t>(n));
    for (auto& x : v) x = alphabet[rng() % alphabet.size()];
    return v;
}

TEST(RegionAlign, OptimalAgainstOracleOnRandomRegions) {
    Settings settings;
    std::mt19937 rng(20261222);
    settings.params.delta = 20;  // wide enough that the band never binds below 13 letters
    for (const CostSet& cs : kCostSets) {
        set_test_scores(settings, cs.match, cs.transition, cs.transversion, cs.open, cs.extend);
        for (int round = 0; round < 300; ++round) {
            const bool edge = round % 2 == 1;
            const std::int64_t Lq = static_cast<std::int64_t>(rng() % 13) + edge;
            const std::int64_t Lt = static_cast<std::int64_t>(rng() % 13) + edge;
            const auto q = random_letters(rng, Lq + 4);
            const auto t = random_letters(rng, Lt + 4);
            SCOPED_TRACE(::testing::Message() << "round " << round << " Lq " << Lq << " Lt " << Lt);
            auto forward = [&](std::int64_t i, std::int64_t j) {
                return settings
                    .score_matrix[q[static_cast<std::size_t>(1 + i)]][t[static_cast<std::size_t>(1 + j)]];
            };
            const auto oracle = testing::affine_global(Lq, Lt, forward, cs.open, cs.extend);
            const RegionKind kind = edge ? RegionKind::right : RegionKind::between;
            const auto cols = run(settings, kind, q, 2, Lq, t, 2, Lt);
            EXPECT_EQ(check_path(settings, cols, kind, q, 2, Lq, t, 2, Lt), oracle.best(Lq, Lt));

            if (!edge) continue;
            // Left region ending at position 2 + L: the oracle runs on the reversed segments.
            auto reversed = [&](std::int64_t i, std::int64_t j) {
                return settings.score_matrix[q[static_cast<std::size_t>(2 + Lq - i)]]
                                            [t[static_cast<std::size_t>(2 + Lt - j)]];
            };
            const auto r = testing::affine_global(Lq, Lt, reversed, cs.open, cs.extend);
            const bool gap_state = r.G[Lq][Lt] > r.M[Lq][Lt];
            // The rest of the path starts at (Lq - 1, Lt - 1) in the state the end cell gives;
            // from row 0 it is the plain gap run to the Tuple, whatever the state.
            std::int64_t rest = gap_state ? r.G[Lq - 1][Lt - 1] : r.M[Lq - 1][Lt - 1];
            if (Lq == 1 || Lt == 1) rest = Lq == Lt ? 0 : r.G[Lq - 1][Lt - 1];
            const auto lcols = run(settings, RegionKind::left, q, 2 + Lq, Lq, t, 2 + Lt, Lt);
            ASSERT_FALSE(lcols.empty());
            EXPECT_EQ(lcols.front().kind, ColumnKind::diagonal);
            EXPECT_EQ(check_path(settings, lcols, RegionKind::left, q, 2, Lq, t, 2, Lt),
                      reversed(Lq, Lt) + rest);
        }
    }
}

TEST(RegionAlign, NarrowBandStillGivesAValidPath) {
    Settings settings;
    std::mt19937 rng(7);
    set_test_scores(settings, 2, -2, -3, -3, -1);
    for (std::int64_t delta : {0, 1}) {
        settings.params.delta = delta;
        for (int round = 0; round < 200; ++round) {
            const std::int64_t Lq = static_cast<std::int64_t>(rng() % 15),
                               Lt = static_cast<std::int64_t>(rng() % 15);
            const auto q = random_letters(rng, Lq), t = random_letters(rng, Lt);
            auto pair = [&](std::int64_t i, std::int64_t j) {
                return settings
                    .score_matrix[q[static_cast<std::size_t>(i - 1)]][t[static_cast<std::size_t>(j - 1)]];
            };
            const auto oracle = testing::affine_global(Lq, Lt, pair, -3, -1);
            const auto cols = run(settings, RegionKind::between, q, 0, Lq, t, 0, Lt);
            EXPECT_LE(check_path(settings, cols, RegionKind::between, q, 0, Lq, t, 0, Lt),
                      oracle.best(Lq, Lt));
        }
    }
}

}  // namespace
}  // namespace dunal
