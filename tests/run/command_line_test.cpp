/*
 * Checks the command-line reader by running it in child processes and comparing exit status,
 * standard error and the settings it leaves. A test's words have their placeholders expanded by
 * the fixture, then reach run_cli, which resets the shared staged values, installs the defaults,
 * reads the words and prints the resulting parameter block. That block is reached only when the
 * reader returns, so runs that end in an error, help or version text are expected to leave
 * standard output empty. Failures and help are compared with the whole usage text from a file,
 * patched where an option read earlier has already changed a displayed value.
 */
#include "run/command_line.hpp"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run/scoring.hpp"
#include "seed/motifs.hpp"
#include "sequence/alphabet.hpp"
#include "support/staging.hpp"
#include "support/subprocess.hpp"

namespace dunal {
namespace {

using testing::ProcessResult;
using testing::TempDir;

// tests/run/usage_expected.txt is the usage text with the default settings. It was
// written by hand from the 36 items of the usage description, line by line: the plain
// items copied, "%%" printed as "%", the separator lines as 79 blanks, and every
// conversion worked out from its format and default value (presets 0-4 with %2ld and
// %3ld, -X 25, -E %1.2g of 10 = "10", -e %1.2f = "2.80", -O 1000000, -S 0, -T 16,
// 32 seeds, the two default patterns, -c 2, -t %1.2g of 0.001 = "0.001", -a 5, -i 8,
// -m 25, -W <64,65536>, -w %g of 16 = "16"). The plain items were then compared again
// with the quoted texts of the description by a separate script.
std::string usage_text() {
    // Binary mode keeps the bytes as they are in the file, because callers compare the text for
    // exact equality. A file that cannot be opened gives an empty string here and shows up only in
    // those comparisons.
    std::ifstream f(std::string(DUNAL_SOURCE_DIR) + "/tests/run/usage_expected.txt", std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Replaces the first match only, and a text that is not found leaves the input unchanged without
// any signal. Callers therefore pass enough surrounding words to hit the intended line. An empty
// from matches at position 0 with length 0, so together with an empty to it changes nothing.
std::string replace_once(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Fits errors met while the values shown in the usage text are still the defaults. A run that
// changed one of them first needs replace_once on the usage text, as ErrorsPrintMessageThenUsage
// does.
std::string error_text(const std::string& message) { return "** ERROR:\n  " + message + "\n" + usage_text(); }

// Every setting the command line can change, one line per group.
void dump_parameters() {
    // Reads the shared staged values of the current process, so it must run in the child that read
    // the command line. SettingsAndWarnings searches this output for pieces that span neighbouring
    // fields, such as "gaps=-3,-1 hand=1 AA=1", so changing the order, labels or spacing here
    // breaks those expectations.
    const Parameters& p = testing::staged_values().params;
    // The three sort numbers are the code as given, its last digit and its tens digit: the default
    // 70 prints as 70,0,7 and 88 as 88,8,8.
    std::printf("display=%" PRId64 " strands=%" PRId64 " lower=%d sort=%" PRId64 ",%" PRId64 ",%" PRId64
                " tandem=%" PRId64 " maxout=%" PRId64 " sel=%" PRId64 " preset=%" PRId64 "\n",
                p.display_format, p.strands, p.mask_lowercase ? 1 : 0, p.sort_code, p.sort_criterion,
                p.chunk_sort_mode, p.tandem_distance, p.max_output, p.selected_chunk, p.matrix_preset);
    // The four costs and three cells of the score matrix are printed side by side, so a test can
    // see whether the matrix followed the costs. With four costs 6,-5,-2,-7 the A/A cell is 6 and
    // the A/N cell is -7. The max value is not lowered by a later preset: sixteen costs up to 16
    // followed by -M 3 still expect max=16, although the costs are back to 5,-4,-3,-4.
    std::printf("costs=%" PRId64 ",%" PRId64 ",%" PRId64 ",%" PRId64 " gaps=%" PRId64 ",%" PRId64
                " hand=%d AA=%" PRId64 " AN=%" PRId64 " TN=%" PRId64 " max=%" PRId64 "\n",
                p.costs[0], p.costs[1], p.costs[2], p.costs[3], p.gap_open, p.gap_extend,
                p.matrix_set_by_hand ? 1 : 0, testing::staged_values().score_matrix[0][0],
                testing::staged_values().score_matrix[0][6], testing::staged_values().score_matrix[3][6],
                testing::staged_values().max_abs_cost);
    // With %g a value prints in its shortest usual form, so 16 appears as "16" and 0.001 as
    // "0.001". The expected pieces are written in that form.
    std::printf("xdrop=%" PRId64 " evalue=%g lambda=%g K=%g windows=%" PRId64 ",%" PRId64
                " coef=%g hit=%" PRId64 " entropy=%g trim=%g\n",
                p.xdrop, p.evalue_threshold, p.lambda, p.K, p.window_min, p.window_max, p.window_coefficient,
                p.hit_criterion, p.entropy_min, p.trim_threshold);
    // The order is that of -m, -i and -a, so the defaults print as 25,8,5.
    std::printf("rates=%" PRId64 ",%" PRId64 ",%" PRId64 "\n", p.mutation_rate, p.indel_rate, p.alpha);
    std::printf("seeds=%" PRId64 " min=%" PRId64 ":", testing::staged_values().motifs.seed_count,
                testing::staged_values().motifs.min_span);
    // Each seed prints as pattern, span and bit weight, where a # counts two and an @ counts one.
    // For ###-#@-##@## that is 12 positions, and 8 times 2 plus 2 gives 18. The min printed before
    // the list is the smallest span, so an empty seed brings it down to 0.
    for (std::int64_t i = 0; i < testing::staged_values().motifs.seed_count; ++i) {
        std::printf(" [%s]/%" PRId64 "/%" PRId64,
                    testing::staged_values().motifs.pattern[static_cast<std::size_t>(i)].c_str(),
                    testing::staged_values().motifs.span[i], testing::staged_values().motifs.bitweight[i]);
    }
    // Both name slots are printed even when one file was given, so the second shows as "[]". The
    // output name appears only when an output file is open, otherwise a dash stands in its place.
    std::printf("\nfiles=%" PRId64 " [%s] [%s] out=%s\n", p.file_count, p.file_names[0].c_str(),
                p.file_names[1].c_str(), p.output_file ? p.output_file_name.c_str() : "-");
}

// Reads the words as a fresh process would (defaults, then the start-up seeds and
// matrix), then prints the parameter block.
ProcessResult run_cli(const std::vector<std::string>& args) {
    // An error, -h or -v ends the process from inside the reader, which would stop the whole test
    // program if it ran here. The child also keeps the changed staged values away from the next
    // run.
    return testing::run_in_child([&] {
        testing::reset_staged_values();
        install_command_line_defaults(testing::staged_values());
        std::vector<std::string> words = {"dunal"};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // The pointers refer to the buffers of the strings in words, so words must be complete
        // before this loop: a later insertion could move the strings and leave argv dangling. The
        // closing null pointer follows the usual argv convention and is not counted in the size
        // passed as argc.
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        read_command_line(static_cast<int>(words.size()), argv.data(), testing::staged_values());
        dump_parameters();
    });
}

// Gives each test its own directory with two small sequence files, and lets the case tables name
// paths that are known only at run time through short placeholders.
class CommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        fasta_ = dir_.write("a.fa", ">a\nACGTACGTACGTACGT\n");
        other_ = dir_.write("b.fa", ">b\nTTTTGGGGCCCCAAAA\n");
    }
    // {f} and {g}: two existing files; {d}: a directory; {m}: a file that does not exist.
    std::string expand(std::string s) const {
        // The first entry spells out its pair type because the loop needs an element type to
        // deduce; the other braced entries are converted to it.
        for (const auto& [key, value] : {std::pair<std::string, std::string>{"{f}", fasta_},
                                         {"{g}", other_},
                                         {"{d}", dir_.path()},
                                         {"{m}", dir_.path() + "/missing.fa"}}) {
            // The search resumes after the inserted path, so a path that happened to contain the
            // placeholder itself could not make the loop run forever.
            for (auto at = s.find(key); at != std::string::npos; at = s.find(key, at + value.size())) {
                s.replace(at, key.size(), value);
            }
        }
        return s;
    }
    ProcessResult run(const std::vector<std::string>& args) const {
        std::vector<std::string> expanded;
        for (const auto& a : args) expanded.push_back(expand(a));
        return run_cli(expanded);
    }

    TempDir dir_;
    std::string fasta_, other_;
};

// Runs that fail: the exact message, then the whole usage text, status 1, no output.
// The usage text shows the values in force when the error is met (usage_from, usage_to).
struct ErrorCase {
    // One row per failing command line. The message may hold placeholders, which are expanded the
    // same way as the words, so the path in the expected text matches the path that was passed.
    const char* name;
    std::vector<std::string> args;
    std::string message;
    // Rows that leave these two out expect the usage text with its default values.
    std::string usage_from = "", usage_to = "";
};

TEST_F(CommandLine, ErrorsPrintMessageThenUsage) {
    // The message quotes the option as typed, short or long. Wording and spacing differ between
    // options, for example two blanks before "outside" for -G and -W but one for -s and -L, and
    // must be kept exactly. A word with no number is refused by its form for -X, but reads as 0
    // for -E and fails on the range, as 0 lies below 1e-100. A -C list may hold one to four values
    // or sixteen: five and fifteen give the count message, seventeen the "too many" one.
    const std::vector<ErrorCase> cases = {
        {"sort code ending in 9", {"-s", "19", "{f}"}, "\"-s\" is followed by integers outside the range"},
        {"sort code 89", {"{f}", "--sort", "89"}, "\"--sort\" is followed by integers outside the range"},
        {"sort code above 89", {"-s", "90", "{f}"}, "\"-s\" is followed by an integer outside the range"},
        {"integer out of range", {"{f}", "-X", "200"}, "\"-X\" is followed by an integer outside the range"},
        {"not an integer",
         {"{f}", "-X", "abc"},
         "\"-X\" is not followed by an integer or by an integer outside the range"},
        {"integer overflow",
         {"{f}", "-O", "99999999999999999999"},
         "\"-O\" is not followed by an integer or by an integer outside the range"},
        {"option joined to its value", {"{f}", "-X5"}, "\"-X5\" is not a valid argument"},
        {"equals sign form", {"{f}", "--Xdrop=5"}, "\"--Xdrop=5\" is not a valid argument"},
        {"lone dash", {"{f}", "-"}, "\"-\" is not a valid argument"},
        {"abbreviated long form", {"{f}", "--disp", "1"}, "\"--disp\" is not a valid argument"},
        {"real overflow", {"{f}", "-E", "1e400"}, "\"-E\" is not followed by a double"},
        {"real underflow", {"{f}", "-t", "1e-400"}, "\"-t\" is not followed by a double"},
        {"no number reads as 0, outside -E",
         {"{f}", "-E", "abc"},
         "\"-E\" is followed by a double outside the range"},
        {"real out of range", {"{f}", "-e", "6.5"}, "\"-e\" is followed by a double outside the range"},
        {"real NaN", {"{f}", "-w", "nan"}, "\"-w\" is followed by a double outside the range"},
        {"-G one value", {"{f}", "-G", "16"}, "\"-G\" is not followed by an <int>,<int>"},
        {"-G blank before comma", {"{f}", "-G", "16 ,4"}, "\"-G\" is not followed by an <int>,<int>"},
        {"-G out of range", {"{f}", "-G", "-100001,4"}, "\"-G\" is followed by integers  outside the range"},
        {"-W second out of range",
         {"{f}", "--Windows", "5,2147483648"},
         "\"--Windows\" is followed by integers  outside the range"},
        {"-W negative", {"{f}", "-W", "-1,5"}, "\"-W\" is followed by integers  outside the range"},
        {"-L zero lambda", {"{f}", "-L", "0,0.1"}, "\"-L\" is followed by integers outside the range"},
        {"-L K too large", {"{f}", "-L", "0.3,2e9"}, "\"-L\" is followed by integers outside the range"},
        {"-L NaN", {"{f}", "-L", "nan,0.1"}, "\"-L\" is followed by integers outside the range"},
        {"-L one value", {"{f}", "-L", "0.3"}, "\"-L\" is not followed by an <real>,<real>"},
        {"-L without value", {"{f}", "-L"}, "\"-L\" found without argument"},
        {"-C five values", {"{f}", "-C", "1,2,3,4,5"}, " -\"-C\" has an incorrect number of arguments"},
        {"-C fifteen values",
         {"{f}", "-C", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15"},
         " -\"-C\" has an incorrect number of arguments"},
        {"-C seventeen values",
         {"{f}", "-C", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17"},
         " -\"-C\" has too many arguments"},
        // The seventeenth element is refused before it is read, so its form does not matter.
        {"-C seventeenth not a number",
         {"{f}", "--Costs", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,x"},
         " -\"--Costs\" has too many arguments"},
        {"-C bad element", {"{f}", "-C", "5,x"}, "\"-C\" is not followed by a list of integers"},
        {"-C empty element", {"{f}", "-C", "5,,3"}, "\"-C\" is not followed by a list of integers"},
        {"-C empty word", {"{f}", "-C", ""}, "\"-C\" is not followed by a list of integers"},
        {"-C overflow",
         {"{f}", "-C", "5,-99999999999999999999"},
         "\"-C\" is not followed by a list of integers"},
        {"-C without value", {"{f}", "-C"}, "\"-C\" found without argument"},
        {"-p without word", {"{f}", "-p"}, "\"-p\" found without motif"},
        {"-p without # or @",
         {"{f}", "-p", "--_,-"},
         " pattern \"--_,-\"  doesn't have any \"#\" or \"@\" symbol"},
        {"-p 33 seeds",
         {"{f}", "-p", "#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#"},
         " pattern \"#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#\" has too many seeds",
         // the 32 seeds stored before the refusal are in force
         "(default  \"###-#@-##@##,###--#-#--#-###\")",
         "(default  \"#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#\")"},
        {"-o without name", {"{f}", "-o"}, "\"-o\" found without filename"},
        {"-o in a missing folder",
         {"{f}", "-o", "{d}/no/such/out.txt"},
         "Can't create file \"{d}/no/such/out.txt\""},
        {"third file, even an existing one",
         {"{f}", "{g}", "{f}"},
         "Too many files : \"{f}\" is the third one ..."},
        // A missing file is refused at once: the bad -X after it is never read.
        {"missing first file", {"{m}", "-X", "200"}, "Can't open file \"{m}\""},
        {"missing second file", {"{f}", "{m}"}, "Can't open file \"{m}\""},
        {"no file",
         {"-X", "30"},
         "No file found ... give at least one file ...",
         "(default 25)",
         "(default 30)"},
        {"nothing at all", {}, "No file found ... give at least one file ..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // The patch covers settings read before the error. In the "no file" row -X 30 is accepted
        // first and the absence of files is noticed afterwards, so the usage text already says 30.
        const std::string usage = replace_once(usage_text(), c.usage_from, c.usage_to);
        // Comparing the whole stream also proves that nothing else, such as a second error, is
        // printed around the message and the usage text.
        EXPECT_EQ(r.err, "** ERROR:\n  " + expand(c.message) + "\n" + usage);
    }
}

TEST_F(CommandLine, EveryValueOptionNeedsItsWord) {
    // The option is the last word, so nothing can be taken as its value. -p and -o are not in this
    // list because their messages end in "without motif" and "without filename";
    // ErrorsPrintMessageThenUsage covers them.
    for (const char* option :
         {"-d",    "-r", "-s", "-T", "-O", "-S", "-M", "-X", "-m", "-a",        "-i",
          "-c",    "-E", "-w", "-e", "-t", "-G", "-W", "-C", "-L", "--display", "--hitcriterion",
          "--Gaps"}) {
        SCOPED_TRACE(option);
        const ProcessResult r = run({"{f}", option});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, error_text(std::string("\"") + option + "\" found without argument"));
    }
}

// Integer options: both ends accepted, one step beyond refused, both forms alike.
TEST_F(CommandLine, IntegerRangesAreInclusive) {
    struct Range {
        const char *short_name, *long_name;
        // The type must hold one more than the largest limit, since the loop below computes hi +
        // 1, which is 2147483648 for -T, -O and -S.
        long lo, hi;
    };
    const Range ranges[] = {
        {"-d", "--display", 0, 5},      {"-r", "--reverse", 0, 2},      {"-T", "--Tandems", 0, 2147483647},
        {"-O", "--nbO", 1, 2147483647}, {"-S", "--nbs", 0, 2147483647}, {"-M", "--Matrix", 0, 4},
        {"-X", "--Xdrop", 0, 100},      {"-c", "--hitcriterion", 1, 2}, {"-m", "--mutations", 0, 99},
        {"-a", "--alpha", 1, 99},       {"-i", "--indels", 0, 100},
    };
    for (const auto& g : ranges) {
        SCOPED_TRACE(g.short_name);
        // Equal printed blocks show that the short and the long form set the same parameters to
        // the same values.
        for (const long v : {g.lo, g.hi}) {
            const ProcessResult s = run({"{f}", g.short_name, std::to_string(v)});
            const ProcessResult l = run({"{f}", g.long_name, std::to_string(v)});
            EXPECT_EQ(s.status, 0) << s.err;
            EXPECT_EQ(s.err, "");
            EXPECT_EQ(s.out, l.out);
        }
        // For -d this tries -1 and 6. The -1 must be taken as the value of the option and refused
        // by the range, not mistaken for another option.
        for (const long v : {g.lo - 1, g.hi + 1}) {
            const ProcessResult r = run({"{f}", g.long_name, std::to_string(v)});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, error_text(std::string("\"") + g.long_name +
                                        "\" is followed by an integer outside the range"));
        }
    }
}

TEST_F(CommandLine, RealRangesAreInclusive) {
    struct Range {
        // The limits stay as text so that the reader gets exactly this spelling. Going through
        // std::to_string would turn 1e-100 into 0.000000.
        const char *short_name, *long_name, *lo, *hi, *below, *above;
    };
    const Range ranges[] = {
        {"-E", "--Expectation", "1e-100", "1e10", "1e-101", "1.1e10"},
        {"-w", "--window", "0", "1e16", "-0.5", "1.1e16"},
        {"-e", "--entropy", "0", "6", "-0.01", "6.01"},
        {"-t", "--trim", "0", "1e100", "-1e-5", "1.1e100"},
    };
    for (const auto& g : ranges) {
        SCOPED_TRACE(g.short_name);
        for (const char* v : {g.lo, g.hi}) {
            const ProcessResult s = run({"{f}", g.short_name, v});
            const ProcessResult l = run({"{f}", g.long_name, v});
            EXPECT_EQ(s.status, 0) << s.err;
            EXPECT_EQ(s.out, l.out);
        }
        // These values are ordinary doubles just outside the limits, so they must give the range
        // message. Values a double cannot hold, such as 1e400, give the "not followed by a double"
        // message instead.
        for (const char* v : {g.below, g.above}) {
            const ProcessResult r = run({"{f}", g.short_name, v});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, error_text(std::string("\"") + g.short_name +
                                        "\" is followed by a double outside the range"));
        }
    }
}

// Runs that succeed: the warnings on standard error and the settings they leave.
struct SettingCase {
    // Standard error is compared whole, so a row without warnings also proves that none appeared.
    // The out entries are pieces that must each occur somewhere in the printed block.
    const char* name;
    std::vector<std::string> args;
    std::string err;
    std::vector<std::string> out;
};

TEST_F(CommandLine, SettingsAndWarnings) {
    // The blank before the line end belongs to the expected text, here and in the mismatch warning
    // below.
    const std::string match_warning = "* Warning : \"match costs are converted into positive value\" \n";
    const std::string mismatch_warning =
        "* Warning : \"mismatch costs (transition/transversion/other) are converted into negative values\" "
        "\n";
    // All sixteen values are positive, so the first four leave positive mismatch costs behind.
    // That is what makes a later short -C print the mismatch warning.
    const std::string sixteen = "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16";
    // Short -C lists are filled up. One value gives the mismatches its negative (1 becomes
    // 1,-1,-1,-1), two values repeat the second (2,-3,-3,-3), and with three the last cost copies
    // the second (2,-3,-1,-3). Wrong signs are turned with a warning, so -5,4 becomes 5,-4,-4,-4.
    // A preset also overwrites the gap costs, so -G must come after -M to last. An empty seed in a
    // -p list is kept with span 0 and is listed first, even when typed in the middle or at the
    // end.
    const std::vector<SettingCase> cases = {
        {"defaults",
         {"{f}"},
         "",
         {"display=1 strands=2 lower=0 sort=70,0,7 tandem=16 maxout=1000000 sel=0 preset=3\n",
          "costs=5,-4,-3,-4 gaps=-16,-4 hand=0 AA=5 AN=-4 TN=-4 max=5\n",
          "xdrop=25 evalue=10 lambda=-1 K=-1 windows=64,65536 coef=16 hit=2 entropy=2.8 trim=0.001\n",
          "rates=25,8,5\n", "seeds=2 min=12: [###-#@-##@##]/12/18 [###--#-#--#-###]/15/18\n",
          "files=1 [{f}] [] out=-\n"}},
        {"-s 88", {"-s", "88", "{f}"}, "", {"sort=88,8,8"}},
        {"-s 0", {"-s", "0", "{f}"}, "", {"sort=0,0,0"}},
        {"-C 1", {"-C", "1", "{f}"}, "", {"costs=1,-1,-1,-1 gaps=-16,-4 hand=0 AA=1 AN=-1"}},
        {"-C 2,-3", {"-C", "2,-3", "{f}"}, "", {"costs=2,-3,-3,-3 "}},
        {"-C 2,-3,-1", {"-C", "2,-3,-1", "{f}"}, "", {"costs=2,-3,-1,-3 "}},
        {"-C four values",
         {"--Costs", "6,-5,-2,-7", "{f}"},
         "",
         {"costs=6,-5,-2,-7 gaps=-16,-4 hand=0 AA=6 AN=-7"}},
        {"-C -5,4 both warnings",
         {"-C", "-5,4", "{f}"},
         match_warning + mismatch_warning,
         {"costs=5,-4,-4,-4 "}},
        {"-C -5 match warning only", {"-C", "-5", "{f}"}, match_warning, {"costs=5,-5,-5,-5 "}},
        // The sign checks look at all four costs, also those left from an earlier -C.
        {"-C 16 then short -C",
         {"-C", sixteen, "-C", "5", "{f}"},
         mismatch_warning,
         {"costs=5,-5,-5,-5 gaps=-16,-4 hand=0 AA=5"}},
        {"-C element read as a number", {"-C", "5x,-3", "{f}"}, "", {"costs=5,-3,-3,-3 "}},
        {"-C trailing comma", {"-C", "5,", "{f}"}, "", {"costs=5,-5,-5,-5 "}},
        {"-C 16 values, no sign check",
         {"-C", sixteen, "{f}"},
         "",
         {"costs=1,2,3,4 gaps=-16,-4 hand=1 AA=1 AN=-5 TN=-16 max=16"}},
        {"-C 16 values, trailing comma", {"-C", sixteen + ",", "{f}"}, "", {"hand=1 AA=1"}},
        {"-C 16 then -M 3",
         {"-C", sixteen, "-M", "3", "{f}"},
         "",
         {"costs=5,-4,-3,-4 gaps=-16,-4 hand=0 AA=5 AN=-4 TN=-4 max=16"}},
        {"-C 16 then -C 5,-4",
         {"-C", sixteen, "-C", "5,-4", "{f}"},
         mismatch_warning,
         {"costs=5,-4,-4,-4 gaps=-16,-4 hand=0"}},
        {"-M 0",
         {"{f}", "-M", "0"},
         "",
         {"preset=0\n", "costs=1,-3,-2,-3 gaps=-8,-2 hand=0 AA=1 AN=-3 TN=-3 max=5"}},
        {"-M keeps -G only until next -M",
         {"{f}", "-G", "-20,-1", "--Matrix", "4"},
         "",
         {"costs=5,-4,-2,-4 gaps=-16,-4"}},
        {"-G 16,4",
         {"{f}", "-G", "16,4"},
         "* Warning : \"gaps costs are converted into negative values\" \n",
         {"gaps=-16,-4 "}},
        {"-G 0,0", {"{f}", "--Gaps", "0,0"}, "", {"gaps=0,0 "}},
        {"-G leaves the matrix",
         {"{f}", "-C", sixteen, "-G", "-3,1"},
         "* Warning : \"gaps costs are converted into negative values\" \n",
         {"gaps=-3,-1 hand=1 AA=1"}},
        {"-L 0.3,0.1", {"{f}", "--Lambda", "0.3,0.1"}, "", {"lambda=0.3 K=0.1 "}},
        {"-W", {"{f}", "-W", "10,20"}, "", {"windows=10,20 "}},
        {"-W ends", {"{f}", "-W", "0,2147483647"}, "", {"windows=0,2147483647 "}},
        {"no number reads as 0 inside -e", {"{f}", "-e", "abc"}, "", {"entropy=0 "}},
        {"value after its number ignored", {"{f}", "-X", "30abc"}, "", {"xdrop=30 "}},
        {"leading blanks and sign", {"{f}", "-X", "  +30"}, "", {"xdrop=30 "}},
        {"negative-looking values are values",
         {"{f}", "-C", "-5,4", "-G", "-16,-4"},
         match_warning + mismatch_warning,
         {"costs=5,-4,-4,-4 gaps=-16,-4"}},
        {"later option wins", {"{f}", "-X", "30", "--Xdrop", "40"}, "", {"xdrop=40 "}},
        {"-l", {"--lowercase", "{f}"}, "", {"lower=1 "}},
        {"-p ##,,##", {"{f}", "-p", "##,,##"}, "", {"seeds=3 min=0: []/0/0 [##]/2/4 [##]/2/4\n"}},
        {"-p trailing comma", {"{f}", "-p", "#@#,"}, "", {"seeds=2 min=0: []/0/0 [#@#]/3/5\n"}},
        {"-p jokers", {"{f}", "--pattern", "##-#_@"}, "", {"seeds=1 min=6: [##-#-@]/6/7\n"}},
        {"-p 32 seeds",
         {"{f}", "-p", "#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#"},
         "",
         {"seeds=32 min=1:"}},
        {"two files", {"{f}", "-d", "3", "{g}"}, "", {"display=3 ", "files=2 [{f}] [{g}] out=-\n"}},
        {"a directory passes here", {"{d}"}, "", {"files=1 [{d}] [] out=-\n"}},
        {"-o", {"{f}", "-o", "{d}/out.txt"}, "", {"out={d}/out.txt\n"}},
        {"later -o wins", {"{f}", "-o", "{d}/one.txt", "--output", "{d}/two.txt"}, "", {"out={d}/two.txt\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = run(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, expand(c.err));
        // Many pieces end in a blank or a line end so that the last number cannot match the start
        // of a longer one: "xdrop=30 " would not be found in "xdrop=300 ".
        for (const auto& piece : c.out)
            EXPECT_NE(r.out.find(expand(piece)), std::string::npos) << piece << r.out;
    }
}

TEST_F(CommandLine, OutputFileIsEmptiedOnceTheCommandLineIsRead) {
    const std::string out = dir_.path() + "/out.txt";
    // The stream closes when the lambda returns, so the 12 bytes of "old contents" are on disk
    // before the child starts.
    auto write_old = [&] {
        std::ofstream f(out);
        f << "old contents";
    };
    // A command line that is read leaves the file empty, before any input is read.
    write_old();
    ProcessResult r = run({"-o", out, "{f}"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::filesystem::file_size(out), 0u);
    // A later error ends the run first: the file keeps what it held.
    write_old();
    // The bad -X comes after -o, so the reader has already dealt with the output file when it
    // fails. The unchanged size of 12 shows that the emptying waits until all words are read.
    r = run({"-o", out, "-X", "200", "{f}"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(std::filesystem::file_size(out), 12u);
    // A new file is created at once.
    const std::string fresh = dir_.path() + "/fresh.txt";
    // The same failing command line with a name that does not exist yet: the file is there
    // afterwards, so -o itself opens or creates it, and only the emptying is put off.
    r = run({"-o", fresh, "-X", "200", "{f}"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::filesystem::exists(fresh));
}

TEST_F(CommandLine, LongFileNamesAreKeptWhole) {
    // No system opens a path this long, but the name is not cut at 16383 characters:
    // the message names the whole word as typed.
    const std::string name = dir_.path() + "/" + std::string(20000, 'x') + ".fa";
    const ProcessResult r = run({name});
    EXPECT_EQ(r.status, 1);
    // The default usage text is right here because no option was read before the failure.
    EXPECT_EQ(r.err, error_text("Can't open file \"" + name + "\""));
}

TEST_F(CommandLine, HelpAndVersion) {
    const std::string usage = usage_text();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    };
    // Both options end the run with status 0 as soon as they are read, and their text goes to
    // standard error. The -X 200 placed after them would be an error if it were read, and -h alone
    // does not complain about a missing file. In the seed row the typed "#@_#" comes back as
    // "#@-#", since an underscore is stored as a dash.
    const std::vector<Case> cases = {
        {"-h", {"-h"}, usage},
        {"--help before files", {"--help", "{f}"}, usage},
        {"words after -h are not read", {"-h", "-X", "200"}, usage},
        {"values in force",
         {"-X", "30", "-h"},
         replace_once(usage, "Xdrop threshold score (default 25)", "Xdrop threshold score (default 30)")},
        {"new seeds shown",
         {"-p", "#@_#", "-h"},
         replace_once(usage, "(default  \"###-#@-##@##,###--#-#--#-###\")", "(default  \"#@-#\")")},
        {"-v", {"-v"}, "version 1.14\n"},
        {"--version after a file", {"{f}", "--version", "-X", "200"}, "version 1.14\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = run(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

TEST_F(CommandLine, UsageShowsEveryCurrentValue) {
    // The -h has to be last, because the usage text shows the values in force at the moment it is
    // read.
    const ProcessResult r =
        run({"-E", "0.5", "-e", "1.5", "-O", "7",  "-S", "2",   "-T", "3",   "-c", "1", "-t", "0.25",
             "-a", "9",   "-i", "11",  "-m", "12", "-W", "1,2", "-w", "2.5", "-M", "0", "-h"});
    std::string expected = usage_text();
    // The texts carry enough context to pick the right line, since replace_once takes the first
    // match. The -S entry writes a "(default 2)" of its own, which the -c entry would otherwise be
    // able to hit; the words "consider a hit" keep them apart. The closing parenthesis in
    // "(default 10)" likewise keeps it from matching "(default 1000000)". The new values follow
    // the format of their line, so -e 1.5 shows as 1.50.
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"(default 10)", "(default 0.5)"},
             {"(default 2.80)", "(default 1.50)"},
             {"(default 1000000)", "(default 7)"},
             {"multi-fasta file (default 0)", "multi-fasta file (default 2)"},
             {"(default 16 bp)", "(default 3 bp)"},
             {"consider a hit (default 2)", "consider a hit (default 1)"},
             {"(default 0.001)", "(default 0.25)"},
             {"(default 5%)", "(default 9%)"},
             {"(default 8%)", "(default 11%)"},
             {"(default 25%)", "(default 12%)"},
             {"(default <64,65536>)", "(default <1,2>)"},
             {"alignments (default 16)", "alignments (default 2.5)"},
         }) {
        expected = replace_once(expected, from, to);
    }
    // The preset lines show the preset table, not the costs in force.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, expected);
}

}  // namespace
}  // namespace dunal
