// Tests of dunal-convert: the coordinates of every format on both strands, checked
// against dunal's own PSL positions for the same alignments and against a hand-made pair
// of records; the names; and the faulty listings, which must write nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "formats.hpp"
#include "listing_reader.hpp"
#include "support/subprocess.hpp"

namespace dunal::convert {
namespace {

using dunal::testing::ProcessResult;
using dunal::testing::run_in_child;
using dunal::testing::TempDir;

// Runs dunal-convert with args; stdin_text is its standard input.
ProcessResult convert(const std::vector<std::string>& args, const std::string& stdin_text = "",
                      const std::string& path_env = "") {
    // The listing goes to the child as a regular file, not a pipe, so nothing has to feed it while
    // the tool runs, and a tool that stops at a faulty line leaves no blocked writer behind.
    TempDir dir;
    const std::string input = dir.write("stdin", stdin_text);
    return run_in_child([&] {
        const int fd = open(input.c_str(), O_RDONLY);
        // The file becomes descriptor 0, which stays open across execv; the extra descriptor is
        // closed so that the tool starts with standard input alone.
        dup2(fd, 0);
        close(fd);
        // PATH changes in the child only, so later tests keep theirs. execv below takes
        // DUNAL_CONVERT_BINARY as a path without searching PATH, so the change touches only what
        // the tool itself looks up. An empty path_env means "leave PATH as it is".
        if (!path_env.empty()) setenv("PATH", path_env.c_str(), 1);
        std::vector<std::string> words = {DUNAL_CONVERT_BINARY};
        words.insert(words.end(), args.begin(), args.end());
        // These pointers lead into the strings of words, so words must have its final size before
        // this loop; adding to it later could move the strings. execv needs the null pointer at
        // the end.
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit ends the child without running the exit handlers or
        // flushing the stream buffers it inherited from the test process; 127 is the shell's
        // status for a command that could not be run.
        _exit(127);
    });
}

// A separator at the very end adds no empty last field: "6,4," gives "6" and "4", and a text
// ending in a line end gives just its lines. Empty fields in the middle are kept, and an empty
// text gives no fields. The block lists and the line counts below rely on this.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::string cur;
    std::istringstream in(text);
    while (std::getline(in, cur, sep)) out.push_back(cur);
    return out;
}

// Empty lines go as well as those starting with the comment character, so callers may index l[0]
// freely. The character need not mark a comment: passing 'q' drops the records of q1 and keeps the
// headers.
std::vector<std::string> lines_without(const std::string& text, char comment) {
    std::vector<std::string> out;
    for (const std::string& l : split(text, '\n')) {
        if (!l.empty() && l[0] != comment) out.push_back(l);
    }
    return out;
}

// std::stoll throws on a field that does not start with a number, so a misplaced column fails the
// test where a silent zero might pass.
std::int64_t num(const std::string& s) { return std::stoll(s); }

// ---------------------------------------------------------------------------------------
// A hand-made pair of records: the same columns on the forward and on the reverse strand
// of a 50-letter query against text positions 100..112 (0-based, end exclusive) of a
// 200-letter text. The query letters are 10, the text letters 12:
//
//   query  ACGTAC--GTAC     forward: query 0..10     reverse: the reverse complement's
//          |||.||  ||||                                 0..10, forward 40..50
//   text   ACGAACTTGTAC     text 100..112
//
// The label lines are left blank (a listing may lack labels that would not fit).
std::string record(bool reverse) {
    // The listing counts from 1 with both ends included. The reverse record names its query
    // stretch from high to low: forward 40..50 (end exclusive) is written 50-41, while the text
    // stays 101-112 on both strands.
    std::string s =
        reverse ? "*(50-41)(101-112) Ev: 1e-05 s: 10/12 r\n" : "*(1-10)(101-112) Ev: 1e-05 s: 10/12 f\n";
    // The sizes 50 and 200 must agree with the FASTA texts below, and the names are the header
    // lines with blanks turned into underscores.
    s += "* \"q1_first_query\" (50 bp) / \"t1_the_text\" (200 bp)\n";
    s += "* score = 30 : bitscore = 20.50\n";
    s += "* mutations per triplet 0, 1, 0 (3.33e-01) | ts : 0 tv : 1 | entropy : 1.5\n\n";
    s += "\nACGTAC--GTAC\n|||.||  ||||\nACGAACTTGTAC\n\n\n";
    return s;
}
const std::string kPair = record(false) + record(true);

// FASTA files the pair was made from: the query holds ACGTACGTAC at 0..10 and its
// reverse complement GTACGTACGT at 40..50; the text holds ACGAACTTGTAC at 100..112.
const std::string kQueryFasta = ">q1 first query\nACGTACGTAC" + std::string(30, 'A') + "GTACGTACGT\n";
// 100 + 12 + 88 letters make the 200 of the names line, with the aligned stretch starting at 100.
const std::string kTextFasta =
    ">t1 the text\n" + std::string(100, 'C') + "ACGAACTTGTAC" + std::string(88, 'G') + "\n";

// The drawing has 9 matches, 1 mismatch and one gap of 2 in 12 columns, hence identity 9/12 =
// 75.000 and NM 1 + 2 = 3. Header lines are left out of the expected text. The long-listing test
// takes entries 0 (paf) and 4 (blast6) by index, so a new format belongs at the end of the table.
struct HandCase {
    const char* format;
    const char* forward;  // the lines of the forward record, then those of the reverse one
    // On the reverse strand the first six text letters pair with 0..6 of the reverse complement,
    // which is 50-6 = 44 to 50 forward; GFF3 writes that as 45 50. The SAM flag 2064 is 16
    // (reverse) + 2048 (supplementary).
    const char* reverse;
};

// Expected by hand from the drawing above and each format's rules.
constexpr HandCase kHandCases[] = {
    {"paf",
     "q1_first_query\t50\t0\t10\t+\tt1_the_text\t200\t100\t112\t9\t12\t255\tNM:i:3\tAS:i:30\tev:f:1e-05\tcg:"
     "Z:3=1X2=2D4=",
     "q1_first_query\t50\t40\t50\t-\tt1_the_text\t200\t100\t112\t9\t12\t255\tNM:i:3\tAS:i:30\tev:f:1e-05\tcg:"
     "Z:3=1X2=2D4="},
    // No -q: the aligned letters alone, hard clips; the second record of q1 is supplementary.
    {"sam",
     "q1_first_query\t0\tt1_the_text\t101\t255\t3=1X2=2D4=40H\t*\t0\t0\tACGTACGTAC\t*\tNM:i:3\tMD:Z:3A2^"
     "TT4\tAS:i:30\tev:Z:1e-05",
     "q1_first_query\t2064\tt1_the_text\t101\t255\t3=1X2=2D4=40H\t*\t0\t0\tACGTACGTAC\t*\tNM:i:3\tMD:Z:3A2^"
     "TT4\tAS:i:30\tev:Z:1e-05"},
    {"maf", "a score=30\ns t1_the_text 100 12 + 200 ACGAACTTGTAC\ns q1_first_query 0 10 + 50 ACGTAC--GTAC",
     "a score=30\ns t1_the_text 100 12 + 200 ACGAACTTGTAC\ns q1_first_query 0 10 - 50 ACGTAC--GTAC"},
    {"bed12", "t1_the_text\t100\t112\tq1_first_query\t30\t+\t100\t112\t0\t2\t6,4,\t0,8,",
     "t1_the_text\t100\t112\tq1_first_query\t30\t-\t100\t112\t0\t2\t6,4,\t0,8,"},
    {"blast6", "q1_first_query\tt1_the_text\t75.000\t12\t1\t1\t1\t10\t101\t112\t1.00e-05\t20.5",
     "q1_first_query\tt1_the_text\t75.000\t12\t1\t1\t41\t50\t112\t101\t1.00e-05\t20.5"},
    {"gff3",
     "t1_the_text\tdunal\tmatch\t101\t112\t1e-05\t+\t.\tID=match1;Name=q1_first_query;Target=q1_first_query "
     "1 10 +\n"
     "t1_the_text\tdunal\tmatch_part\t101\t106\t.\t+\t.\tID=match1.1;Parent=match1;Target=q1_first_query 1 6 "
     "+\n"
     "t1_the_text\tdunal\tmatch_part\t109\t112\t.\t+\t.\tID=match1.2;Parent=match1;Target=q1_first_query 7 "
     "10 +",
     "t1_the_text\tdunal\tmatch\t101\t112\t1e-05\t-\t.\tID=match2;Name=q1_first_query;Target=q1_first_query "
     "41 50 +\n"
     "t1_the_text\tdunal\tmatch_part\t101\t106\t.\t-\t.\tID=match2.1;Parent=match2;Target=q1_first_query 45 "
     "50 +\n"
     "t1_the_text\tdunal\tmatch_part\t109\t112\t.\t-\t.\tID=match2.2;Parent=match2;Target=q1_first_query 41 "
     "44 +"},
};

TEST(ConvertHandPair, EveryFormatOnBothStrands) {
    for (const HandCase& c : kHandCases) {
        SCOPED_TRACE(c.format);
        // Without -q and -t the tool has only the listing to go by, so the expected names are
        // dunal's underscored ones.
        const ProcessResult r = convert({"-f", c.format}, kPair);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // SAM headers start with '@'; a '#' line in SAM output would therefore stay in the body
        // and fail the comparison.
        const char comment = std::string_view(c.format) == "sam" ? '@' : '#';
        std::string body;
        // Each kept line gets back the line end that split removed. Blank lines, such as those
        // between MAF blocks, are gone by now and are not compared.
        for (const std::string& l : lines_without(r.out, comment)) body += l + "\n";
        EXPECT_EQ(body, std::string(c.forward) + "\n" + c.reverse + "\n");
    }
}

TEST(ConvertHandPair, HeadersAndComments) {
    ProcessResult r = convert({"-f", "sam"}, kPair);
    // Records begin with q1_first_query, so dropping the lines that start with 'q' leaves the
    // headers in their order.
    EXPECT_EQ(lines_without(r.out, 'q')[0], "@HD\tVN:1.6\tSO:unsorted");
    EXPECT_EQ(lines_without(r.out, 'q')[1], "@SQ\tSN:t1_the_text\tLN:200");
    // Only the start is compared, so a new version number does not break the test.
    EXPECT_TRUE(lines_without(r.out, 'q')[2].starts_with("@PG\tID:dunal-convert\tPN:dunal-convert\tVN:"));

    r = convert({"-f", "gff3"}, kPair);
    EXPECT_TRUE(r.out.starts_with("##gff-version 3\n##sequence-region t1_the_text 1 200\n")) << r.out;

    r = convert({"-f", "maf"}, kPair);
    EXPECT_TRUE(r.out.starts_with("##maf version=1 scoring=dunal\n")) << r.out;

    // blast7: one comment block for the run of records of one query, as blastn writes it.
    r = convert({"-f", "blast7"}, kPair);
    const std::vector<std::string> l = split(r.out, '\n');
    // Four comment lines, two records and the closing line. The size must be asserted first
    // because the checks below index up to l[6].
    ASSERT_EQ(l.size(), 7u) << r.out;
    EXPECT_TRUE(l[0].starts_with("# dunal-convert "));
    EXPECT_EQ(l[1], "# Query: q1_first_query");
    // The last character of kBlastFields is cut off because split has already taken the line end
    // from l[2].
    EXPECT_EQ(l[2], std::string(kBlastFields.substr(0, kBlastFields.size() - 1)));
    EXPECT_EQ(l[3], "# 2 hits found");
    // Two hits but one query: the count is of runs of records, not of records.
    EXPECT_EQ(l[6], "# dunal-convert processed 1 queries");
}

TEST(ConvertHandPair, NamesFromTheFastaFiles) {
    TempDir dir;
    const std::string q = dir.write("q.fa", kQueryFasta), t = dir.write("t.fa", kTextFasta);
    // The first words of the headers, and the whole query with soft clips in its first record.
    ProcessResult r = convert({"-f", "sam", "-q", q, "-t", t}, kPair);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> rows = lines_without(r.out, '@');
    // Stop here on a wrong count, since rows[0] and rows[1] are read next.
    ASSERT_EQ(rows.size(), 2u);
    // 10 aligned letters and 40 soft-clipped ones make up the whole 50-letter query, so SEQ holds
    // all of it: the aligned start, thirty A and the last ten letters.
    EXPECT_EQ(rows[0], "q1\t0\tt1\t101\t255\t3=1X2=2D4=40S\t*\t0\t0\tACGTACGTAC" + std::string(30, 'A') +
                           "GTACGTACGT\t*\tNM:i:3\tMD:Z:3A2^TT4\tAS:i:30\tev:Z:1e-05");
    // SEQ follows the text's strand: the forward letters 40..50 are GTACGTACGT, and their reverse
    // complement is the ACGTACGTAC expected here. With hard clips the other 40 letters are absent.
    EXPECT_EQ(rows[1],
              "q1\t2064\tt1\t101\t255\t3=1X2=2D4=40H\t*\t0\t0\tACGTACGTAC\t*\tNM:i:3\tMD:Z:3A2^TT4\tAS:i:"
              "30\tev:Z:1e-05");
    // The reference name in the header must change together with the one in the rows, or the rows
    // would name a sequence that the header does not declare.
    EXPECT_NE(r.out.find("@SQ\tSN:t1\tLN:200\n"), std::string::npos);

    // blast7 names the query by its whole header line.
    r = convert({"-f", "blast7", "-q", q}, kPair);
    EXPECT_NE(r.out.find("# Query: q1 first query\n"), std::string::npos) << r.out;
    // The rows keep to the first word, and the text still has dunal's name because no -t was
    // given.
    EXPECT_NE(r.out.find("\nq1\tt1_the_text\t75.000"), std::string::npos) << r.out;

    // A gzip-compressed FASTA file reads as the plain one.
    const ProcessResult plain = convert({"-f", "sam", "-q", q, "-t", t}, kPair);
    // gzip -c writes to standard output and leaves q.fa in place, which the -n run below reads
    // again.
    ASSERT_EQ(std::system(("gzip -c " + q + " > " + q + ".gz").c_str()), 0);
    r = convert({"-f", "sam", "-q", q + ".gz", "-t", t}, kPair);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_without(r.out, '@'), lines_without(plain.out, '@'));

    // -n keeps dunal's names.
    r = convert({"-f", "paf", "-n", "-q", q, "-t", t}, kPair);
    // Both files are given here, so the long names show that -n wins over them.
    EXPECT_TRUE(r.out.starts_with("q1_first_query\t50\t0\t10\t+\tt1_the_text\t")) << r.out;
}

// A listing whose output passes the few megabytes kept in memory: the rest goes through
// temporary files (the body, and blast7's rows of one query), with the same text.
TEST(ConvertHandPair, LongListingsGoThroughTemporaryFiles) {
    constexpr int kCopies = 40000;  // 80000 records, about 10 MB of PAF
    std::string listing;
    for (int i = 0; i < kCopies; ++i) listing += kPair;
    std::string want_paf;
    for (int i = 0; i < kCopies; ++i)
        want_paf += std::string(kHandCases[0].forward) + "\n" + kHandCases[0].reverse + "\n";
    ProcessResult r = convert({"-f", "paf"}, listing);
    ASSERT_EQ(r.status, 0) << r.err;
    // A plain truth check, because EXPECT_EQ would print both texts, megabytes long, on a
    // mismatch.
    EXPECT_TRUE(r.out == want_paf);
    r = convert({"-f", "blast7"}, listing);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> l = split(r.out, '\n');
    // split adds no empty last element, so the count is 80000 records + 5. All the records share
    // one query and so form a single comment block.
    ASSERT_EQ(l.size(), 2u * kCopies + 5);  // four comment lines and the last one
    // The rows follow the four comment lines, so the first is l[4] and the last is just before the
    // closing line. They equal the blast6 rows, which are entry 4 of the table.
    EXPECT_EQ(l[4], kHandCases[4].forward);
    EXPECT_EQ(l[3], "# 80000 hits found");
    EXPECT_EQ(l[l.size() - 2], kHandCases[4].reverse);
    EXPECT_EQ(l.back(), "# dunal-convert processed 1 queries");
}

// ---------------------------------------------------------------------------------------
// Faulty input: one message with the line number, status 1, nothing written.
struct FaultCase {
    const char* name;
    std::string listing;
    // Begins with the line number, because the test puts the common prefix up to "line " in front
    // of it.
    const char* message;
};

// Only the first occurrence changes, so a text found in both records is altered in the forward one
// alone. If from does not occur, the listing comes back unchanged, and the case then fails because
// a valid listing is converted.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
    const std::size_t at = s.find(from);
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

TEST(ConvertFaults, OneMessageAndNothingWritten) {
    const std::string p = "dunal-convert: standard input, line ";
    const FaultCase cases[] = {
        {"a -d 0 listing", "*(1-10)(101-112) Ev: 1e-05 s: 10/12 f\n*(1-10)(101-112) Ev: 1e-05 s: 10/12 f\n",
         "2: not a record of dunal's alignment listing (dunal -d 1): expected the names line * \"QUERY\" (N "
         "bp) / \"TEXT\" (N bp)"},
        {"a BLAST-like listing", "# Fields: Query id, Subject id\n",
         "1: not a record of dunal's alignment listing (dunal -d 1): expected a position line \"*(A-B)(C-D) "
         "Ev: E s: L/L f\""},
        {"lengths against the positions", replaced(kPair, "s: 10/12 f", "s: 11/12 f"),
         "1: the positions and lengths disagree with each other or with the sizes of the names line"},
        {"a stretch past the query's end", replaced(kPair, "(50-41)", "(51-42)"),
         "12: the positions and lengths disagree with each other or with the sizes of the names line"},
        {"a wrong match symbol", replaced(kPair, "|||.||  ||||", "||||||  ||||"),
         "8: the match symbol of column 4 is not the one its letters give"},
        {"a letter that is no nucleotide", replaced(kPair, "ACGTAC--GTAC", "ACGTAC--GTAX"),
         "7: column 12 does not pair a letter with a letter or a gap"},
        {"a label at the wrong column", replaced(kPair, "\nACGTAC--GTAC", "|10\nACGTAC--GTAC"),
         "6: the position label at column 1 does not name the position of its column"},
        {"a letter missing",
         replaced(replaced(replaced(kPair, "ACGTAC--GTAC", "ACGTAC--GTA"), "|||.||  ||||", "|||.||  |||"),
                  "ACGAACTTGTAC", "ACGAACTTGTA"),
         "11: the alignment text of the record at line 1 does not hold as many letters as its positions say"},
        {"the listing cut in a block", kPair.substr(0, kPair.size() - 4),
         "21: the listing ends before the end of an alignment block"},
        {"a name with two sizes", kPair + replaced(record(false), "(200 bp)", "(300 bp)"),
         "23: the text \"t1_the_text\" has 300 letters here and 200 before"},
    };
    // This directory starts empty, and convert keeps its input in a directory of its own, so the
    // count of zero at the end also catches a temporary file left beside the output.
    TempDir dir;
    const std::string out = dir.path() + "/out.paf";
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = convert({"-f", "paf", "-o", out}, c.listing);
        EXPECT_EQ(r.status, 1);
        // The whole of standard error is compared, so a second message or a warning would fail
        // too.
        EXPECT_EQ(r.err, p + c.message + "\n");
        EXPECT_FALSE(std::filesystem::exists(out));
        // Standard output gets nothing either.
        const ProcessResult s = convert({"-f", "sam"}, c.listing);
        EXPECT_EQ(s.status, 1);
        // SAM has header lines, which must be held back as well until the listing has been read to
        // its end without a fault.
        EXPECT_EQ(s.out, "");
    }
    // Nothing but the files the user named is left behind.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
        0);
}

TEST(ConvertFaults, FastaFilesThatDoNotFit) {
    TempDir dir;
    const std::string q = dir.write("q.fa", kQueryFasta);
    // Same header and same length as the real query, so the record is found and only its letters
    // can give it away. The first letter is A in both; the second is C in the listing and A here,
    // hence position 2.
    const std::string other = dir.write("other.fa", ">q1 first query\n" + std::string(50, 'A') + "\n");
    // Neither record is the text of the listing, yet the message expected below is about the
    // shared first word: that check comes before the search for the text.
    const std::string twice = dir.write("twice.fa", ">t1 a\nACGT\n>t1 b\nACGT\n");
    ProcessResult r = convert({"-f", "paf", "-q", other}, kPair);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "dunal-convert: line 1: the query letters differ from record \"q1_first_query\" of \"" +
                         other + "\" at position 2; was the listing made from this file?\n");
    // The query file passed as the text file has one record, with another name and 50 letters, so
    // no record fits.
    r = convert({"-f", "paf", "-t", q}, kPair);
    EXPECT_EQ(r.err,
              "dunal-convert: line 1: no record of \"" + q +
                  "\" is the text \"t1_the_text\" of 200 letters; was the listing made from this file?\n");
    r = convert({"-f", "paf", "-t", twice}, kPair);
    EXPECT_EQ(r.err, "dunal-convert: \"" + twice +
                         "\": records 1 and 2 share the first word \"t1\"; -n keeps dunal's names\n");
    r = convert({"-f", "paf", "-q", dir.path() + "/none.fa"}, kPair);
    EXPECT_EQ(r.err,
              "dunal-convert: cannot open \"" + dir.path() + "/none.fa\": No such file or directory\n");
    EXPECT_EQ(r.status, 1);
}

TEST(ConvertCommandLine, UsageVersionAndErrors) {
    ProcessResult r = convert({"-h"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with(
        "usage: dunal-convert -f FORMAT [-q QUERY.fa] [-t TEXT.fa] [-n] [-o FILE] [LISTING]\n"));
    r = convert({"-v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with("dunal-convert version "));
    // Each entry pairs the arguments with the middle of the message; the program name in front and
    // the usage hint behind are the same for all and are added in the loop.
    const std::pair<std::vector<std::string>, std::string> errors[] = {
        {{}, "the output format is missing (-f FORMAT)"},
        {{"-f", "psl"}, "unknown format \"psl\" (paf, sam, bam, maf, bed12, blast6, blast7 or gff3)"},
        {{"-f"}, "option -f needs a value"},
        {{"-f", "paf", "-x"}, "unknown option \"-x\""},
        {{"-f", "paf", "a", "b"}, "only one listing may be given, \"b\" is a second one"},
    };
    for (const auto& [args, message] : errors) {
        r = convert(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "dunal-convert: " + message + " (dunal-convert -h shows the usage)\n");
    }
    // BAM without samtools on PATH.
    r = convert({"-f", "bam"}, kPair, "/nonexistent");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        r.err,
        "dunal-convert: -f bam needs samtools, which is not on PATH (Debian: apt-get install samtools); "
        "-f sam writes the same alignments as SAM\n");
    // The output may not replace an input.
    TempDir dir;
    // The same path is both listing and output. It has to be refused before the output is opened
    // for writing, which would empty the listing.
    const std::string listing = dir.write("listing.txt", kPair);
    r = convert({"-f", "paf", "-o", listing, listing});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "dunal-convert: the output file \"" + listing + "\" is also an input file\n");
    // An empty listing is a valid one.
    r = convert({"-f", "blast6"});
    EXPECT_EQ(r.status, 0);
    // blast6 has no header, so no records means no output at all, unlike formats that write a
    // first line regardless.
    EXPECT_EQ(r.out, "");
}

// blastn's number forms, as blastn 2.12 writes them in -outfmt 6 (values seen in its
// output; bit scores above 99.9 are truncated: raw score 149 gives 135.637 bits, "135").
TEST(ConvertBlastNumbers, AsBlastnWritesThem) {
    // The samples show the precision falling as the value grows: 0.00123 keeps three decimals,
    // 0.21 two, 2.7 one and 35.2 none. Below these the form is exponential with two decimals, and
    // 1e-181 is already written as zero.
    const std::pair<double, const char*> evalues[] = {
        {0, "0.0"},
        {1e-181, "0.0"},
        {1.16e-139, "1.16e-139"},
        {7.41e-16, "7.41e-16"},
        {3.5e-4, "3.50e-04"},
        {0.00123, "0.001"},
        {0.059, "0.059"},
        {0.21, "0.21"},
        {2.7, "2.7"},
        {35.2, "35"},
        {456, "456"},
    };
    for (const auto& [v, text] : evalues) EXPECT_EQ(blast_evalue(v), text) << v;
    // 9978.9 must give 9978, not 9979, so a format that rounds would fail here. 100 and 32.8 lie
    // on either side of the change from whole numbers to one decimal.
    const std::pair<double, const char*> bits[] = {
        {3052000.4, "3.052e+06"}, {9978.9, "9978"}, {135.637, "135"}, {100, "100"},
        {32.8, "32.8"},           {9.54, "9.5"},
    };
    for (const auto& [v, text] : bits) EXPECT_EQ(blast_bit_score(v), text) << v;
}

// ---------------------------------------------------------------------------------------
// A real search on both strands: every format's coordinates against dunal's PSL listing of
// the same run (same alignments, same order).
struct Span {
    // The common form to which each reader below converts its format, so that one comparison
    // serves them all.
    char strand = '+';
    std::int64_t q_start = 0, q_end = 0;  // forward query, 0-based, end exclusive
    std::int64_t t_start = 0, t_end = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> t_blocks;  // when the format has them
    // False for a format without query positions (bed12). Both sides then hold zeros there and the
    // comparison rests on strand, text range and blocks.
    bool has_query = true;
    // Compares each field, has_query and the blocks included, so the expected Span must first be
    // cut down to what the format can carry.
    bool operator==(const Span&) const = default;
};

// Lets EXPECT_EQ print a readable Span on failure; it must be in Span's own namespace for the test
// library to find it.
std::ostream& operator<<(std::ostream& o, const Span& s) {
    return o << s.strand << " q " << s.q_start << "-" << s.q_end << " t " << s.t_start << "-" << s.t_end
             << " (" << s.t_blocks.size() << " blocks)";
}

std::string run_dunal_listing(const std::string& format, const std::string& q, const std::string& t) {
    const ProcessResult r = dunal::testing::run_dunal({"-d", format, q, t});
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a string.
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

std::vector<std::pair<std::int64_t, std::int64_t>> psl_blocks(const std::vector<std::string>& f) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    // PSL keeps block sizes in column 18 and text starts in column 20, counted from 0. Text starts
    // are forward positions on either strand, so they need no conversion: sizes 6,4, with starts
    // 100,108, give 100..106 and 108..112.
    const auto sizes = split(f[18], ','), starts = split(f[20], ',');
    for (std::size_t i = 0; i < sizes.size(); ++i)
        out.emplace_back(num(starts[i]), num(starts[i]) + num(sizes[i]));
    return out;
}

// Adds up the counts of the operations named in ops. For 3=1X2=2D4=40H, "=XI" gives 3+1+2+4 = 10
// query letters and "=XD" gives 12 text letters; the clip counts in neither.
std::int64_t cigar_length(const std::string& cigar, const std::string& ops) {
    std::int64_t total = 0, n = 0;
    for (char c : cigar) {
        if (c >= '0' && c <= '9') {
            n = n * 10 + (c - '0');
        } else {
            if (ops.find(c) != std::string::npos) total += n;
            // The count restarts after every operation, also after one that was not added.
            n = 0;
        }
    }
    return total;
}

using Reader =
    std::function<std::vector<Span>(const std::string& output, const std::vector<std::int64_t>& qsizes)>;

struct FormatCase {
    const char* format;
    // Whether read fills t_blocks; if not, the test clears the expected blocks before comparing.
    bool blocks;
    // Must return one Span per record in output order, since the test pairs them with the PSL rows
    // by index. qsizes holds the query lengths in that same order; only the SAM reader needs them.
    Reader read;
};

const FormatCase kFormatCases[] = {
    {"paf", false,
     [](const std::string& out, const auto&) {
         std::vector<Span> v;
         for (const auto& l : lines_without(out, '#')) {
             const auto f = split(l, '\t');
             // PAF already counts from 0 with an exclusive end and gives forward query positions
             // on both strands, so the columns go in unchanged.
             v.push_back({f[4][0], num(f[2]), num(f[3]), num(f[7]), num(f[8]), {}, true});
         }
         return v;
     }},
    {"sam", false,
     [](const std::string& out, const auto& qsizes) {
         std::vector<Span> v;
         for (const auto& l : lines_without(out, '@')) {
             const auto f = split(l, '\t');
             const std::string& cg = f[5];
             // POS counts from 1. qlen leaves out the clips, which are measured separately below.
             const std::int64_t t0 = num(f[3]) - 1, qlen = cigar_length(cg, "=XI");
             // Clips count along the strand's letters: the reverse complement on strand -.
             std::int64_t lead = 0;
             const std::size_t first_op = cg.find_first_not_of("0123456789");
             if (cg[first_op] == 'S' || cg[first_op] == 'H') lead = num(cg.substr(0, first_op));
             const bool rev = (num(f[1]) & 16) != 0;
             // One Span is pushed per record, so v.size() is the index of the current one. The
             // hard-clipped records do not carry the full query, so its length comes from the PSL
             // run.
             const std::int64_t L = qsizes[v.size()];
             // A reverse record is turned back to forward positions: with L = 50, no leading clip
             // and 10 aligned letters it covers 50-0-10 = 40 to 50.
             v.push_back({rev ? '-' : '+',
                          rev ? L - lead - qlen : lead,
                          rev ? L - lead : lead + qlen,
                          t0,
                          t0 + cigar_length(cg, "=XD"),
                          {},
                          true});
         }
         return v;
     }},
    {"maf", false,
     [](const std::string& out, const auto&) {
         std::vector<Span> v;
         std::vector<std::string> s;
         for (const auto& l : lines_without(out, '#')) {
             if (l[0] != 's') continue;
             s.push_back(l);
             // Each block has two s lines, the text first and the query second; a Span is made
             // when the second arrives.
             if (s.size() < 2) continue;
             const auto t = split(s[0], ' '), q = split(s[1], ' ');
             const std::int64_t start = num(q[2]), size = num(q[3]), src = num(q[5]);
             const char strand = q[4][0];
             // On strand '-' MAF counts the start from the beginning of the reverse complement:
             // start 0 and size 10 in a source of 50 letters is forward 40..50.
             v.push_back({strand,
                          strand == '-' ? src - start - size : start,
                          strand == '-' ? src - start : start + size,
                          num(t[2]),
                          num(t[2]) + num(t[3]),
                          {},
                          true});
             // Without this the next block would be paired with the lines of this one.
             s.clear();
         }
         return v;
     }},
    {"bed12", true,
     [](const std::string& out, const auto&) {
         std::vector<Span> v;
         for (const auto& l : lines_without(out, '#')) {
             const auto f = split(l, '\t');
             // The query range stays zero and has_query is false, because the name is all that a
             // BED line tells about the query.
             Span s{f[5][0], 0, 0, num(f[1]), num(f[2]), {}, false};
             const auto sizes = split(f[10], ','), starts = split(f[11], ',');
             for (std::size_t i = 0; i < sizes.size(); ++i) {
                 // Block starts are relative to the start of the record: 0 and 8 on a record at
                 // 100 become 100 and 108.
                 s.t_blocks.emplace_back(s.t_start + num(starts[i]),
                                         s.t_start + num(starts[i]) + num(sizes[i]));
             }
             v.push_back(s);
         }
         return v;
     }},
    {"blast6", false,
     [](const std::string& out, const auto&) {
         std::vector<Span> v;
         for (const auto& l : lines_without(out, '#')) {
             const auto f = split(l, '\t');
             const std::int64_t s1 = num(f[8]), s2 = num(f[9]);
             // The query columns rise on both strands, so the strand shows only in the text
             // columns: 112 before 101 means reverse and gives 100..112. Taking the smaller and
             // the larger makes the range rise again.
             v.push_back({s1 > s2 ? '-' : '+',
                          num(f[6]) - 1,
                          num(f[7]),
                          std::min(s1, s2) - 1,
                          std::max(s1, s2),
                          {},
                          true});
         }
         return v;
     }},
    {"gff3", true,
     [](const std::string& out, const auto&) {
         std::vector<Span> v;
         for (const auto& l : lines_without(out, '#')) {
             const auto f = split(l, '\t');
             // Skips the seven characters of "Target="; the words after it are name, start, end
             // and strand. The attribute must come last in the column, as it does in the expected
             // rows above.
             const auto target = split(f[8].substr(f[8].find("Target=") + 7), ' ');
             if (f[2] == "match") {
                 v.push_back(
                     {f[6][0], num(target[1]) - 1, num(target[2]), num(f[3]) - 1, num(f[4]), {}, true});
             } else {
                 // A match_part belongs to the latest match line, so its parent must come before
                 // it; with no match read yet there would be no back() to add to.
                 v.back().t_blocks.emplace_back(num(f[3]) - 1, num(f[4]));
             }
         }
         return v;
     }},
};

TEST(ConvertRealSearch, CoordinatesOfEveryFormatAgainstDunalsPsl) {
    const std::string q = std::string(DUNAL_SOURCE_DIR) + "/tests/data/pseudocat.fa";
    const std::string t = std::string(DUNAL_SOURCE_DIR) + "/tests/data/pseudopig.fa";
    const std::string listing = run_dunal_listing("1", q, t);
    std::vector<Span> want;
    std::vector<std::int64_t> qsizes;
    std::map<char, int> strands;
    // Header lines of the PSL listing start with 't' and are dropped. The rows come from a second
    // run of the same search, and the test needs both runs to give the alignments in the same
    // order.
    for (const auto& l : lines_without(run_dunal_listing("5", q, t), 't')) {
        const auto f = split(l, '\t');
        // PSL gives the query range in forward positions even for strand '-', which is the form
        // Span uses.
        want.push_back({f[8][0], num(f[11]), num(f[12]), num(f[15]), num(f[16]), psl_blocks(f), true});
        qsizes.push_back(num(f[10]));
        ++strands[f[8][0]];
    }
    // Guards the test itself: with few or no alignments on one strand, the comparisons below would
    // prove little about it.
    ASSERT_GT(strands['+'], 10);
    ASSERT_GT(strands['-'], 10);
    for (const FormatCase& c : kFormatCases) {
        SCOPED_TRACE(c.format);
        const ProcessResult r = convert({"-f", c.format, "-q", q, "-t", t}, listing);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<Span> got = c.read(r.out, qsizes);
        // The loop indexes both lists by i, so a different count must end the test here.
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            // A copy, so that what is cleared for one format is still there for the next.
            Span w = want[i];
            if (!c.blocks) w.t_blocks.clear();
            if (!got[i].has_query) {
                w.has_query = false;
                w.q_start = w.q_end = 0;
            }
            EXPECT_EQ(got[i], w) << "alignment " << i + 1;
        }
    }
}

// The reader against the writer of the listing on the same run: every record read, with
// the lengths and the strand that the light tabular form (-d 3) gives.
TEST(ConvertRealSearch, ReaderTakesEveryRecordOfTheListing) {
    const std::string q = std::string(DUNAL_SOURCE_DIR) + "/examples/dwv.fa";
    const std::string t = std::string(DUNAL_SOURCE_DIR) + "/examples/vdv1.fa";
    TempDir dir;
    const std::string path = dir.write("listing", run_dunal_listing("1", q, t));
    const int fd = open(path.c_str(), O_RDONLY);
    ListingReader reader(fd);
    ListingRecord rec;
    std::string error;
    std::vector<std::string> got;
    // next returns false both at the end of the listing and at a fault; only error tells them
    // apart, which is why it is checked to be empty after the loop.
    while (reader.next(rec, error)) {
        got.push_back(std::to_string(rec.query_end - rec.query_start) + "/" +
                      std::to_string(rec.text_end - rec.text_start) + (rec.reverse ? "r" : "f"));
    }
    close(fd);
    EXPECT_EQ(error, "");
    std::vector<std::string> want;
    for (const auto& l : lines_without(run_dunal_listing("3", q, t), '#')) {
        const auto f = split(l, '\t');
        // Builds the same text from the tabular form as the loop above, for example 10/12f: query
        // length, text length and the strand letter.
        want.push_back(f[4] + "/" + f[5] + f[6]);
    }
    // Comparing whole lists also catches a record that was skipped, read twice or read out of
    // order.
    EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace dunal::convert
