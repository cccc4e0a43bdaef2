// tools/convert/listing_reader.hpp: reads dunal's alignment listing (`dunal -d 1`) one
// record at a time.
//
// Owns:     ListingRecord, LineReader, ListingReader.
// Uses:     the standard library and POSIX read(2); no global state, no exceptions.
//
// A record of the listing is
//   *(A-B)(C-D) Ev: E s: QL/TL f|r
//   * "QUERY" (QSIZE bp) / "TEXT" (TSIZE bp)
//   * score = S : bitscore = BITS
//   * mutations per triplet ...
//   (empty line)
// and then blocks of at most 80 columns, each five lines (query labels, query letters,
// match symbols, text letters, text labels) and an empty line; every block but the last
// has 80 columns. A and B are 1-based and inclusive: on the forward strand A = start + 1
// and B = end of the query stretch; on the reverse strand they are forward-strand
// positions counting down, A = QSIZE - start and B = QSIZE - end + 1, where start and end
// count along the reverse complement of the query. C and D are text start + 1 and text
// end. On the reverse strand the query letters shown are those of the reverse complement.
//
// The reader checks everything it can without the sequences: the numbers against each
// other and against the sizes, the letters, that each match symbol is the one the two
// letters give, that each position label names the position of its column, and that the
// letters add up to the lengths. Memory holds one record at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dunal::convert {

struct ListingRecord {
    std::int64_t line_number = 0;  // 1-based line of the position line
    bool reverse = false;
    std::string query_name;
    std::int64_t query_size = 0;
    std::string text_name;
    std::int64_t text_size = 0;
    // 0-based, end exclusive; the query positions count along the strand's letters (the
    // reverse complement of the query on the reverse strand), the text ones are forward.
    std::int64_t query_start = 0;
    std::int64_t query_end = 0;
    std::int64_t text_start = 0;
    std::int64_t text_end = 0;
    std::int64_t score = 0;
    double bit_score = 0;
    double evalue = 0;
    std::string evalue_text;  // as the listing wrote it ("%g")
    // The aligned letters, column by column, '-' in a gap; both rows have the same length.
    std::string query_row;
    std::string text_row;

    // Forward-strand query stretch, 0-based, end exclusive.
    std::int64_t forward_query_start() const { return reverse ? query_size - query_end : query_start; }
    std::int64_t forward_query_end() const { return reverse ? query_size - query_start : query_end; }
};

// Lines of a file descriptor, read in large blocks. A view stays valid until the next call.
class LineReader {
public:
    explicit LineReader(int fd);
    // The next line without its '\n'; false at the end of the input or on a read error.
    bool next(std::string_view& line);
    // Gives the line just returned back, so that the next call returns it again.
    void unread();
    std::int64_t line_number() const { return line_number_; }  // of the last line returned
    int read_errno() const { return read_errno_; }

private:
    bool fill();

    int fd_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;  // first byte not yet returned
    std::size_t end_ = 0;    // end of the bytes read
    std::size_t last_begin_ = 0;
    bool eof_ = false;
    int read_errno_ = 0;
    std::int64_t line_number_ = 0;
};

class ListingReader {
public:
    explicit ListingReader(int fd) : lines_(fd) {}
    // The next record: true with it in record; false at the end, or on a fault with error
    // set to "line N: <what is wrong>" (or to the read error).
    bool next(ListingRecord& record, std::string& error);

private:
    LineReader lines_;
    std::string rows_[5];  // the five lines of the block being read
};

// Letter helpers shared by the writers.
// The complement of a listing letter, case kept (U complements to A); '-' for others.
char complement_letter(char c);
// The 4-bit nucleotide code of SAM/BAM (=ACMGRSVTWYHKDBN, U as T); 15 for N and others.
constexpr int nt16_code(char c) {
    constexpr std::string_view kNt16 = "=ACMGRSVTWYHKDBN";
    const char u = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    const std::size_t i = kNt16.find(u == 'U' ? 'T' : u);
    return i == std::string_view::npos || i == 0 ? 15 : static_cast<int>(i);
}
// True when the column pairs the same nucleotide in the sense of SAM: equal codes, not N.
inline bool nt16_match(char q, char t) {
    const int a = nt16_code(q);
    return a == nt16_code(t) && a != 15;
}

}  // namespace dunal::convert
