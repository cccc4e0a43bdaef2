// tools/convert/listing_reader.cpp: the line reader and the record parser of the
// alignment listing.
#include "listing_reader.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace dunal::convert {
namespace {

constexpr std::size_t kReadSize = std::size_t{1} << 20;
constexpr int kBlockColumns = 80;
// The order is part of the logic, since a letter's index is its code. Lower case is upper case
// plus 16, A/G (0, 2) and C/T (1, 3) differ in the bit of value 2, and kComplement in
// complement_letter is laid out in the same order. Change one and the others must follow.
constexpr std::string_view kLetters = "ACGTRYNUKWSMVHDBacgtrynukwsmvhdb";

// Letter code of the alphabet (0 to 31), -1 for anything else.
inline constexpr std::array<std::int8_t, 256> kCode = [] {
    std::array<std::int8_t, 256> t{};
    t.fill(-1);
    for (std::size_t c = 0; c < kLetters.size(); ++c)
        t[static_cast<unsigned char>(kLetters[c])] = static_cast<std::int8_t>(c);
    return t;
}();

// The match symbol of two letters: folded codes (code modulo 16, U as T) equal give '|',
// codes that differ by 2 (A/G, C/T, R/N...) ':', anything else '.'.
constexpr char match_symbol(char q, char t) {
    // Masking with 15 drops the case: 'a' is 16 and becomes 0, as 'A'. Both arguments must be
    // letters, because the -1 of any other character would turn into 15, the code of B.
    int a = kCode[static_cast<unsigned char>(q)] & 15;
    int b = kCode[static_cast<unsigned char>(t)] & 15;
    if (a == 7) a = 3;
    if (b == 7) b = 3;
    if (a == b) return '|';
    return (a ^ b) == 2 ? ':' : '.';
}

// The symbol each pair of characters must show, indexed by query character * 256 + text
// character: the match symbol for two letters, ' ' for a letter against '-', and 0 for
// anything that is no column (two gaps, a character that is no letter).
inline constexpr std::array<char, 65536> kColumnSymbol = [] {
    // Entries start at 0, and the loops fill only valid pairs, so any pair not named there stays
    // marked as no column.
    std::array<char, 65536> t{};
    for (char q : kLetters) {
        for (char x : kLetters)
            t[static_cast<unsigned char>(q) * 256 + static_cast<unsigned char>(x)] = match_symbol(q, x);
        t[static_cast<unsigned char>(q) * 256 + '-'] = ' ';
        t['-' * 256 + static_cast<unsigned char>(q)] = ' ';
    }
    return t;
}();
static_assert(kColumnSymbol['A' * 256 + 'g'] == ':' && kColumnSymbol['N' * 256 + 'N'] == '|' &&
              kColumnSymbol['R' * 256 + 'N'] == ':' && kColumnSymbol['A' * 256 + 'C'] == '.' &&
              kColumnSymbol['u' * 256 + 'T'] == '|' && kColumnSymbol['-' * 256 + '-'] == 0);

std::string line_error(std::int64_t line, const std::string& what) {
    return "line " + std::to_string(line) + ": " + what;
}

// Reads a non-negative decimal integer at text[pos...]; advances pos.
bool take_int(std::string_view text, std::size_t& pos, std::int64_t& value) {
    // The digit test comes first because std::from_chars would accept a minus sign. A number too
    // large for std::int64_t also fails, and pos moves only on success.
    if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return false;
    const auto [end, ec] = std::from_chars(text.data() + pos, text.data() + text.size(), value);
    if (ec != std::errc{}) return false;
    pos = static_cast<std::size_t>(end - text.data());
    return true;
}

bool take(std::string_view text, std::size_t& pos, std::string_view word) {
    // At the end of the text substr gives a shorter view, which differs from word, so a truncated
    // line fails here without a separate length test. pos must not exceed the text size, or substr
    // throws.
    if (text.substr(pos, word.size()) != word) return false;
    pos += word.size();
    return true;
}

// A real number written by "%g" or "%.2f" (digits, '.', exponent, inf or nan); up to the
// next blank or the end.
bool take_real(std::string_view text, std::size_t& pos, double& value, std::string* as_text) {
    std::size_t end = pos;
    while (end < text.size() && text[end] != ' ') ++end;
    // The limit of 64 characters keeps the word and its terminator within the 72-byte buffer.
    if (end == pos || end - pos > 64) return false;
    // std::strtod needs a terminated string, and the view points into a longer line, so the word
    // is copied first.
    char word[72];
    std::memcpy(word, text.data() + pos, end - pos);
    word[end - pos] = '\0';
    char* stop = nullptr;
    value = std::strtod(word, &stop);
    // The whole word has to be consumed, so "1.5x" fails. The negated comparison rejects NaN along
    // with negative values, while inf passes.
    if (stop != word + (end - pos) || !(value >= 0)) return false;
    // Keeps the digits as written: an E-value too small for a double reads as 0 in value, but its
    // text survives for the output formats.
    if (as_text != nullptr) as_text->assign(text.substr(pos, end - pos));
    pos = end;
    return true;
}

const char* const kNotAListing = "not a record of dunal's alignment listing (dunal -d 1): ";

}  // namespace

// Case is kept and ambiguity codes map to their complements, such as R to Y and K to M. U gives A,
// and a character outside the alphabet gives '-'.
char complement_letter(char c) {
    static constexpr std::string_view kComplement = "TGCAYRNAMWSKBDHVtgcayrnamwskbdhv";
    const int code = kCode[static_cast<unsigned char>(c)];
    return code < 0 ? '-' : kComplement[static_cast<std::size_t>(code)];
}

LineReader::LineReader(int fd) : fd_(fd), buffer_(kReadSize) {}

// Adds bytes after the unread ones and returns false at the end of input or on an error. It may
// move the contents or reallocate the buffer, so any view handed out by next is invalid
// afterwards.
bool LineReader::fill() {
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        // Keeps last_begin_ on the same byte after the move. If that byte has been dropped, it
        // becomes 0.
        last_begin_ = last_begin_ >= begin_ ? last_begin_ - begin_ : 0;
        begin_ = 0;
    }
    // The buffer is still full after the move only when one unfinished line fills it. It has to
    // grow then, as a read into zero bytes returns 0 and would pass for the end of input.
    if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
    for (;;) {
        const ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
        if (n > 0) {
            end_ += static_cast<std::size_t>(n);
            return true;
        }
        if (n == 0) {
            eof_ = true;
            return false;
        }
        // A read interrupted by a signal is repeated. Any other error also sets eof_, so next
        // stops reading, and read_errno_ is what tells the two cases apart.
        if (errno != EINTR) {
            read_errno_ = errno;
            eof_ = true;
            return false;
        }
    }
}

// The line is a view into the buffer without its '\n', valid until the next call. False means the
// end of input or a read error, which the caller separates by read_errno().
bool LineReader::next(std::string_view& line) {
    std::size_t scanned = begin_;
    for (;;) {
        const void* nl = std::memchr(buffer_.data() + scanned, '\n', end_ - scanned);
        if (nl != nullptr) {
            const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(nl) - buffer_.data());
            line = std::string_view(buffer_.data() + begin_, at - begin_);
            last_begin_ = begin_;
            begin_ = at + 1;
            ++line_number_;
            return true;
        }
        if (eof_) break;
        // Kept as a length, not as an index, because fill may move the unread bytes to the front.
        // Resuming there keeps a long line from being searched again from its start after each
        // read.
        const std::size_t done = end_ - begin_;  // searched already
        // The result can be ignored: the loop searches what is there and leaves through eof_ if
        // nothing more comes.
        fill();
        scanned = begin_ + done;
    }
    // After a read error the unfinished tail is dropped, so that a cut line is not taken for a
    // whole one.
    if (read_errno_ != 0 || begin_ == end_) return false;
    // A last line without its line end.
    line = std::string_view(buffer_.data() + begin_, end_ - begin_);
    last_begin_ = begin_;
    begin_ = end_;
    ++line_number_;
    return true;
}

// Goes back exactly one line, and only directly after a successful next, since a single start
// position is remembered.
void LineReader::unread() {
    begin_ = last_begin_;
    --line_number_;
}

// Parses one record, from its position line to the last alignment block, and checks each part
// against the others. False with error set means bad input or a failed read; at a regular end of
// input error is left as it was, so the caller needs it empty beforehand to tell the two apart. On
// failure r may be partly filled.
bool ListingReader::next(ListingRecord& r, std::string& error) {
    std::string_view line;
    const auto read_failed = [&]() {
        error = std::string("read error: ") + std::strerror(lines_.read_errno());
        return false;
    };
    if (!lines_.next(line)) {
        if (lines_.read_errno() != 0) return read_failed();
        return false;
    }
    // Returns false so that a caller can report and leave in one statement; the error names the
    // line read last.
    const auto fail = [&](const std::string& what) {
        error = line_error(lines_.line_number(), what);
        return false;
    };
    const auto need_line = [&](const char* what) {
        if (lines_.next(line)) return true;
        // A call that finds no line does not advance the line number, so the missing line is the
        // one after it.
        if (lines_.read_errno() == 0)
            error = line_error(lines_.line_number() + 1, std::string("the listing ends before ") + what);
        else
            read_failed();
        return false;
    };

    // Position line.
    r.line_number = lines_.line_number();
    std::int64_t a = 0, b = 0, c = 0, d = 0, ql = 0, tl = 0;
    std::size_t p = 0;
    if (!(take(line, p, "*(") && take_int(line, p, a) && take(line, p, "-") && take_int(line, p, b) &&
          take(line, p, ")(") && take_int(line, p, c) && take(line, p, "-") && take_int(line, p, d) &&
          take(line, p, ") Ev: ") && take_real(line, p, r.evalue, &r.evalue_text) && take(line, p, " s: ") &&
          take_int(line, p, ql) && take(line, p, "/") && take_int(line, p, tl) && take(line, p, " ") &&
          p + 1 == line.size() && (line[p] == 'f' || line[p] == 'r'))) {
        return fail(std::string(kNotAListing) + "expected a position line \"*(A-B)(C-D) Ev: E s: L/L f\"");
    }
    r.reverse = line[p] == 'r';

    // Names line: * "QUERY" (QSIZE bp) / "TEXT" (TSIZE bp). Names hold no blank (dunal
    // turns blanks into '_') unless a file without header line names its only record, so
    // the split is the first '" (N bp) / "' that leaves a well-formed rest.
    if (!need_line("the names line")) return false;
    bool names_ok = false;
    if (line.substr(0, 3) == "* \"") {
        // Tries each '" (' as the end of the query name until the rest of the line parses. The
        // text name ends at the last '" (' of the line, so both names may contain that sequence
        // themselves. The record is changed only once the whole line fits.
        for (std::size_t q = line.find("\" (", 3); q != std::string_view::npos && !names_ok;
             q = line.find("\" (", q + 1)) {
            std::size_t s = q + 3;
            std::int64_t qs = 0, ts = 0;
            if (!(take_int(line, s, qs) && take(line, s, " bp) / \""))) continue;
            const std::size_t t_begin = s;
            const std::size_t t_quote = line.rfind("\" (");
            // Happens when the last '" (' belongs to the query, so the text has no size of its
            // own.
            if (t_quote == std::string_view::npos || t_quote < t_begin) continue;
            s = t_quote + 3;
            if (!(take_int(line, s, ts) && take(line, s, " bp)") && s == line.size())) continue;
            r.query_name.assign(line.substr(3, q - 3));
            r.text_name.assign(line.substr(t_begin, t_quote - t_begin));
            r.query_size = qs;
            r.text_size = ts;
            names_ok = true;
        }
    }
    if (!names_ok)
        return fail(std::string(kNotAListing) +
                    "expected the names line * \"QUERY\" (N bp) / \"TEXT\" (N bp)");

    // The positions in 0-based, end-exclusive form on the strand's letters.
    const std::int64_t L = r.query_size;
    if (!r.reverse) {
        r.query_start = a - 1;
        r.query_end = b;
    } else {
        // On the reverse strand the line gives forward positions counting down. With L 100, 90-71
        // becomes [10, 30), which is 20 letters.
        r.query_start = L - a;
        r.query_end = L - b + 1;
    }
    r.text_start = c - 1;
    r.text_end = d;
    // After this test both stretches are non-empty, lie within their sequences and have the stated
    // lengths, which the writers rely on for their coordinates.
    if (a < 1 || b < 1 || c < 1 || r.query_start < 0 || r.query_end <= r.query_start || r.query_end > L ||
        r.text_end <= r.text_start || r.text_end > r.text_size || r.query_end - r.query_start != ql ||
        r.text_end - r.text_start != tl) {
        error = line_error(
            r.line_number,
            "the positions and lengths disagree with each other or with the sizes of the names line");
        return false;
    }

    if (!need_line("the score line")) return false;
    p = 0;
    // take_int accepts digits only, so a negative score is an error here.
    if (!(take(line, p, "* score = ") && take_int(line, p, r.score) && take(line, p, " : bitscore = ") &&
          take_real(line, p, r.bit_score, nullptr) && p == line.size())) {
        return fail(std::string(kNotAListing) + "expected the score line * score = S : bitscore = B");
    }
    if (!need_line("the mutations line")) return false;
    // Only the start of this line is checked; its values are not used.
    if (!line.starts_with("* mutations per triplet ")) {
        return fail(std::string(kNotAListing) + "expected the line * mutations per triplet ...");
    }
    if (!need_line("the empty line before the alignment")) return false;
    if (!line.empty()) return fail(std::string(kNotAListing) + "expected an empty line before the alignment");

    // Blocks.
    r.query_row.clear();
    r.text_row.clear();
    // These two advance by one for each letter over all blocks and are compared with the ends of
    // the record after the loop.
    std::int64_t qpos = r.query_start;  // next letter, strand coordinates
    std::int64_t tpos = r.text_start;
    bool last_block_short = false;
    int blocks = 0;
    for (;;) {
        // The end of input is a regular end of the record here, since a block may be the last
        // thing in the listing.
        if (!lines_.next(line)) {
            if (lines_.read_errno() != 0) return read_failed();
            break;
        }
        // The position line of the next record is given back, so that the next call starts with
        // it.
        if (line.substr(0, 2) == "*(") {
            lines_.unread();
            break;
        }
        // Only the last block may be short, and that shows only once another block follows. A last
        // block of exactly 80 columns is fine.
        if (last_block_short) return fail("a block of fewer than 80 columns is followed by another block");
        // The views stay valid only until the next read, so each row is kept in a copy.
        std::int64_t row_lines[5];
        // The five rows are the query labels, query letters, match symbols, text letters and text
        // labels. Their line numbers are kept because errors are found after all five have been
        // read.
        rows_[0].assign(line);
        row_lines[0] = lines_.line_number();
        for (int k = 1; k < 5; ++k) {
            if (!need_line("the end of an alignment block")) return false;
            rows_[k].assign(line);
            row_lines[k] = lines_.line_number();
        }
        if (!need_line("the empty line after an alignment block")) return false;
        if (!line.empty()) return fail("expected the empty line after an alignment block");

        const std::string_view qlet = rows_[1], sym = rows_[2], tlet = rows_[3];
        const std::size_t n = qlet.size();
        if (n == 0 || n > kBlockColumns || sym.size() != n || tlet.size() != n) {
            error = line_error(row_lines[1],
                               "the letter and match lines of a block must have the same length, 1 to 80");
            return false;
        }
        const std::int64_t block_qpos = qpos, block_tpos = tpos;
        for (std::size_t i = 0; i < n; ++i) {
            const char want = kColumnSymbol[static_cast<unsigned char>(qlet[i]) * 256 +
                                            static_cast<unsigned char>(tlet[i])];
            if (want != sym[i]) {
                if (want == 0) {
                    // Picks the row to blame: the query row for a bad query character or for two
                    // gaps, otherwise the text row.
                    const bool q_bad = qlet[i] != '-' && kCode[static_cast<unsigned char>(qlet[i])] < 0;
                    error = line_error(
                        row_lines[q_bad || tlet[i] == '-' ? 1 : 3],
                        "column " + std::to_string(i + 1) + " does not pair a letter with a letter or a gap");
                } else {
                    error = line_error(row_lines[2], "the match symbol of column " + std::to_string(i + 1) +
                                                         " is not the one its letters give");
                }
                return false;
            }
            qpos += qlet[i] != '-';
            tpos += tlet[i] != '-';
        }
        // Labels: "|N" from the column whose letter has position N, blanks elsewhere.
        for (int k : {0, 4}) {
            const std::string_view lab = rows_[k];
            const std::string_view letters = k == 0 ? qlet : tlet;
            // A shorter label line is accepted, but a longer one would index past the letters
            // below.
            if (lab.size() > n) {
                error = line_error(row_lines[k], "a label line is longer than its block");
                return false;
            }
            std::int64_t pos = k == 0 ? block_qpos : block_tpos;  // of the next letter at column `walked`
            std::size_t walked = 0;
            for (std::size_t i = 0; i < lab.size();) {
                if (lab[i] == ' ') {
                    ++i;
                    continue;
                }
                // Advances pos over the letters between labels, so the block is walked once
                // however many labels it has.
                for (; walked < i; ++walked) pos += letters[walked] != '-';
                // 1-based forward-strand position of the letter in column i (0 in a gap).
                const std::int64_t at = letters[i] == '-' ? 0 : (k == 0 && r.reverse ? L - pos : pos + 1);
                std::size_t s = i + 1;
                std::int64_t v = 0;
                if (lab[i] != '|' || !take_int(lab, s, v) || at != v) {
                    error = line_error(row_lines[k], "the position label at column " + std::to_string(i + 1) +
                                                         " does not name the position of its column");
                    return false;
                }
                // Continues after the digits: "|41" at column 0 moves i to 3. Blanks are skipped,
                // so an empty label line passes.
                i = s;
            }
        }
        r.query_row.append(qlet);
        r.text_row.append(tlet);
        last_block_short = n < kBlockColumns;
        ++blocks;
    }
    if (blocks == 0) {
        error = line_error(r.line_number, "the record has no alignment text");
        return false;
    }
    // Catches missing or surplus letters, which the checks within a block cannot see, as a lost
    // block leaves the remaining ones well formed.
    if (qpos != r.query_end || tpos != r.text_end) {
        error = line_error(lines_.line_number(), "the alignment text of the record at line " +
                                                     std::to_string(r.line_number) +
                                                     " does not hold as many letters as its positions say");
        return false;
    }
    return true;
}

}  // namespace dunal::convert
