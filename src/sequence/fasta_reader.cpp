// sequence/fasta_reader.cpp: two passes over a multi-FASTA file.
//
// Pass 1 checks the syntax (header characters only at the start of a line), warns once
// per unexpected character value, and counts letters and header lines, so that `data`
// and the chunk arrays are allocated at their exact sizes. Pass 2 stores the letter
// codes, cuts the chunks at the header lines and adds the base and trinucleotide counts.
//
// The file is read through one large block buffer with read(2); a 100 Mb genome costs
// one byte per letter in `data` and nothing else that grows with the file.
#include "sequence/fasta_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "run/fatal.hpp"
#include "sequence/alphabet.hpp"

namespace dunal {
namespace {

constexpr std::size_t kBlockSize = std::size_t{1} << 22;  // 4 MiB per read
constexpr std::size_t kMaxNameLength = 1024;

// Character classes of both passes.
enum : std::uint8_t { kLetter, kLineEnd, kHeader, kBlank, kOther };

inline constexpr std::array<std::uint8_t, 256> kClass = [] {
    std::array<std::uint8_t, 256> t{};
    t.fill(kOther);
    for (char c : kLetters) t[static_cast<unsigned char>(c)] = kLetter;
    t['\n'] = t['\r'] = kLineEnd;
    t['>'] = t['#'] = t[':'] = kHeader;
    t[' '] = t['\t'] = kBlank;
    return t;
}();

// Base index of a letter code for the composition counts: A 0, C 1, G 2, T and U 3 in
// either case; -1 for the ambiguity letters, which are neither counted nor pushed.
inline constexpr std::array<std::int8_t, 32> kCountedBase = [] {
    std::array<std::int8_t, 32> t{};
    t.fill(-1);
    for (std::uint8_t c = 0; c < 32; ++c) {
        const char l = kLetters[c];
        if (l == 'A' || l == 'a') t[c] = 0;
        if (l == 'C' || l == 'c') t[c] = 1;
        if (l == 'G' || l == 'g') t[c] = 2;
        if (l == 'T' || l == 't' || l == 'U' || l == 'u') t[c] = 3;
    }
    return t;
}();
static_assert(kCountedBase[kCodeOf['U']] == 3 && kCountedBase[kCodeOf['g']] == 2 &&
              kCountedBase[kCodeOf['N']] == -1);

// An input-file error message, formatted, then the exit with status 1.
[[noreturn, gnu::format(printf, 1, 2)]] void input_file_error(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(n > 0 ? static_cast<std::size_t>(n) + 1 : 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    text.pop_back();
    input_error(text);
}

[[noreturn]] void unable_to_open(const std::string& file_name, int error_number) {
    input_file_error("* Error : unable to open \"%s\": errno = %d \n", file_name.c_str(), error_number);
}

// The open file and its block buffer; read errors are reported like a failed open
// (a directory opens, then its first read fails with EISDIR).
class BlockReader {
public:
    explicit BlockReader(const std::string& file_name) : name_(file_name) {
        fd_ = ::open(file_name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) unable_to_open(name_, errno);
        buffer_ = make_buffer_or_die<unsigned char>(kBlockSize, {"buffer", "CreateData()"});
    }
    ~BlockReader() {
        if (fd_ >= 0) ::close(fd_);
    }
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;

    void rewind() {
        if (::lseek(fd_, 0, SEEK_SET) < 0) unable_to_open(name_, errno);
    }
    // Next block of the file; an empty span at the end.
    std::span<const unsigned char> next() {
        for (;;) {
            const ssize_t n = ::read(fd_, buffer_.get(), kBlockSize);
            if (n >= 0) return {buffer_.get(), static_cast<std::size_t>(n)};
            if (errno != EINTR) unable_to_open(name_, errno);
        }
    }

private:
    const std::string& name_;
    int fd_ = -1;
    std::unique_ptr<unsigned char[]> buffer_;
};

struct FirstPass {
    std::int64_t letters = 0;
    std::int64_t header_lines = 0;
};

FirstPass scan_syntax(BlockReader& reader, const std::string& file_name) {
    FirstPass r;
    std::int64_t line = 1;
    std::int64_t offset = 0;      // file offset of the start of the current block
    std::int64_t line_start = 0;  // file offset of column 1 of the current line
    bool in_header = false;       // skipping the rest of a header line
    std::array<bool, 256> warned{};
    for (;;) {
        const auto block = reader.next();
        if (block.empty()) break;
        const unsigned char* b = block.data();
        const std::int64_t n = static_cast<std::int64_t>(block.size());
        std::int64_t letters = 0;
        std::int64_t i = 0;
        if (in_header) {
            while (i < n && b[i] != '\n' && b[i] != '\r') ++i;
            if (i < n) {
                in_header = false;
                ++line;
                line_start = offset + i + 1;
                ++i;
            }
        }
        for (; i < n; ++i) {
            const unsigned char c = b[i];
            const std::uint8_t k = kClass[c];
            if (k == kLetter) {
                ++letters;
                continue;
            }
            if (k == kLineEnd) {
                ++line;
                line_start = offset + i + 1;
            } else if (k == kHeader) {
                if (offset + i != line_start) {
                    input_file_error(
                        "* Error : file \"%s\" : invalid header char '%c' on line %ld, column %ld\n",
                        file_name.c_str(), c, line, offset + i - line_start + 1);
                }
                ++r.header_lines;
                ++i;
                while (i < n && b[i] != '\n' && b[i] != '\r') ++i;
                if (i == n) {
                    in_header = true;
                } else {
                    ++line;
                    line_start = offset + i + 1;
                }
            } else if (k == kOther && !warned[c]) {
                warned[c] = true;
                std::fprintf(
                    stderr,
                    "* Warning : file \"%s\" : invalid character '%c' (\"0x%2X\") on line %ld, column %ld "
                    "(ignored and not reported anymore on this file)\n",
                    file_name.c_str(), c, static_cast<unsigned>(c), line, offset + i - line_start + 1);
            }
        }
        if (__builtin_add_overflow(r.letters, letters, &r.letters)) {
            input_file_error("* Error : file \"%s\" is too large\n", file_name.c_str());
        }
        offset += n;
    }
    return r;
}

}  // namespace

int CreateData(const std::string& file_name, SequenceData& out, std::int64_t* base_counts,
               std::int64_t* trinucleotide_counts) {
    BlockReader reader(file_name);
    const FirstPass first = scan_syntax(reader, file_name);
    if (first.letters == 0) {
        input_file_error("* Error : empty file \"%s\"\n", file_name.c_str());
    }

    const std::int64_t datasize = first.letters;
    out.data = {};
    resize_or_die(out.data, static_cast<std::size_t>(datasize), {"data", "CreateData()"});
    out.datasize = datasize;
    const std::size_t entries = static_cast<std::size_t>(first.header_lines > 0 ? first.header_lines : 1);
    out.chunkname = {};
    out.chunksize = {};
    out.chunkstart = {};
    resize_or_die(out.chunkname, entries, {"chunkname", "CreateData()"});
    resize_or_die(out.chunksize, entries, {"chunksize", "CreateData()"});
    resize_or_die(out.chunkstart, entries, {"chunkstart", "CreateData()"});

    // Second pass. p: write position; s: start of the open chunk; j: chunks opened.
    std::uint8_t* const data = out.data.data();
    std::int64_t p = 0, s = 0, j = 0;
    std::array<std::int64_t, 4> bases{};
    std::array<std::int64_t, 64> trinucleotides{};
    std::uint32_t window = 0;      // last base values, two bits each
    std::int64_t window_fill = 0;  // bases pushed since the window was emptied
    bool in_header = false;
    std::string* name = nullptr;  // the name being read while in_header

    auto open_chunk = [&] {
        if (j == 0) {
            p = 0;  // letters before the first header line belong to no chunk
        } else if (p > s) {
            out.chunksize[static_cast<std::size_t>(j - 1)] = p - s;
        } else {
            --j;  // the previous chunk got no letter: this header takes its entry
        }
        // Only a file that grew between the passes can have more headers than counted.
        if (static_cast<std::size_t>(j) == out.chunkname.size()) {
            resize_or_die(out.chunkname, static_cast<std::size_t>(j + 1), {"chunkname", "CreateData()"});
            resize_or_die(out.chunksize, static_cast<std::size_t>(j + 1), {"chunksize", "CreateData()"});
            resize_or_die(out.chunkstart, static_cast<std::size_t>(j + 1), {"chunkstart", "CreateData()"});
        }
        out.chunkstart[static_cast<std::size_t>(j)] = p;
        name = &out.chunkname[static_cast<std::size_t>(j)];
        name->clear();
        ++j;
        s = p;
        window = 0;
        window_fill = 0;
        in_header = true;
    };

    reader.rewind();
    for (;;) {
        const auto block = reader.next();
        if (block.empty()) break;
        const unsigned char* b = block.data();
        const std::int64_t n = static_cast<std::int64_t>(block.size());
        std::int64_t i = 0;
        for (;;) {
            if (in_header) {
                for (; i < n; ++i) {
                    const unsigned char c = b[i];
                    if (c == '\n' || c == '\r') break;
                    if (name->size() < kMaxNameLength) {
                        try {
                            name->push_back(c == ' ' || c == '\t' ? '_' : static_cast<char>(c));
                        } catch (const std::bad_alloc&) {
                            allocation_error({"chunkname[j]", "CreateData()"});
                        }
                    }
                }
                if (i == n) break;
                in_header = false;  // the line end itself is skipped below
            }
            for (; i < n; ++i) {
                const unsigned char c = b[i];
                const std::uint8_t code = kCodeOf[c];
                if (code != kNotALetter) {
                    // A file that grew between the passes must not write past data.
                    if (p == datasize) continue;
                    data[p++] = code;
                    const std::int8_t base = kCountedBase[code];
                    if (base >= 0) {
                        ++bases[static_cast<std::size_t>(base)];
                        window = ((window << 2) | static_cast<std::uint32_t>(base)) & 63u;
                        if (++window_fill >= 3) ++trinucleotides[window];
                    }
                } else if (kClass[c] == kHeader) {
                    open_chunk();
                    ++i;
                    break;
                }
            }
            if (i >= n) break;
        }
    }

    const std::size_t whole_file = 0;
    if (j == 0 || (p == s && j == 1)) {
        // No header line, or only one whose chunk got no letter: the file is one chunk
        // named after the file, holding every letter.
        out.chunkname.resize(1);
        out.chunksize.resize(1);
        out.chunkstart.resize(1);
        out.chunkname[whole_file] = file_name;
        out.chunksize[whole_file] = datasize;
        out.chunkstart[whole_file] = 0;
        out.nbchunks = 1;
    } else {
        if (p > s) {
            out.chunksize[static_cast<std::size_t>(j - 1)] = p - s;
            out.nbchunks = j;
        } else {
            out.nbchunks = j - 1;
        }
        out.chunkname.resize(static_cast<std::size_t>(out.nbchunks));
        out.chunksize.resize(static_cast<std::size_t>(out.nbchunks));
        out.chunkstart.resize(static_cast<std::size_t>(out.nbchunks));
    }

    for (std::size_t b = 0; b < 4; ++b) base_counts[b] += bases[b];
    for (std::size_t t = 0; t < 64; ++t) trinucleotide_counts[t] += trinucleotides[t];
    return 0;
}

}  // namespace dunal
