// align/xdrop_extend.hpp: banded X-drop gapped extension between and beyond seed chains.
//
// Owns:     TupleScore, ConnectTuples, ConnectTuplesTwo, ConnectRegion, ExtendLeft/Right,
//           QuickExtendLeft/Right, kMinusInfinity.
// Borrows:  the four DP rows in ChainContext::buffer01; never allocates.
// Reads:    the Settings' score_matrix, gap_open, gap_extend and delta (the context's
//           settings, or the Settings given).
// Threads:  called by a strand's chain worker, its scan thread or a crew member; touches
//           only the context it is given.
//
// A region starts at query position a and text position b and may use Lq query letters
// and Lt text letters: forward (a, a+1, ...) for the Right operations, backward
// (a-1, a-2, ...) for the Left ones. Cell (i, j) has used i query and j text letters.
// A letter is never paired with itself: when a query letter and a text letter are the
// same byte of memory (a chunk compared with itself), that pair scores kMinusInfinity.
//
// Extensions: the caller sets best to 0 and the ends to the chain's own ends; an
// extension only replaces them by a strictly better cell (lowest row, then lowest
// offset, wins a tie). Right extensions report exclusive ends, left ones the first
// letters used.
#pragma once

#include <cstdint>

#include "align/chain_context.hpp"

namespace dunal {

inline constexpr std::int64_t kMinusInfinity = -1056964608;  // -0x3F000000

// Sum over k < n of score_matrix[text[ts + k]][query[qs + k]] (the text letter selects
// the row); 0 when n <= 0.
std::int64_t TupleScore(const std::uint8_t* query, std::int64_t query_start, const std::uint8_t* text,
                        std::int64_t text_start, std::int64_t n, const ScoreMatrix& score_matrix);

// Best score of a banded global path from (0, 0) to (Lq, Lt) of the region after query
// position a and text position b; -bound when the band dies, kMinusInfinity when the end
// cell has left the band.
std::int64_t ConnectTuples(const std::uint8_t* query, std::int64_t a, std::int64_t Lq, const std::uint8_t* text,
                           std::int64_t b, std::int64_t Lt, std::int64_t bound, ChainContext& f);

// A region of ConnectTuples: after query position a and text position b, Lq query and Lt
// text letters, and the bound.
struct ConnectRegion {
    std::int64_t a, Lq, b, Lt, bound;
};

// ConnectTuples of two regions of the same query and text: value[k] is exactly
// ConnectTuples(query, r[k].a, r[k].Lq, text, r[k].b, r[k].Lt, r[k].bound, f). Where both
// run in vector lanes their rows are computed in turn, which hides much of the latency of
// one behind the other.
void ConnectTuplesTwo(const std::uint8_t* query, const std::uint8_t* text, const ConnectRegion (&r)[2],
                      std::int64_t (&value)[2], ChainContext& f);

// Banded local extension forward from (a, b); best, query_end, text_end in and out.
void ExtendRight(const std::uint8_t* query, std::int64_t a, std::int64_t Lq, const std::uint8_t* text,
                 std::int64_t b, std::int64_t Lt, std::int64_t xdrop, std::int64_t& best, std::int64_t& query_end,
                 std::int64_t& text_end, ChainContext& f);

// Banded local extension backward from (a, b); best, query_start, text_start in and out.
void ExtendLeft(const std::uint8_t* query, std::int64_t a, std::int64_t Lq, const std::uint8_t* text,
                std::int64_t b, std::int64_t Lt, std::int64_t xdrop, std::int64_t& best, std::int64_t& query_start,
                std::int64_t& text_start, ChainContext& f);

// Ungapped walks along the diagonal shifts 0, +1, -1, ..., +delta, -delta (the shift
// moves the text side); text_length bounds the text positions a shifted walk may read.
void QuickExtendRight(const std::uint8_t* query, std::int64_t a, std::int64_t Lq, const std::uint8_t* text,
                      std::int64_t b, std::int64_t Lt, std::int64_t text_length, std::int64_t xdrop,
                      std::int64_t& best, std::int64_t& query_end, std::int64_t& text_end, const Settings& settings);
void QuickExtendLeft(const std::uint8_t* query, std::int64_t a, std::int64_t Lq, const std::uint8_t* text,
                     std::int64_t b, std::int64_t Lt, std::int64_t text_length, std::int64_t xdrop,
                     std::int64_t& best, std::int64_t& query_start, std::int64_t& text_start,
                     const Settings& settings);

}  // namespace dunal
