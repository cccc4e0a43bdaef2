/*
 * Checks the geometry of the dot plot without drawing anything: PSL records are laid out along a
 * query and a text axis, their blocks become line segments, and the axes get tick steps, labels
 * and a size. The offsets that build_axis assigns are of the kind block_segments takes to move a
 * pair of sequences to its place in the plot. Segment ends are boundaries between letters, not
 * letters, which is why a block of 30 letters spans exactly 30 units. The expected values are
 * worked out by hand, and the small tables concentrate on limits where a result changes.
 */
#include "dotplot_layout.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/psl_record_fixture.hpp"

namespace dunal::dotplot {
namespace {

using fixture::record;

// B occurs three times as a query but gets one chunk, so the query total is 10+20+5 = 35. Each
// offset is the sum of the lengths before it.
TEST(DotplotLayout, AxesLaySequencesEndToEndInOrderOfFirstAppearance) {
    const std::vector<PslRecord> records = {
        record('+', "B", 10, "y", 7, {1}, {0}, {0}), record('-', "A", 20, "x", 3, {1}, {0}, {0}),
        record('+', "B", 10, "x", 3, {1}, {0}, {0}), record('+', "C", 5, "y", 7, {1}, {0}, {0})};
    const Axis q = build_axis(records, AxisKind::query);
    ASSERT_EQ(q.chunks.size(), 3u);
    EXPECT_EQ(q.chunks[0].name, "B");
    EXPECT_EQ(q.chunks[0].offset, 0);
    EXPECT_EQ(q.chunks[1].name, "A");
    EXPECT_EQ(q.chunks[1].offset, 10);
    EXPECT_EQ(q.chunks[2].name, "C");
    EXPECT_EQ(q.chunks[2].offset, 30);
    EXPECT_EQ(q.total, 35);
    EXPECT_EQ(q.find("A"), 1);
    // y is a text name only, so the query axis must not know it; -1 means absent.
    EXPECT_EQ(q.find("y"), -1);

    const Axis t = build_axis(records, AxisKind::text);
    ASSERT_EQ(t.chunks.size(), 2u);
    EXPECT_EQ(t.chunks[0].name, "y");
    EXPECT_EQ(t.chunks[1].name, "x");
    EXPECT_EQ(t.chunks[1].offset, 7);
    EXPECT_EQ(t.total, 10);

    EXPECT_EQ(build_axis({}, AxisKind::query).total, 0);
}

TEST(DotplotLayout, ForwardBlocksRiseAlongTheDiagonal) {
    // 30 columns, 2 text letters alone, 20 columns from query 100 and text 500, with the
    // sequences at offsets 1000 (query) and 2000 (text).
    const auto r = record('+', "q", 1000, "t", 2000, {30, 20}, {100, 130}, {500, 532});
    // Nothing is skipped in the query, so the second segment starts at x 1130 where the first
    // ends, while y jumps by the 2 lone text letters from 2530 to 2532.
    const std::vector<Segment> expected = {{1100, 2500, 1130, 2530, false}, {1130, 2532, 1150, 2552, false}};
    EXPECT_EQ(block_segments(r, 1000, 2000), expected);
}

TEST(DotplotLayout, ReverseBlocksFallAlongTheAntiDiagonalInForwardPositions) {
    // Reverse-complement position 100 of a 1000-letter query is forward letter 899: the
    // block of 30 covers forward letters 870..899, paired with text letters 500..529 in
    // reverse order.
    const auto r = record('-', "q", 1000, "t", 2000, {30, 5}, {100, 140}, {500, 540});
    const auto segments = block_segments(r, 0, 0);
    // The segments are indexed below, so a wrong count has to stop the test.
    ASSERT_EQ(segments.size(), 2u);
    // The start is the boundary 1000-100 = 900, one past forward letter 899, and x runs down by 30
    // to 870. For the second block it is 1000-140 = 860 down to 855.
    EXPECT_EQ(segments[0], (Segment{900, 500, 870, 530, true}));
    EXPECT_EQ(segments[1], (Segment{860, 540, 855, 545, true}));

    // Every aligned pair, worked out letter by letter, lies at the centre of a unit step
    // of its segment: the j-th pair is forward letter qSize - 1 - (r + j) against text
    // letter t + j, and the segment passes through (x0 - j - 0.5, y0 + j + 0.5).
    for (std::size_t b = 0; b < r.block_sizes.size(); ++b) {
        const Segment& s = segments[b];
        EXPECT_LT(s.x1, s.x0);  // x falls while y rises
        EXPECT_GT(s.y1, s.y0);
        for (std::int64_t j = 0; j < r.block_sizes[b]; ++j) {
            const std::int64_t forward_letter = r.q_size - 1 - (r.q_starts[b] + j);
            const std::int64_t text_letter = r.t_starts[b] + j;
            // For the first pair of the first block, letter 899 has its centre at 899.5, which is
            // 900-0-0.5. A segment shifted by one letter would fail here.
            EXPECT_DOUBLE_EQ(forward_letter + 0.5, static_cast<double>(s.x0) - j - 0.5);
            EXPECT_DOUBLE_EQ(text_letter + 0.5, static_cast<double>(s.y0) + j + 0.5);
        }
    }

    // Offsets shift both ends.
    EXPECT_EQ(block_segments(r, 50, 7)[0], (Segment{950, 507, 920, 537, true}));
}

TEST(DotplotLayout, TickStepsAreOneTwoOrFiveTimesAPowerOfTen) {
    const struct {
        // The expected step is the smallest that fits at most 8 whole times into the total: 17/2
        // gives 8 and keeps step 2, 18/2 gives 9 and moves on to 5. The last case is the largest
        // 64-bit value, where the search for a step must not overflow.
        std::int64_t total, step;
    } cases[] = {{0, 1},
                 {1, 1},
                 {8, 1},
                 {9, 2},
                 {16, 2},
                 {17, 2},
                 {18, 5},
                 {100, 20},
                 {16000, 2000},
                 {28000, 5000},
                 {40001, 5000},
                 {10000, 2000},
                 {999, 200},
                 {1000000000, 200000000},
                 {9223372036854775807, 2000000000000000000}};
    for (const auto& c : cases) EXPECT_EQ(tick_step(c.total), c.step) << c.total;
    // With a limit of 4, step 20 would fit 5 times into 100, so the next one, 50, is taken.
    EXPECT_EQ(tick_step(100, 4), 50);
}

TEST(DotplotLayout, TickLabelsUseTheUnitOfTheAxisAndTheDecimalsOfTheStep) {
    const struct {
        // The total picks the unit and the step picks the decimals: step 500 is 0.5 kb, so 1000 is
        // written 1.0 kb, but with step 2000 a value of 2000 is just 2 kb. Zero has no unit.
        std::int64_t value, step, total;
        const char* label;
    } cases[] = {
        {0, 2000, 16000, "0"},
        {400, 100, 999, "400 bp"},
        {2000, 2000, 16000, "2 kb"},
        {2500, 500, 10000, "2.5 kb"},
        {1000, 500, 10000, "1.0 kb"},
        {1000, 200, 1000, "1.0 kb"},
        {3000000, 1000000, 5000000, "3 Mb"},
        {200000, 200000, 1500000, "0.2 Mb"},
        {50000, 50000, 1000000, "0.05 Mb"},
        {1020000, 20000, 1000000, "1.02 Mb"},
        {2000000000, 1000000000, 5000000000, "2 Gb"},
        {2, 1, 5000, "0.002 kb"},
    };
    for (const auto& c : cases) EXPECT_EQ(tick_label(c.value, c.step, c.total), c.label) << c.value;
}

TEST(DotplotLayout, PlotExtentKeepsOneScaleWithinLimits) {
    const struct {
        std::int64_t q, t;
        // The longer side gets 720 and the other follows in proportion, but not below 180: 100
        // against 10000 would give 7.2 and is raised. An axis of length zero gives a full square.
        double width, height;
    } cases[] = {{100, 100, 720, 720}, {200, 100, 720, 360}, {100, 200, 360, 720}, {100, 10000, 180, 720},
                 {10000, 1, 720, 180}, {0, 0, 720, 720},     {0, 50, 720, 720}};
    for (const auto& c : cases) {
        const Extent e = plot_extent(c.q, c.t, 720);
        EXPECT_DOUBLE_EQ(e.width, c.width) << c.q << " " << c.t;
        EXPECT_DOUBLE_EQ(e.height, c.height) << c.q << " " << c.t;
    }
}

}  // namespace
}  // namespace dunal::dotplot
