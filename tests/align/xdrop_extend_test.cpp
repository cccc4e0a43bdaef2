#include "align/xdrop_extend.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "run/feature.hpp"
#include "run/scoring.hpp"
#include "sequence/alphabet.hpp"
#include "support/banded_reference.hpp"
#include "support/engine_fixture.hpp"
#include "support/full_matrix_dp.hpp"
#include "support/staging.hpp"

namespace dunal {
namespace {

using testing::codes;

class XdropTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::set_test_scoring(/*delta=*/3);
        if (!feature) feature = InitFeature(testing::current_settings());
    }
    static inline std::unique_ptr<Feature> feature;
    Feature& f() {
        testing::current_settings();  // what the test has set last
        return *feature;
    }
};

TEST_F(XdropTest, TupleScoreSumsPairsWithTheTextLetterAsRow) {
    const auto q = codes("ACGTA"), t = codes("ACATC");
    // A/A 5, C/C 5, G/A -3, T/T 5, A/C -4
    EXPECT_EQ(TupleScore(q.data(), 0, t.data(), 0, 5, testing::staged_values().score_matrix), 8);
    EXPECT_EQ(TupleScore(q.data(), 1, t.data(), 1, 2, testing::staged_values().score_matrix), 2);
    EXPECT_EQ(TupleScore(q.data(), 0, t.data(), 0, 0, testing::staged_values().score_matrix), 0);
    EXPECT_EQ(TupleScore(q.data(), 0, t.data(), 0, -3, testing::staged_values().score_matrix), 0);
    // An asymmetric matrix shows which letter selects the row.
    testing::staged_values().score_matrix[kCodeOf['C']][kCodeOf['A']] = 7;  // row: text letter C
    const auto qa = codes("A"), tc = codes("C");
    EXPECT_EQ(TupleScore(qa.data(), 0, tc.data(), 0, 1, testing::staged_values().score_matrix), 7);
}

struct ConnectCase {
    const char* name;
    const char* query;
    const char* text;
    std::int64_t bound;
    std::int64_t expected;
};

// Default costs: gap_open -16, gap_extend -4; delta 3.
constexpr ConnectCase kConnect[] = {
    {"no letter on either side", "", "", 30, 0},
    {"three text letters only", "", "ACG", 30, -24},  // -16 + 2 * -4
    {"two query letters only", "AC", "", 30, -20},
    {"one-letter region, match", "A", "A", 30, 5},  // the band's edges lie outside
    {"one-letter region, transition", "A", "G", 30, -3},
    {"ungapped", "ACGTTG", "ACGTTG", 30, 30},
    // ACG-TT / ACGATT: five matches and one gap column.
    {"one gap", "ACGTT", "ACGATT", 30, 25 - 16},
    {"band dies", "AAAAAAAA", "CCCCCCCC", 10, -10},
    // Text of 2, query of 10, delta 0 is set below: the end cell (offset 8) leaves the band.
};

TEST_F(XdropTest, ConnectTuplesCases) {
    for (const auto& c : kConnect) {
        SCOPED_TRACE(c.name);
        const auto q = codes(c.query), t = codes(c.text);
        const auto lq = static_cast<std::int64_t>(q.size()), lt = static_cast<std::int64_t>(t.size());
        EXPECT_EQ(ConnectTuples(q.data(), 0, lq, t.data(), 0, lt, c.bound, f()), c.expected);
    }
}

TEST_F(XdropTest, ConnectTuplesEndCellOutsideTheBandIsMinusInfinity) {
    testing::staged_values().params.delta = 0;
    // Text row 1: offset -1 pairs text C with query C (-16 + 5 = -11, alive with bound 12);
    // every positive offset mismatches and dies, so the end cell at offset 8 is dead.
    const auto q = codes("CTTTTTTTTT"), t = codes("AC");
    EXPECT_EQ(ConnectTuples(q.data(), 0, 10, t.data(), 0, 2, 12, f()), kMinusInfinity);
}

// Related random strings: a copy of the query with substitutions and indels.
std::vector<std::uint8_t> mutate(const std::vector<std::uint8_t>& s, std::mt19937& rng) {
    std::vector<std::uint8_t> out;
    std::uniform_int_distribution<int> what(0, 9), letter(0, 3);
    for (std::uint8_t c : s) {
        const int w = what(rng);
        if (w == 0) continue;                                               // deletion
        if (w == 1) out.push_back(static_cast<std::uint8_t>(letter(rng)));  // insertion
        out.push_back(w == 2 ? static_cast<std::uint8_t>(letter(rng)) : c);
    }
    return out;
}

std::vector<std::uint8_t> random_letters(std::int64_t n, std::mt19937& rng) {
    std::uniform_int_distribution<int> letter(0, 3);
    std::vector<std::uint8_t> s(static_cast<std::size_t>(n));
    for (auto& c : s) c = static_cast<std::uint8_t>(letter(rng));
    return s;
}

// With delta above both lengths and a bound or X that no cell falls below, neither the
// band nor the pruning binds, and the banded programme equals the full matrix.
TEST_F(XdropTest, ConnectTuplesMatchesTheFullMatrixWhereTheBandCannotBind) {
    testing::staged_values().params.delta = 40;
    std::mt19937 rng(2026);
    std::uniform_int_distribution<int> len(0, 24);
    for (int trial = 0; trial < 3000; ++trial) {
        const auto q = random_letters(len(rng), rng);
        const auto t = trial % 2 ? mutate(q, rng) : random_letters(len(rng), rng);
        const auto lq = static_cast<std::int64_t>(q.size()), lt = static_cast<std::int64_t>(t.size());
        SCOPED_TRACE(trial);
        ASSERT_EQ(ConnectTuples(q.data(), 0, lq, t.data(), 0, lt, 1000000000, f()),
                  testing::full_connect(q.data(), 0, lq, t.data(), 0, lt));
    }
}

TEST_F(XdropTest, ExtensionsMatchTheFullMatrixWhereTheBandCannotBind) {
    testing::staged_values().params.delta = 40;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> len(0, 24);
    for (int trial = 0; trial < 3000; ++trial) {
        const auto q = random_letters(len(rng), rng);
        const auto t = trial % 2 ? mutate(q, rng) : random_letters(len(rng), rng);
        const auto lq = static_cast<std::int64_t>(q.size()), lt = static_cast<std::int64_t>(t.size());
        SCOPED_TRACE(trial);
        {
            std::int64_t best = 0, qe = 0, te = 0;
            ExtendRight(q.data(), 0, lq, t.data(), 0, lt, 1000000000, best, qe, te, f());
            const auto ref = testing::full_extend(q.data(), 0, lq, t.data(), 0, lt, false);
            ASSERT_EQ(best, ref.score);
            ASSERT_EQ(qe, ref.i);
            ASSERT_EQ(te, ref.j);
        }
        {
            std::int64_t best = 0, qs = lq, ts = lt;
            ExtendLeft(q.data(), lq, lq, t.data(), lt, lt, 1000000000, best, qs, ts, f());
            const auto ref = testing::full_extend(q.data(), lq, lq, t.data(), lt, lt, true);
            ASSERT_EQ(best, ref.score);
            ASSERT_EQ(qs, lq - ref.i);
            ASSERT_EQ(ts, lt - ref.j);
        }
    }
}

// Where the band and the pruning bind, every score is still that of a real path, so it
// never exceeds the full matrix's optimum (a returned -bound means the band died).
TEST_F(XdropTest, BoundBandScoresAreRealPaths) {
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> len(0, 120), small(0, 6), xd(0, 40);
    for (int trial = 0; trial < 1500; ++trial) {
        testing::staged_values().params.delta = small(rng);
        const auto q = random_letters(len(rng), rng);
        const auto t = trial % 2 ? mutate(q, rng) : random_letters(len(rng), rng);
        const auto lq = static_cast<std::int64_t>(q.size()), lt = static_cast<std::int64_t>(t.size());
        const std::int64_t x = xd(rng);
        SCOPED_TRACE(trial);
        const std::int64_t c = ConnectTuples(q.data(), 0, lq, t.data(), 0, lt, x, f());
        if (c != -x) {
            ASSERT_LE(c, testing::full_connect(q.data(), 0, lq, t.data(), 0, lt));
        }
        std::int64_t best = 0, qe = 0, te = 0;
        ExtendRight(q.data(), 0, lq, t.data(), 0, lt, x, best, qe, te, f());
        ASSERT_LE(best, testing::full_extend(q.data(), 0, lq, t.data(), 0, lt, false).score);
        ASSERT_GE(best, 0);
        ASSERT_LE(qe, lq);
        ASSERT_LE(te, lt);
        const std::int64_t off = qe > te ? qe - te : te - qe;
        ASSERT_LE(off, testing::staged_values().params.delta + 1);  // the best cell lies inside the band
    }
}

TEST_F(XdropTest, SelfComparisonNeverPairsALetterWithItself) {
    testing::staged_values().params.delta = 40;
    std::mt19937 rng(11);
    for (int trial = 0; trial < 500; ++trial) {
        // One array: the region after a on the query side is the region after a on the text side.
        auto s = random_letters(30, rng);
        if (trial % 3 == 0) {
            for (std::size_t k = 4; k < s.size(); ++k) s[k] = s[k - 4];  // a period-4 repeat
        }
        SCOPED_TRACE(trial);
        ASSERT_EQ(ConnectTuples(s.data(), 3, 20, s.data(), 3, 22, 1000000000, f()),
                  testing::full_connect(s.data(), 3, 20, s.data(), 3, 22));
        std::int64_t best = 0, qe = 3, te = 3;
        ExtendRight(s.data(), 3, 20, s.data(), 3, 20, 1000000000, best, qe, te, f());
        const auto ref = testing::full_extend(s.data(), 3, 20, s.data(), 3, 20, false);
        ASSERT_EQ(best, ref.score);
        ASSERT_EQ(qe - 3, ref.i);
        ASSERT_EQ(te - 3, ref.j);
        if (best > 0) {
            ASSERT_NE(qe, te);  // the main diagonal is blocked
        }
    }
    // A period-4 repeat compared with itself aligns one period off, never on itself.
    const auto r = codes("ACGTACGTACGTACGTACGT");
    std::int64_t best = 0, qe = 0, te = 0;
    testing::staged_values().params.delta = 5;
    ExtendRight(r.data(), 0, 20, r.data(), 0, 20, 25, best, qe, te, f());
    EXPECT_EQ(best, 16 * 5 - 16 - 3 * 4);
    EXPECT_EQ(qe - te == 4 || te - qe == 4, true);
}

TEST_F(XdropTest, ExtensionsLeaveTheEndsWithoutLetters) {
    const auto q = codes("ACGT"), t = codes("ACGT");
    std::int64_t best = 0, qe = 2, te = 2;
    ExtendRight(q.data(), 2, 0, t.data(), 2, 2, 25, best, qe, te, f());
    ExtendLeft(q.data(), 2, 2, t.data(), 2, 0, 25, best, qe, te, f());
    EXPECT_EQ(best, 0);
    EXPECT_EQ(qe, 2);
    EXPECT_EQ(te, 2);
}

TEST_F(XdropTest, DeltaZeroBandHasThreeOffsets) {
    testing::staged_values().params.delta = 0;
    // A two-letter indel needs offset 2: outside the band, so the extension stops before it.
    const auto q = codes("ACGTACGGATTCAGGCT"), t = codes("ACGTACGTTGGATTCAGGCT");
    std::int64_t best = 0, qe = 0, te = 0;
    ExtendRight(q.data(), 0, 17, t.data(), 0, 20, 100, best, qe, te, f());
    EXPECT_EQ(best, 35);
    EXPECT_EQ(qe, 7);
    EXPECT_EQ(te, 7);
    testing::staged_values().params.delta =
        3;  // with room for it the indel is crossed: 15 matches, one 3-letter gap
    best = 0;
    qe = te = 0;
    ExtendRight(q.data(), 0, 17, t.data(), 0, 20, 100, best, qe, te, f());
    EXPECT_EQ(best, 17 * 5 - 16 - 2 * 4);
    EXPECT_EQ(qe, 17);
    EXPECT_EQ(te, 20);
}

TEST_F(XdropTest, XdropStopsTheExtension) {
    // 6 matches (30), then 20 mismatches: every offset falls below -X, the band dies, and
    // the matches after the mismatches are never reached.
    const auto q = codes("ACGTACAAAAAAAAAAAAAAAAAAAAACGTACGTAC");
    const auto t = codes("ACGTACCCCCCCCCCCCCCCCCCCCCACGTACGTAC");
    std::int64_t best = 0, qe = 0, te = 0;
    ExtendRight(q.data(), 0, 36, t.data(), 0, 36, 25, best, qe, te, f());
    EXPECT_EQ(best, 30);
    EXPECT_EQ(qe, 6);
    EXPECT_EQ(te, 6);
}

TEST_F(XdropTest, QuickExtensionsOnEqualStrings) {
    const auto q = codes("ACGGTCATTGACCGTAGCTA"), t = codes("ACGGTCATTGACCGTAGCTA");  // two arrays
    const std::int64_t A = 20 - testing::staged_values().params.delta;
    std::int64_t best = 0, qe = 0, te = 0;
    QuickExtendRight(q.data(), 0, 20, t.data(), 0, 20, 20, 25, best, qe, te, *testing::current_settings());
    EXPECT_EQ(best, 5 * A);
    EXPECT_EQ(qe, A);
    EXPECT_EQ(te, A);
    best = 0;
    std::int64_t qs = 20, ts = 20;
    QuickExtendLeft(q.data(), 20, 20, t.data(), 20, 20, 20, 25, best, qs, ts, *testing::current_settings());
    EXPECT_EQ(best, 5 * (A - 1));
    EXPECT_EQ(qs, 20 - (A - 1));
    EXPECT_EQ(ts, 20 - (A - 1));
}

TEST_F(XdropTest, QuickExtensionsNeedMoreThanDeltaLetters) {
    const auto q = codes("ACGT"), t = codes("ACGT");
    std::int64_t best = 0, qe = 1, te = 1;
    QuickExtendRight(q.data(), 0, 3, t.data(), 0, 4, 4, 25, best, qe, te,
                     *testing::current_settings());  // min(3, 4) = delta
    EXPECT_EQ(best, 0);
    EXPECT_EQ(qe, 1);
    EXPECT_EQ(te, 1);
}

TEST_F(XdropTest, QuickExtendRightMovesToAShiftedDiagonal) {
    // The text has one extra G after 8 letters. Shift 0: 8 matches (40, best at j = 7),
    // then A/G -3 and CA/AC pairs at -4 each until the sum falls below -X (-5) at j = 19.
    // Shift +1 restarts at j = 7 with 40 - 16 - 4 = 20, pairs q[7] T with t[8] G (-4),
    // then q[8..21] with t[9..22]: 14 matches, ending at the limit A = 24 - 2.
    const auto q = codes("ACGGTCATACACACACACACACGG");
    const auto t = codes("ACGGTCATGACACACACACACACG");
    testing::staged_values().params.delta = 2;
    std::int64_t best = 0, qe = 0, te = 0;
    QuickExtendRight(q.data(), 0, 24, t.data(), 0, 24, 24, 5, best, qe, te, *testing::current_settings());
    EXPECT_EQ(best, 40 - 16 - 4 - 4 + 14 * 5);
    EXPECT_EQ(qe, 22);
    EXPECT_EQ(te, 23);
}

TEST_F(XdropTest, QuickExtensionsStopAtTheTextChunk) {
    // A left walk on shift +1 from text position 2 would read before the text.
    const auto q = codes("ACGTACGTAC"), t = codes("ACGTACGTAC");
    testing::staged_values().params.delta = 1;
    std::int64_t best = 0, qs = 10, ts = 10;
    QuickExtendLeft(q.data(), 10, 10, t.data(), 10, 10, 10, 25, best, qs, ts, *testing::current_settings());
    EXPECT_EQ(best, 5 * 8);  // A = 9: o = 1..8 on shift 0, the limit ends the walk
    EXPECT_EQ(qs, 2);
}

// The kernels against plain cell-by-cell and letter-by-letter transcriptions, where the
// band narrows, the X-drop and the bound bite, ties fall between cells, a letter could
// meet itself, and costs are far from the defaults.
class XdropKernelTest : public XdropTest {
protected:
    std::mt19937 rng{4242};

    // Unrelated, related, or a repeat (runs and periods make ties and long survivals).
    std::vector<std::uint8_t> sequence(std::int64_t n) {
        std::uniform_int_distribution<int> kind(0, 3), period(1, 5);
        auto s = random_letters(n, rng);
        if (kind(rng) == 0) {
            const auto p = static_cast<std::size_t>(period(rng));
            for (std::size_t k = p; k < s.size(); ++k) s[k] = s[k - p];
        }
        return s;
    }
    // A random matrix over the four letters: small, asymmetric, or with 2^40-sized costs.
    void random_matrix() {
        std::uniform_int_distribution<int> kind(0, 2);
        const int k = kind(rng);
        std::uniform_int_distribution<std::int64_t> small(-6, 6);
        std::uniform_int_distribution<std::int64_t> large(-(std::int64_t{1} << 40), std::int64_t{1} << 40);
        for (int q = 0; q < 4; ++q) {
            for (int t = 0; t < 4; ++t) {
                if (k == 0) {
                    testing::staged_values().score_matrix[q][t] = q == t ? 5 : ((q ^ t) == 2 ? -3 : -4);
                } else {
                    testing::staged_values().score_matrix[q][t] = k == 1 ? small(rng) : large(rng);
                }
            }
        }
        std::uniform_int_distribution<std::int64_t> go(-30, 0), ge(-8, 0);
        testing::staged_values().params.gap_open = go(rng);
        testing::staged_values().params.gap_extend = ge(rng);
        if (k == 2) {
            testing::staged_values().params.gap_open *= std::int64_t{1} << 36;
            testing::staged_values().params.gap_extend *= std::int64_t{1} << 36;
        }
        scale = k == 2 ? std::int64_t{1} << 38 : 1;
    }
    std::int64_t scale = 1;
};

TEST_F(XdropKernelTest, BandedProgrammesAgreeWithThePlainOne) {
    std::uniform_int_distribution<int> len(0, 150), small(0, 8), cut(0, 120), start(0, 30), mode(0, 3);
    for (int trial = 0; trial < 4000; ++trial) {
        SCOPED_TRACE(trial);
        random_matrix();
        testing::staged_values().params.delta = small(rng);
        auto q = sequence(len(rng));
        auto t = mode(rng) == 0 ? mutate(q, rng) : sequence(len(rng));
        if (mode(rng) == 0 && !q.empty())
            t.assign(q.begin() + static_cast<std::ptrdiff_t>(q.size() / 3), q.end());
        const auto lq = static_cast<std::int64_t>(q.size()), lt = static_cast<std::int64_t>(t.size());
        const std::int64_t x = cut(rng) * scale;
        ASSERT_EQ(ConnectTuples(q.data(), 0, lq, t.data(), 0, lt, x, f()),
                  testing::reference_connect(q.data(), 0, lq, t.data(), 0, lt, x));
        const std::int64_t best0 = start(rng) * scale;
        std::int64_t best = best0, qe = 1, te = 2;
        ExtendRight(q.data(), 0, lq, t.data(), 0, lt, x, best, qe, te, f());
        const auto right = testing::reference_extend(q.data(), 0, lq, t.data(), 0, lt, x, false, best0, 1, 2);
        ASSERT_EQ(best, right.best);
        ASSERT_EQ(qe, right.end_q);
        ASSERT_EQ(te, right.end_t);
        best = best0;
        std::int64_t qs = lq - 1, ts = lt - 2;
        ExtendLeft(q.data(), lq, lq, t.data(), lt, lt, x, best, qs, ts, f());
        const auto left =
            testing::reference_extend(q.data(), lq, lq, t.data(), lt, lt, x, true, best0, lq - 1, lt - 2);
        ASSERT_EQ(best, left.best);
        ASSERT_EQ(qs, left.end_q);
        ASSERT_EQ(ts, left.end_t);
    }
}

TEST_F(XdropKernelTest, BandedProgrammesAgreeOnAChunkComparedWithItself) {
    std::uniform_int_distribution<int> len(1, 90), small(0, 8), cut(0, 80), shift(-10, 10);
    for (int trial = 0; trial < 3000; ++trial) {
        SCOPED_TRACE(trial);
        random_matrix();
        testing::staged_values().params.delta = small(rng);
        const auto s = sequence(240);
        // Query region after a, text region after b = a + k: a letter meets itself on offset -k or k.
        const std::int64_t a = 120, b = a + shift(rng), lq = len(rng), lt = len(rng);
        const std::int64_t x = cut(rng) * scale;
        ASSERT_EQ(ConnectTuples(s.data(), a, lq, s.data(), b, lt, x, f()),
                  testing::reference_connect(s.data(), a, lq, s.data(), b, lt, x));
        std::int64_t best = 0, qe = a, te = b;
        ExtendRight(s.data(), a, lq, s.data(), b, lt, x, best, qe, te, f());
        const auto right = testing::reference_extend(s.data(), a, lq, s.data(), b, lt, x, false, 0, a, b);
        ASSERT_EQ(best, right.best);
        ASSERT_EQ(qe, right.end_q);
        ASSERT_EQ(te, right.end_t);
        best = 0;
        std::int64_t qs = a, ts = b;
        ExtendLeft(s.data(), a, lq, s.data(), b, lt, x, best, qs, ts, f());
        const auto left = testing::reference_extend(s.data(), a, lq, s.data(), b, lt, x, true, 0, a, b);
        ASSERT_EQ(best, left.best);
        ASSERT_EQ(qs, left.end_q);
        ASSERT_EQ(ts, left.end_t);
    }
}

TEST_F(XdropKernelTest, TupleScoreAgreesWithALetterByLetterSum) {
    std::uniform_int_distribution<int> len(0, 40), pos(0, 20);
    for (int trial = 0; trial < 2000; ++trial) {
        SCOPED_TRACE(trial);
        random_matrix();
        const auto q = sequence(64), t = sequence(64);
        const std::int64_t qs = pos(rng), ts = pos(rng), n = len(rng);
        std::int64_t sum = 0;
        for (std::int64_t k = 0; k < n; ++k)
            sum += testing::staged_values().score_matrix[t[ts + k]][q[qs + k]];
        ASSERT_EQ(TupleScore(q.data(), qs, t.data(), ts, n, testing::staged_values().score_matrix), sum);
    }
}

// When pruning moves the lowest offset up, the new lowest cell's gap value comes from
// its same-row neighbour alone; the killed cell below it no longer counts. Here that
// decides whether the band lives on to the end cell (found by a random search; the
// value is the plain transcription's).
TEST_F(XdropKernelTest, ANewOutermostOffsetKeepsOnlyItsSameRowGapPredecessor) {
    constexpr std::int64_t kRows[4][4] = {{2, -4, -3, 2}, {0, -7, -4, -3}, {-2, 3, 3, -4}, {-6, -4, -2, -7}};
    for (int q = 0; q < 4; ++q) {
        for (int t = 0; t < 4; ++t) testing::staged_values().score_matrix[q][t] = kRows[q][t];
    }
    testing::staged_values().params.delta = 2;
    testing::staged_values().params.gap_open = -3;
    testing::staged_values().params.gap_extend = -2;
    const auto q = codes("CGATTCTTAACGC"), t = codes("GAGTTTGCAATTCATGGCG");
    EXPECT_EQ(testing::reference_connect(q.data(), 0, 13, t.data(), 0, 19, 14), -14);
    EXPECT_EQ(ConnectTuples(q.data(), 0, 13, t.data(), 0, 19, 14, f()), -14);
}

// Shifted walks that run into either end of the text, into a letter meeting itself, or
// to the limit, from a start that already has a score.
TEST_F(XdropKernelTest, QuickExtensionsAgreeWithThePlainWalks) {
    std::uniform_int_distribution<int> small(0, 8), len(0, 80), pos(0, 100), cut(0, 60), start(0, 20),
        mode(0, 2);
    for (int trial = 0; trial < 6000; ++trial) {
        SCOPED_TRACE(trial);
        random_matrix();
        testing::staged_values().params.delta = small(rng);
        const auto base = sequence(100);
        const int m = mode(rng);
        auto other = m == 0 ? mutate(base, rng) : sequence(100);
        other.resize(100, 0);
        const std::uint8_t* query = base.data();
        const std::uint8_t* text = m == 2 ? base.data() : other.data();  // 2: the chunk against itself
        const std::int64_t a = pos(rng), b = m == 2 ? a + small(rng) - 4 : pos(rng);
        if (b < 0 || b > 100) continue;
        // The text side is bounded by text_length only (the Lt limit may reach past it);
        // the query side stays inside the array.
        std::uniform_int_distribution<std::int64_t> end(std::max<std::int64_t>(b, 1), 100);
        const std::int64_t lq = len(rng), lt = len(rng), text_length = end(rng);
        const std::int64_t x = cut(rng) * scale, best0 = start(rng) * scale;
        {
            std::int64_t best = best0, qe = a, te = b;
            QuickExtendRight(query, a, std::min(lq, 100 - a), text, b, lt, text_length, x, best, qe, te,
                             *testing::current_settings());
            const auto ref = testing::reference_quick(query, a, std::min(lq, 100 - a), text, b, lt,
                                                      text_length, x, false, best0, a, b);
            ASSERT_EQ(best, ref.best);
            ASSERT_EQ(qe, ref.end_q);
            ASSERT_EQ(te, ref.end_t);
        }
        {
            std::int64_t best = best0, qs = a, ts = b;
            QuickExtendLeft(query, a, std::min(lq, a), text, b, lt, text_length, x, best, qs, ts,
                            *testing::current_settings());
            const auto ref = testing::reference_quick(query, a, std::min(lq, a), text, b, lt, text_length, x,
                                                      true, best0, a, b);
            ASSERT_EQ(best, ref.best);
            ASSERT_EQ(qs, ref.end_q);
            ASSERT_EQ(ts, ref.end_t);
        }
    }
}

// Quick extensions as chains of chance hits meet them: whole chaining distances of
// unrelated or related letters, where the walks off the first diagonal are followed on
// vectors and must end exactly as one by one. Letters near both ends of the text, N, other
// codes and lower case (which the vectors leave to the walks one by one), X-drops that end
// walks at their first letter, ties with the best, scores beyond a byte, every delta up to
// past the vectors' 7, and a chunk compared with itself at shifts inside and outside the band.
TEST_F(XdropKernelTest, QuickExtensionsOnChanceRegionsAgreeWithThePlainWalks) {
    std::uniform_int_distribution<int> delta(0, 8), preset(0, 4), roll(0, 99), code(0, 31), xdrop(0, 60),
        start(0, 30), mode(0, 3), near_end(0, 3), shift(-12, 12);
    constexpr std::int64_t n = 400;
    for (int trial = 0; trial < 4000; ++trial) {
        SCOPED_TRACE(trial);
        load_scoring_preset(preset(rng), testing::staged_values());
        if (roll(rng) < 10) testing::staged_values().score_matrix[0][0] = 200;  // beyond a byte
        if (roll(rng) < 20) random_matrix();  // asymmetric, or 2^40-sized costs
        if (roll(rng) < 30) {
            // Lower case scored apart from upper case, as no alias of a code may be.
            for (auto& row : testing::staged_values().score_matrix) {
                for (std::size_t c = 16; c < 32; ++c) row[c] = roll(rng) % 13 - 6;
            }
        }
        testing::staged_values().params.delta = delta(rng);
        const int m = mode(rng);
        auto query = random_letters(n, rng);
        auto text = m == 0 ? mutate(query, rng) : random_letters(n, rng);
        text.resize(n, 0);
        const int odd = roll(rng) < 30 ? roll(rng) % 10 : 0;  // per cent of other codes
        for (auto* s : {&query, &text}) {
            for (auto& c : *s) {
                if (roll(rng) < odd) c = static_cast<std::uint8_t>(code(rng));
            }
        }
        const std::uint8_t* q = query.data();
        const std::uint8_t* t = m == 3 ? query.data() : text.data();  // 3: the chunk against itself
        // Start points in the middle or within a window of either end.
        auto place = [&](std::int64_t hi) -> std::int64_t {
            std::uniform_int_distribution<std::int64_t> any(0, hi), edge(0, 20);
            const int e = near_end(rng);
            return e == 0 ? edge(rng) : e == 1 ? hi - edge(rng) : any(rng);
        };
        const std::int64_t a = place(n);
        const std::int64_t b = m == 3 ? std::clamp<std::int64_t>(a + shift(rng), 0, n) : place(n);
        std::uniform_int_distribution<std::int64_t> end(std::max<std::int64_t>(b, 1), n);
        const std::int64_t text_length = roll(rng) < 50 ? n : end(rng);
        const std::int64_t x = xdrop(rng) * scale, best0 = (roll(rng) < 50 ? 0 : start(rng)) * scale;
        const std::int64_t cd = 142;
        {
            const std::int64_t lq = std::min(cd, n - a), lt = std::min(cd, text_length - b);
            std::int64_t best = best0, qe = a, te = b;
            QuickExtendRight(q, a, lq, t, b, lt, text_length, x, best, qe, te, *testing::current_settings());
            const auto ref = testing::reference_quick(q, a, lq, t, b, lt, text_length, x, false, best0, a, b);
            ASSERT_EQ(best, ref.best);
            ASSERT_EQ(qe, ref.end_q);
            ASSERT_EQ(te, ref.end_t);
        }
        {
            const std::int64_t lq = std::min(cd, a), lt = std::min(cd, b);
            std::int64_t best = best0, qs = a, ts = b;
            QuickExtendLeft(q, a, lq, t, b, lt, text_length, x, best, qs, ts, *testing::current_settings());
            const auto ref = testing::reference_quick(q, a, lq, t, b, lt, text_length, x, true, best0, a, b);
            ASSERT_EQ(best, ref.best);
            ASSERT_EQ(qs, ref.end_q);
            ASSERT_EQ(ts, ref.end_t);
        }
    }
}

}  // namespace
}  // namespace dunal
