// postprocess/region_align.hpp: the optimal path of one region of an alignment, column by
// column, shared by the statistics, the alignment text and the PSL blocks.
//
// A region is a query segment of Lq letters and a text segment of Lt letters aligned end
// to end between two known points of an MA. Cell (i, j): the first i query letters and the
// first j text letters aligned. The longer segment is the text when Lt > Lq, else the
// query; offset d = letters used of the longer - letters used of the shorter; row min(i, j).
//
//   mt(i, j) = s(i, j) + max(mt(i-1, j-1), in(i-1, j-1))
//   in(i, j) = max(gap_extend + max(in(i, j-1), in(i-1, j)),
//                  gap_open   + max(mt(i, j-1), mt(i-1, j)))
//   row 0:  mt(0,0) = 0, mt = -inf elsewhere; in(0,0) = -inf, in(d) = gap_open + gap_extend (|d| - 1)
//
// s is the settings' score_matrix[query letter][text letter], or -inf when both letters are the very same
// byte (a chunk compared with itself). One gap state serves both sides, so a gap run may
// change side and still counts one opening. Only offsets of the band are computed, with
// full matrices (no pruning), and the path is traced back from the end cell (Lq, Lt).
//
// Three kinds of region:
//   between: between two Tuples, band -(delta+1) .. |Lq-Lt| + delta + 1, path stored in bk
//            and handed out left to right; a region with a negative length has no column.
//   right:   right of the last Tuple, band -(delta+1) .. delta+1, otherwise as between.
//   left:    left of the first Tuple, aligned on the reversed segments (row 0 next to the
//            Tuple, end cell at the MA's start); its first column is always diagonal and the
//            path is handed out as it is traced, so the opening of a gap run is the run's
//            rightmost column there (elsewhere its leftmost).
// Should the end cell of a left or right region lie outside its band (chains always end
// inside it), the band is widened to reach it rather than reading outside the matrices.
//
// The walk over an MA (walk_MA) visits, left to right: the left region (query from the
// MA's query start to the first Tuple's, text likewise) when both its lengths are > 0; each
// Tuple; the region between each Tuple and the next, whatever its lengths; the right region
// (last Tuple's ends to the MA's ends) when both its lengths are > 0.
//
// Owns:     align_region, walk_MA, RegionColumn, ColumnVisitor, RegionMessages, MAWalker.
// Uses:     align/records (MA, Tuple), run/settings (score_matrix, gap_open, gap_extend,
//           delta: the caller's Settings), util/table2d, run/fatal (warnings, bk).
// Threads:  pure apart from the warnings; the matrices live for one call.
#pragma once

#include <cstdint>
#include <string_view>

#include "align/records.hpp"
#include "run/fatal.hpp"
#include "run/settings.hpp"

namespace dunal {

inline constexpr std::int64_t kMinusInfinity = -1056964608;  // -0x3F000000

enum class RegionKind : std::uint8_t { between, right, left };

enum class ColumnKind : std::uint8_t { diagonal, query_letter, text_letter };

// One column of the path.
//   code: 1 diagonal after a diagonal (or at the region's start), 2 diagonal next to a gap
//         column (its left neighbour, or in the left region its right neighbour),
//         3 / 4 opening of a gap run with a query / text letter, 5 / 6 extension.
//   query_position, text_position: positions of the column's letters; on the gap side, the
//         position of the next letter of that side.
struct RegionColumn {
    ColumnKind kind;
    std::uint8_t code;
    std::int64_t query_position;
    std::int64_t text_position;
    std::uint8_t query_letter;  // meaningful unless kind == text_letter
    std::uint8_t text_letter;   // meaningful unless kind == query_letter
    bool opening() const { return code == 3 || code == 4; }
};

class ColumnVisitor {
public:
    virtual void column(const RegionColumn& c) = 0;

protected:
    ~ColumnVisitor() = default;
};

// The texts of one family member: bk's allocation site and warnings 1 to 3 (without the
// "* Warning : " frame, which warn() adds). The left region has no bk and no warning 3.
struct RegionMessages {
    AllocSite bk;
    std::string_view warning1;
    std::string_view warning2;
    std::string_view warning3;
};

// between / right: the segments are query[query_from, query_from + Lq) and
//                  text[text_from, text_from + Lt).
// left:            query_from / text_from are the exclusive ends of the segments (the first
//                  Tuple's starts); the segments are [end - Lq, end).
// Hands every column, left to right, to visit. The costs and the band's delta are those of
// settings.
void align_region(const Settings& settings, RegionKind kind, const std::uint8_t* query,
                  std::int64_t query_from, std::int64_t Lq, const std::uint8_t* text, std::int64_t text_from,
                  std::int64_t Lt, const RegionMessages& messages, ColumnVisitor& visit);

// What one family does with each part of an MA.
class MAWalker {
public:
    // query_end / text_end: the first Tuple's starts.
    virtual void left(std::int64_t query_end, std::int64_t Lq, std::int64_t text_end, std::int64_t Lt) = 0;
    virtual void tuple(std::int64_t query_start, std::int64_t text_start, std::int64_t length) = 0;
    virtual void between(std::int64_t query_from, std::int64_t Lq, std::int64_t text_from,
                         std::int64_t Lt) = 0;
    virtual void right(std::int64_t query_from, std::int64_t Lq, std::int64_t text_from, std::int64_t Lt) = 0;

protected:
    ~MAWalker() = default;
};

void walk_MA(const MA& ma, MAWalker& walker);

// Folded letter code: case dropped, U as T. Two letters match when their folded codes agree;
// a mismatch is a transition when the folded codes XOR to 2.
inline constexpr std::uint8_t fold_letter(std::uint8_t code) {
    const std::uint8_t f = code & 15;
    return f == 7 ? 3 : f;
}

}  // namespace dunal
