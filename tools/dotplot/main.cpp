// tools/dotplot/main.cpp: dunal-dotplot, the command line around the dot-plot library.
//
// Reads the whole listing first and writes the picture only when it is sound, so a faulty
// input leaves no half-written -o file. Every failure prints one line starting with
// "dunal-dotplot: " on standard error and ends with status 1; -h and a drawn plot end with 0.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "psl_reader.hpp"
#include "svg_plot.hpp"

namespace {

constexpr std::string_view kUsage =
    "usage: dunal-dotplot [-o FILE] [-t TITLE] [-s PIXELS] [FILE]\n"
    "  Draws the PSL listing of `dunal -d 5` (FILE, or standard input when FILE is\n"
    "  absent or -) as an SVG dot-plot: query along x, text along y, forward-strand\n"
    "  blocks in blue, reverse-strand blocks in red.\n"
    "  -o, --output FILE   write the SVG to FILE (default: standard output)\n"
    "  -t, --title TITLE   title of the plot (default: the input file name)\n"
    "  -s, --size PIXELS   length of the longer axis, 100 to 20000 (default 720)\n"
    "  -h, --help          show this text\n";

[[noreturn]] void fail(const std::string& message) {
    // Pending standard output is flushed before the message so that the two streams keep their
    // order on a shared terminal. exit ends the process from any depth, so callers need no return
    // path after a failure.
    std::fflush(stdout);
    std::fprintf(stderr, "dunal-dotplot: %s\n", message.c_str());
    std::exit(1);
}

[[noreturn]] void usage_error(const std::string& message) {
    fail(message + " (dunal-dotplot -h shows the usage)");
}

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

void write_all(std::FILE* out, const std::string& data, const std::string& where) {
    // fwrite may only fill the stdio buffer, so a full disk can first show up at the flush; both
    // results have to be checked.
    if (std::fwrite(data.data(), 1, data.size(), out) != data.size() || std::fflush(out) != 0) {
        fail("cannot write " + where + ": " + std::strerror(errno));
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string input_name;
    std::string output_name;
    std::string title;
    bool title_given = false;
    double long_side = 720;
    bool input_given = false;

    // Arguments are handled from left to right: a repeated option overwrites its earlier value,
    // and -h returns at once without looking at what follows it.
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        const auto value = [&]() -> std::string {
            // The lambda captures i by reference and moves it on to the value, so the loop does
            // not take that word for an option or input name. A value may therefore start with
            // '-'. word still views the option itself, which the message needs.
            if (i + 1 >= argc) usage_error("option " + std::string(word) + " needs a value");
            return argv[++i];
        };
        if (word == "-h" || word == "--help") {
            std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        } else if (word == "-o" || word == "--output") {
            output_name = value();
        } else if (word == "-t" || word == "--title") {
            title = value();
            title_given = true;
        } else if (word == "-s" || word == "--size") {
            const std::string text = value();
            int pixels = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pixels);
            // from_chars stops at the first character it cannot use, so "720px" converts to 720
            // with end short of the text; comparing end with the end of the text rejects it. An
            // empty value fails through ec.
            if (ec != std::errc{} || end != text.data() + text.size() || pixels < 100 || pixels > 20000) {
                usage_error("size " + quoted(text) + " is not an integer from 100 to 20000");
            }
            long_side = pixels;
        } else if (word.size() > 1 && word[0] == '-') {
            // A lone "-" does not get here: it is one character long and counts as an input name,
            // meaning standard input.
            usage_error("unknown option " + quoted(std::string(word)));
        } else if (input_given) {
            usage_error("only one input file may be given, " + quoted(std::string(word)) +
                        " is a second one");
        } else {
            input_name = word;
            input_given = true;
        }
    }

    const bool from_stdin = !input_given || input_name == "-";
    const std::string source = from_stdin ? "standard input" : quoted(input_name);
    std::vector<dunal::dotplot::PslRecord> records;
    std::string error;
    bool ok = false;
    if (from_stdin) {
        ok = dunal::dotplot::read_psl(std::cin, records, error);
    } else {
        std::ifstream in(input_name, std::ios::binary);
        if (!in.is_open()) fail("cannot open " + source + ": " + std::strerror(errno));
        ok = dunal::dotplot::read_psl(in, records, error);
    }
    if (!ok) fail(source + ", " + error);

    dunal::dotplot::PlotOptions options;
    // A separate flag, not an empty title, marks the option as absent, so -t "" gives an empty
    // title and not the file name.
    options.title = title_given ? title : (from_stdin ? std::string("standard input") : input_name);
    options.long_side = long_side;
    const std::string svg = dunal::dotplot::render_svg(records, options);

    if (output_name.empty()) {
        write_all(stdout, svg, "standard output");
        return 0;
    }
    std::FILE* out = std::fopen(output_name.c_str(), "wb");
    if (out == nullptr) fail("cannot create " + quoted(output_name) + ": " + std::strerror(errno));
    write_all(out, svg, quoted(output_name));
    // fclose can report a write error that fwrite and fflush did not, so its result is checked
    // before the program ends with status 0.
    if (std::fclose(out) != 0) fail("cannot write " + quoted(output_name) + ": " + std::strerror(errno));
    return 0;
}
