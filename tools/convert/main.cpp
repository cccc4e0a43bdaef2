// tools/convert/main.cpp: dunal-convert, dunal's alignment listing (-d 1) in the formats
// that other tools read.
//
// The listing is read once, record by record; each record is checked, converted and added
// to the body of the output, which stays in memory up to a few megabytes and then goes to
// an unlinked temporary file, so memory does not grow with the listing. Only when the
// whole listing has been read and found sound is anything written: the header (which may
// name every text record met), the body and the trailer go to a temporary file beside the
// -o file, renamed over it at the end, or to standard output. A faulty listing thus writes
// nothing. BAM is the SAM text handed to `samtools view -b`, run without a shell.
//
// Every failure prints one line starting with "dunal-convert: " on standard error and
// ends with status 1; -h, -v and a conversion end with 0.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fasta_records.hpp"
#include "formats.hpp"
#include "listing_reader.hpp"

// POSIX leaves the declaration of environ to the program; run_program passes it on so that
// samtools sees the same environment, TMPDIR included.
extern char** environ;

namespace {

using namespace dunal::convert;

#ifndef DUNAL_VERSION
// Must be a string literal: it is joined to neighbouring literals at compile time in the version
// text, the headers and the blast7 comment lines.
#define DUNAL_VERSION "unknown"
#endif

constexpr std::string_view kUsage =
    "usage: dunal-convert -f FORMAT [-q QUERY.fa] [-t TEXT.fa] [-n] [-o FILE] [LISTING]\n"
    "  Converts the alignment listing of dunal (-d 1, the default), read from LISTING or\n"
    "  from standard input when LISTING is absent or -, into FORMAT:\n"
    "    paf     PAF, with NM, AS, ev (E-value) and cg (CIGAR) tags\n"
    "    sam     SAM, @SQ lines of the text records, CIGAR with = and X, NM, MD, AS, ev\n"
    "    bam     BAM, the SAM through samtools (which must be installed)\n"
    "    maf     MAF, one block per alignment, text first\n"
    "    bed12   BED12 on the text, the query as name, blocks of gap-free columns\n"
    "    blast6  the tabular form of blastn -outfmt 6\n"
    "    blast7  the same with the comment lines of -outfmt 7\n"
    "    gff3    GFF3, match and match_part features with Target attributes\n"
    "  -f, --format FORMAT   the output format (required)\n"
    "  -q, --query FILE      the query FASTA file of the search (plain or gzip)\n"
    "  -t, --text FILE       the text FASTA file of the search (plain or gzip)\n"
    "  -n, --dunal-names     keep dunal's names (whole header lines, blanks as '_') even\n"
    "                        when -q and -t are given; by default a record given by -q or\n"
    "                        -t is named by the first word of its header\n"
    "  -o, --output FILE     write to FILE (default, or -: standard output)\n"
    "  -h, --help            show this text\n"
    "  -v, --version         show the version\n"
    "  With -q, SAM and BAM hold the whole query with soft clips in each query's first\n"
    "  record; with -t, their header names every text record. Nothing is written when the\n"
    "  listing is faulty.\n";

// Temporary files to remove if the process is stopped by a signal or fails.
constexpr int kMaxTemps = 3;
char g_temps[kMaxTemps][4096];

// Copies the path with its final NUL into the first free slot, so the caller's string may change
// or go away afterwards.
void register_temp(const std::string& path) {
    for (auto& slot : g_temps) {
        if (slot[0] == '\0' && path.size() < sizeof slot) {
            std::memcpy(slot, path.c_str(), path.size() + 1);
            return;
        }
    }
}

// To be called once the name is gone from the directory, by unlink or by rename; from then on
// neither fail() nor a signal tries to remove it.
void forget_temp(const std::string& path) {
    for (auto& slot : g_temps) {
        if (path == slot) slot[0] = '\0';
    }
}

// The cleanup for ordinary failures, run by fail(). It frees each slot after the unlink; the
// signal handler walks the same table but leaves the slots as they are, since the process is about
// to end.
void remove_temps() {
    for (auto& slot : g_temps) {
        if (slot[0] != '\0') ::unlink(slot);
        slot[0] = '\0';
    }
}

// Restricted to calls that are allowed in a signal handler: unlink, signal and raise, with no
// allocation and no stdio.
extern "C" void on_signal(int sig) {
    for (auto& slot : g_temps) {
        if (slot[0] != '\0') ::unlink(slot);
    }
    // With the default action restored, the signal raised again ends the process, so the parent
    // sees a death by that signal and not a normal exit status.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// The single way out for errors, callable from any depth. std::exit does not run the destructors
// of main's local objects, so named temporary files have to be removed here; the unlinked scratch
// files vanish when their descriptors close.
[[noreturn]] void fail(const std::string& message) {
    remove_temps();
    std::fflush(stdout);
    std::fprintf(stderr, "dunal-convert: %s\n", message.c_str());
    std::exit(1);
}

[[noreturn]] void usage_error(const std::string& message) {
    fail(message + " (dunal-convert -h shows the usage)");
}

std::string quoted(std::string_view name) {
    std::string q;
    q.reserve(name.size() + 2);
    q.push_back('"');
    q.append(name);
    q.push_back('"');
    return q;
}

// An empty TMPDIR counts as unset; otherwise the pattern would become "/dunal-convert.XXXXXX" and
// the file would land in the root folder.
std::string temp_dir() {
    const char* t = std::getenv("TMPDIR");
    return t != nullptr && *t != '\0' ? t : "/tmp";
}

// A new file from a mkstemp pattern; returns its descriptor and sets path. for_output
// names the -o file the temporary one stands in for (empty for a scratch file).
int make_temp(std::string pattern, std::string& path, const std::string& for_output = "") {
    // mkstemp writes the chosen letters over the X's, so it needs a writable copy that ends in
    // NUL; pattern itself stays as it was for the message.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0 && !for_output.empty())
        fail("cannot create " + quoted(for_output) + ": " + std::strerror(errno));
    if (fd < 0) fail("cannot create a temporary file " + quoted(pattern) + ": " + std::strerror(errno));
    path = name.data();
    // Registered as soon as the file exists, so every later failure removes it.
    register_temp(path);
    return fd;
}

// The file that stands in for the -o file until it is renamed over it: beside it (so the
// rename stays on one file system), with the permissions a new file would get.
int output_temp(const std::string& output, std::string& path) {
    // Splits at the last slash: "out/x.sam" gives "out" and "x.sam", hence "out/.x.sam.XXXXXX";
    // "x.sam" gives the folder "."; for "/x.sam" the slash is at 0 and one character is kept, so
    // that the folder is "/" and not empty.
    const std::size_t slash = output.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : output.substr(0, slash == 0 ? 1 : slash);
    const std::string base = slash == std::string::npos ? output : output.substr(slash + 1);
    const int fd = make_temp(dir + "/." + base + ".XXXXXX", path, output);
    // The mask can only be read by setting it, so it is set to 0 and put back at once. mkstemp
    // creates files with mode 0600; with a mask of 022 the fchmod makes that 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    return fd;
}

// An unlinked temporary file in TMPDIR.
std::FILE* anonymous_temp() {
    std::string path;
    const int fd = make_temp(temp_dir() + "/dunal-convert.XXXXXX", path);
    ::unlink(path.c_str());
    // The name is already gone while the descriptor keeps the data alive; the space is freed when
    // the file is closed, however the process ends.
    forget_temp(path);
    std::FILE* f = ::fdopen(fd, "w+b");
    if (f == nullptr) fail(std::string("cannot open a temporary file: ") + std::strerror(errno));
    return f;
}

// Text kept in memory up to kSpill bytes, then in an unlinked temporary file.
class Spool {
public:
    // 8 MiB. The limit is tested only in maybe_spill(), after an append, so the text can exceed it
    // by the length of what was appended last.
    static constexpr std::size_t kSpill = std::size_t{8} << 20;
    Spool() = default;
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;
    // An attached file belongs to the caller, which closes it itself to see late write errors;
    // closing it here too would close it twice.
    ~Spool() {
        if (file_ != nullptr && !attached_) std::fclose(file_);
    }
    // From now on the text goes to out (the destination, already holding the header)
    // instead of a temporary file; where names it in messages.
    void attach(std::FILE* out, const std::string& where) {
        // Call this before anything has spilled: file_ is simply replaced, and text already moved
        // to a temporary file would no longer be reached. main attaches right after writing the
        // header, before the first record.
        file_ = out;
        attached_ = true;
        where_ = where;
    }
    std::string& text() { return text_; }  // append here, then call maybe_spill()
    void maybe_spill() {
        if (text_.size() >= kSpill) spill();
    }
    bool empty() const { return text_.empty() && !spilled_; }
    // Writes everything to out (where names the destination in messages) and empties.
    void drain_to(std::FILE* out, const std::string& where) {
        // The file given to attach() is already the destination, so only the text still in memory
        // has to be written; out and where are not used on this path.
        if (attached_) {
            spill();
            return;
        }
        if (spilled_) {
            // The file holds the older part and text_ the newer one. Spilling the rest first puts
            // everything into the file in order, so one copy from its start is enough.
            spill();
            // A stdio stream opened for both reading and writing needs a flush or a seek between
            // the two; the seek also takes the copy back to the first byte.
            if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) temp_failed();
            std::vector<char> buf(std::size_t{1} << 20);
            for (;;) {
                const std::size_t n = std::fread(buf.data(), 1, buf.size(), file_);
                if (n > 0 && std::fwrite(buf.data(), 1, n, out) != n) write_failed(where);
                // A short read means the end of the file or an error; the ferror test after the
                // loop tells the two apart.
                if (n < buf.size()) break;
            }
            if (std::ferror(file_)) temp_failed();
            // Back to an empty file at offset 0, so that the spool can be filled again. Without
            // the cut, a shorter second filling would be followed by leftovers of the first one.
            std::rewind(file_);
            if (::ftruncate(::fileno(file_), 0) != 0) temp_failed();
            spilled_ = false;
        }
        // Only a spool that never spilled still has text here, because spill() clears it.
        if (!text_.empty() && std::fwrite(text_.data(), 1, text_.size(), out) != text_.size())
            write_failed(where);
        text_.clear();
    }
    // Moves everything to the end of another spool.
    void drain_to(Spool& other) {
        // The usual case for small blocks: the text moves from string to string without touching a
        // file.
        if (!spilled_) {
            other.text_.append(text_);
            text_.clear();
            other.maybe_spill();
            return;
        }
        // Writes out the other spool's own text first, which keeps it ahead of what is added, and
        // makes sure that other.file_ exists before the copy goes straight into it.
        other.spill();
        other.spilled_ = true;
        drain_to(other.file_, "a temporary file");
    }

private:
    // Makes the temporary file on first need and keeps it for later fillings. spilled_ is set even
    // when there was no text to write, which drain_to(Spool&) needs: it adds to the file directly,
    // and the flag is what makes a later drain read that file.
    void spill() {
        if (file_ == nullptr) file_ = anonymous_temp();
        if (!text_.empty() && std::fwrite(text_.data(), 1, text_.size(), file_) != text_.size()) {
            if (attached_) write_failed(where_);
            temp_failed();
        }
        text_.clear();
        spilled_ = true;
    }
    [[noreturn]] static void temp_failed() {
        fail(std::string("cannot write a temporary file: ") + std::strerror(errno));
    }
    [[noreturn]] static void write_failed(const std::string& where) {
        fail("cannot write " + where + ": " + std::strerror(errno));
    }

    std::string text_;
    // The temporary file, owned by the spool, or the attached destination, owned by the caller.
    // Once made, a temporary file stays open after a drain, so a non-null file_ does not mean that
    // it holds text; spilled_ tells that.
    std::FILE* file_ = nullptr;
    bool spilled_ = false;
    bool attached_ = false;
    std::string where_;
};

// Where samtools lives on PATH; empty when it is not there.
std::string find_on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    // Used when PATH is unset. A PATH that is set but empty has one empty entry and so means the
    // current folder.
    std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    for (;;) {
        const std::size_t colon = rest.find(':');
        // When no colon is left, colon is npos and substr takes the whole rest. "/a::/b" is tried
        // as "/a/samtools", "./samtools" and "/b/samtools", in that order.
        std::string candidate(rest.substr(0, colon));
        if (candidate.empty()) candidate.push_back('.');  // an empty entry is the current folder
        candidate.push_back('/');
        candidate.append(program);
        struct stat st {};
        // The test for a regular file matters because a folder named like the program would pass
        // the X_OK test as well.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string_view::npos) return {};
        rest.remove_prefix(colon + 1);
    }
}

// Runs argv[0] with the arguments as they are (no shell); returns when it has ended.
void run_program(const std::vector<std::string>& args) {
    // The pointers lead into the strings of args, which outlive the call. posix_spawn wants char*
    // for historical reasons, hence the const_cast, and the list must end with a null pointer.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so argv[0] has to be the path that find_on_path returned.
    // It returns the error number instead of setting errno. The child inherits standard output,
    // which is where samtools writes when there is no -o file.
    const int rc = ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (rc != 0) fail("cannot run " + quoted(args[0]) + ": " + std::strerror(rc));
    int status = 0;
    // A wait interrupted by a signal is no failure and is simply repeated.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) fail(std::string("cannot wait for samtools: ") + std::strerror(errno));
    }
    // Tested first, since the exit status has a meaning only for a process that ended normally.
    if (WIFSIGNALED(status)) fail("samtools was stopped by signal " + std::to_string(WTERMSIG(status)));
    if (WEXITSTATUS(status) != 0) {
        fail("samtools view -b failed with status " + std::to_string(WEXITSTATUS(status)));
    }
}

// Device and inode identify a file, so links and different spellings of one path are recognised as
// well. A path that cannot be examined counts as different.
bool same_file(const struct stat& a, const std::string& path) {
    struct stat b {};
    return ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// An empty file name means that the option was not given; for output_file it also stands for "-",
// while input_file may still hold "-".
struct Options {
    Format format = Format::paf;
    bool format_given = false;
    std::string query_file, text_file, output_file, input_file;
    bool dunal_names = false;
    std::string command_line;
};

Options parse_command_line(int argc, char** argv) {
    Options o;
    bool input_given = false;
    // Starts at 0 to include the program's own name. The text ends up in the CL field of the SAM
    // @PG line, where a tab would start a new field and a newline a new line, so both become
    // blanks.
    for (int i = 0; i < argc; ++i) {
        if (i > 0) o.command_line.push_back(' ');
        for (const char* c = argv[i]; *c != '\0'; ++c)
            o.command_line.push_back(*c == '\t' || *c == '\n' ? ' ' : *c);
    }
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        // Takes the following argument whatever it looks like, so "-o -" works, and advances i so
        // that the loop does not read the value as an option.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage_error("option " + std::string(word) + " needs a value");
            return argv[++i];
        };
        // Acts at once: arguments after it are not looked at, while a faulty one before it has
        // already ended the program. The flush shows whether the text could really be written.
        if (word == "-h" || word == "--help") {
            std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
            std::exit(std::fflush(stdout) == 0 ? 0 : 1);
        } else if (word == "-v" || word == "--version") {
            std::fputs("dunal-convert version " DUNAL_VERSION "\n", stdout);
            std::exit(std::fflush(stdout) == 0 ? 0 : 1);
        } else if (word == "-f" || word == "--format") {
            const std::string name = value();
            if (!parse_format(name, o.format)) {
                usage_error("unknown format " + quoted(name) +
                            " (paf, sam, bam, maf, bed12, blast6, blast7 or gff3)");
            }
            o.format_given = true;
        } else if (word == "-q" || word == "--query") {
            o.query_file = value();
        } else if (word == "-t" || word == "--text") {
            o.text_file = value();
        } else if (word == "-o" || word == "--output") {
            o.output_file = value();
            if (o.output_file.empty()) usage_error("the output file name is empty");
            if (o.output_file == "-") o.output_file.clear();  // standard output
        } else if (word == "-n" || word == "--dunal-names") {
            // A lone "-" is not taken for an option; it falls through to the listing name and
            // means standard input.
            o.dunal_names = true;
        } else if (word.size() > 1 && word[0] == '-') {
            usage_error("unknown option " + quoted(word));
        } else if (input_given) {
            usage_error("only one listing may be given, " + quoted(word) + " is a second one");
        } else {
            o.input_file = word;
            input_given = true;
        }
    }
    if (!o.format_given) usage_error("the output format is missing (-f FORMAT)");
    return o;
}

// One FASTA file given with -q or -t, and what the listing's names map to in it.
struct SequenceSource {
    const char* role = "";  // "query" or "text"
    // Both stay unset when the option is absent. The file is read completely before the index is
    // built over it, and neither changes afterwards.
    std::optional<FastaFile> file;
    std::optional<RecordIndex> index;
    // Last lookup, for runs of records on the same sequence.
    std::string last_name;
    // The cached answer is used only when both name and size repeat; last stays null until the
    // first lookup.
    std::int64_t last_size = -1;
    const FastaRecord* last = nullptr;

    // Leaves the source unset for an empty path, so find() then returns null for every name.
    // check_words is false under -n, where first words are not used as names and may be blank or
    // repeated.
    void load(const std::string& path, bool check_words) {
        if (path.empty()) return;
        std::string error;
        file.emplace();
        if (!read_fasta(path, *file, error)) fail(error);
        index.emplace(*file);
        if (!check_words || file->named_after_file) return;
        // First words become names in the output, so two headers such as "chr1 old" and "chr1 new"
        // would merge into one sequence "chr1". The keys are views into the records, which stay in
        // place while the map lives.
        std::unordered_map<std::string_view, std::size_t> seen;
        for (std::size_t i = 0; i < file->records.size(); ++i) {
            const FastaRecord& r = file->records[i];
            if (r.first_word.empty()) {
                fail(quoted(path) + ": record " + std::to_string(i + 1) +
                     " has no name (its header line is blank); -n keeps dunal's names");
            }
            const auto [it, fresh] = seen.emplace(r.first_word, i);
            if (!fresh) {
                fail(quoted(path) + ": records " + std::to_string(it->second + 1) + " and " +
                     std::to_string(i + 1) + " share the first word " + quoted(r.first_word) +
                     "; -n keeps dunal's names");
            }
        }
    }

    // The record the listing names, checked against the aligned letters.
    const FastaRecord* find(const std::string& name, std::int64_t size, std::int64_t line) {
        // Null thus means exactly that no file was given: a name missing from a given file ends
        // the program below, so callers need no further test.
        if (!index) return nullptr;
        if (last == nullptr || size != last_size || name != last_name) {
            last = index->find(name, size);
            last_name = name;
            last_size = size;
        }
        if (last == nullptr) {
            fail("line " + std::to_string(line) + ": no record of " + quoted(file->path) + " is the " + role +
                 " " + quoted(name) + " of " + std::to_string(size) +
                 " letters; was the listing made from this file?");
        }
        return last;
    }
};

// Checks the aligned letters of one side against the record they come from.
void check_letters(const FastaRecord& rec, const std::string& row, std::int64_t start, bool reverse,
                   const std::string& path, const char* role, std::int64_t line) {
    // Walks the row and steps pos only on letters, not on gaps. It does no range check, so start
    // plus the number of letters in the row must not exceed the record's length.
    const std::string& s = rec.letters;
    const std::int64_t L = static_cast<std::int64_t>(s.size());
    std::int64_t pos = start;
    for (const char c : row) {
        if (c == '-') continue;
        // pos counts along the strand shown in the listing. With 10 letters and start 2 on the
        // reverse strand, the first letter is compared with the complement of s[7], which is
        // forward position 8 (10 - 2), and the next one with that of s[6], position 7.
        const char want = reverse ? complement_letter(s[static_cast<std::size_t>(L - 1 - pos)])
                                  : s[static_cast<std::size_t>(pos)];
        if (c != want) {
            const std::int64_t forward = reverse ? L - pos : pos + 1;
            fail("line " + std::to_string(line) + ": the " + role + " letters differ from record " +
                 quoted(rec.dunal_name) + " of " + quoted(path) + " at position " + std::to_string(forward) +
                 "; was the listing made from this file?");
        }
        ++pos;
    }
}

// Blanks and tabs would end a field in the formats with columns; "a b" becomes "a_b".
std::string blanks_to_underscores(std::string name) {
    for (char& c : name) {
        if (c == ' ' || c == '\t') c = '_';
    }
    return name;
}

}  // namespace

int main(int argc, char** argv) {
    const Options opt = parse_command_line(argc, argv);
    // Set before the first temporary file is made. SIGPIPE is among them so that a reader that
    // closes the pipe early still leaves no files behind.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(sig, on_signal);

    std::string samtools;
    // Looked up before any input is read, so a missing samtools shows at once and not after a long
    // conversion.
    if (opt.format == Format::bam) {
        samtools = find_on_path("samtools");
        if (samtools.empty()) {
            fail(
                "-f bam needs samtools, which is not on PATH (Debian: apt-get install samtools); "
                "-f sam writes the same alignments as SAM");
        }
    }
    const bool sam = opt.format == Format::sam || opt.format == Format::bam;

    SequenceSource query, text;
    query.role = "query";
    text.role = "text";
    query.load(opt.query_file, !opt.dunal_names);
    text.load(opt.text_file, !opt.dunal_names);

    // The listing.
    const bool from_stdin = opt.input_file.empty() || opt.input_file == "-";
    const std::string source = from_stdin ? "standard input" : quoted(opt.input_file);
    // Descriptor 0 is standard input.
    int in_fd = 0;
    if (!from_stdin) {
        in_fd = ::open(opt.input_file.c_str(), O_RDONLY | O_CLOEXEC);
        if (in_fd < 0) fail("cannot open " + source + ": " + std::strerror(errno));
    }
    // The output must not replace an input.
    if (!opt.output_file.empty()) {
        // If the stat fails there is normally no such file yet, hence nothing to overwrite.
        struct stat out_st {};
        if (::stat(opt.output_file.c_str(), &out_st) == 0) {
            struct stat in_st {};
            // fstat on the descriptor also catches a listing redirected from the output file. Only
            // regular files count, so one terminal or /dev/null may serve as both input and
            // output.
            const bool listing = ::fstat(in_fd, &in_st) == 0 && in_st.st_dev == out_st.st_dev &&
                                 in_st.st_ino == out_st.st_ino && S_ISREG(out_st.st_mode);
            if (listing || (!opt.query_file.empty() && same_file(out_st, opt.query_file)) ||
                (!opt.text_file.empty() && same_file(out_st, opt.text_file))) {
                fail("the output file " + quoted(opt.output_file) + " is also an input file");
            }
        }
    }

    // Names and sizes met, in order of first appearance.
    std::vector<std::pair<std::string, std::int64_t>> texts_met;
    // Keyed by the names as the listing has them, with queries and texts apart, so a query and a
    // text may share a name and differ in size.
    std::unordered_map<std::string, std::int64_t> text_sizes, query_sizes;
    std::unordered_set<std::string> queries_with_record;  // SAM primaries, blast7 queries

    Spool body;
    // The comment lines ahead of the rows state the number of hits, which is known only after the
    // last row, so the rows wait here.
    Spool block;  // blast7: the rows of the current query
    std::string block_query, block_description;
    std::int64_t block_hits = 0;
    const auto close_block = [&]() {
        // Without an open block this does nothing, so the call after the loop is harmless for the
        // other formats and for an empty listing.
        if (block_hits == 0) return;
        std::string& t = body.text();
        t.append("# dunal-convert " DUNAL_VERSION "\n# Query: ");
        t.append(block_description);
        t.push_back('\n');
        if (!opt.text_file.empty()) {
            t.append("# Database: ");
            t.append(opt.text_file);
            t.push_back('\n');
        }
        t.append(kBlastFields);
        t.append("# " + std::to_string(block_hits) + " hits found\n");
        // Has to follow the comment lines just appended to body, as the rows are added at its end.
        block.drain_to(body);
        body.maybe_spill();
        block_hits = 0;
    };

    // These four are set by open_destination and read by the later steps through references; an
    // empty path means that no such file was made.
    std::string final_temp;
    std::FILE* out = stdout;
    std::string where = "standard output";
    std::string sam_temp;
    // The header names every text record: those of -t, or those the listing meets (then it
    // can only be written once the listing has been read).
    const auto write_header = [&]() {
        // Writes to out, so open_destination must have run. Without usable names from -t it must
        // also wait for the end of the listing, because texts_met and text_sizes are filled record
        // by record.
        std::vector<std::pair<std::string, std::int64_t>> all_texts;
        if (text.file) {
            for (const FastaRecord& r : text.file->records) {
                // The same choice of name as for tname in the record loop; if the two differed,
                // records would refer to sequences that the header does not declare.
                all_texts.emplace_back(
                    opt.dunal_names || text.file->named_after_file ? r.dunal_name : r.first_word,
                    static_cast<std::int64_t>(r.letters.size()));
            }
            // A record named after its file has no header word to use, so the name the listing
            // gives it is taken, as the records do. With an empty listing the name from the file
            // stays.
            if (text.file->named_after_file && !text_sizes.empty()) {
                all_texts.front().first = blanks_to_underscores(text_sizes.begin()->first);
            }
        } else {
            for (auto& [name, size] : texts_met) all_texts.emplace_back(blanks_to_underscores(name), size);
        }
        std::string header;
        switch (opt.format) {
            case Format::sam:
            case Format::bam:
                header = "@HD\tVN:1.6\tSO:unsorted\n";
                for (const auto& [name, size] : all_texts)
                    header += "@SQ\tSN:" + name + "\tLN:" + std::to_string(size) + "\n";
                header +=
                    "@PG\tID:dunal-convert\tPN:dunal-convert\tVN:" DUNAL_VERSION "\tCL:" + opt.command_line +
                    "\n";
                break;
            case Format::maf:
                header = "##maf version=1 scoring=dunal\n# dunal-convert " DUNAL_VERSION "\n\n";
                break;
            case Format::gff3:
                header = "##gff-version 3\n";
                for (const auto& [name, size] : all_texts) {
                    header += "##sequence-region " + gff3_seqid(name) + " 1 " + std::to_string(size) + "\n";
                }
                break;
            default:
                break;
        }
        // PAF, BED12 and the two BLAST forms have no header here, so nothing is written for them.
        if (!header.empty() && std::fwrite(header.data(), 1, header.size(), out) != header.size()) {
            fail("cannot write " + where + ": " + std::strerror(errno));
        }
    };
    // Where the output goes: standard output, a temporary file beside the -o file, or for
    // BAM the SAM text in a temporary file for samtools.
    const auto open_destination = [&]() {
        if (opt.format == Format::bam) {
            out = ::fdopen(make_temp(temp_dir() + "/dunal-convert-sam.XXXXXX", sam_temp), "wb");
            where = "a temporary file";
        } else if (!opt.output_file.empty()) {
            out = ::fdopen(output_temp(opt.output_file, final_temp), "wb");
            where = quoted(opt.output_file);
        }
        if (out == nullptr) fail(std::string("cannot open a temporary file: ") + std::strerror(errno));
    };
    // A file destination whose header is known before the listing is read gets the body
    // straight away; standard output waits for the whole listing to be found sound.
    const bool header_first =
        !(sam || opt.format == Format::gff3) || (text.file && !text.file->named_after_file);
    const bool direct = header_first && (opt.format == Format::bam || !opt.output_file.empty());
    if (direct) {
        open_destination();
        write_header();
        body.attach(out, where);
    }

    ListingReader reader(in_fd);
    ListingRecord rec;
    AlignmentSummary summary;
    std::string error;
    std::string qname, tname;
    std::int64_t number = 0;
    while (reader.next(rec, error)) {
        ++number;
        const std::int64_t line = rec.line_number;
        // A name keeps one size throughout the listing.
        for (auto [sizes, name, size, role] :
             {std::tuple{&query_sizes, &rec.query_name, rec.query_size, "query"},
              std::tuple{&text_sizes, &rec.text_name, rec.text_size, "text"}}) {
            auto it = sizes->find(*name);
            const bool fresh = it == sizes->end();
            // The first size met for a name is the one that later records are held to.
            if (fresh) it = sizes->emplace(*name, size).first;
            if (!fresh && it->second != size) {
                fail(source + ", line " + std::to_string(line) + ": the " + role + " " + quoted(*name) +
                     " has " + std::to_string(size) + " letters here and " + std::to_string(it->second) +
                     " before");
            }
            // The role is compared by content, not by pointer. With -t the header takes its names
            // from that file, so the list is not needed.
            if (fresh && role == std::string_view("text") && !text.file) texts_met.emplace_back(*name, size);
        }
        const FastaRecord* qrec = query.find(rec.query_name, rec.query_size, line);
        const FastaRecord* trec = text.find(rec.text_name, rec.text_size, line);
        if (qrec != nullptr)
            check_letters(*qrec, rec.query_row, rec.query_start, rec.reverse, query.file->path, "query",
                          line);
        if (trec != nullptr)
            check_letters(*trec, rec.text_row, rec.text_start, false, text.file->path, "text", line);
        const bool file_named = query.file && query.file->named_after_file;
        // Without a FASTA file, with -n, or for a record named after its file, the listing's own
        // name is used. A header "chr1 old" gives "chr1" here and "chr1_old" under -n.
        qname = (qrec != nullptr && !opt.dunal_names && !file_named) ? qrec->first_word
                                                                     : blanks_to_underscores(rec.query_name);
        tname = (trec != nullptr && !opt.dunal_names && !text.file->named_after_file)
                    ? trec->first_word
                    : blanks_to_underscores(rec.text_name);
        if (qname.empty() || tname.empty()) {
            fail(source + ", line " + std::to_string(line) + ": a sequence without a name cannot be written");
        }
        // Only the first 40 characters are quoted, to keep the message readable.
        if (sam && qname.size() > 254) {
            fail(source + ", line " + std::to_string(line) + ": the query name " +
                 quoted(qname.substr(0, 40) + "...") + " is longer than the 254 characters SAM allows");
        }
        summarize(rec, summary);
        const Names names{qname, tname};
        std::string& text_out = body.text();
        switch (opt.format) {
            case Format::paf:
                append_paf(text_out, rec, summary, names);
                break;
            case Format::sam:
            case Format::bam: {
                // insert reports true only the first time a name comes up, so exactly one record
                // per query name is primary, even when other queries lie between its records. Only
                // that record is handed the whole query, and only with -q; the others get an empty
                // view.
                const bool primary = queries_with_record.insert(qname).second;
                append_sam(text_out, rec, summary, names, primary,
                           primary && qrec != nullptr ? std::string_view(qrec->letters) : std::string_view());
                break;
            }
            case Format::maf:
                append_maf(text_out, rec, names);
                break;
            case Format::bed12:
                append_bed12(text_out, rec, summary, names);
                break;
            case Format::blast6:
                append_blast_row(text_out, rec, summary, names);
                break;
            case Format::blast7:
                // A block ends when the query name changes. Rows in the order A A B A give three
                // blocks of 2, 1 and 1 hits, while the trailer counts two queries, because the set
                // keeps each name once.
                if (block_hits > 0 && qname != block_query) close_block();
                // Also true right after close_block(), which resets the count, so the new query
                // opens its block with the same row.
                if (block_hits == 0) {
                    block_query = qname;
                    block_description =
                        (qrec != nullptr && !opt.dunal_names && !file_named) ? qrec->header : qname;
                    queries_with_record.insert(qname);
                }
                append_blast_row(block.text(), rec, summary, names);
                block.maybe_spill();
                ++block_hits;
                break;
            case Format::gff3:
                // number counts the records from 1 in the order of the listing.
                append_gff3(text_out, rec, summary, names, number);
                break;
        }
        body.maybe_spill();
    }
    // next() returns false both at the end and on a fault; only the text in error tells them
    // apart. This test has to come before any output to standard output.
    if (!error.empty()) fail(source + ", " + error);
    if (in_fd != 0) ::close(in_fd);
    // The last query has no successor whose name would close its block.
    close_block();

    // The listing is now complete and found sound, so the names for the header are known and
    // standard output may be written.
    if (!direct) {
        open_destination();
        write_header();
    }
    // In direct mode this writes only the text not yet spilled; otherwise it copies the whole body
    // after the header.
    body.drain_to(out, where);
    const std::string trailer =
        opt.format != Format::blast7
            ? std::string()
            : "# dunal-convert processed " + std::to_string(queries_with_record.size()) + " queries\n";
    if (!trailer.empty() && std::fwrite(trailer.data(), 1, trailer.size(), out) != trailer.size()) {
        fail("cannot write " + where + ": " + std::strerror(errno));
    }
    // Standard output is buffered, so a full disk may show only at this flush.
    if (out == stdout) {
        if (std::fflush(stdout) != 0)
            fail("cannot write standard output: " + std::string(std::strerror(errno)));
        return 0;
    }
    // Closing writes the last buffered bytes, so its result counts as much as that of a write. For
    // BAM it must also come before samtools reads the file.
    if (std::fclose(out) != 0) fail("cannot write " + where + ": " + std::strerror(errno));

    if (opt.format == Format::bam) {
        std::string dest = "-";
        if (!opt.output_file.empty()) {
            ::close(output_temp(opt.output_file, final_temp));
            dest = final_temp;
        }
        std::fflush(stdout);
        // If samtools fails, run_program ends in fail(), which removes both the SAM text and the
        // unfinished BAM. --no-PG keeps samtools from adding a @PG line of its own to the header.
        run_program({samtools, "view", "-b", "--no-PG", "-o", dest, sam_temp});
        ::unlink(sam_temp.c_str());
        forget_temp(sam_temp);
        if (opt.output_file.empty()) return 0;
    }
    // The last step that can fail: until it succeeds, an earlier file of that name keeps its
    // contents, and afterwards the complete new one is in its place.
    if (::rename(final_temp.c_str(), opt.output_file.c_str()) != 0) {
        fail("cannot write " + quoted(opt.output_file) + ": " + std::strerror(errno));
    }
    forget_temp(final_temp);
    return 0;
}
