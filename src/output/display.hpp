// output/display.hpp: the alignment text of format 1.
//
// Owns:     display_MA, the display family of the region alignments, display_column,
//           display_flush, decimal_width, DisplayBuffer (the five-line block).
// Uses:     postprocess/region_align, output/listing_source (the region costs of the
//           settings, the query chunk sizes for reverse-strand labels), sequence/alphabet.
// Threads:  any thread; the text goes to the caller's string through a block of the
//           caller's own (the listing formats its records on several threads).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "align/records.hpp"
#include "output/listing_source.hpp"

namespace dunal {

// The block being filled: five lines of 80 cells and a terminator ('\0' marks a cell
// never written), the columns put so far, and the text that full blocks are appended to.
struct DisplayBuffer {
    static constexpr std::int64_t kBlockColumns = 80;
    enum Line { kQueryLabels, kQueryLetters, kSymbols, kTextLetters, kTextLabels, kLines };
    using Cells = std::array<char, kBlockColumns + 1>;

    explicit DisplayBuffer(std::string& out) : text(out) {}

    std::array<Cells, kLines> lines{};
    std::int64_t column_count = 0;
    std::string& text;
};

// Appends the alignment text of ma to out. query: the MA's strand letters from the start
// of its query chunk (data_rev on the reverse strand); text: the letters of its text chunk.
// The regions are aligned with the source's settings; reverse-strand query labels count
// back from the end of the source's query chunk.
void display_MA(const ListingSource& source, const std::uint8_t* query, const std::uint8_t* text,
                const MA& ma, std::string& out);
std::int64_t decimal_width(std::int64_t value);

// The display family: each writes the columns of one part of the MA. The query chunk index
// and the reverse flag only serve the query labels.
void display_tuple(const ListingSource& source, std::int64_t query_chunk_index, std::uint8_t reverse,
                   const std::uint8_t* query, std::int64_t query_start, const std::uint8_t* text,
                   std::int64_t text_start, std::int64_t length, DisplayBuffer& buffer);
void display_alignment_SG_Border_noflush(const ListingSource& source, std::int64_t query_chunk_index,
                                         std::uint8_t reverse, const std::uint8_t* query,
                                         std::int64_t query_from, std::int64_t Lq, const std::uint8_t* text,
                                         std::int64_t text_from, std::int64_t Lt, DisplayBuffer& buffer);
void display_right_alignment_SG_Border_noflush(const ListingSource& source, std::int64_t query_chunk_index,
                                               std::uint8_t reverse, const std::uint8_t* query,
                                               std::int64_t query_from, std::int64_t Lq,
                                               const std::uint8_t* text, std::int64_t text_from,
                                               std::int64_t Lt, DisplayBuffer& buffer);
// query_end / text_end: exclusive ends of the region (the first Tuple's starts).
void display_left_alignment_SG_Border_noflush(const ListingSource& source, std::int64_t query_chunk_index,
                                              std::uint8_t reverse, const std::uint8_t* query,
                                              std::int64_t query_end, std::int64_t Lq,
                                              const std::uint8_t* text, std::int64_t text_end,
                                              std::int64_t Lt, DisplayBuffer& buffer);

// Puts one column into the block (positions 1-based, as labelled); a full block of 80
// columns is written at once.
void display_column(char query_char, std::int64_t query_position, char symbol, char text_char,
                    std::int64_t text_position, DisplayBuffer& buffer);
// Appends the pending block, if any, to the buffer's text and empties the block.
void display_flush(DisplayBuffer& buffer);

}  // namespace dunal
