#include "output/listing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <deque>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "output/listing_source.hpp"
#include "output/output_stream.hpp"
#include "run/settings.hpp"
#include "sequence/alphabet.hpp"
#include "support/subprocess.hpp"
#include "util/threads.hpp"

namespace dunal {
namespace {

// Two query chunks q0 (50 letters) and q1 (30), two text chunks t0 (200) and t1 (56):
// datasizes 80 and 256. The statistics are set to lambda = ln 2 and K = 1, so that
//   E    = m * K * n * exp(-lambda * S) = m * n / 2^S
//   bits = (S * lambda - ln K) / ln 2   = S
// and a score of 8 gives E = 80 * 256 / 256 = 80 over the whole query file, or
// 50 * 256 / 256 = 50 on chunk q0 alone, and 8 bits.
class ListingTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string q0 = "ACGTTGCAAGGCTTACCGATCGATGCATGCAAGTCCGTAGCTAGGCTAAC";  // 50
        const std::string q1 = "TTGACCAGTAGGCATCAGTCCATGACGTAA";                      // 30
        std::string t0(200, 'A');
        for (std::size_t i = 0; i < t0.size(); ++i) t0[i] = "ACGT"[(i * 7 + i / 3) % 4];
        t0.replace(100, 10, q0.substr(0, 10));  // q0 [0, 10) = t0 [100, 110)
        // The reverse complement of q0 starts GTTAGCCTAG: its [0, 10) = t0 [150, 160).
        t0.replace(150, 10, "GTTAGCCTAG");
        std::string t1(56, 'G');
        t1.replace(0, 10, q1.substr(0, 10));  // q1 [0, 10) = t1 [0, 10)
        fill(query_, {{"q0", q0}, {"q1", q1}});
        fill(text_, {{"t0", t0}, {"t1", t1}});
        // data_rev: each query chunk's reverse complement in the chunk's own slot.
        data_rev_.assign(query_.data.size(), 0);
        for (std::size_t c = 0; c < query_.chunksize.size(); ++c) {
            const auto start = static_cast<std::size_t>(query_.chunkstart[c]);
            const auto size = static_cast<std::size_t>(query_.chunksize[c]);
            for (std::size_t i = 0; i < size; ++i)
                data_rev_[start + i] = kComplement[query_.data[start + size - 1 - i]];
        }
        settings_.params.K = 1;
        settings_.params.lambda = std::log(2.0);
        settings_.params.selected_chunk = 0;
        settings_.params.max_output = 1000000;
    }
    ListingSource source() const { return {settings_, query_, text_, data_rev_}; }

    static void fill(SequenceData& s, const std::vector<std::pair<std::string, std::string>>& chunks) {
        s = SequenceData{};
        for (const auto& [name, letters] : chunks) {
            s.chunkname.push_back(name);
            s.chunkstart.push_back(s.datasize);
            s.chunksize.push_back(static_cast<std::int64_t>(letters.size()));
            for (char c : letters) s.data.push_back(kCodeOf[static_cast<unsigned char>(c)]);
            s.datasize += static_cast<std::int64_t>(letters.size());
        }
        s.nbchunks = static_cast<std::int64_t>(chunks.size());
    }

    // Query [0, 10) against text [100, 112) of q0/t0, score 8, 1 mismatch and 2 gap
    // columns (two text letters face gaps, one gap opening on each side). Only the
    // printed fields are consistent; formats 1 and 5 need the gapless records below.
    MA* coordinate_record(bool rev) {
        MA& ma = store_.emplace_back();
        ma.query_start = 0;
        ma.query_end = 10;
        ma.text_start = 100;
        ma.text_end = 112;
        ma.score = 8;
        ma.transitions = 1;
        ma.gap_columns = 2;
        ma.text_gap_letters = 2;
        ma.query_gap_openings = 1;
        ma.text_gap_openings = 1;
        ma.reverse = rev ? 1 : 0;
        return &ma;
    }

    // A gapless forward alignment of 10 identical letters: q0 [0, 10) on t0 [100, 110),
    // or q1 [0, 10) on t1 [0, 10), with its one anchor Tuple.
    MA* gapless_record(std::int64_t query_chunk) {
        Tuple& t = tuples_.emplace_back();
        MA& ma = store_.emplace_back();
        const std::int64_t ts = query_chunk == 0 ? 100 : 0;
        t.pos = ts + 10;
        t.diag = ts;
        t.size = 10;
        ma.tuples = &t;
        ma.query_start = 0;
        ma.query_end = 10;
        ma.text_start = ts;
        ma.text_end = ts + 10;
        ma.score = 8;
        ma.entropy = 1.5f;
        ma.query_chunk_index = query_chunk;
        ma.text_chunk_index = query_chunk;
        return &ma;
    }

    static const MA* link(const std::vector<MA*>& list) {
        for (std::size_t i = 0; i < list.size(); ++i)
            list[i]->next = i + 1 < list.size() ? list[i + 1] : nullptr;
        return list.empty() ? nullptr : list.front();
    }

    // The listing of head in the given format.
    std::string listing(const MA* head, std::int64_t format) {
        settings_.params.display_format = format;
        std::string out;
        format_result_listing(source(), head, 4, out);
        return out;
    }

    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }

    Settings settings_;
    SequenceData query_, text_;
    std::vector<std::uint8_t> data_rev_;
    std::deque<MA> store_;
    std::deque<Tuple> tuples_;
};

constexpr const char* kHeader2 =
    "# Fields: Query id, Subject id, % identity, alignment length, mismatches, gap openings, "
    "q. start, q. end, s. start, s. end, e-value, bit score\n";
constexpr const char* kHeader3 =
    "# q. start,\tq. end,\ts. start,\ts. end,\tq. length,\ts.length,\tf/r\tbit score\te-value\n";
constexpr const char* kHeader4 =
    "# s. id,\ts. start,\ts. end,\tstrand,\tq. start,\tq. end,\tbit score\te-value\t%identity\n";

TEST_F(ListingTest, CoordinatesOfBothStrandsInEveryTabularFormat) {
    // The same fields on both strands; q0 has 50 letters, so the reverse query
    // [0, 10) is the forward [40, 50). Identity 100 - 100 * 2 * (1 + 2) / (10 + 12 + 2)
    // = 75.00, alignment length (10 + 12 + 2) / 2 = 12, gap openings 1 + 1.
    struct Case {
        std::int64_t format;
        std::string expected;
    };
    const Case cases[] = {
        {0,
         "*(1-10)(101-112) Ev: 80 s: 10/12 f\n"
         "*(50-41)(101-112) Ev: 80 s: 10/12 r\n"},
        {2, std::string(kHeader2) + "q0\tt0\t75.00\t12\t1\t2\t1\t10\t101\t112\t80\t8\n"
                                    "q0\tt0\t75.00\t12\t1\t2\t41\t50\t112\t101\t80\t8\n"},
        {3, std::string(kHeader3) + "1\t10\t101\t112\t10\t12\tf\t 8\t 80\n"
                                    "41\t50\t101\t112\t10\t12\tr\t 8\t 80\n"},
        {4, std::string(kHeader4) + "track name=\"q0\" description=\"empty\"\n"
                                    "q0\t0\t10\t+\t100\t112\t8\t80\t75.00\n"
                                    "q0\t40\t50\t-\t100\t112\t8\t80\t75.00\n"},
    };
    const MA* head = link({coordinate_record(false), coordinate_record(true)});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(listing(head, c.format), c.expected);
    }
}

TEST_F(ListingTest, EvalueUsesTheChunkLengthWhenOneChunkIsSelected) {
    MA* ma = coordinate_record(false);
    ma->next = nullptr;
    settings_.params.selected_chunk = 1;
    EXPECT_EQ(listing(ma, 0), "*(1-10)(101-112) Ev: 50 s: 10/12 f\n");
    // The text file always counts whole: a record on q1 still uses n = 256.
    ma->query_chunk_index = 1;
    ma->score = 10;  // 30 * 256 / 1024
    EXPECT_EQ(listing(ma, 0), "*(1-10)(101-112) Ev: 7.5 s: 10/12 f\n");
}

TEST_F(ListingTest, EmptyListWritesOnlyTheHeaderLine) {
    const std::pair<std::int64_t, std::string> cases[] = {{0, ""},       {1, ""},       {2, kHeader2},
                                                          {3, kHeader3}, {4, kHeader4}, {5, ""}};
    for (const auto& [format, expected] : cases) {
        SCOPED_TRACE(format);
        EXPECT_EQ(listing(nullptr, format), expected);
    }
}

TEST_F(ListingTest, MaxOutputCutsTheRecords) {
    const MA* head = link({coordinate_record(false), coordinate_record(true), coordinate_record(false)});
    settings_.params.max_output = 1;
    EXPECT_EQ(listing(head, 2), std::string(kHeader2) + "q0\tt0\t75.00\t12\t1\t2\t1\t10\t101\t112\t80\t8\n");
    settings_.params.max_output = 2;
    EXPECT_EQ(lines(listing(head, 0)).size(), 2u);
}

TEST_F(ListingTest, BedTrackLineForEachChangeOfQueryChunk) {
    std::vector<MA*> list;
    for (std::int64_t q : {0, 0, 1, 0}) {
        MA* ma = coordinate_record(false);
        ma->query_chunk_index = q;
        list.push_back(ma);
    }
    const std::vector<std::string> out = lines(listing(link(list), 4));
    const std::vector<std::string> expected = {
        kHeader4,
        "track name=\"q0\" description=\"empty\"",
        "q0\t0\t10\t+\t100\t112\t8\t80\t75.00",
        "q0\t0\t10\t+\t100\t112\t8\t80\t75.00",
        "track name=\"q1\" description=\"empty\"",
        "q1\t0\t10\t+\t100\t112\t8\t80\t75.00",
        "track name=\"q0\" description=\"empty\"",
        "q0\t0\t10\t+\t100\t112\t8\t80\t75.00",
    };
    ASSERT_EQ(out.size(), expected.size());
    EXPECT_EQ(out[0] + "\n", expected[0]);
    for (std::size_t i = 1; i < out.size(); ++i) EXPECT_EQ(out[i], expected[i]) << i;
}

TEST_F(ListingTest, PslTrackLinesBeforeEachChangeOfQueryChunk) {
    std::vector<MA*> list;
    for (std::int64_t q : {0, 0, 1, 0}) list.push_back(gapless_record(q));
    const std::vector<std::string> out = lines(listing(link(list), 5));
    // One PSL line per record; track lines before the first, third and fourth.
    std::string shape;
    for (const auto& l : out) shape += l.rfind("track ", 0) == 0 ? 'T' : 'R';
    EXPECT_EQ(shape, "TRRTRTR");
    ASSERT_EQ(out.size(), 7u);
    EXPECT_EQ(out[0], "track name=\"q0\" description=\"empty\"");
    EXPECT_EQ(out[3], "track name=\"q1\" description=\"empty\"");
    EXPECT_EQ(out[5], "track name=\"q0\" description=\"empty\"");
}

TEST_F(ListingTest, AlignmentTextRecordStartsWithItsSummaryLines) {
    // The phase probability k! / (b! c! d! 3^k): 2/9, 1 for no mutation, 1/27 for all
    // three in one phase, and two long alignments whose running product of i/3 passes
    // the largest double (from k = 216 on) yet stay finite. Reference values computed
    // with exact rational arithmetic.
    struct Case {
        std::int64_t b, c, d;
        const char* probability;
    };
    const Case cases[] = {
        {1, 1, 0, "2.22e-01"},    {0, 0, 0, "1.00e+00"},       {3, 0, 0, "3.70e-02"},
        {72, 72, 72, "3.82e-03"}, {100, 100, 100, "2.75e-03"}, {400, 300, 200, "1.70e-18"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.probability);
        MA* ma = gapless_record(0);
        ma->next = nullptr;
        ma->mutations_by_query_phase = {c.b, c.c, c.d};
        ma->transitions = 2;
        ma->transversions = 1;
        const std::string out = listing(ma, 1);
        const std::string expected =
            "*(1-10)(101-110) Ev: 80 s: 10/10 f\n"
            "* \"q0\" (50 bp) / \"t0\" (200 bp)\n"
            "* score = 8 : bitscore = 8.00\n"
            "* mutations per triplet " +
            std::to_string(c.b) + ", " + std::to_string(c.c) + ", " + std::to_string(c.d) + " (" +
            c.probability + ") | ts : 2 tv : 1 | entropy : 1.5\n\n";
        EXPECT_EQ(out.substr(0, expected.size()), expected);
        EXPECT_GT(out.size(), expected.size()) << "no alignment text after the summary";
    }
}

TEST_F(ListingTest, AlignmentTextShowsTheStrandsLettersOfTheRightChunks) {
    // Forward q1 on t1: both letter arrays start at their chunk's start. Reverse q0 on
    // t0 [150, 160): the query letters are those of q0's reverse complement.
    MA* forward = gapless_record(1);
    MA* reverse = gapless_record(0);
    reverse->reverse = 1;
    reverse->text_start = 150;
    reverse->text_end = 160;
    reverse->tuples->pos = 160;
    reverse->tuples->diag = 150;
    const std::string out = listing(link({forward, reverse}), 1);
    EXPECT_NE(out.find("*(1-10)(1-10) Ev: 80 s: 10/10 f\n* \"q1\" (30 bp) / \"t1\" (56 bp)\n"),
              std::string::npos);
    EXPECT_NE(out.find("*(50-41)(151-160) Ev: 80 s: 10/10 r\n* \"q0\" (50 bp) / \"t0\" (200 bp)\n"),
              std::string::npos);
    // The letter lines of the two blocks, identical on both sequences.
    const std::vector<std::string> l = lines(out);
    EXPECT_EQ(std::count(l.begin(), l.end(), "TTGACCAGTA"), 2) << out;
    EXPECT_EQ(std::count(l.begin(), l.end(), "GTTAGCCTAG"), 2) << out;
    EXPECT_EQ(std::count(l.begin(), l.end(), "||||||||||"), 2) << out;
}

// A listing of tens of thousands of records is formatted by several threads, a stretch
// of records each: in every format it must read as the records written one after the
// other (a track line wherever the query chunk changes, also at the stretches' and the
// rounds' edges), and stop at the -O count.
TEST_F(ListingTest, LongListingsReadAsTheirRecordsInOrder) {
    // Four kinds of record: query chunk 0 or 1, forward or reverse.
    auto make = [&](std::int64_t chunk, bool reverse) {
        MA* ma = gapless_record(chunk);
        if (reverse) {
            ma->reverse = 1;
            ma->text_start += 40;
            ma->text_end += 40;
            ma->tuples->pos += 40;
            ma->tuples->diag += 40;
        }
        return ma;
    };
    std::mt19937 rng(3);
    std::vector<MA*> list;
    std::vector<int> kinds;
    while (list.size() < 40000) {
        const auto chunk = static_cast<std::int64_t>(rng() % 2);
        const std::size_t run = 1 + rng() % 3000;  // runs of one query chunk
        for (std::size_t i = 0; i < run; ++i) {
            const bool reverse = rng() % 2 == 0;
            list.push_back(make(chunk, reverse));
            kinds.push_back(static_cast<int>(2 * chunk + (reverse ? 1 : 0)));
        }
    }
    for (const std::int64_t format : {0, 1, 2, 3, 4, 5}) {
        SCOPED_TRACE(format);
        // Each kind's record text, from a listing of that record alone (without the
        // header line and the track line).
        std::array<std::string, 4> text;
        std::string header;
        for (int kind = 0; kind < 4; ++kind) {
            std::string alone = listing(link({make(kind / 2, kind % 2 == 1)}), format);
            if (format >= 2 && format <= 4) {
                header = alone.substr(0, alone.find('\n') + 1);
                alone.erase(0, header.size());
            }
            if (format >= 4) alone.erase(0, alone.find('\n') + 1);
            text[static_cast<std::size_t>(kind)] = alone;
        }
        for (const std::int64_t max_output : {std::int64_t{1000000}, std::int64_t{20000}}) {
            settings_.params.max_output = max_output;
            std::string expected = header;
            int previous_chunk = -1;
            for (std::size_t i = 0; i < list.size() && static_cast<std::int64_t>(i) < max_output; ++i) {
                const int kind = kinds[i];
                if (format >= 4 && kind / 2 != previous_chunk) {
                    expected += "track name=\"q" + std::to_string(kind / 2) + "\" description=\"empty\"\n";
                }
                previous_chunk = kind / 2;
                expected += text[static_cast<std::size_t>(kind)];
            }
            EXPECT_TRUE(listing(link(list), format) == expected) << "-O " << max_output;
        }
        // No listing thread to be had: the main thread formats every stretch itself.
        const ThreadStartRefusal no_helpers;
        std::string refused;
        format_result_listing(source(), link(list), 4, refused);
        std::string one_thread;
        format_result_listing(source(), link(list), 1, one_thread);
        EXPECT_TRUE(refused == one_thread);
        settings_.params.max_output = 1000000;
    }
}

// The listing written to the -o file is the formatted one, piece for piece in order: a
// long one (parallel rounds, pieces of the one-thread rounds) and the header of an empty one.
TEST_F(ListingTest, WrittenListingIsTheFormattedOne) {
    std::vector<MA*> list;
    for (int i = 0; i < 20000; ++i) list.push_back(gapless_record(i / 7000 % 2));  // q0, q1, q0
    for (const MA* head : {link(list), static_cast<const MA*>(nullptr)}) {
        for (const std::int64_t format : {1, 4}) {
            SCOPED_TRACE(format);
            settings_.params.display_format = format;
            std::FILE* f = std::tmpfile();
            ASSERT_NE(f, nullptr);
            OutputStream stream(f, "tmpfile");
            write_result_listing(source(), head, 4, stream);
            std::fflush(f);
            std::rewind(f);
            std::string written;
            char buf[1 << 16];
            for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) written.append(buf, n);
            std::fclose(f);
            EXPECT_TRUE(written == listing(head, format)) << written.size() << " bytes written";
        }
    }
}

TEST_F(ListingTest, FailedWriteEndsTheRun) {
    const testing::ProcessResult r = testing::run_in_child([&] {
        std::vector<MA*> list;
        for (int i = 0; i < 5000; ++i) list.push_back(coordinate_record(false));
        settings_.params.display_format = 2;
        OutputStream stream(std::fopen("/dev/full", "w"), "/dev/full");
        write_result_listing(source(), link(list), 4, stream);
        std::fputs("listing returned", stderr);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "* Error : unable to write \"/dev/full\": No space left on device\n");
}

}  // namespace
}  // namespace dunal
