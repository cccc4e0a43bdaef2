/*
 * The plot is tested at three levels: text helpers and render_svg are called directly and their
 * strings searched, the built program is run as a child process and judged by status, output and
 * files, and an SVG is drawn by rsvg-convert and judged by its pixels. Records from the fixture go
 * straight to render_svg or, through psl_line, into an input file for the program. The drawing
 * test is skipped without rsvg-convert, and its pixel checks need libpng as well.
 */
#include "svg_plot.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifdef DUNAL_HAVE_PNG
#include <png.h>
#endif

#include "dotplot_layout.hpp"
#include "support/subprocess.hpp"
#include "tools/psl_record_fixture.hpp"

namespace dunal::dotplot {
namespace {

using dunal::testing::ProcessResult;
using dunal::testing::run_in_child;
using dunal::testing::TempDir;

// Runs a program with its arguments; standard input comes from stdin_path (or is empty).
ProcessResult run_program(std::vector<std::string> args, const std::string& stdin_path = "/dev/null") {
    return run_in_child([&] {
        const int fd = open(stdin_path.c_str(), O_RDONLY);
        if (fd >= 0) {
            // Descriptor 0 becomes the input file before execvp, since the new program inherits
            // it. The first descriptor is then no longer needed.
            dup2(fd, 0);
            close(fd);
        }
        // execvp wants writable char pointers with a null pointer at the end. They point into
        // args, which must not be changed after this loop.
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails. 127 is the shell's status for a command not found, and
        // _exit leaves without running the exit handlers copied from the test process.
        _exit(127);
    });
}

std::string read_file(const std::string& path) {
    // Binary mode keeps the bytes as they are, which the PNG reader needs. A file that cannot be
    // opened gives an empty string, so a check on its content fails rather than the read.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Counts matches that do not overlap, as each search starts behind the last match: "aa" occurs
// twice in "aaaa". The searched text must not be empty, or the position would never advance.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// The <g> element of a strand: from its opening tag to its closing tag.
std::string strand_group(const std::string& svg, std::string_view colour) {
    // The stroke width is part of the search, so a group of the same colour with another width is
    // not taken for the strand's blocks.
    const std::string open = "<g stroke=\"" + std::string(colour) + "\" stroke-width=\"1.5\"";
    const std::size_t begin = svg.find(open);
    if (begin == std::string::npos) return {};
    // The text ends at the first closing tag, so the group must hold no nested group.
    return svg.substr(begin, svg.find("</g>", begin) - begin);
}

using fixture::record;

// Writes a record as a PSL line and works out the span columns from the first and last block,
// because the fixture does not set them. The record needs at least one block, and its blocks must
// be in ascending order. The eight count columns are written as 0.
std::string psl_line(const PslRecord& r) {
    const auto list = [](const std::vector<std::int64_t>& v) {
        std::string s;
        for (const auto x : v) s += std::to_string(x) + ",";
        return s;
    };
    std::int64_t q_lo = r.q_starts.front(), t_lo = r.t_starts.front();
    std::int64_t q_hi = r.q_starts.back() + r.block_sizes.back(),
                 t_hi = r.t_starts.back() + r.block_sizes.back();
    // On '-' the two ends found so far count along the reverse complement, so they are mirrored
    // and change places. With size 50000 and one block of 10000 at 10000, the ends 10000 and 20000
    // become 30000 and 40000. lo holds the new start until q_hi has been computed from the old
    // one.
    if (r.strand == '-') {
        const std::int64_t lo = r.q_size - q_hi;
        q_hi = r.q_size - q_lo;
        q_lo = lo;
    }
    return "0\t0\t0\t0\t0\t0\t0\t0\t" + std::string(1, r.strand) + "\t" + r.q_name + "\t" +
           std::to_string(r.q_size) + "\t" + std::to_string(q_lo) + "\t" + std::to_string(q_hi) + "\t" +
           r.t_name + "\t" + std::to_string(r.t_size) + "\t" + std::to_string(t_lo) + "\t" +
           std::to_string(t_hi) + "\t" + std::to_string(r.block_sizes.size()) + "\t" + list(r.block_sizes) +
           "\t" + list(r.q_starts) + "\t" + list(r.t_starts);
}

TEST(SvgPlot, TextFromTheInputIsMadeValidAndEscaped) {
    EXPECT_EQ(xml_escape("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&apos;");
    // EF BF BD is the replacement character U+FFFD. In these cases each rejected byte gives one of
    // its own: the overlong form of two bytes gives two, the surrogate of three bytes gives three.
    const struct {
        std::string raw, valid;
    } cases[] = {
        {"chr1", "chr1"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},                                    // two-byte letter kept
        {"x\xFFy", "x\xEF\xBF\xBDy"},                                      // stray byte
        {"\xC3", "\xEF\xBF\xBD"},                                          // cut sequence at the end
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                          // overlong '/'
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},          // surrogate
        {std::string("a\x01\x1b[0m", 6), "a\xEF\xBF\xBD\xEF\xBF\xBD[0m"},  // controls
    };
    for (const auto& c : cases) EXPECT_EQ(valid_utf8(c.raw), c.valid) << c.raw;

    // The width divided by the letter width gives the places. At 100 / 10 all ten letters fit; at
    // 50 / 10 four letters and the ellipsis do.
    EXPECT_EQ(fit_label("chromosome", 100, 10), "chromosome");
    EXPECT_EQ(fit_label("chromosome", 50, 10), "chro\xE2\x80\xA6");
    EXPECT_EQ(fit_label("chromosome", 20, 10), "c\xE2\x80\xA6");
    // With room for one place only, the label is dropped instead of being shown as a lone
    // ellipsis.
    EXPECT_EQ(fit_label("chromosome", 15, 10), "");
    // Places are counted in characters, not bytes: these four letters take eight bytes, and three
    // places hold two letters and the ellipsis.
    EXPECT_EQ(fit_label("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 30, 10), "\xC3\xA9\xC3\xA9\xE2\x80\xA6");
}

TEST(SvgPlot, DrawsEveryBlockInItsStrandColourWithNamesEscaped) {
    // The two forward records hold 2 + 3 = 5 blocks and the reverse one holds 1. The line counts
    // below follow the blocks, while the legend counts 2 and 1 follow the records.
    const std::vector<PslRecord> records = {
        record('+', "q<1>", 1000, "t&1", 2000, {30, 20}, {100, 130}, {500, 532}),
        record('-', "q<1>", 1000, "t&1", 2000, {40}, {200}, {900}),
        record('+', "q2", 500, "t&1", 2000, {10, 10, 10}, {0, 20, 40}, {0, 20, 40}),
    };
    const std::string svg = render_svg(records, {"A \"title\"", 720});
    // rfind from position 0 can match only at the very start, which makes it a test for a prefix.
    EXPECT_EQ(svg.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg ", 0), 0u);
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
    EXPECT_NE(svg.find("<title>A &quot;title&quot;</title>"), std::string::npos);
    EXPECT_NE(svg.find(">q&lt;1&gt;</text>"), std::string::npos);
    EXPECT_NE(svg.find(">t&amp;1</text>"), std::string::npos);
    // The raw name must not appear anywhere, so a single place that forgets to escape it is enough
    // to fail.
    EXPECT_EQ(svg.find("q<1>"), std::string::npos);
    EXPECT_EQ(count(strand_group(svg, kForwardColour), "<line "), 5u);
    EXPECT_EQ(count(strand_group(svg, kReverseColour), "<line "), 1u);
    EXPECT_NE(svg.find(">forward (+): 2</text>"), std::string::npos);
    EXPECT_NE(svg.find(">reverse (-): 1</text>"), std::string::npos);
    // One query boundary (q2 starts at 1000 of 1500) and no text boundary.
    EXPECT_EQ(count(svg, "stroke-dasharray"), 1u);
    // The dash pattern is set once on the group, so the boundaries are counted as lines from there
    // to the group's closing tag.
    const std::size_t dashes = svg.find("stroke-dasharray");
    EXPECT_EQ(count(svg.substr(dashes, svg.find("</g>", dashes) - dashes), "<line "), 1u);
    EXPECT_EQ(svg.find("no alignments"), std::string::npos);
}

TEST(SvgPlot, EmptyInputGivesACompleteEmptyPlot) {
    const std::string svg = render_svg({}, {"nothing", 720});
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
    EXPECT_NE(svg.find(">no alignments</text>"), std::string::npos);
    // strand_group gives an empty string for a missing group, so this holds whether the group is
    // left out or has no lines.
    EXPECT_EQ(count(strand_group(svg, kForwardColour), "<line "), 0u);
    EXPECT_NE(svg.find(">forward (+): 0</text>"), std::string::npos);
}

// --- the program -------------------------------------------------------------------

TEST(DotplotProgram, MalformedInputFailsWithTheLineNumberAndWritesNothing) {
    TempDir dir;
    const std::string input = dir.write("bad.psl", "track name=\"q\" description=\"empty\"\n1\t2\t3\n");
    const std::string output = dir.path() + "/out.svg";
    ProcessResult r = run_program({DUNAL_DOTPLOT_BINARY, "-o", output, input});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "dunal-dotplot: \"" + input + "\", line 2: expected 21 tab-separated columns, found 3\n");
    EXPECT_EQ(r.out, "");
    // A failed run must leave no output file, not even an empty one, although -o named it.
    EXPECT_FALSE(std::filesystem::exists(output));

    // Without a file argument the program reads standard input, and the message names that instead
    // of a quoted path.
    r = run_program({DUNAL_DOTPLOT_BINARY}, input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "dunal-dotplot: standard input, line 2: expected 21 tab-separated columns, found 3\n");
    EXPECT_EQ(r.out, "");
}

TEST(DotplotProgram, ReadsStandardInputOrAFileAndWritesStandardOutputOrAFile) {
    TempDir dir;
    const auto rec = record('+', "q", 1000, "t", 2000, {30, 20}, {100, 130}, {500, 532});
    const std::string input =
        dir.write("hits.psl", "track name=\"q\" description=\"empty\"\n" + psl_line(rec) + "\n");
    const std::string empty = dir.write("empty.psl", "");

    // An empty input is not an error: the program succeeds with an empty plot, titled after its
    // source because no -t is given.
    ProcessResult r = run_program({DUNAL_DOTPLOT_BINARY}, empty);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("no alignments"), std::string::npos);
    EXPECT_NE(r.out.find("<title>standard input</title>"), std::string::npos);

    // A lone "-" also stands for standard input. The two lines are the record's two blocks.
    r = run_program({DUNAL_DOTPLOT_BINARY, "-"}, input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count(strand_group(r.out, kForwardColour), "<line "), 2u);

    const std::string output = dir.path() + "/hits.svg";
    r = run_program({DUNAL_DOTPLOT_BINARY, "-t", "my plot", "--output", output, input});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string written = read_file(output);
    EXPECT_NE(written.find("<title>my plot</title>"), std::string::npos);
    EXPECT_EQ(count(strand_group(written, kForwardColour), "<line "), 2u);
}

TEST(DotplotProgram, CommandLineAndFileFailuresEndWithStatusOne) {
    TempDir dir;
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-x"}, "dunal-dotplot: unknown option \"-x\" (dunal-dotplot -h shows the usage)\n"},
        {{"-o"}, "dunal-dotplot: option -o needs a value (dunal-dotplot -h shows the usage)\n"},
        {{"-s", "50"},
         "dunal-dotplot: size \"50\" is not an integer from 100 to 20000 (dunal-dotplot -h shows the "
         "usage)\n"},
        {{"a.psl", "b.psl"},
         "dunal-dotplot: only one input file may be given, \"b.psl\" is a second one (dunal-dotplot -h shows "
         "the "
         "usage)\n"},
        {{dir.path() + "/missing.psl"},
         "dunal-dotplot: cannot open \"" + dir.path() + "/missing.psl\": No such file or directory\n"},
        {{dir.path()}, "dunal-dotplot: \"" + dir.path() + "\", read error after line 0\n"},
        {{"-o", dir.path() + "/no/such/dir.svg"},
         "dunal-dotplot: cannot create \"" + dir.path() + "/no/such/dir.svg\": No such file or directory\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {DUNAL_DOTPLOT_BINARY};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult r = run_program(args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
    }
    const ProcessResult help = run_program({DUNAL_DOTPLOT_BINARY, "-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: dunal-dotplot [-o FILE] [-t TITLE] [-s PIXELS] [FILE]\n", 0), 0u);
}

// --- rendering -----------------------------------------------------------------------

std::string find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    // An unset PATH gives an empty stream, so the loop does not run and the result is empty, which
    // the caller takes as not installed.
    std::istringstream dirs(path ? path : "");
    for (std::string d; std::getline(dirs, d, ':');) {
        const std::string candidate = d + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// The bytes lie row by row, three for each pixel. at() checks no bounds, so callers must make sure
// that rgb is filled and that every probed point, its radius included, lies inside the picture.
struct Pixels {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;  // empty without libpng
    // The margin of 60 keeps out white, black and grey, whose channels are equal, and tolerates
    // edges blended with the background.
    bool blue(int x, int y) const { return at(x, y, 2) > at(x, y, 0) + 60; }
    // The second condition, red over green, keeps yellow tones out.
    bool red(int x, int y) const { return at(x, y, 0) > at(x, y, 2) + 60 && at(x, y, 0) > at(x, y, 1) + 40; }
    int at(int x, int y, int c) const { return rgb[(static_cast<std::size_t>(y) * width + x) * 3 + c]; }
    // Whether a pixel of the colour lies within radius of (x, y).
    template <class Test>
    bool near(int x, int y, int radius, Test test) const {
        // The area is a square with its corners: radius 2 tests up to 25 pixels.
        for (int dy = -radius; dy <= radius; ++dy)
            for (int dx = -radius; dx <= radius; ++dx)
                if (test(x + dx, y + dy)) return true;
        return false;
    }
};

// Reads a PNG: its size from the IHDR chunk and, with libpng, its pixels as RGB.
Pixels read_png(const std::string& path) {
    Pixels p;
    const std::string bytes = read_file(path);
    // 24 bytes are the 8 of the signature, the length and type of the first chunk, and its width
    // and height, so the reads at 16 and 20 stay in bounds. Anything else gives size 0 x 0.
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        bytes.compare(12, 4, "IHDR") != 0) {
        return p;
    }
    // PNG stores its integers with the highest byte first. The casts to unsigned char stop bytes
    // from 0x80 up from being extended as negative numbers.
    const auto be32 = [&](std::size_t at) {
        return static_cast<int>((static_cast<unsigned char>(bytes[at]) << 24) |
                                (static_cast<unsigned char>(bytes[at + 1]) << 16) |
                                (static_cast<unsigned char>(bytes[at + 2]) << 8) |
                                static_cast<unsigned char>(bytes[at + 3]));
    };
    p.width = be32(16);
    p.height = be32(20);
#ifdef DUNAL_HAVE_PNG
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) return p;
    // The format must be set between the two read calls: PNG_IMAGE_SIZE depends on it, and libpng
    // converts the picture to it.
    image.format = PNG_FORMAT_RGB;
    p.rgb.resize(PNG_IMAGE_SIZE(image));
    // A picture that fails to decode is cleared, so callers see no pixels rather than half of
    // them.
    if (png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr) == 0) p.rgb.clear();
#endif
    return p;
}

TEST(DotplotRender, RsvgDrawsTheBlocksWhereTheyBelong) {
    const std::string rsvg = find_on_path("rsvg-convert");
    if (rsvg.empty()) GTEST_SKIP() << "rsvg-convert not installed (Debian package librsvg2-bin)";

    // Query 50 kb, text 40 kb: plot 720 x 576 pixels from (90, 62). A forward run of 20
    // blocks along q = t from 0 to 20 kb, and a reverse block covering forward query
    // letters 30-40 kb against text 20-30 kb, which must fall from top left to bottom
    // right.
    std::vector<std::int64_t> sizes, starts;
    for (std::int64_t i = 0; i < 20; ++i) {
        // The blocks leave gaps of 10 letters, which is 720 * 10 / 50000 = 0.144 pixels, so the
        // run looks like one line and can be probed anywhere.
        sizes.push_back(990);
        starts.push_back(i * 1000);
    }
    const std::vector<PslRecord> records = {
        record('+', "query", 50000, "text", 40000, sizes, starts, starts),
        record('-', "query", 50000, "text", 40000, {10000}, {10000}, {20000}),
    };
    TempDir dir;
    const std::string svg = dir.write("plot.svg", render_svg(records, {"render test", 720}));
    const std::string png = dir.path() + "/plot.png";
    const ProcessResult r = run_program({rsvg, "-o", png, dir.path() + "/plot.svg"});
    ASSERT_EQ(r.status, 0) << r.err;

    const Pixels p = read_png(png);
    ASSERT_EQ(p.width, 850);   // 90 + 720 + 40
    ASSERT_EQ(p.height, 718);  // 62 + 576 + 80
    if (p.rgb.empty())
        GTEST_SKIP() << "libpng not available to decode the picture (Debian package libpng-dev)";

    // Both axes draw 0.0144 pixels for each letter. Picture rows count downwards, so py subtracts
    // from the bottom edge: px(10000) = 90 + 144 = 234 and py(10000) = 638 - 144 = 494.
    const auto px = [](std::int64_t q) { return static_cast<int>(90 + 720.0 * q / 50000); };
    const auto py = [](std::int64_t t) { return static_cast<int>(62 + 576 - 576.0 * t / 40000); };
    const auto blue = [&](int x, int y) { return p.blue(x, y); };
    const auto red = [&](int x, int y) { return p.red(x, y); };

    std::size_t not_white = 0;
    // The bitwise AND of the three channels is 255 only when each of them is, that is for pure
    // white.
    for (std::size_t i = 0; i < p.rgb.size(); i += 3)
        not_white += (p.rgb[i] & p.rgb[i + 1] & p.rgb[i + 2]) != 255;
    EXPECT_GT(not_white, 1000u);

    EXPECT_TRUE(p.near(px(10000), py(10000), 2, blue));
    // Absence is tested with a wider radius than presence, so a line drawn slightly off still
    // counts as found.
    EXPECT_FALSE(p.near(px(10000), py(30000), 4, blue));
    // The reverse block: its ends at (30 kb, 30 kb) and (40 kb, 20 kb), not on the diagonal.
    EXPECT_TRUE(p.near(px(31000), py(29000), 2, red));
    // On the falling line query and text positions add up to 60000, as they do in both probes.
    // Each lies 1000 letters, about 14 pixels, inside an end of the block.
    EXPECT_TRUE(p.near(px(39000), py(21000), 2, red));
    // This point and the next lie on the rising diagonal of the same rectangle, where the block
    // would run if its query positions were not mirrored.
    EXPECT_FALSE(p.near(px(31000), py(21000), 4, red));
    EXPECT_FALSE(p.near(px(39000), py(29000), 4, red));

    // Inside the frame nothing else is coloured: an empty plot has no coloured pixel there.
    const std::string empty_svg = dir.write("empty.svg", render_svg({}, {"empty", 720}));
    const std::string empty_png = dir.path() + "/empty.png";
    ASSERT_EQ(run_program({rsvg, "-o", empty_png, empty_svg}).status, 0);
    const Pixels e = read_png(empty_png);
    // The first picture was decoded above, so missing pixels are a failure here and no reason to
    // skip.
    ASSERT_FALSE(e.rgb.empty());
    std::size_t coloured = 0;
    // The scan stays 2 pixels inside a square of 720 pixels, which keeps the frame's own line out
    // of the count.
    for (int y = 64; y < 62 + 720 - 2; ++y)
        for (int x = 92; x < 90 + 720 - 2; ++x) coloured += e.blue(x, y) || e.red(x, y);
    EXPECT_EQ(coloured, 0u);
}

}  // namespace
}  // namespace dunal::dotplot
