// sequence/fasta_reader.cpp: two passes over a multi-FASTA file.
//
// Pass 1 checks the syntax (header characters only at the start of a line), warns once
// per unexpected character value, and counts letters and header lines, so that `data`
// and the chunk arrays are allocated at their exact sizes. Pass 2 stores the letter
// codes, cuts the chunks at the header lines and adds the base and trinucleotide counts.
//
// A plain file is read twice through one large block buffer with read(2); a 100 Mb
// genome costs one byte per letter in `data` and nothing else that grows with the file.
// When the second pass finds fewer letters or header lines than the first counted, the
// file changed while it was read, and the load ends with an error rather than list
// letters that are not there; what a file that grew holds beyond the first count is
// left out.
//
// A text that cannot be read twice is read once, block after block, each block going
// through pass 1 and then pass 2, which overwrites it with its letter codes; the codes
// are appended to `data` and the block is given back. That is the text of a gzip file
// (one that starts with the gzip magic bytes, whatever its name: a worker thread inflates
// it a few blocks ahead of the passes, so the load takes about as long as inflating) and
// plain text that cannot seek (a pipe, a FIFO, a terminal). Messages are those of the two
// passes, with lines and columns counted in that text. Memory follows the letters: `data`
// grows with them (at most twice the letters while it moves to a larger buffer), and a
// text of few letters costs the few blocks in flight.
#include "sequence/fasta_reader.hpp"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "run/fatal.hpp"
#include "sequence/alphabet.hpp"
#include "util/threads.hpp"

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

[[noreturn]] void damaged_gzip(const std::string& file_name, const char* why) {
    input_file_error("* Error : file \"%s\" : damaged gzip data (%s)\n", file_name.c_str(), why);
}

// The text of a gzip file, inflated by a worker thread, member after member (concatenated
// streams read whole), into blocks handed out in order as they are done; the reader
// gives each back once both passes are through it, and the worker stays at most
// kBlocksAhead blocks ahead of the reader. A fault met while inflating (a read error,
// damaged data, an early end) is kept and raised when the reader asks past the last good
// block, after the messages of the text before it, as a serial read would order them.
class InflatedText {
public:
    // input holds the first `got` bytes of the file; fd is read from there on.
    InflatedText(int fd, std::unique_ptr<unsigned char[]> input, std::size_t got)
        : fd_(fd), input_(std::move(input)), got_(got) {
        if (!worker_.start(ThreadRole::helper, [this] { run(); }))
            run();  // no thread to be had: inflate it all now
    }
    ~InflatedText() {
        {
            std::lock_guard lock(mutex_);
            stop_.store(true);
        }
        room_.notify_all();
        if (worker_.joinable()) worker_.join();
    }
    InflatedText(const InflatedText&) = delete;
    InflatedText& operator=(const InflatedText&) = delete;

    // Block k of the text, waiting for it; an empty span past the end, or the fault.
    // The caller may overwrite a block it has been given, until it releases it.
    std::span<unsigned char> block(std::size_t k, const std::string& file_name) {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return k < blocks_.size() || finished_; });
        if (k < blocks_.size()) return {blocks_[k].get(), sizes_[k]};
        const int read_errno = read_errno_;
        const std::string fault = fault_;
        lock.unlock();
        if (read_errno != 0) unable_to_open(file_name, read_errno);
        if (!fault.empty()) damaged_gzip(file_name, fault.c_str());
        return {};
    }

    // Gives back block k, the oldest one still held: both passes are through it.
    void release(std::size_t k) {
        {
            std::lock_guard lock(mutex_);
            blocks_[k].reset();
            released_ = k + 1;
        }
        room_.notify_one();
    }

private:
    // Small blocks keep the hand-over close behind the worker, and come from the heap
    // rather than from a fresh mapping each (64 KiB: half the default mmap threshold).
    static constexpr std::size_t kTextBlockSize = std::size_t{1} << 16;  // 64 KiB
    // Blocks inflated and not yet released, at most: 4 MiB, ahead enough that the
    // passes seldom wait, and the memory of a text of few letters.
    static constexpr std::size_t kBlocksAhead = 64;

    // The worker: inflates block after block until the end of the file or a fault.
    void run() {
        z_stream zs{};
        // windowBits 15 + 16: a gzip wrapper only, with its CRC-32 and length checked.
        if (::inflateInit2(&zs, 15 + 16) != Z_OK) allocation_error({"gzip stream", "CreateData()"});
        zs.next_in = input_.get();
        zs.avail_in = static_cast<uInt>(got_);
        bool member_ended = false;  // inflate reached the end of a member
        bool end = false;
        std::string fault;
        int read_errno = 0;
        // Inflated by the reader's own thread (no worker could start), the text is held
        // whole: nobody would release a block while it inflates.
        const bool bounded = std::this_thread::get_id() != reader_thread_;
        while (!end && !stop_.load(std::memory_order_relaxed)) {
            if (bounded) {
                std::unique_lock lock(mutex_);
                room_.wait(lock, [&] { return blocks_.size() - released_ < kBlocksAhead || stop_.load(); });
                if (stop_.load()) break;
            }
            auto text = make_buffer_or_die<unsigned char>(kTextBlockSize, {"buffer", "CreateData()"});
            zs.next_out = text.get();
            zs.avail_out = static_cast<uInt>(kTextBlockSize);
            while (zs.avail_out > 0) {
                if (zs.avail_in == 0) {
                    ssize_t n;
                    do {
                        n = ::read(fd_, input_.get(), kBlockSize);
                    } while (n < 0 && errno == EINTR);
                    if (n < 0) {
                        read_errno = errno;
                        break;
                    }
                    if (n == 0) {
                        if (!member_ended) fault = "unexpected end of file";
                        break;  // or the end of the file after a whole member
                    }
                    zs.next_in = input_.get();
                    zs.avail_in = static_cast<uInt>(n);
                }
                if (member_ended) {
                    // More bytes after a member: they must be the next member.
                    ::inflateReset(&zs);
                    member_ended = false;
                }
                const int rc = ::inflate(&zs, Z_NO_FLUSH);
                if (rc == Z_STREAM_END) {
                    member_ended = true;
                } else if (rc == Z_MEM_ERROR) {
                    allocation_error({"gzip stream", "CreateData()"});
                } else if (rc != Z_OK) {
                    // Z_DATA_ERROR names the fault (bad header, block type, distance, CRC
                    // or length); input and output were both available, so nothing else
                    // is expected.
                    fault = zs.msg != nullptr ? zs.msg : "inflate failed";
                    break;
                }
            }
            end = zs.avail_out > 0;  // the block is short only at the end or at a fault
            const std::size_t size = kTextBlockSize - zs.avail_out;
            std::lock_guard lock(mutex_);
            if (size > 0) {
                try {
                    blocks_.push_back(std::move(text));
                    sizes_.push_back(size);
                } catch (const std::bad_alloc&) {
                    allocation_error({"buffer", "CreateData()"});
                }
            }
            if (end) {
                finished_ = true;
                fault_ = std::move(fault);
                read_errno_ = read_errno;
            }
            ready_.notify_all();
        }
        ::inflateEnd(&zs);
    }

    const int fd_;
    const std::unique_ptr<unsigned char[]> input_;  // compressed bytes, read by the worker only
    const std::size_t got_;
    std::atomic<bool> stop_{false};
    const std::thread::id reader_thread_ = std::this_thread::get_id();

    std::mutex mutex_;                                      // guards what follows
    std::condition_variable ready_;                         // a block is done, or the text ended
    std::condition_variable room_;                          // a block was released, or the load ends
    std::vector<std::unique_ptr<unsigned char[]>> blocks_;  // released ones are null
    std::size_t released_ = 0;
    std::vector<std::size_t> sizes_;
    bool finished_ = false;
    std::string fault_;
    int read_errno_ = 0;

    Thread worker_;  // last: it starts once every other member exists
};

// The open file, read one block at a time. A file that starts with the gzip magic bytes
// 0x1f 0x8b, whatever its name, is read once as its inflated text; plain text is read
// twice when it can seek back, else once. Read errors are reported like a failed open
// (a directory opens, then its first read fails with EISDIR).
class BlockReader {
public:
    // fd: the file already open (taken over), or -1 to open file_name.
    BlockReader(const std::string& file_name, int fd) : name_(file_name), fd_(fd) {
        if (fd_ < 0) fd_ = ::open(file_name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) unable_to_open(name_, errno);
        buffer_ = make_buffer_or_die<unsigned char>(kBlockSize, {"buffer", "CreateData()"});
        // The first bytes tell the format; for plain text they are the first block.
        std::size_t got = 0;
        while (got < 2) {
            const std::size_t n = read_some(buffer_.get() + got, kBlockSize - got);
            if (n == 0) break;
            got += n;
        }
        if (got >= 2 && buffer_[0] == 0x1f && buffer_[1] == 0x8b) {
            try {
                inflated_ = std::make_unique<InflatedText>(fd_, std::move(buffer_), got);
            } catch (const std::bad_alloc&) {
                allocation_error({"buffer", "CreateData()"});
            }
        } else {
            pending_ = {buffer_.get(), got};
            // A pipe, a FIFO or a terminal cannot seek.
            stream_ = ::lseek(fd_, 0, SEEK_CUR) < 0;
        }
    }
    ~BlockReader() {
        inflated_.reset();  // its worker reads fd_
        if (fd_ >= 0) ::close(fd_);
    }
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;

    // Plain text that can be read twice.
    bool two_passes() const { return inflated_ == nullptr && !stream_; }

    // Two passes: back to the start of the file.
    void rewind() {
        if (::lseek(fd_, 0, SEEK_SET) < 0) unable_to_open(name_, errno);
        pending_ = {};
    }
    // Two passes: the next block; an empty span at the end.
    std::span<const unsigned char> next() {
        if (!pending_.empty()) return std::exchange(pending_, {});
        return {buffer_.get(), read_some(buffer_.get(), kBlockSize)};
    }
    // One pass: the next block, the caller's to overwrite until it calls release(); an
    // empty span at the end.
    std::span<unsigned char> next_writable() {
        if (inflated_ == nullptr) {
            if (!pending_.empty()) return std::exchange(pending_, {});
            return {buffer_.get(), read_some(buffer_.get(), kBlockSize)};
        }
        const auto b = inflated_->block(next_block_, name_);
        if (!b.empty()) ++next_block_;
        return b;
    }
    // One pass: the block last given is done with.
    void release() {
        if (inflated_ != nullptr) inflated_->release(next_block_ - 1);
    }

private:
    std::size_t read_some(unsigned char* to, std::size_t size) {
        for (;;) {
            const ssize_t n = ::read(fd_, to, size);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) unable_to_open(name_, errno);
        }
    }

    const std::string& name_;
    int fd_ = -1;
    std::unique_ptr<unsigned char[]> buffer_;  // the plain text's block
    std::span<unsigned char> pending_;         // plain text read while probing the format
    bool stream_ = false;                      // plain text that cannot seek
    std::unique_ptr<InflatedText> inflated_;   // the text of a gzip file
    std::size_t next_block_ = 0;
};

// Pass 1, one block at a time: the syntax check, the warnings, and the letter and header
// line counts.
class SyntaxScan {
public:
    explicit SyntaxScan(const std::string& file_name) : file_name_(file_name) {}

    void consume(std::span<const unsigned char> block) {
        const unsigned char* b = block.data();
        const std::int64_t n = static_cast<std::int64_t>(block.size());
        std::int64_t letters = 0;
        std::int64_t i = 0;
        if (in_header_) {
            while (i < n && b[i] != '\n' && b[i] != '\r') ++i;
            if (i < n) {
                in_header_ = false;
                ++line_;
                line_start_ = offset_ + i + 1;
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
                ++line_;
                line_start_ = offset_ + i + 1;
            } else if (k == kHeader) {
                if (offset_ + i != line_start_) {
                    input_file_error("* Error : file \"%s\" : invalid header char '%c' on line %" PRId64
                                     ", column %" PRId64 "\n",
                                     file_name_.c_str(), c, line_, offset_ + i - line_start_ + 1);
                }
                ++header_lines_;
                ++i;
                while (i < n && b[i] != '\n' && b[i] != '\r') ++i;
                if (i == n) {
                    in_header_ = true;
                } else {
                    ++line_;
                    line_start_ = offset_ + i + 1;
                }
            } else if (k == kOther && !warned_[c]) {
                warned_[c] = true;
                std::fprintf(stderr,
                             "* Warning : file \"%s\" : invalid character '%c' (\"0x%2X\") on line %" PRId64
                             ", column %" PRId64
                             " "
                             "(ignored and not reported anymore on this file)\n",
                             file_name_.c_str(), c, static_cast<unsigned>(c), line_,
                             offset_ + i - line_start_ + 1);
            }
        }
        if (__builtin_add_overflow(letters_, letters, &letters_)) {
            input_file_error("* Error : file \"%s\" is too large\n", file_name_.c_str());
        }
        offset_ += n;
    }

    // The letter count once every block is in; a file of no letter ends the process.
    std::int64_t letters() const {
        if (letters_ == 0) input_file_error("* Error : empty file \"%s\"\n", file_name_.c_str());
        return letters_;
    }
    std::int64_t header_lines() const { return header_lines_; }

private:
    const std::string& file_name_;
    std::int64_t letters_ = 0;
    std::int64_t header_lines_ = 0;
    std::int64_t line_ = 1;
    std::int64_t offset_ = 0;      // text offset of the start of the current block
    std::int64_t line_start_ = 0;  // text offset of column 1 of the current line
    bool in_header_ = false;       // skipping the rest of a header line
    std::array<bool, 256> warned_{};
};

// Pass 2, one block at a time: the letter codes, the chunks cut at the header lines, and
// the base and trinucleotide counts. The codes of a plain file go to `data` at their
// final places; those of a gzip text overwrite the block they come from (a letter is
// never written ahead of the byte it comes from) and are copied out later.
class LetterStore {
public:
    explicit LetterStore(SequenceData& out) : out_(out) {}

    // Stores the letters of block, at to[letters stored] when writing to `data`, or at
    // to[0..] when to is the block itself (in_place); room bounds the index written.
    // Returns the index past the last letter written: the letters in the block when in
    // place.
    std::int64_t consume(std::span<const unsigned char> block, std::uint8_t* to, std::int64_t room,
                         bool in_place) {
        const unsigned char* b = block.data();
        const std::int64_t n = static_cast<std::int64_t>(block.size());
        // The letter index of to[w] is o + w.
        std::int64_t o = in_place ? p_ : 0;
        std::int64_t w = in_place ? 0 : p_;
        std::uint32_t window = window_;
        std::int64_t window_fill = window_fill_;
        std::int64_t i = 0;
        for (;;) {
            if (in_header_) {
                for (; i < n; ++i) {
                    const unsigned char c = b[i];
                    if (c == '\n' || c == '\r') break;
                    if (name_->size() < kMaxNameLength) {
                        try {
                            name_->push_back(c == ' ' || c == '\t' ? '_' : static_cast<char>(c));
                        } catch (const std::bad_alloc&) {
                            allocation_error({"chunkname[j]", "CreateData()"});
                        }
                    }
                }
                if (i == n) break;
                in_header_ = false;  // the line end itself is skipped below
            }
            for (; i < n; ++i) {
                const unsigned char c = b[i];
                const std::uint8_t code = kCodeOf[c];
                if (code != kNotALetter) {
                    // A file that grew between the passes must not write past data.
                    if (w == room) continue;
                    to[w++] = code;
                    const std::int8_t base = kCountedBase[code];
                    if (base >= 0) {
                        ++bases_[static_cast<std::size_t>(base)];
                        window = ((window << 2) | static_cast<std::uint32_t>(base)) & 63u;
                        if (++window_fill >= 3) ++trinucleotides_[window];
                    }
                } else if (kClass[c] == kHeader) {
                    ++headers_read_;
                    if (j_ == 0) {
                        letters_before_restart_ = o + w;
                        // Letters before the first header line belong to no chunk: the
                        // first chunk's letters are stored over them from letter 0 on.
                        // In place they stay in the block, split from what follows.
                        if (in_place) {
                            restart_split_ = w;
                            o = -w;
                        } else {
                            w = 0;
                        }
                        restarted_ = true;
                    }
                    open_chunk(o + w);
                    window = 0;
                    window_fill = 0;
                    ++i;
                    break;
                }
            }
            if (i >= n) break;
        }
        window_ = window;
        window_fill_ = window_fill;
        p_ = o + w;
        return w;
    }

    // True once, after the call that met the first header line: the letters stored
    // from there on go from letter 0 on again, over those before it. In place, the
    // block's letters before the header are the first restart_split() of it.
    bool take_restart() { return std::exchange(restarted_, false); }
    std::int64_t restart_split() const { return restart_split_; }

    // Letters stored (those before the first header line included) and header lines met.
    std::int64_t letters_read() const { return letters_before_restart_ + p_; }
    std::int64_t headers_read() const { return headers_read_; }

    // Closes the last chunk of a file of datasize letters and adds the counts.
    void finish(const std::string& file_name, std::int64_t datasize, std::int64_t* base_counts,
                std::int64_t* trinucleotide_counts) {
        const std::size_t whole_file = 0;
        const std::int64_t p = p_, s = s_, j = j_;
        if (j == 0 || (p == s && j == 1)) {
            // No header line, or only one whose chunk got no letter: the file is one
            // chunk named after the file, holding every letter.
            out_.chunkname.resize(1);
            out_.chunksize.resize(1);
            out_.chunkstart.resize(1);
            out_.chunkname[whole_file] = file_name;
            out_.chunksize[whole_file] = datasize;
            out_.chunkstart[whole_file] = 0;
            out_.nbchunks = 1;
        } else {
            if (p > s) {
                out_.chunksize[static_cast<std::size_t>(j - 1)] = p - s;
                out_.nbchunks = j;
            } else {
                out_.nbchunks = j - 1;
            }
            out_.chunkname.resize(static_cast<std::size_t>(out_.nbchunks));
            out_.chunksize.resize(static_cast<std::size_t>(out_.nbchunks));
            out_.chunkstart.resize(static_cast<std::size_t>(out_.nbchunks));
        }
        for (std::size_t b = 0; b < 4; ++b) base_counts[b] += bases_[b];
        for (std::size_t t = 0; t < 64; ++t) trinucleotide_counts[t] += trinucleotides_[t];
    }

private:
    // A header line at letter p opens a chunk.
    void open_chunk(std::int64_t p) {
        if (j_ == 0) {
            // the first chunk: nothing to close
        } else if (p > s_) {
            out_.chunksize[static_cast<std::size_t>(j_ - 1)] = p - s_;
        } else {
            --j_;  // the previous chunk got no letter: this header takes its entry
        }
        // More headers than counted: a plain file that grew between the passes, or a
        // gzip text whose arrays grow as its headers come.
        if (static_cast<std::size_t>(j_) == out_.chunkname.size()) {
            resize_or_die(out_.chunkname, static_cast<std::size_t>(j_ + 1), {"chunkname", "CreateData()"});
            resize_or_die(out_.chunksize, static_cast<std::size_t>(j_ + 1), {"chunksize", "CreateData()"});
            resize_or_die(out_.chunkstart, static_cast<std::size_t>(j_ + 1), {"chunkstart", "CreateData()"});
        }
        out_.chunkstart[static_cast<std::size_t>(j_)] = p;
        name_ = &out_.chunkname[static_cast<std::size_t>(j_)];
        name_->clear();
        ++j_;
        s_ = p;
        in_header_ = true;
    }

    SequenceData& out_;
    std::int64_t p_ = 0;  // letters stored, the chunk starts' origin
    std::int64_t s_ = 0;  // start of the open chunk
    std::int64_t j_ = 0;  // chunks opened
    std::array<std::int64_t, 4> bases_{};
    std::array<std::int64_t, 64> trinucleotides_{};
    std::uint32_t window_ = 0;      // last base values, two bits each
    std::int64_t window_fill_ = 0;  // bases pushed since the window was emptied
    bool in_header_ = false;
    bool restarted_ = false;
    std::int64_t restart_split_ = 0;
    std::int64_t letters_before_restart_ = 0;
    std::int64_t headers_read_ = 0;
    std::string* name_ = nullptr;  // the name being read while in_header_
};

}  // namespace

int CreateData(const std::string& file_name, SequenceData& out, std::int64_t* base_counts,
               std::int64_t* trinucleotide_counts, int fd) {
    BlockReader reader(file_name, fd);
    SyntaxScan scan(file_name);
    LetterStore store(out);
    out.data = {};
    out.chunkname = {};
    out.chunksize = {};
    out.chunkstart = {};

    if (reader.two_passes()) {
        // Plain text: pass 1 counts, `data` and the chunk arrays are allocated at their
        // exact sizes, pass 2 rereads the file into them.
        for (auto block = reader.next(); !block.empty(); block = reader.next()) scan.consume(block);
        const std::int64_t datasize = scan.letters();
        resize_or_die(out.data, static_cast<std::size_t>(datasize), {"data", "CreateData()"});
        out.datasize = datasize;
        const std::size_t entries =
            static_cast<std::size_t>(scan.header_lines() > 0 ? scan.header_lines() : 1);
        resize_or_die(out.chunkname, entries, {"chunkname", "CreateData()"});
        resize_or_die(out.chunksize, entries, {"chunksize", "CreateData()"});
        resize_or_die(out.chunkstart, entries, {"chunkstart", "CreateData()"});
        reader.rewind();
        for (auto block = reader.next(); !block.empty(); block = reader.next())
            store.consume(block, out.data.data(), datasize, false);
        if (store.letters_read() < datasize || store.headers_read() < scan.header_lines()) {
            input_file_error("* Error : file \"%s\" changed while it was read \n", file_name.c_str());
        }
        store.finish(file_name, datasize, base_counts, trinucleotide_counts);
        return 0;
    }

    // One pass: each block is scanned, then overwritten with its own letter codes, which
    // are appended to `data` before the block is given back. The chunk arrays grow with
    // the headers and are trimmed at the end.
    std::int64_t before_header = -1;  // letters before the first header line, once met
    for (auto block = reader.next_writable(); !block.empty(); block = reader.next_writable()) {
        scan.consume(block);
        const std::int64_t codes =
            store.consume(block, block.data(), static_cast<std::int64_t>(block.size()), true);
        if (store.take_restart()) {
            before_header = static_cast<std::int64_t>(out.data.size()) + store.restart_split();
        }
        try {
            out.data.insert(out.data.end(), block.data(), block.data() + codes);
        } catch (const std::bad_alloc&) {
            allocation_error({"data", "CreateData()"});
        } catch (const std::length_error&) {
            allocation_error({"data", "CreateData()"});
        }
        reader.release();
    }
    const std::int64_t datasize = scan.letters();
    out.datasize = datasize;
    if (before_header > 0) {
        // The first chunk's letters go from letter 0 on, over those before the first
        // header, as the two passes store them; what they leave of those stays, and the
        // places past both are 0.
        const std::int64_t p = before_header;
        const std::int64_t r = datasize - p;
        std::uint8_t* d = out.data.data();
        std::memmove(d, d + p, static_cast<std::size_t>(r));
        std::fill(d + std::max(p, r), d + datasize, std::uint8_t{0});
    }
    store.finish(file_name, datasize, base_counts, trinucleotide_counts);
    out.chunkname.shrink_to_fit();
    out.chunksize.shrink_to_fit();
    out.chunkstart.shrink_to_fit();
    return 0;
}

}  // namespace dunal
