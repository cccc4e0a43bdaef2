// tools/dotplot/svg_plot.hpp: draws PSL records as a self-contained SVG dot-plot.
//
// Owns:     PlotOptions, render_svg, valid_utf8, xml_escape, fit_label, and the colours.
// Uses:     PslRecord and the layout functions; pure functions of their arguments.
//
// The picture: a title; the plot frame with the query along x (positions growing to the
// right) and the text along y (positions growing upwards); one line per gap-free block,
// forward blocks in kForwardColour and reverse blocks in kReverseColour; dashed lines at
// the boundaries between sequences, their names above the frame (query) and right of it
// (text); tick marks with labels in bp, kb, Mb or Gb below and left of the frame; a legend
// with the number of alignments of each strand. Ticks are 1, 2 or 5 times a power of ten
// apart, as many as leave room for their labels. An input without records still gives a
// complete picture, with "no alignments" in the frame. Every text taken from the input is
// made valid UTF-8 and escaped, so no name can break the document.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "psl_reader.hpp"

namespace dunal::dotplot {

inline constexpr std::string_view kForwardColour = "#1f5fbf";
inline constexpr std::string_view kReverseColour = "#d0421b";
inline constexpr std::string_view kBackgroundColour = "#ffffff";

struct PlotOptions {
    std::string title;       // shown above the plot and as the document title
    double long_side = 720;  // pixels of the longer axis of the plot area
};

std::string render_svg(const std::vector<PslRecord>& records, const PlotOptions& options);

// The text with every byte sequence that is not valid UTF-8, and every control character,
// replaced by U+FFFD.
std::string valid_utf8(std::string_view raw);

// Valid UTF-8 text escaped for XML character data and attribute values.
std::string xml_escape(std::string_view text);

// A label shortened to fit max_width pixels at char_width pixels per character: the text
// itself when it fits, otherwise its first characters and "…", or nothing when not even
// one character and the ellipsis fit. Counts characters, never cuts one in two.
std::string fit_label(std::string_view text, double max_width, double char_width);

}  // namespace dunal::dotplot
