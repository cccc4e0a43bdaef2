/*
 * Draws alignment records as one SVG document held in a string. render_svg builds both axes and
 * the pixel extent first, then appends elements from back to front, with Frame converting base
 * positions to pixels. The title and the sequence names pass through valid_utf8 first and are
 * escaped last, as they are written, so escaping them earlier would double it. Groups set the
 * stroke or fill that the lines and labels inside them inherit, so the place where an element is
 * appended decides its look as well as its layer.
 */
#include "svg_plot.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "dotplot_layout.hpp"

namespace dunal::dotplot {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";     // U+2026

// Length of the valid UTF-8 sequence at text[i], or 0 when it is not one.
std::size_t utf8_length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    std::size_t n = 0;
    std::uint32_t code = 0;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        code = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > text.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    const bool overlong = (n == 3 && code < 0x800) || (n == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    // The code point is rebuilt so that sequences with a right byte pattern but a wrong value can
    // be refused: E0 80 80 gives 0, below the 0x800 minimum for three bytes. U+FFFE and U+FFFF are
    // well-formed UTF-8 but not allowed in XML 1.0.
    if (overlong || surrogate || code > 0x10FFFF || code == 0xFFFE || code == 0xFFFF) return 0;
    return n;
}

std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// Maps axis positions (bases) to pixels.
struct Frame {
    double left, top, width, height;
    std::int64_t query_total, text_total;
    double x(std::int64_t q) const {
        // The minimum of 1 avoids a division by zero on an empty axis, where position 0 maps to
        // the left edge.
        return left +
               width * static_cast<double>(q) / static_cast<double>(std::max<std::int64_t>(query_total, 1));
    }
    double y(std::int64_t t) const {
        // SVG y grows downwards, so the value is subtracted from the bottom edge: with top 62 and
        // height 720, position 0 is drawn at 782 and the end of the axis at 62.
        return top + height -
               height * static_cast<double>(t) / static_cast<double>(std::max<std::int64_t>(text_total, 1));
    }
};

constexpr double kCharWidth = 6.5;  // average advance of a 11 px sans-serif character
constexpr double kMarginLeft = 90;
constexpr double kMarginRight = 40;
constexpr double kMarginTop = 62;
constexpr double kMarginBottom = 80;
constexpr double kMinCanvasWidth = 460;  // room for the legend

// shown is the visible label and full the complete text, added as a tooltip only when the two
// differ; an empty full means no tooltip. Both are escaped here, but anchor and extra go in as
// they are and must already be valid attribute text.
void text_element(std::string& svg, double x, double y, std::string_view anchor, std::string_view shown,
                  std::string_view full, std::string_view extra = "") {
    svg.append("<text x=\"").append(number(x)).append("\" y=\"").append(number(y));
    svg.append("\" text-anchor=\"").append(anchor).append("\"");
    if (!extra.empty()) svg.append(" ").append(extra);
    svg.append(">");
    if (!full.empty() && full != shown) svg.append("<title>").append(xml_escape(full)).append("</title>");
    svg.append(xml_escape(shown)).append("</text>\n");
}

void line_element(std::string& svg, double x0, double y0, double x1, double y1) {
    svg += "<line x1=\"" + number(x0) + "\" y1=\"" + number(y0) + "\" x2=\"" + number(x1) + "\" y2=\"" +
           number(y1) + "\"/>\n";
}

}  // namespace

std::string valid_utf8(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size();) {
        const std::size_t n = utf8_length(raw, i);
        const auto c = static_cast<unsigned char>(raw[i]);
        // Control characters are valid UTF-8 yet mostly not allowed in XML, so they are replaced
        // too, tabs and line ends included. A bad byte moves the scan on by one, so a good
        // character right after it is kept.
        if (n == 0 || c < 0x20 || c == 0x7F) {
            out += kReplacement;
            i += std::max<std::size_t>(n, 1);
        } else {
            out.append(raw.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Widths are estimated from the number of characters, not bytes, and the cut falls on a character
// start so that no UTF-8 sequence is split.
std::string fit_label(std::string_view text, double max_width, double char_width) {
    std::vector<std::size_t> starts;  // byte offset of each character
    for (std::size_t i = 0; i < text.size(); i += std::max<std::size_t>(utf8_length(text, i), 1))
        starts.push_back(i);
    const auto fits = [&](std::size_t chars) { return static_cast<double>(chars) * char_width <= max_width; };
    if (fits(starts.size())) return std::string(text);
    std::size_t keep = 0;
    while (keep + 1 < starts.size() && fits(keep + 2)) ++keep;  // keep + 1 characters with the ellipsis
    // For 10 characters at 6.5 pixels and a width of 40, keep ends at 5, as five characters and
    // the ellipsis take 39. A keep of 0 means there is no room for one character and the ellipsis,
    // and the label is left empty; this also covers a negative width.
    if (keep == 0) return {};
    return std::string(text.substr(0, starts[keep])) + std::string(kEllipsis);
}

std::string render_svg(const std::vector<PslRecord>& records, const PlotOptions& options) {
    const Axis query = build_axis(records, AxisKind::query);
    const Axis text = build_axis(records, AxisKind::text);
    const Extent extent = plot_extent(query.total, text.total, options.long_side);
    const Frame f{kMarginLeft, kMarginTop, extent.width, extent.height, query.total, text.total};
    // A narrow plot still gets a canvas wide enough for the legend: 180 pixels of plot and the
    // side margins make 310, so 460 is used.
    const double canvas_width = std::max(kMarginLeft + extent.width + kMarginRight, kMinCanvasWidth);
    const double canvas_height = kMarginTop + extent.height + kMarginBottom;
    const double bottom = f.top + f.height;
    const double right = f.left + f.width;
    const std::string title = valid_utf8(options.title);

    std::string svg;
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + number(canvas_width) +
           "\" height=\"" + number(canvas_height) + "\" viewBox=\"0 0 " + number(canvas_width) + " " +
           number(canvas_height) + "\" font-family=\"sans-serif\" font-size=\"11\">\n";
    svg += "<title>" + xml_escape(title) + "</title>\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"" + std::string(kBackgroundColour) + "\"/>\n";
    text_element(svg, canvas_width / 2, 24, "middle", fit_label(title, canvas_width - 20, 9), title,
                 "font-size=\"16\" font-weight=\"bold\"");

    // Sequence boundaries and names.
    svg += "<g stroke=\"#9a9a9a\" stroke-width=\"1\" stroke-dasharray=\"4 3\">\n";
    for (const AxisChunk& c : query.chunks) {
        // A sequence at offset 0 starts on the frame, so no boundary is drawn for it.
        if (c.offset > 0) line_element(svg, f.x(c.offset), f.top, f.x(c.offset), bottom);
    }
    for (const AxisChunk& c : text.chunks) {
        if (c.offset > 0) line_element(svg, f.left, f.y(c.offset), right, f.y(c.offset));
    }
    svg += "</g>\n<g fill=\"#333333\">\n";
    for (const AxisChunk& c : query.chunks) {
        const double x0 = f.x(c.offset);
        const double x1 = f.x(c.offset + c.size);
        const std::string name = valid_utf8(c.name);
        text_element(svg, (x0 + x1) / 2, f.top - 8, "middle", fit_label(name, x1 - x0 - 4, kCharWidth), name);
    }
    for (const AxisChunk& c : text.chunks) {
        const double y0 = f.y(c.offset);
        const double y1 = f.y(c.offset + c.size);
        const std::string name = valid_utf8(c.name);
        const double cx = right + 14;
        const double cy = (y0 + y1) / 2;
        // Text positions rise up the canvas, so y0 is the larger value and y0 - y1 is the height
        // of the sequence. The rotated name has to fit into that height.
        text_element(svg, cx, cy, "middle", fit_label(name, y0 - y1 - 4, kCharWidth), name,
                     "transform=\"rotate(90 " + number(cx) + " " + number(cy) + ")\"");
    }
    svg += "</g>\n";

    // Scale.
    svg += "<g stroke=\"#000000\" stroke-width=\"1\">\n";
    // Room for a label: about 70 pixels across (x), 40 pixels up (y).
    const auto max_ticks = [](double pixels, double room) {
        // A 720 pixel side gives 10 ticks across and, clamped from 18, 10 up; a 180 pixel height
        // gives 4. The lower bound keeps tick_step from getting a limit of 0 for a 25 pixel
        // height.
        return std::clamp<std::int64_t>(static_cast<std::int64_t>(pixels / room), 2, 10);
    };
    const std::int64_t query_step = tick_step(query.total, max_ticks(f.width, 70));
    const std::int64_t text_step = tick_step(text.total, max_ticks(f.height, 40));
    if (query.total > 0) {
        for (std::int64_t v = 0; v <= query.total; v += query_step) {
            line_element(svg, f.x(v), bottom, f.x(v), bottom + 5);
            // Leaving here avoids computing v + query_step when it would pass the axis end, which
            // could overflow for a total near the 64-bit limit.
            if (v > query.total - query_step) break;
        }
    }
    if (text.total > 0) {
        for (std::int64_t v = 0; v <= text.total; v += text_step) {
            line_element(svg, f.left - 5, f.y(v), f.left, f.y(v));
            if (v > text.total - text_step) break;
        }
    }
    svg += "</g>\n<g fill=\"#000000\">\n";
    if (query.total > 0) {
        // The same positions are walked again because labels need a filled group without the
        // stroke used for the tick lines.
        for (std::int64_t v = 0; v <= query.total; v += query_step) {
            text_element(svg, f.x(v), bottom + 18, "middle", tick_label(v, query_step, query.total), "");
            if (v > query.total - query_step) break;
        }
    }
    if (text.total > 0) {
        for (std::int64_t v = 0; v <= text.total; v += text_step) {
            text_element(svg, f.left - 8, f.y(v) + 4, "end", tick_label(v, text_step, text.total), "");
            if (v > text.total - text_step) break;
        }
    }
    text_element(svg, f.left + f.width / 2, bottom + 38, "middle", "query", "", "font-size=\"13\"");
    text_element(svg, 18, f.top + f.height / 2, "middle", "text", "",
                 "font-size=\"13\" transform=\"rotate(-90 18 " + number(f.top + f.height / 2) + ")\"");
    svg += "</g>\n";

    // Blocks, one group per strand.
    std::int64_t forward_count = 0;
    std::int64_t reverse_count = 0;
    // Whole records are counted, not blocks, so the legend gives the number of alignments per
    // strand.
    for (const PslRecord& r : records) ++(r.strand == '-' ? reverse_count : forward_count);
    // Two passes put the reverse segments on top of the forward ones and let each strand's colour
    // be set once on its group.
    for (const bool reverse : {false, true}) {
        svg += "<g stroke=\"" + std::string(reverse ? kReverseColour : kForwardColour) +
               "\" stroke-width=\"1.5\" stroke-linecap=\"round\" fill=\"none\">\n";
        for (const PslRecord& r : records) {
            if ((r.strand == '-') != reverse) continue;
            // The lookup with at cannot miss, because both axes were built from these same
            // records.
            const std::int64_t q_offset = query.chunks[query.index.at(r.q_name)].offset;
            const std::int64_t t_offset = text.chunks[text.index.at(r.t_name)].offset;
            for (const Segment& s : block_segments(r, q_offset, t_offset)) {
                // Round caps leave a dot even where both ends round to the same coordinates, so
                // very short blocks stay visible on long axes.
                line_element(svg, f.x(s.x0), f.y(s.y0), f.x(s.x1), f.y(s.y1));
            }
        }
        svg += "</g>\n";
    }
    if (records.empty()) {
        svg += "<text x=\"" + number(f.left + f.width / 2) + "\" y=\"" + number(f.top + f.height / 2) +
               "\" text-anchor=\"middle\" font-size=\"14\" fill=\"#777777\">no alignments</text>\n";
    }
    // The frame is drawn after the blocks so that its line stays whole; with no fill it does not
    // hide them.
    svg += "<rect x=\"" + number(f.left) + "\" y=\"" + number(f.top) + "\" width=\"" + number(f.width) +
           "\" height=\"" + number(f.height) + "\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1\"/>\n";

    // Legend.
    const double legend_y = bottom + 62;
    const auto legend = [&](double x, std::string_view colour, const std::string& label) {
        svg += "<line x1=\"" + number(x) + "\" y1=\"" + number(legend_y - 4) + "\" x2=\"" + number(x + 24) +
               "\" y2=\"" + number(legend_y - 4) + "\" stroke=\"" + std::string(colour) +
               "\" stroke-width=\"3\"/>\n";
        text_element(svg, x + 30, legend_y, "start", label, "");
    };
    legend(f.left, kForwardColour, "forward (+): " + std::to_string(forward_count));
    // The second entry starts at 90 + 170 = 260, which leaves 200 pixels of the minimum canvas
    // width for its line and label.
    legend(f.left + 170, kReverseColour, "reverse (-): " + std::to_string(reverse_count));
    svg += "</svg>\n";
    return svg;
}

}  // namespace dunal::dotplot
