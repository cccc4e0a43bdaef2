// tools/dotplot/dotplot_layout.hpp: where records, blocks and ticks go on a dot-plot.
//
// Owns:     Axis, AxisChunk, Segment, build_axis, block_segments, tick_step, tick_label,
//           plot_extent.
// Uses:     PslRecord; pure functions of their arguments.
//
// The query runs along x and the text along y. Several sequences of one axis are laid end
// to end in the order in which the input first names them, each as long as its qSize or
// tSize, so a position on an axis is the sequence's offset plus the position inside it.
// Positions are counted in bases between letters: a block of s letters from query letter
// q and text letter t runs from point (q, t) to point (q + s, t + s).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "psl_reader.hpp"

namespace dunal::dotplot {

struct AxisChunk {
    std::string name;
    std::int64_t size = 0;
    std::int64_t offset = 0;  // position of the sequence's first letter on the axis
};

struct Axis {
    std::vector<AxisChunk> chunks;                       // in order of first appearance
    std::int64_t total = 0;                              // sum of the sizes
    std::unordered_map<std::string, std::size_t> index;  // name -> position in chunks
    // Index in chunks of a name (-1 when absent).
    std::int64_t find(const std::string& name) const;
};

enum class AxisKind { query, text };

// The query or the text axis of a set of records (read_psl has checked that each name keeps
// one size and that the sizes add up without overflow).
Axis build_axis(const std::vector<PslRecord>& records, AxisKind kind);

// One gap-free block as a line on the plot, in axis positions (bases).
struct Segment {
    std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool reverse = false;
    friend bool operator==(const Segment&, const Segment&) = default;
};

// The blocks of a record, in block order, for sequences placed at the given offsets. A '+'
// block rises from (q, t) to (q + s, t + s). A '-' block starting at reverse-complement
// position r pairs text letter t with forward query letter qSize - 1 - r, so it falls from
// (qSize - r, t) to (qSize - r - s, t + s): reverse hits are anti-diagonals.
std::vector<Segment> block_segments(const PslRecord& record, std::int64_t query_offset,
                                    std::int64_t text_offset);

// Distance between ticks for an axis of the given length: the smallest 1, 2 or 5 times a
// power of ten that gives at most max_ticks intervals (1 for an empty axis).
std::int64_t tick_step(std::int64_t total, std::int64_t max_ticks = 8);

// Label of the tick at position value on an axis of length total with ticks every step:
// "0", then bp, kb, Mb or Gb after the length of the axis (below 1 kb: bp, below 1 Mb: kb,
// ...), with just as many decimals as the step needs: 2500 with step 500 on 10 kb is
// "2.5 kb".
std::string tick_label(std::int64_t value, std::int64_t step, std::int64_t total);

// Pixel size of the plot area: the longer axis gets long_side pixels and the other keeps
// the same scale, but never less than a quarter of long_side (an empty axis counts as
// long as the other one; two empty axes give a square).
struct Extent {
    double width = 0;
    double height = 0;
};
Extent plot_extent(std::int64_t query_total, std::int64_t text_total, double long_side);

}  // namespace dunal::dotplot
