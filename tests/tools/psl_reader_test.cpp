/*
 * The tests build a PSL line as 21 column strings, change single columns, join them with tabs and
 * give them to parse_psl_record as one line or, through read_text, to read_psl as a whole text.
 * parse_psl_record returns its error text, empty on success; read_psl returns a bool and hands
 * back the same kind of message behind "line N: ". Messages are compared in full, so a new wording
 * in the reader must be repeated here.
 */
#include "psl_reader.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace dunal::dotplot {
namespace {

// A forward record: 30 aligned columns, 2 text letters alone, 20 aligned columns, from
// query position 100 and text position 500 (query 100..150, text 500..552).
std::vector<std::string> forward_fields() {
    // Element i is PSL column i + 1: index 8 is the strand, 11 and 12 the query span, 18 to 20 the
    // block lists. The numbers must agree for the record to pass: 30 + 20 = 50 = 150 - 100 on the
    // query, and 532 + 20 = 552 on the text, where the 2 lone letters lie between 530 and 532.
    return {"48",  "2",   "0",  "0",    "0",   "0",   "1", "2",      "+",        "q1",      "1000",
            "100", "150", "t1", "2000", "500", "552", "2", "30,20,", "100,130,", "500,532,"};
}

// The same blocks on the reverse strand: qStarts count along the reverse complement, so
// the forward span is qSize - 150 .. qSize - 100 = 850..900.
std::vector<std::string> reverse_fields() {
    // Whole strings moved in: g++ 12 on aarch64 warns wrongly (-Wrestrict) about the
    // copy inside an assignment from a literal.
    auto f = forward_fields();
    // Strand and query span change together while the block lists stay: the last block ends at 130
    // + 20 = 150 along the reverse complement, which is 1000 - 150 = 850 in forward positions.
    f[8] = std::string("-");
    f[11] = std::string("850");
    f[12] = std::string("900");
    return f;
}

std::string join(const std::vector<std::string>& fields) {
    std::string line;
    // The tab goes before each field but the first, so 21 fields give 20 tabs and no empty column
    // at the end.
    for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + fields[i];
    return line;
}

// The records are kept beside ok and error because a failed read can still hold the records parsed
// before the bad line.
struct ReadOutcome {
    bool ok;
    std::vector<PslRecord> records;
    std::string error;
};

ReadOutcome read_text(const std::string& text) {
    std::istringstream in(text);
    ReadOutcome r;
    r.ok = read_psl(in, r.records, r.error);
    return r;
}

TEST(PslReader, ParsesEveryColumnOfForwardAndReverseRecords) {
    PslRecord r;
    // An assertion, not an expectation: after a failed parse the field checks below would mean
    // nothing.
    ASSERT_EQ(parse_psl_record(join(forward_fields()), r), "");
    EXPECT_EQ(r.matches, 48);
    EXPECT_EQ(r.mismatches, 2);
    EXPECT_EQ(r.t_num_insert, 1);
    EXPECT_EQ(r.t_base_insert, 2);
    EXPECT_EQ(r.strand, '+');
    EXPECT_EQ(r.q_name, "q1");
    EXPECT_EQ(r.q_size, 1000);
    EXPECT_EQ(r.q_start, 100);
    EXPECT_EQ(r.q_end, 150);
    EXPECT_EQ(r.t_name, "t1");
    EXPECT_EQ(r.t_size, 2000);
    EXPECT_EQ(r.t_start, 500);
    EXPECT_EQ(r.t_end, 552);
    // The input list is "30,20,": its final comma ends the second value and does not start an
    // empty third one.
    EXPECT_EQ(r.block_sizes, (std::vector<std::int64_t>{30, 20}));
    EXPECT_EQ(r.q_starts, (std::vector<std::int64_t>{100, 130}));
    EXPECT_EQ(r.t_starts, (std::vector<std::int64_t>{500, 532}));

    PslRecord rev;
    ASSERT_EQ(parse_psl_record(join(reverse_fields()), rev), "");
    EXPECT_EQ(rev.strand, '-');
    EXPECT_EQ(rev.q_start, 850);
    // The block starts stay as the file gives them, along the reverse complement, while q_start
    // above is a forward position. Code that uses both must convert one of them.
    EXPECT_EQ(rev.q_starts, (std::vector<std::int64_t>{100, 130}));

    // Lists without their final comma read the same.
    auto bare = forward_fields();
    bare[18] = "30,20";
    bare[19] = "100,130";
    bare[20] = "500,532";
    PslRecord b;
    ASSERT_EQ(parse_psl_record(join(bare), b), "");
    EXPECT_EQ(b.block_sizes, r.block_sizes);
    EXPECT_EQ(b.t_starts, r.t_starts);
}

TEST(PslReader, SkipsTrackBrowserCommentAndBlankLinesAndKeepsLineNumbers) {
    // Skipped lines still count: 1 is the track line, 2 the forward record, 3 empty, 4 blanks
    // only, 5 the comment, 6 the browser line and 7 the reverse record.
    const std::string text = "track name=\"q1\" description=\"empty\"\r\n" + join(forward_fields()) +
                             "\r\n\n   \t\n# a comment\nbrowser position chr1\n" + join(reverse_fields()) +
                             "\n";
    const auto r = read_text(text);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.records.size(), 2u);
    EXPECT_EQ(r.records[0].line_number, 2);
    EXPECT_EQ(r.records[0].t_starts.back(), 532);  // the CR is not part of the last list
    EXPECT_EQ(r.records[1].line_number, 7);
    EXPECT_EQ(r.records[1].strand, '-');
}

TEST(PslReader, EmptyInputsHoldNoRecord) {
    for (const std::string text : {"", "\n\n", "track name=\"q1\" description=\"empty\"\n"}) {
        const auto r = read_text(text);
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_TRUE(r.records.empty());
    }
}

TEST(PslReader, MalformedLinesNameTheLineAndTheFault) {
    struct Case {
        int column;  // 1-based column to replace, 0: replace the whole line
        std::string value;
        std::string error;
        bool reverse = false;
    };
    // Each case changes one thing in a record that is otherwise valid. A number too large for 64
    // bits gets the same message as a non-number, a control byte is shown as '?', and a blockCount
    // of 0 is reported as such although the lists still hold two values.
    const std::vector<Case> cases = {
        {0, "a\tb\tc", "line 2: expected 21 tab-separated columns, found 3"},
        {0, "48 2 0 0 0 0 1 2 + q1 1000 100 150 t1 2000 500 552 2 30,20, 100,130, 500,532,",
         "line 2: expected 21 tab-separated columns, found 1"},
        {1, "x", "line 2: matches \"x\" is not a non-negative integer"},
        {11, "-5", "line 2: qSize \"-5\" is not a non-negative integer"},
        {11, "+5", "line 2: qSize \"+5\" is not a non-negative integer"},
        {15, "99999999999999999999", "line 2: tSize \"99999999999999999999\" is not a non-negative integer"},
        {16, "", "line 2: tStart \"\" is not a non-negative integer"},
        {1, "\x1b[31m", "line 2: matches \"?[31m\" is not a non-negative integer"},
        {9, "*", "line 2: strand \"*\" is not + or -"},
        {9, "++", "line 2: strand \"++\" is not + or -"},
        {12, "160", "line 2: qStart 160 is greater than qEnd 150"},
        {13, "1001", "line 2: qEnd 1001 is greater than qSize 1000"},
        {17, "2001", "line 2: tEnd 2001 is greater than tSize 2000"},
        {18, "0", "line 2: blockCount is 0: an alignment has at least one block"},
        {18, "3", "line 2: blockSizes holds 2 values but blockCount is 3"},
        {20, "100,", "line 2: qStarts holds 1 values but blockCount is 2"},
        {20, "100,,", "line 2: qStarts value 2 \"\" is not a non-negative integer"},
        {19, "30,2x,", "line 2: blockSizes value 2 \"2x\" is not a non-negative integer"},
        {20, "100,140,", "line 2: block 2 (qStarts 140, size 20) lies outside the query span 100..150"},
        {21, "499,532,", "line 2: block 1 (tStarts 499, size 30) lies outside the text span 500..552"},
        // On '-' qStarts count along the reverse complement: the span is 100..150 here too.
        {20, "850,880,", "line 2: block 1 (qStarts 850, size 30) lies outside the query span 100..150", true},
    };
    for (const Case& c : cases) {
        std::string line;
        if (c.column == 0) {
            line = c.value;
        } else {
            auto f = c.reverse ? reverse_fields() : forward_fields();
            f[static_cast<std::size_t>(c.column - 1)] = c.value;
            line = join(f);
        }
        // The bad line stands between a track line and a good record. Number 2 thus shows that the
        // track line was counted, and the empty record list shows that reading stopped at the
        // fault, since the third line would have given a record.
        const auto r = read_text("track name=\"q1\" description=\"empty\"\n" + line + "\n" +
                                 join(forward_fields()) + "\n");
        EXPECT_FALSE(r.ok) << c.value;
        EXPECT_EQ(r.error, c.error) << c.value;
        EXPECT_TRUE(r.records.empty());
    }
}

TEST(PslReader, ReverseRecordWithForwardBlockPositionsIsRefused) {
    // A '-' record whose qStarts were written in forward positions (100..150 instead of
    // the reverse-complement 850..900 of a query span 100..150) lies outside its span.
    auto f = forward_fields();
    // The span columns stay 100..150, so along the reverse complement the blocks must lie in 1000
    // - 150 = 850 to 1000 - 100 = 900.
    f[8] = "-";
    PslRecord r;
    EXPECT_EQ(parse_psl_record(join(f), r),
              "block 1 (qStarts 100, size 30) lies outside the query span 850..900");
}

TEST(PslReader, ASequenceKeepsOneSizeOnItsAxis) {
    auto other = forward_fields();
    other[10] = "900";
    auto r = read_text(join(forward_fields()) + "\n\n" + join(other) + "\n");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "line 3: query \"q1\" has size 900 here but 1000 on line 1");
    // The record before the conflict stays in the list.
    EXPECT_EQ(r.records.size(), 1u);

    auto text_size = forward_fields();
    text_size[14] = "3000";
    r = read_text(join(forward_fields()) + "\n" + join(text_size) + "\n");
    EXPECT_EQ(r.error, "line 2: text \"t1\" has size 3000 here but 2000 on line 1");

    // The same name on the two axes (a file compared with itself) may differ.
    auto self = forward_fields();
    // q1 now has size 1000 as a query and 2000 as a text, which passes because sizes are compared
    // within one axis.
    self[13] = "q1";
    r = read_text(join(forward_fields()) + "\n" + join(self) + "\n");
    EXPECT_TRUE(r.ok) << r.error;
}

TEST(PslReader, AxisLengthsThatOverflowAreRefused) {
    auto huge = forward_fields();
    // This size is 807 below the largest 64-bit signed value, so one such sequence fits. The
    // second record has another name and is therefore a further sequence on the axis, and the sum
    // of the two no longer fits.
    huge[10] = "9223372036854775000";
    auto second = huge;
    second[9] = "q2";
    const auto r = read_text(join(huge) + "\n" + join(second) + "\n");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "line 2: the query sequences add up to more than 9223372036854775807 bases");
}

}  // namespace
}  // namespace dunal::dotplot
