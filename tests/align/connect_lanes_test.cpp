#include "align/connect_lanes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "align/xdrop_extend.hpp"
#include "run/feature.hpp"
#include "run/scoring.hpp"
#include "support/banded_reference.hpp"
#include "support/engine_fixture.hpp"
#include "support/staging.hpp"

namespace dunal {
namespace {

// The 16-bit kernel against the plain 64-bit transcription of the banded programme, over
// the whole 32-letter alphabet, bands up to the kernel's widest (offsets -8..15), bounds
// that kill edges, whole sides and the band, and costs up to the edge of its exact range.
class ConnectLanesTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::reset_staged_values();
        testing::set_test_scoring(/*delta=*/6);
    }
    std::unique_ptr<Feature> feature_ = InitFeature(testing::current_settings());
    std::mt19937 rng{8000};

    // kind 0: a preset over all letters; 1: random small scores over all 32 x 32 pairs;
    // 2: scores and gap costs of magnitude up to 40 (near the exact range for 200 letters);
    // 3: one pair scoring 200, which no byte holds.
    void matrix(int kind) {
        std::uniform_int_distribution<std::int64_t> preset(0, 4), small(-9, 9), big(-40, 40), go(-30, -1),
            ge(-8, -1);
        if (kind == 0) {
            load_scoring_preset(preset(rng), testing::staged_values());
            return;
        }
        for (auto& row : testing::staged_values().score_matrix) {
            for (auto& s : row) s = kind == 2 ? big(rng) : small(rng);
        }
        testing::staged_values().params.gap_open = kind == 2 ? -40 : go(rng);
        testing::staged_values().params.gap_extend = kind == 2 ? -big(rng) / 4 - 10 : ge(rng);
        if (kind == 3) testing::staged_values().score_matrix[0][0] = 200;
    }

    // Codes below codes (4: A, C, G, T only; 16: upper case; 32: any), mostly A, C, G, T
    // unless any.
    std::vector<std::uint8_t> letters(std::int64_t n, int codes, bool any) {
        std::uniform_int_distribution<int> code(0, codes - 1), base(0, 3), roll(0, 9);
        std::vector<std::uint8_t> s(static_cast<std::size_t>(n));
        for (auto& c : s) c = static_cast<std::uint8_t>(any || roll(rng) == 0 ? code(rng) : base(rng));
        return s;
    }
    std::vector<std::uint8_t> related(const std::vector<std::uint8_t>& s, std::int64_t n) {
        std::uniform_int_distribution<int> roll(0, 9), base(0, 3);
        std::vector<std::uint8_t> out;
        for (std::size_t i = 0; out.size() < static_cast<std::size_t>(n); ++i) {
            const std::uint8_t c = i < s.size() ? s[i] : static_cast<std::uint8_t>(base(rng));
            const int r = roll(rng);
            if (r == 0) continue;                                              // deletion
            if (r == 1) out.push_back(static_cast<std::uint8_t>(base(rng)));   // insertion
            out.push_back(r == 2 ? static_cast<std::uint8_t>(base(rng)) : c);  // substitution
        }
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
};

TEST_F(ConnectLanesTest, LanesAgreeWithThePlainProgramme) {
    std::uniform_int_distribution<int> kind(0, 3), delta(0, 7), len(1, 200), spread(0, 14), bound(0, 160),
        coin(0, 1), alphabet(0, 2);
    std::int64_t ran = 0, presets = 0, presets_ran = 0;
    std::array<std::int64_t, 2> form_runs{};  // SSE4.1, AVX2
    // The same search with the kernel switched off: the plain programme alone, as on
    // processors without the vector kernel.
    Settings off;
    const std::unique_ptr<Feature> plain_feature = InitFeature(&off);
    for (int trial = 0; trial < 6000; ++trial) {
        SCOPED_TRACE(trial);
        const int k = kind(rng);
        matrix(k);
        testing::staged_values().params.delta = delta(rng);
        const std::int64_t margin = testing::staged_values().params.delta + 1;
        const std::int64_t ls = len(rng);
        const std::int64_t ll = ls + std::min<std::int64_t>(spread(rng), 15 - margin);
        const int codes = std::array{4, 16, 32}[static_cast<std::size_t>(alphabet(rng))];
        const auto shorter = letters(ls, codes, coin(rng) == 1);
        const auto longer = coin(rng) == 1 ? related(shorter, ll) : letters(ll, codes, coin(rng) == 1);
        // As ConnectTuples sees them: the text is the longer side only when strictly longer.
        const bool text_longer = ll > ls && coin(rng) == 1;
        const auto& q = text_longer ? shorter : longer;
        const auto& t = text_longer ? longer : shorter;
        const auto lq = static_cast<std::int64_t>(q.size()), lt = static_cast<std::int64_t>(t.size());
        const std::int64_t b = bound(rng) * (k == 2 ? 10 : 1);

        const std::int64_t expected = testing::reference_connect(q.data(), 0, lq, t.data(), 0, lt, b);
        std::int64_t got = 12345;
        const bool lanes =
            connect_in_lanes(*testing::current_settings(), shorter.data(), 0, ls, longer.data(), 0, ll,
                             text_longer, -margin, ll - ls + margin, -b, got);
        if (lanes) {
            ++ran;
            ASSERT_EQ(got, expected);
        } else {
            EXPECT_EQ(got, 12345);
        }
        // Each form of the kernel on its own: the same value wherever it runs, and the
        // AVX2 form on every band down to offset -7.
        for (const LaneKernel form : {LaneKernel::sse41, LaneKernel::avx2}) {
            SCOPED_TRACE(static_cast<int>(form));
            std::int64_t value = 12345;
            const bool form_ran =
                connect_in_lanes(*testing::current_settings(), shorter.data(), 0, ls, longer.data(), 0, ll,
                                 text_longer, -margin, ll - ls + margin, -b, value, form);
            if (form_ran) {
                ++form_runs[form == LaneKernel::avx2];
                ASSERT_EQ(value, expected);
            } else {
                EXPECT_EQ(value, 12345);
                // Declined for the same reasons as the fastest form, or the band's -8.
                if (lane_kernel_available(form) && (form == LaneKernel::sse41 || margin < 8)) {
                    EXPECT_FALSE(lanes);
                }
            }
        }
        // A pair scoring 200 cannot be held in a byte: a region whose first row meets it
        // never runs in lanes (later rows are read only while the band lives).
        if (k == 3 && shorter[0] == 0) {
            EXPECT_FALSE(lanes);
        }
        if (k == 0) {
            ++presets;
            presets_ran += lanes ? 1 : 0;
        }
        ASSERT_EQ(ConnectTuples(q.data(), 0, lq, t.data(), 0, lt, b, *feature_), expected);
        // And the plain programme alone, under this trial's costs.
        off = testing::staged_settings();
        off.tuning.connect_lanes = false;
        const std::int64_t plain = ConnectTuples(q.data(), 0, lq, t.data(), 0, lt, b, *plain_feature);
        ASSERT_EQ(plain, expected);
    }
    if (connect_lanes_available()) {
        // The common case, a preset over a region of a few hundred letters, runs in lanes.
        EXPECT_GT(presets_ran, presets * 9 / 10);
        EXPECT_GT(ran, 2000);
        EXPECT_GT(form_runs[0], 2000);
        if (lane_kernel_available(LaneKernel::avx2)) {
            EXPECT_GT(form_runs[1], 2000);
        }
    } else {
        // Without the vector kernel every region went through the plain programme, whose
        // results the last check of each trial compared with the reference.
        EXPECT_EQ(ran, 0);
    }
}

// Two regions at once, against the plain programme region by region: pairs of every
// kind (both in the paired lanes, one declined, empty sides, a letter meeting itself in a
// chunk compared with itself), bands that die or end at different rows, letters beyond
// A, C, G, T, and costs at the edge of the exact range and beyond a byte.
TEST_F(ConnectLanesTest, TwoRegionsAtOnceAgreeWithThePlainProgramme) {
    std::uniform_int_distribution<int> kind(0, 3), delta(0, 7), len(0, 200), spread(0, 14), bound(0, 160),
        coin(0, 3), alphabet(0, 4);
    constexpr std::int64_t kSide = 1200;
    std::int64_t paired = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        SCOPED_TRACE(trial);
        const int k = kind(rng);
        matrix(k);
        testing::staged_values().params.delta = delta(rng);
        // Mostly A, C, G, T (the paired form), sometimes upper case or any letter.
        const int a = alphabet(rng);
        const int codes = a < 3 ? 4 : a == 3 ? 16 : 32;
        testing::current_settings();  // the feature's settings take this trial's costs
        const auto query = letters(kSide, codes, a == 4);
        // Related, unrelated, or the query itself (a chunk compared with itself).
        const int how = coin(rng);
        const auto other = how == 0 ? related(query, kSide) : letters(kSide, codes, a == 4);
        const std::uint8_t* const text_letters = how == 1 ? query.data() : other.data();
        ConnectRegion r[2];
        for (auto& region : r) {
            const std::int64_t lq = len(rng), lt = std::max<std::int64_t>(lq + spread(rng) - 7, 0);
            region = {len(rng) * 2, lq, len(rng) * 2, std::min<std::int64_t>(lt, 200),
                      bound(rng) * (k == 2 ? 10 : 1)};
            if (coin(rng) == 0) region.b = region.a;  // the same diagonal: letters may meet themselves
        }
        std::int64_t value[2] = {12345, 12345};
        ConnectTuplesTwo(query.data(), text_letters, r, value, *feature_);
        for (int j = 0; j < 2; ++j) {
            SCOPED_TRACE(j);
            const ConnectRegion& x = r[j];
            ASSERT_EQ(value[j],
                      ConnectTuples(query.data(), x.a, x.Lq, text_letters, x.b, x.Lt, x.bound, *feature_));
            ASSERT_EQ(value[j],
                      testing::reference_connect(query.data(), x.a, x.Lq, text_letters, x.b, x.Lt, x.bound));
        }
        paired += codes == 4 && how != 1 && r[0].Lq > 0 && r[0].Lt > 0 && r[1].Lq > 0 && r[1].Lt > 0 ? 1 : 0;
    }
    EXPECT_GT(paired, 500);

    // The lanes' own pair, each form asked for by name: where a region runs, the value of
    // that region alone.
    for (int trial = 0; trial < 2000; ++trial) {
        SCOPED_TRACE(trial);
        matrix(kind(rng));
        testing::staged_values().params.delta = delta(rng);
        const std::int64_t margin = testing::staged_values().params.delta + 1;
        std::vector<std::uint8_t> side[2][2];
        LaneLink links[2];
        for (int j = 0; j < 2; ++j) {
            const std::int64_t ls = std::max(len(rng), 1);
            const std::int64_t ll = ls + std::min<std::int64_t>(spread(rng), 15 - margin);
            const int codes = alphabet(rng) < 4 ? 4 : 16;
            side[j][0] = letters(ls, codes, false);
            side[j][1] = coin(rng) < 2 ? related(side[j][0], ll) : letters(ll, codes, false);
            links[j] = {side[j][0].data(),
                        0,
                        ls,
                        side[j][1].data(),
                        0,
                        ll,
                        ll > ls && coin(rng) < 2,
                        -margin,
                        ll - ls + margin,
                        -bound(rng)};
        }
        for (const LaneKernel form : {LaneKernel::fastest, LaneKernel::sse41, LaneKernel::avx2}) {
            SCOPED_TRACE(static_cast<int>(form));
            std::int64_t result[2] = {12345, 12345};
            bool ran[2] = {false, false};
            connect_two_in_lanes(*testing::current_settings(), links, result, ran, form);
            for (int j = 0; j < 2; ++j) {
                const LaneLink& x = links[j];
                std::int64_t alone = 12345;
                const bool alone_ran =
                    connect_in_lanes(*testing::current_settings(), x.S, x.s0, x.Ls, x.L, x.l0, x.Ll,
                                     x.text_longer, x.lo, x.hi, x.threshold, alone, form);
                ASSERT_EQ(ran[j], alone_ran);
                ASSERT_EQ(result[j], alone);
            }
        }
    }
}

TEST_F(ConnectLanesTest, RegionsOutsideTheExactRangeAreLeftToThePlainProgramme) {
    const auto s = letters(600, 4, false);
    std::int64_t got = 7;
    // A band wider than -8..15, a region whose paths could leave 16-bit range, a bound beyond it.
    EXPECT_FALSE(connect_in_lanes(*testing::current_settings(), s.data(), 0, 50, s.data(), 100, 60, true, -7,
                                  17, -100, got));
    EXPECT_FALSE(connect_in_lanes(*testing::current_settings(), s.data(), 0, 50, s.data(), 100, 52, true, -9,
                                  9, -100, got));
    EXPECT_FALSE(connect_in_lanes(*testing::current_settings(), s.data(), 0, 300, s.data(), 300, 300, true,
                                  -7, 7, -100, got));
    EXPECT_FALSE(connect_in_lanes(*testing::current_settings(), s.data(), 0, 50, s.data(), 100, 50, true, -7,
                                  7, -9000, got));
    EXPECT_EQ(got, 7);
    // A region in range runs in lanes wherever the kernel is available, and only there.
    EXPECT_EQ(connect_in_lanes(*testing::current_settings(), s.data(), 0, 50, s.data(), 100, 50, true, -7, 7,
                               -100, got),
              connect_lanes_available());
    // Switched off, the kernel declines every region.
    Settings off = testing::staged_settings();
    off.tuning.connect_lanes = false;
    EXPECT_FALSE(connect_in_lanes(off, s.data(), 0, 50, s.data(), 100, 50, true, -7, 7, -100, got));
}

// A region's pair scores must fit its per-step limit (the least of 127 and 8000 over its
// letters, so that no path leaves 16-bit range): one score of A against A at the limit
// runs in lanes and agrees with the reference, one past it is declined and left to the
// plain programme, for either side as the longer and each kernel form.
TEST_F(ConnectLanesTest, PairScoresAtTheLimitRunInLanesAndPastItAreDeclined) {
    struct Case {
        std::int64_t letters_a_side;  // the limit is min(127, 8000 / (both sides)): 127, then 79
        std::int64_t score;
        bool in_lanes;
    };
    const Case cases[] = {{30, 127, true}, {30, 128, false}, {50, 79, true}, {50, 80, false}};
    for (const Case& c : cases) {
        for (const bool text_longer : {false, true}) {
            for (const LaneKernel form : {LaneKernel::sse41, LaneKernel::avx2}) {
                SCOPED_TRACE(c.score);
                SCOPED_TRACE(text_longer);
                SCOPED_TRACE(static_cast<int>(form));
                auto& staged = testing::staged_values();
                load_scoring_preset(0, staged);
                staged.params.delta = 6;
                staged.score_matrix[0][0] = c.score;
                staged.score_matrix[1][0] = -5;  // asymmetric, to tell the two sides apart
                // Related sides of A, C, G, T with runs of A, the longer side one letter longer.
                auto shorter = letters(c.letters_a_side, 4, false);
                for (std::size_t i = 0; i < shorter.size(); i += 3) shorter[i] = 0;
                std::vector<std::uint8_t> longer(shorter.size() + 1);
                std::copy(shorter.begin(), shorter.begin() + 5, longer.begin());
                longer[5] = 1;
                std::copy(shorter.begin() + 5, shorter.end(), longer.begin() + 6);
                const auto& q = text_longer ? shorter : longer;
                const auto& t = text_longer ? longer : shorter;
                const auto lq = static_cast<std::int64_t>(q.size()), lt = static_cast<std::int64_t>(t.size());
                const std::int64_t expected =
                    testing::reference_connect(q.data(), 0, lq, t.data(), 0, lt, 200);
                std::int64_t got = 12345;
                const bool ran = connect_in_lanes(*testing::current_settings(), shorter.data(), 0,
                                                  lq < lt ? lq : lt, longer.data(), 0, lq < lt ? lt : lq,
                                                  text_longer, -7, 8, -200, got, form);
                if (lane_kernel_available(form)) {
                    EXPECT_EQ(ran, c.in_lanes);
                }
                if (ran) {
                    EXPECT_EQ(got, expected);
                }
                ASSERT_EQ(ConnectTuples(q.data(), 0, lq, t.data(), 0, lt, 200, *feature_), expected);
            }
        }
    }
}

}  // namespace
}  // namespace dunal
