// The alignment text of format 1: columns into five-line blocks of 80, appended to the
// caller's string block by block.
#include "output/display.hpp"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "postprocess/region_align.hpp"
#include "sequence/alphabet.hpp"

namespace dunal {

namespace {

constexpr std::int64_t kBlockColumns = DisplayBuffer::kBlockColumns;
constexpr int kLines = DisplayBuffer::kLines;
using Line = DisplayBuffer::Line;

// Writes a position label or a filler space at column c. A label is '|' plus the digits, so it
// covers cells c to c + decimal_width(position). The strict comparison keeps it inside the 80
// columns: at c = 76, position 990 fills cells 76 to 79, while 1230 would need cell 80 and gets a
// space instead. Gap columns are never labelled, because their position belongs to a neighbouring
// letter.
void put_label(DisplayBuffer::Cells& line, std::int64_t c, char letter, std::int64_t position) {
    if (letter != '-' && position % 10 == 0 && c + decimal_width(position) < kBlockColumns) {
        // Room for the bar, a sign, the 19 digits of the largest 64-bit value and the terminator.
        char digits[24];
        const int n = std::snprintf(digits, sizeof digits, "|%" PRId64, position);
        for (int k = 0; k < n; ++k) line[static_cast<std::size_t>(c + k)] = digits[k];
    } else if (line[static_cast<std::size_t>(c)] == '\0') {
        // Only a cell that was never written becomes a space. A cell that already holds a digit of
        // a label begun some columns earlier is kept, otherwise the label would be erased as the
        // following columns arrive.
        line[static_cast<std::size_t>(c)] = ' ';
    }
}

// Labels of the query line: forward-strand positions, 1-based.
std::int64_t query_label(const ListingSource& source, std::int64_t query_chunk_index, std::uint8_t reverse,
                         std::int64_t position) {
    if (!reverse) return position + 1;
    // Positions count from 0 along the reverse strand, so labels fall as columns advance: in a
    // chunk of 100 letters, position 0 is labelled 100 and position 99 is labelled 1.
    return source.query.chunksize[static_cast<std::size_t>(query_chunk_index)] - position;
}

char letter(std::uint8_t code) { return kLetters[code]; }

// Middle-line mark for two paired letters. The comparison uses folded codes, while the letter
// lines print the codes as stored. Different codes that differ in bit 1 alone, such as 0 and 2 or
// 1 and 3, give ':'; other unequal pairs, such as 0 and 1, give '.'.
char symbol(std::uint8_t a, std::uint8_t b) {
    const std::uint8_t fa = fold_letter(a);
    const std::uint8_t fb = fold_letter(b);
    if (fa == fb) return '|';
    return (fa ^ fb) == 2 ? ':' : '.';
}

// Turns the columns of one aligned region into display columns. It holds references to the source
// and the buffer, so both must outlive it; the functions below create one on the stack for each
// region.
class DisplayColumns final : public ColumnVisitor {
public:
    DisplayColumns(const ListingSource& source, std::int64_t query_chunk_index, std::uint8_t reverse,
                   DisplayBuffer& buffer)
        : source_(source), query_chunk_index_(query_chunk_index), reverse_(reverse), buffer_(buffer) {}
    void column(const RegionColumn& c) override {
        // Computed for gap columns too, where put_label ignores it because the query character is
        // '-'.
        const std::int64_t qpos = query_label(source_, query_chunk_index_, reverse_, c.query_position);
        const std::int64_t tpos = c.text_position + 1;
        switch (c.kind) {
            case ColumnKind::diagonal:
                display_column(letter(c.query_letter), qpos, symbol(c.query_letter, c.text_letter),
                               letter(c.text_letter), tpos, buffer_);
                break;
            case ColumnKind::query_letter:
                display_column(letter(c.query_letter), qpos, ' ', '-', tpos, buffer_);
                break;
            case ColumnKind::text_letter:
                display_column('-', qpos, ' ', letter(c.text_letter), tpos, buffer_);
                break;
        }
    }

private:
    const ListingSource& source_;
    std::int64_t query_chunk_index_;
    std::uint8_t reverse_;
    DisplayBuffer& buffer_;
};

// One message set per region kind, handed to align_region by the display function whose name it
// carries.
constexpr RegionMessages kBetweenMessages{{"bk", "display_alignment_SG_Border_noflush()"},
                                          "display_alignment_SG_Border_noflush() 1",
                                          "display_alignment_SG_Border_noflush() 2",
                                          "display_alignment_SG_Border_noflush() 3"};
constexpr RegionMessages kRightMessages{{"bk", "display_right_alignment_SG_Border_noflush()"},
                                        "display_right_alignment_SG_Border_noflush() 1",
                                        "display_right_alignment_SG_Border_noflush() 2",
                                        "display_right_alignment_SG_Border_noflush() 3"};
constexpr RegionMessages kLeftMessages{{"bk", "display_left_alignment_SG_Border_noflush()"},
                                       "display_left_alignment_SG_Border_noflush() 1",
                                       "display_left_alignment_SG_Border_noflush() 2",
                                       ""};

// Receives the parts of one MA from walk_MA and sends each to its display function. All parts
// write into the same buffer and none flushes at its end, so a block may hold the end of one part
// and the start of the next. The order of the calls is therefore the order of the printed columns.
class DisplayWalk final : public MAWalker {
public:
    DisplayWalk(const ListingSource& source, const std::uint8_t* query, const std::uint8_t* text,
                const MA& ma, DisplayBuffer& buffer)
        : source_(source),
          query_(query),
          text_(text),
          chunk_(ma.query_chunk_index),
          reverse_(ma.reverse),
          buffer_(buffer) {}
    // Here qe and te are the exclusive ends of the region, unlike between and right, which receive
    // its first positions.
    void left(std::int64_t qe, std::int64_t Lq, std::int64_t te, std::int64_t Lt) override {
        display_left_alignment_SG_Border_noflush(source_, chunk_, reverse_, query_, qe, Lq, text_, te, Lt,
                                                 buffer_);
    }
    void tuple(std::int64_t qs, std::int64_t ts, std::int64_t n) override {
        display_tuple(source_, chunk_, reverse_, query_, qs, text_, ts, n, buffer_);
    }
    void between(std::int64_t qf, std::int64_t Lq, std::int64_t tf, std::int64_t Lt) override {
        display_alignment_SG_Border_noflush(source_, chunk_, reverse_, query_, qf, Lq, text_, tf, Lt,
                                            buffer_);
    }
    void right(std::int64_t qf, std::int64_t Lq, std::int64_t tf, std::int64_t Lt) override {
        display_right_alignment_SG_Border_noflush(source_, chunk_, reverse_, query_, qf, Lq, text_, tf, Lt,
                                                  buffer_);
    }

private:
    const ListingSource& source_;
    const std::uint8_t* query_;
    const std::uint8_t* text_;
    std::int64_t chunk_;
    std::uint8_t reverse_;
    DisplayBuffer& buffer_;
};

}  // namespace

// Characters needed to print value, sign included: 0 gives 1, 120 gives 3 and -120 gives 4.
std::int64_t decimal_width(std::int64_t value) {
    std::int64_t width = value < 0 ? 2 : 1;  // the sign, and the first digit
    // Work on the negative side so that the smallest value has no overflow.
    std::int64_t v = value < 0 ? value : -value;
    while (v <= -10) {
        v /= 10;
        ++width;
    }
    return width;
}

void display_column(char query_char, std::int64_t query_position, char symbol_char, char text_char,
                    std::int64_t text_position, DisplayBuffer& buffer) {
    auto& block = buffer.lines;
    put_label(block[DisplayBuffer::kQueryLabels], buffer.column_count, query_char, query_position);
    put_label(block[DisplayBuffer::kTextLabels], buffer.column_count, text_char, text_position);
    const std::size_t c = static_cast<std::size_t>(buffer.column_count);
    block[DisplayBuffer::kQueryLetters][c] = query_char;
    block[DisplayBuffer::kSymbols][c] = symbol_char;
    block[DisplayBuffer::kTextLetters][c] = text_char;
    // Flushing as soon as the block is full keeps column_count below 80 on entry, which the cell
    // indexing above relies on.
    if (++buffer.column_count == kBlockColumns) display_flush(buffer);
}

void display_flush(DisplayBuffer& buffer) {
    const std::int64_t L = buffer.column_count;
    // With nothing pending there is no output, so an alignment whose length is a multiple of 80
    // does not end with an empty block.
    if (L == 0) return;
    auto& block = buffer.lines;
    std::array<std::int64_t, kLines> length{};
    length.fill(L);
    for (Line label : {DisplayBuffer::kQueryLabels, DisplayBuffer::kTextLabels}) {
        const auto& line = block[label];
        // Cell L lies just after the last column. If it is unwritten, no label reaches beyond the
        // block and the line keeps its full length. A full block always passes, since put_label
        // never writes cell 80.
        if (line[static_cast<std::size_t>(L)] == '\0') continue;
        // A label runs past the block: the line ends before the last space of the block.
        std::int64_t cut = 0;
        // Drops a label that would be cut short. With L = 5 and "|120" starting at column 3, cell
        // 5 holds a digit; the last space is at column 2, so only columns 0 and 1 are printed. If
        // there is no space, the line is left empty.
        for (std::int64_t k = L - 1; k >= 0; --k) {
            if (line[static_cast<std::size_t>(k)] == ' ') {
                cut = k;
                break;
            }
        }
        length[label] = cut;
    }
    std::string& out = buffer.text;
    for (int k = 0; k < kLines; ++k) {
        out.append(block[static_cast<std::size_t>(k)].data(),
                   static_cast<std::size_t>(length[static_cast<std::size_t>(k)]));
        out.push_back('\n');
    }
    // A blank line separates this block from whatever follows.
    out.push_back('\n');
    buffer.column_count = 0;
    // The cells must return to '\0', because put_label and the overrun test above both read it as
    // "not written in this block".
    for (auto& line : block) line.fill('\0');
}

void display_tuple(const ListingSource& source, std::int64_t query_chunk_index, std::uint8_t reverse,
                   const std::uint8_t* query, std::int64_t query_start, const std::uint8_t* text,
                   std::int64_t text_start, std::int64_t length, DisplayBuffer& buffer) {
    // Tuples have no gaps, so one offset k advances both sequences; a length of 0 adds no columns.
    for (std::int64_t k = 0; k < length; ++k) {
        const std::uint8_t a = query[query_start + k];
        const std::uint8_t b = text[text_start + k];
        display_column(letter(a), query_label(source, query_chunk_index, reverse, query_start + k),
                       symbol(a, b), letter(b), text_start + k + 1, buffer);
    }
}

void display_alignment_SG_Border_noflush(const ListingSource& source, std::int64_t query_chunk_index,
                                         std::uint8_t reverse, const std::uint8_t* query,
                                         std::int64_t query_from, std::int64_t Lq, const std::uint8_t* text,
                                         std::int64_t text_from, std::int64_t Lt, DisplayBuffer& buffer) {
    DisplayColumns visit(source, query_chunk_index, reverse, buffer);
    // The alignment is computed again here from the letters and the settings, and its columns
    // reach the buffer through visit.
    align_region(source.settings, RegionKind::between, query, query_from, Lq, text, text_from, Lt,
                 kBetweenMessages, visit);
}

void display_right_alignment_SG_Border_noflush(const ListingSource& source, std::int64_t query_chunk_index,
                                               std::uint8_t reverse, const std::uint8_t* query,
                                               std::int64_t query_from, std::int64_t Lq,
                                               const std::uint8_t* text, std::int64_t text_from,
                                               std::int64_t Lt, DisplayBuffer& buffer) {
    DisplayColumns visit(source, query_chunk_index, reverse, buffer);
    align_region(source.settings, RegionKind::right, query, query_from, Lq, text, text_from, Lt,
                 kRightMessages, visit);
}

void display_left_alignment_SG_Border_noflush(const ListingSource& source, std::int64_t query_chunk_index,
                                              std::uint8_t reverse, const std::uint8_t* query,
                                              std::int64_t query_end, std::int64_t Lq,
                                              const std::uint8_t* text, std::int64_t text_end,
                                              std::int64_t Lt, DisplayBuffer& buffer) {
    DisplayColumns visit(source, query_chunk_index, reverse, buffer);
    align_region(source.settings, RegionKind::left, query, query_end, Lq, text, text_end, Lt, kLeftMessages,
                 visit);
}

// The buffer is local, so each MA starts at column 0 of a fresh block, and its text is added after
// what out already holds.
void display_MA(const ListingSource& source, const std::uint8_t* query, const std::uint8_t* text,
                const MA& ma, std::string& out) {
    DisplayBuffer buffer(out);
    DisplayWalk walk(source, query, text, ma, buffer);
    walk_MA(ma, walk);
    // Full blocks were written during the walk; this writes the last partial one, up to 79
    // columns, which would otherwise be lost.
    display_flush(buffer);
}

}  // namespace dunal
