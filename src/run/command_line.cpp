// run/command_line.cpp: the option table, its readers and checks, the usage and version
// texts and the command-line error printer.
#include "run/command_line.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "output/output_stream.hpp"
#include "run/fatal.hpp"
#include "run/scoring.hpp"
#include "seed/motifs.hpp"

namespace dunal {

namespace {

// The words after the program name, taken left to right.
// They carry the values being read: every handler writes there, every error prints the
// usage with them.
class Words {
public:
    // The span covers argv itself, without a copy, so the views handed out by take stay valid as
    // long as argv does. With no word after the program name the span is empty and done is true
    // from the start.
    Words(int argc, char** argv, CommandLineValues& into)
        : values(into), words_(argv + 1, argc > 1 ? static_cast<std::size_t>(argc - 1) : 0) {}
    CommandLineValues& values;
    bool done() const { return at_ >= words_.size(); }
    // Does no bounds check: call it only when done is false, as take_value and the loop in
    // read_command_line do.
    std::string_view take() { return words_[at_++]; }
    // The word after the option just taken; false when none is left.
    bool take_value(std::string_view& value) {
        if (done()) return false;
        // Whatever word comes next is the value, even one starting with '-'. That is how "-G
        // -16,-4" reads its negative costs, and also why "-o -d" names an output file "-d".
        value = take();
        return true;
    }

private:
    std::span<char*> words_;
    // Index of the next unread word. It only moves forward, so a word is either an option, a file
    // or a value, never two of them.
    std::size_t at_ = 0;
};

// Upper bound for options that must fit 32 bits although their fields are 64 bits wide. It is
// 64-bit itself so that it compares with the parsed value without a conversion.
constexpr std::int64_t kInt32Max = 2147483647;

// An open file descriptor, closed when replaced or at exit unless it is taken. The file
// arguments stay open from the command-line check until the reader takes them over, so
// that a FIFO's writer is never left without a reader in between.
class FileDescriptor {
public:
    FileDescriptor() = default;
    // Copying is forbidden because two objects holding the same number would both close it, the
    // second time perhaps after the system had given that number to another file.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(-1); }
    // Takes ownership of fd. The old descriptor is closed first, so fd must not be the number
    // already held. A negative fd just empties the object.
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }
    // Hands the descriptor to the caller, who must close it. The object is left at -1, so the
    // destructor then closes nothing.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// Slot i belongs to Parameters::file_names[i]. add_file fills the slots, check_output_file looks
// at them and take_file_descriptor empties them.
std::array<FileDescriptor, 2> file_descriptors;  // one per file argument

// |v| without overflow: the most negative 64-bit value is taken as the largest positive one.
std::int64_t magnitude(std::int64_t v) {
    // Negating the minimum would overflow, which is undefined for signed integers, so this value
    // is handled before the negation below.
    if (v == std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::max();
    return v < 0 ? -v : v;
}

bool in_range(double v, double lo, double hi) { return v >= lo && v <= hi; }  // false for NaN

// A decimal integer at the start of text (leading blanks and a sign allowed, the rest
// ignored). False when text does not start with an integer or the value overflows.
bool parse_long(const char* text, std::int64_t& value, const char** end = nullptr) {
    char* stop = nullptr;
    // strtol sets errno on overflow but does not clear it on success. Without this reset an ERANGE
    // left by an earlier call would reject a valid number.
    errno = 0;
    const long v = std::strtol(text, &stop, 10);
    // stop still equals text when no digit was read. value is written only after this test, so the
    // caller's variable is unchanged on failure.
    if (stop == text || errno == ERANGE) return false;
    value = v;
    if (end) *end = stop;
    return true;
}

// Two values "a,b" read as a formatted scan would: blanks may precede each number, the
// comma must follow the first number at once, anything after the second is ignored.
// An integer too large for 64 bits is taken at the nearest bound.
bool parse_long_pair(const std::string& text, std::int64_t& a, std::int64_t& b) {
    const char* p = text.c_str();
    char* stop = nullptr;
    a = std::strtol(p, &stop, 10);
    // "3,5" stops at the comma and goes on with "5", while "3 ,5" stops at the blank and is
    // refused. An absent first number leaves stop at p.
    if (stop == p || *stop != ',') return false;
    p = stop + 1;
    b = std::strtol(p, &stop, 10);
    // Accepts "3,5x" as 3 and 5 but refuses "3,". In that last case a and b have been written all
    // the same, so callers must not use them after a false return.
    return stop != p;
}

// Same rules as parse_long_pair, for reals. An overflow comes back from strtod as infinity and is
// not reported here, so the caller has to check the range.
bool parse_double_pair(const std::string& text, double& a, double& b) {
    const char* p = text.c_str();
    char* stop = nullptr;
    a = std::strtod(p, &stop);
    if (stop == p || *stop != ',') return false;
    p = stop + 1;
    b = std::strtod(p, &stop);
    return stop != p;
}

// Does not return, so callers need no return after it. The usage it prints shows the values read
// so far: after "-X 30" followed by a bad word, the Xdrop line gives 30 as its default.
[[noreturn]] void usage_error(const Words& w, std::string_view a, std::string_view b, std::string_view c) {
    fatal_usage_error(w.values.params, w.values.motifs, a, b, c);
}

// Takes the next word as the value of option, or ends the run with the text in missing when the
// command line stops there.
std::string_view value_or_die(Words& w, std::string_view option, std::string_view missing) {
    std::string_view value;
    if (!w.take_value(value)) usage_error(w, "\"", option, missing);
    return value;
}

// Reads one integer and accepts it only within lo to hi, both included. Text after the digits is
// ignored, so "12abc" gives 12, whereas "abc" ends the run.
std::int64_t read_long_option(Words& w, std::string_view option, std::int64_t lo, std::int64_t hi) {
    // The copy gives a terminated string, which strtol needs and a string_view does not promise.
    const std::string word(value_or_die(w, option, "\" found without argument"));
    std::int64_t v = 0;
    if (!parse_long(word.c_str(), v)) {
        usage_error(w, "\"", option, "\" is not followed by an integer or by an integer outside the range");
    }
    if (v < lo || v > hi) usage_error(w, "\"", option, "\" is followed by an integer outside the range");
    return v;
}

double read_double_option(Words& w, std::string_view option, double lo, double hi) {
    const std::string word(value_or_die(w, option, "\" found without argument"));
    errno = 0;
    const double v = std::strtod(word.c_str(), nullptr);  // no number reads as 0
    // Catches a number too large for a double, such as "1e400". The range test below catches a
    // representable number out of bounds, and NaN.
    if (errno == ERANGE) usage_error(w, "\"", option, "\" is not followed by a double");
    if (!in_range(v, lo, hi)) usage_error(w, "\"", option, "\" is followed by a double outside the range");
    return v;
}

void read_long_pair_option(Words& w, std::string_view option, std::int64_t lo, std::int64_t hi,
                           std::int64_t& first, std::int64_t& second) {
    const std::string word(value_or_die(w, option, "\" found without argument"));
    std::int64_t a = 0, b = 0;
    // parse_long_pair clamps a huge number to the 64-bit bounds instead of failing. Such a value
    // is still refused below, since the bounds passed by the callers are far smaller.
    if (!parse_long_pair(word, a, b)) usage_error(w, "\"", option, "\" is not followed by an <int>,<int>");
    if (a < lo || a > hi || b < lo || b > hi) {
        usage_error(w, "\"", option, "\" is followed by integers  outside the range");
    }
    // Both results are stored together, once both have passed, so a half-read pair is never left
    // in the parameters.
    first = a;
    second = b;
}

// ---- Option handlers -------------------------------------------------------------

using Handler = void (*)(Words&, std::string_view option);

// Field and bounds are template arguments, so every instance is a plain function with the Handler
// signature and can stand in the option table. For "-X 30", the row's instance reads 30, checks it
// against 0 to 100 and stores it in xdrop.
template <std::int64_t Parameters::*Field, std::int64_t Lo, std::int64_t Hi>
void set_integer(Words& w, std::string_view option) {
    w.values.params.*Field = read_long_option(w, option, Lo, Hi);
}

// Bounds of a real option, passed by reference: clang before 18 takes no double
// template argument.
struct RealRange {
    // Both ends are included. Objects used as template arguments by reference need static storage,
    // so the ranges must stay at namespace scope.
    double lo, hi;
};
// The lower end is above 0, so a threshold of 0 is refused, and so is a word without a number,
// which reads as 0. The other three ranges start at 0 and accept it.
constexpr RealRange kEvalueRange{1e-100, 1e10};
constexpr RealRange kWindowCoefficientRange{0.0, 1e16};
constexpr RealRange kEntropyRange{0.0, 6.0};
constexpr RealRange kTrimRange{0.0, 1e100};

template <double Parameters::*Field, const RealRange& Range>
void set_real(Words& w, std::string_view option) {
    w.values.params.*Field = read_double_option(w, option, Range.lo, Range.hi);
}

void show_help(Words& w, std::string_view) {
    // The help is printed as soon as the option is met: options to its left show up in the printed
    // defaults, words to its right are not read. An output file named earlier is not emptied, as
    // check_output_file has not run.
    write_usage(w.values.params, w.values.motifs);
    exit_process(0);
}

void show_version(Words&, std::string_view) {
    std::fputs("version 1.14\n", stderr);
    exit_process(0);
}

void set_lowercase(Words& w, std::string_view) { w.values.params.mask_lowercase = true; }

void set_sort(Words& w, std::string_view option) {
    const std::int64_t v = read_long_option(w, option, 0, 89);
    // The code is two digits, chunk mode then criterion: 42 gives chunk_sort_mode 4 and
    // sort_criterion 2. Criteria run from 0 to 8, so 9, 19 and so on up to 89 are refused although
    // they lie within the range above.
    if (v % 10 == 9) usage_error(w, "\"", option, "\" is followed by integers outside the range");
    Parameters& params = w.values.params;
    params.sort_code = v;
    params.sort_criterion = v % 10;
    params.chunk_sort_mode = v / 10;
}

// -o: the file is created, but emptied only once the command line is read (it might
// be an input file).
void set_output(Words& w, std::string_view option) {
    const std::string name(value_or_die(w, option, "\" found without filename"));
    // There is no O_TRUNC here, and fdopen with "w" does not truncate either, so an existing file
    // keeps its content until check_output_file has compared it with the inputs.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    std::FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "w");
    if (!f) {
        // When fdopen fails it leaves the descriptor open and still owned here.
        if (fd >= 0) ::close(fd);
        usage_error(w, "Can't create file \"", name, "\"");
    }
    Parameters& params = w.values.params;
    if (params.output_file) std::fclose(params.output_file);  // a later -o replaces an earlier one
    params.output_file = f;
    params.output_file_name = name;
}

void set_matrix(Words& w, std::string_view option) {
    // The range matches the five presets, 0 to 4, that write_usage lists.
    load_scoring_preset(read_long_option(w, option, 0, 4), w.values);
}

// -C: 1 to 4 costs (match, transversion, transition, other) or the 16 cells of the
// A, C, G, T matrix, row by row.
void set_costs(Words& w, std::string_view option) {
    const std::string word(value_or_die(w, option, "\" found without argument"));
    Parameters& params = w.values.params;
    std::vector<std::int64_t> values;
    const char* p = word.c_str();
    // The first pass of the loop below runs even for an empty word, which makes "" an error rather
    // than an empty list. "1,-2," gives two elements, whereas "1,,2" fails on its second.
    const char* const end = p + word.size();
    // Elements end at the next comma; a trailing comma ends the list without an element.
    while (values.empty() || p < end) {
        // Tested before parsing, so exactly 16 values pass and a seventeenth ends the run.
        if (values.size() == 16) usage_error(w, " -\"", option, "\" has too many arguments");
        std::int64_t v = 0;
        if (!parse_long(p, v)) usage_error(w, "\"", option, "\" is not followed by a list of integers");
        // costs has four entries, hence the limit. They are written as they are read, so with 16
        // cells they end up holding the first row.
        if (values.size() < 4) params.costs[values.size()] = v;
        values.push_back(v);
        while (p < end && *p != ',') ++p;
        // Steps over the comma. What stood between the number and the comma has been skipped, so
        // "5x,-4" reads as 5 and -4.
        if (p < end) ++p;
    }
    const std::size_t n = values.size();
    // A full matrix is used as given: the sign conversions and the filling in of costs below apply
    // only to the short form.
    if (n == 16) {
        fill_score_matrix(std::span<const std::int64_t, 16>(values.data(), 16), w.values);
        return;
    }
    // Refuses 5 to 15 values, which are neither a cost list nor a matrix.
    if (n > 4) usage_error(w, " -\"", option, "\" has an incorrect number of arguments");

    auto& c = params.costs;
    if (c[0] < 0) {
        warn("match costs are converted into positive value");
        c[0] = magnitude(c[0]);
    }
    // One positive cost is enough to convert all three. Going through magnitude keeps those
    // already negative: 3, -4, -4 becomes -3, -4, -4.
    if (c[1] > 0 || c[2] > 0 || c[3] > 0) {
        warn("mismatch costs (transition/transversion/other) are converted into negative values");
        for (std::size_t i = 1; i < 4; ++i) c[i] = -magnitude(c[i]);
    }
    // Costs not given are derived here, after the signs are settled, so that the copies get the
    // right sign. "-C 5" gives 5, -5, -5, -5.
    if (n == 1) c[1] = c[2] = c[3] = -c[0];
    // "-C 5,-4" gives 5, -4, -4, -4.
    if (n == 2) c[2] = c[3] = c[1];
    // The fourth cost follows the transversion, not the transition: "-C 5,-4,-3" gives 5, -4, -3,
    // -4.
    if (n == 3) c[3] = c[1];
    // Only the short form gets here, so the matrix comes from the costs and not from cells typed
    // in. An earlier 16-value -C is thereby replaced.
    params.matrix_set_by_hand = false;
    build_score_matrix(w.values);
}

void set_gaps(Words& w, std::string_view option) {
    Parameters& params = w.values.params;
    read_long_pair_option(w, option, -100000, 100000, params.gap_open, params.gap_extend);
    // One positive value converts both, and one already negative stays so: "16,-4" becomes -16,
    // -4.
    if (params.gap_open > 0 || params.gap_extend > 0) {
        warn("gaps costs are converted into negative values");
        params.gap_open = -magnitude(params.gap_open);
        params.gap_extend = -magnitude(params.gap_extend);
    }
}

void set_lambda(Words& w, std::string_view option) {
    const std::string word(value_or_die(w, option, "\" found without argument"));
    // Read into locals first, so lambda and K change together, and only after both have passed the
    // range test.
    double lambda = 0, k = 0;
    if (!parse_double_pair(word, lambda, k)) {
        usage_error(w, "\"", option, "\" is not followed by an <real>,<real>");
    }
    // Zero and negative values fail the lower bound. Infinity from an overflow and NaN fail too,
    // so what is stored is finite and positive.
    if (!in_range(lambda, 1e-9, 1e9) || !in_range(k, 1e-9, 1e9)) {
        usage_error(w, "\"", option, "\" is followed by integers outside the range");
    }
    w.values.params.lambda = lambda;
    w.values.params.K = k;
}

void set_windows(Words& w, std::string_view option) {
    read_long_pair_option(w, option, 0, kInt32Max, w.values.params.window_min, w.values.params.window_max);
}

// -p: seed patterns separated by commas, each kept as its own pattern (an empty one too).
void set_patterns(Words& w, std::string_view option) {
    const std::string_view word = value_or_die(w, option, "\" found without motif");
    // The test covers the whole list, so one '#' or '@' in any of its patterns satisfies it.
    if (word.find_first_of("#@") == std::string_view::npos) {
        usage_error(w, " pattern \"", word, "\"  doesn't have any \"#\" or \"@\" symbol");
    }
    SeedMotifs& gp_motif = w.values.motifs;
    // Starting again from zero makes -p replace the default patterns, or those of an earlier -p,
    // instead of adding to them.
    gp_motif.seed_count = 0;
    std::size_t from = 0;
    while (true) {
        // Tested before the store, so no pattern is written past the last of the kMaxSeeds slots.
        if (gp_motif.seed_count == kMaxSeeds) usage_error(w, " pattern \"", word, "\" has too many seeds");
        // For "##,#@" the first comma is at 2, so pattern 0 is "##" and from becomes 3. No comma
        // follows, stop is 5 and pattern 1 is "#@".
        const std::size_t comma = word.find(',', from);
        const std::size_t stop = comma == std::string_view::npos ? word.size() : comma;
        gp_motif.pattern[static_cast<std::size_t>(gp_motif.seed_count++)] =
            std::string(word.substr(from, stop - from));
        // Leaving only after the store keeps the last pattern. After a trailing comma from equals
        // the word's length, which substr accepts and returns as an empty pattern.
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    // Called once seed_count and all the patterns are in place, since it works on the complete
    // set.
    InitMotifs(gp_motif);
}

struct OptionRow {
    std::string_view short_name;
    std::string_view long_name;
    // Receives the option as it was typed, so error messages name the short or the long form the
    // user chose.
    Handler apply;
};

// Matched in this order, each as a whole word.
constexpr OptionRow kOptions[] = {
    {"-h", "--help", show_help},
    {"-d", "--display", set_integer<&Parameters::display_format, 0, 5>},
    {"-r", "--reverse", set_integer<&Parameters::strands, 0, 2>},
    {"-l", "--lowercase", set_lowercase},
    {"-s", "--sort", set_sort},
    {"-o", "--output", set_output},
    {"-T", "--Tandems", set_integer<&Parameters::tandem_distance, 0, kInt32Max>},
    {"-O", "--nbO", set_integer<&Parameters::max_output, 1, kInt32Max>},
    {"-S", "--nbs", set_integer<&Parameters::selected_chunk, 0, kInt32Max>},
    {"-M", "--Matrix", set_matrix},
    {"-C", "--Costs", set_costs},
    {"-G", "--Gaps", set_gaps},
    {"-X", "--Xdrop", set_integer<&Parameters::xdrop, 0, 100>},
    {"-E", "--Expectation", set_real<&Parameters::evalue_threshold, kEvalueRange>},
    {"-L", "--Lambda", set_lambda},
    {"-W", "--Windows", set_windows},
    {"-w", "--window", set_real<&Parameters::window_coefficient, kWindowCoefficientRange>},
    {"-p", "--pattern", set_patterns},
    {"-c", "--hitcriterion", set_integer<&Parameters::hit_criterion, 1, 2>},
    {"-e", "--entropy", set_real<&Parameters::entropy_min, kEntropyRange>},
    {"-t", "--trim", set_real<&Parameters::trim_threshold, kTrimRange>},
    {"-v", "--version", show_version},
    {"-m", "--mutations", set_integer<&Parameters::mutation_rate, 0, 99>},
    {"-a", "--alpha", set_integer<&Parameters::alpha, 1, 99>},
    {"-i", "--indels", set_integer<&Parameters::indel_rate, 0, 100>},
};

// A file argument: opened for reading to prove it exists; the reader loads it later
// from that descriptor.
void add_file(Words& w, std::string_view word) {
    Parameters& params = w.values.params;
    // Also guards the two-slot descriptor array indexed below.
    if (params.file_count == 2) usage_error(w, "Too many files : \"", word, "\" is the third one ...");
    // Names are kept whole, however long.
    const auto i = static_cast<std::size_t>(params.file_count);
    std::string& name = params.file_names[i];
    name = std::string(word);
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) usage_error(w, "Can't open file \"", name, "\"");
    file_descriptors[i].reset(fd);
    // Counted only once the open has succeeded, so every index below file_count has both a name
    // and a descriptor.
    ++params.file_count;
}

// The -o file, once every word is read: it must be no input file (whatever name, link
// or symbolic link reaches it, emptying it would destroy that input before it is read);
// then it is emptied. Only a regular file is compared: writing to a terminal, a pipe or
// a device destroys nothing, and a terminal can well be both.
void check_output_file(const Parameters& params) {
    if (!params.output_file) return;
    struct stat out {};
    // Anything but a regular file returns here, which also skips the truncation at the end.
    if (::fstat(::fileno(params.output_file), &out) != 0 || !S_ISREG(out.st_mode)) return;
    for (std::int64_t i = 0; i < params.file_count; ++i) {
        struct stat in {};
        // Device and inode numbers together identify a file. They are read from the open
        // descriptors, so the test concerns the very files opened, even if a name has since been
        // pointed elsewhere.
        if (::fstat(file_descriptors[static_cast<std::size_t>(i)].get(), &in) == 0 &&
            in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
            input_error("* Error : the output file \"" + params.output_file_name +
                        "\" is also an input file \n");
        }
    }
    OutputStream(params.output_file, params.output_file_name).truncate();
}

void write_separator() {
    std::fputs("                                                                               \n", stderr);
}

}  // namespace

// The caller becomes the owner and must close the descriptor. A second call for the same i returns
// -1. i must be 0 or 1, as it is not checked.
int take_file_descriptor(std::int64_t i) { return file_descriptors[static_cast<std::size_t>(i)].release(); }

// Run this before read_command_line: options then replace these defaults, and an error on the very
// first word already prints the usage with the patterns set here.
void install_command_line_defaults(CommandLineValues& values) {
    values.motifs = default_motifs();
    build_score_matrix(values);
}

void read_command_line(int argc, char** argv, CommandLineValues& values) {
    Words w(argc, argv, values);
    // Words are handled strictly left to right, so when two options set the same value the later
    // one wins. Files and options may be mixed in any order.
    while (!w.done()) {
        const std::string_view word = w.take();
        // An empty word counts as a file name and fails when opened. A lone "-" counts as an
        // option and is refused, so it does not stand for standard input.
        if (word.empty() || word[0] != '-') {
            add_file(w, word);
            continue;
        }
        const OptionRow* row = nullptr;
        for (const OptionRow& r : kOptions) {
            // The whole word must match, so joined forms such as "-X30" or "--sort=4" are not
            // recognised; the value has to be the next word.
            if (word == r.short_name || word == r.long_name) {
                row = &r;
                break;
            }
        }
        if (!row) usage_error(w, "\"", word, "\" is not a valid argument");
        row->apply(w, word);
    }
    if (values.params.file_count == 0) usage_error(w, "No file found", " ... ", "give at least one file ...");
    // Left to the end because an input file may be named after -o. Every error above ends the run
    // before this point, with the output file's content untouched.
    check_output_file(values.params);
}

void fatal_usage_error(const Parameters& params, const SeedMotifs& motifs, std::string_view a,
                       std::string_view b, std::string_view c) {
    std::fputs("** ERROR:\n  ", stderr);
    // Written by length, since a string_view need not end in a null character. Callers with fewer
    // than three parts pass short pieces to fill the message.
    for (const std::string_view part : {a, b, c}) std::fwrite(part.data(), 1, part.size(), stderr);
    std::fputs("\n", stderr);
    write_usage(params, motifs);
    exit_process(1);
}

// Prints params and gp_motif as they stand at the call, so the figures labelled default are the
// built-in ones only as long as no option has changed them.
void write_usage(const Parameters& params, const SeedMotifs& gp_motif) {
    std::FILE* const e = stderr;
    std::fputs("*  usage:\n", e);
    std::fputs("  dunal [options] { file.mfas | file1.mfas file2.mfas }\n", e);
    std::fputs("      -h       display this Help screen\n", e);
    std::fputs(
        "      -d <int>    0 : Display alignment positions (kept for compatibility)\n"
        "                  1 : Display alignment positions + alignments + stats (default)\n"
        "                  2 : Display blast-like tabular output\n"
        "                  3 : Display light tabular output (better for post-processing)\n"
        "                  4 : Display BED file output\n"
        "                  5 : Display PSL file output\n",
        e);
    std::fputs(
        "      -r <int>    0 : process forward (query) strand\n"
        "                  1 : process Reverse complement strand\n"
        "                  2 : process both forward and Reverse complement strands (default)\n",
        e);
    std::fputs("      -o <str> Output file\n", e);
    std::fputs("      -l       mask Lowercase regions (seed algorithm only)\n", e);
    std::fprintf(e,
                 "      -s <int> Sort according to\n"
                 "                  0 : alignment scores\n"
                 "                  1 : entropy\n"
                 "                  2 : mutual information (experimental)\n"
                 "                  3 : both entropy and score\n"
                 "                  4 : positions on the 1st file\n"
                 "                  5 : positions on the 2nd file\n"
                 "                  6 : alignment %% id\n"
                 "                  7 : 1st file sequence %% id\n"
                 "                  8 : 2nd file sequence %% id\n");
    std::fputs(
        "                  10-18 : (0-8) + sort by first fasta chunks first\n"
        "                  20-28 : (0-8) + sort by second fasta chunks first\n"
        "                  30-38 : (0-8) + sort by both first/second chunks first\n",
        e);
    std::fputs(
        "                  40-48 : (10-18) + sort chunk results with (0-8) criterion (first fasta file)\n"
        "                  50-58 : (20-28) + sort chunk results with (0-8) criterion (second fasta file)\n"
        "                  60-68 : (30-38) + sort chunk results with (0-8) criterion (first fasta file)\n"
        "                  70-75 : (30-38) + sort chunk results with (0-8) criterion (second fasta file)\n"
        "                  80-85 : (30-38) + sort chunk results with (0-8) criterion (both fasta files)\n",
        e);
    std::fputs("      -v       display the current Version\n", e);
    write_separator();
    std::fputs(
        "      -M <int> select a scoring Matrix (default 3):\n"
        "               [Match,Transversion,Transition],(Gopen,Gext)\n",
        e);
    const auto& pr = kScoringPresets;
    // Prints two presets per line: p = 0 gives 0 and 1, p = 2 gives 2 and 3. The fifth has no
    // partner and is printed on its own after the loop, so a change in the number of presets needs
    // both places adapted.
    for (std::int64_t p = 0; p < 4; p += 2) {
        const ScoringPreset& a = pr[static_cast<std::size_t>(p)];
        const ScoringPreset& b = pr[static_cast<std::size_t>(p + 1)];
        std::fprintf(e,
                     "               %2" PRId64 " : [%3" PRId64 ",%3" PRId64 ",%3" PRId64 "],(%3" PRId64
                     ",%3" PRId64 ")  %2" PRId64 " : [%3" PRId64 ",%3" PRId64 ",%3" PRId64 "],(%3" PRId64
                     ",%3" PRId64 ")\n",
                     p, a.match, a.transversion, a.transition, a.gap_open, a.gap_extend, p + 1, b.match,
                     b.transversion, b.transition, b.gap_open, b.gap_extend);
    }
    const ScoringPreset& last = pr[4];
    std::fprintf(e,
                 "               %2" PRId64 " : [%3" PRId64 ",%3" PRId64 ",%3" PRId64 "],(%3" PRId64
                 ",%3" PRId64 ")\n",
                 std::int64_t{4}, last.match, last.transversion, last.transition, last.gap_open,
                 last.gap_extend);
    std::fputs(
        "      -C <int>[,<int>[,<int>[,<int>]]]\n"
        "               reset match/mismatch/transistion/other Costs (penalties)\n"
        "               you can also give the 16 values of matrix (ACGT order)\n",
        e);
    std::fputs("      -G <int>,<int> reset Gap opening/extension penalties\n", e);
    std::fputs("      -L <real>,<real> reset Lambda and K parameters of Gumbel law\n", e);
    std::fprintf(e, "      -X <int>  Xdrop threshold score (default %" PRId64 ")\n", params.xdrop);
    std::fprintf(e, "      -E <int>  E-value threshold (default %1.2g)\n", params.evalue_threshold);
    std::fprintf(e,
                 "      -e <real> low complexity filter :\n"
                 "                minimal allowed Entropy of trinucleotide distribution\n"
                 "                ranging between 0 (no filter) and 6 (default %1.2f)\n",
                 params.entropy_min);
    write_separator();
    std::fprintf(e, "      -O <int> limit number of Output alignments (default %" PRId64 ")\n",
                 params.max_output);
    std::fprintf(e,
                 "      -S <int> Select sequence from the first multi-fasta file (default %" PRId64
                 ")\n"
                 "                 * use 0 to select the full first multi-fasta file\n",
                 params.selected_chunk);
    std::fprintf(e,
                 "      -T <int> forbid aligning too close regions (e.g. Tandem repeats)\n"
                 "               valid for single sequence comparison only (default %" PRId64 " bp)\n",
                 params.tandem_distance);
    write_separator();
    std::fprintf(e,
                 "      -p <str> seed Pattern(s)\n"
                 "                 * use '#' for match\n"
                 "                 * use '@' for match or transition\n"
                 "                 * use '-' or '_' for joker\n"
                 "                 * use ',' for seed separator (max: %" PRId64
                 " seeds)\n"
                 "                 - example with one seed :\n"
                 "                    dunal file.fas -p  \"#@#--##--#-##@#\"\n"
                 "                 - example with two complementary seeds :\n"
                 "                    dunal file.fas -p \"##-#-#@#-##@-##,##@#--@--##-#--###\"\n",
                 kMaxSeeds);
    std::fputs("                 (default  \"", e);
    // The opening quote is printed above. Each pattern is followed by a comma, except the last,
    // which is followed by the closing quote: two patterns give "##,#@" in the form -p accepts.
    for (std::int64_t i = 0; i < gp_motif.seed_count; ++i) {
        std::fprintf(e, "%s%c", gp_motif.pattern[static_cast<std::size_t>(i)].c_str(),
                     i + 1 < gp_motif.seed_count ? ',' : '"');
    }
    std::fputs(")\n", e);
    std::fprintf(e,
                 "      -c <int> seed hit Criterion : 1 or 2 seeds to consider a hit (default %" PRId64 ")\n",
                 params.hit_criterion);
    write_separator();
    std::fprintf(e,
                 "      -t <real> Trim out over-represented seeds codes\n"
                 "                ranging between 0.0 (no trim) and +inf (default %1.2g)\n",
                 params.trim_threshold);
    std::fprintf(e, "      -a <int> statistical tolerance Alpha (%%) (default %" PRId64 "%%)\n",
                 params.alpha);
    std::fprintf(e, "      -i <int> Indel rate (%%)                  (default %" PRId64 "%%)\n",
                 params.indel_rate);
    std::fprintf(e, "      -m <int> Mutation rate (%%)               (default %" PRId64 "%%)\n",
                 params.mutation_rate);
    write_separator();
    std::fprintf(e,
                 "      -W <int>,<int> Window <min,max> range for post-processing and grouping\n"
                 "                     alignments (default <%" PRId64 ",%" PRId64 ">)\n",
                 params.window_min, params.window_max);
    std::fprintf(e,
                 "      -w <real> Window size coefficient for post-processing and grouping\n"
                 "                alignments (default %g)\n"
                 "                NOTE : -w 0 disables post-processing\n",
                 params.window_coefficient);
}

}  // namespace dunal
