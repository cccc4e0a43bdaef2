/*
 * Turns tab-separated text into checked alignment records and stops at the first line that does
 * not hold together. read_psl drives the work: it skips lines without data, hands the others to
 * parse_psl_record, then passes names and sizes to note_sequence, which compares them with earlier
 * lines. Faults travel up as texts, with empty meaning success, and read_psl puts the line number
 * in front. Later arithmetic on the records, such as adding axis offsets to block positions,
 * relies on the ranges checked here.
 */
#include "psl_reader.hpp"

#include <array>
#include <charconv>
#include <limits>
#include <map>
#include <utility>

namespace dunal::dotplot {

namespace {

constexpr std::size_t kColumnCount = 21;

constexpr std::array<std::string_view, kColumnCount> kColumnNames = {
    "matches",     "misMatches", "repMatches", "nCount",     "qNumInsert", "qBaseInsert", "tNumInsert",
    "tBaseInsert", "strand",     "qName",      "qSize",      "qStart",     "qEnd",        "tName",
    "tSize",       "tStart",     "tEnd",       "blockCount", "blockSizes", "qStarts",     "tStarts"};

// A field quoted in a message: at most 40 characters, anything unprintable as '?', so a
// damaged file cannot put control sequences on the user's terminal.
std::string quoted(std::string_view text) {
    constexpr std::size_t kMax = 40;
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size() && i < kMax; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        out += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    }
    if (text.size() > kMax) out += "...";
    out += '"';
    return out;
}

// A whole field as a non-negative 64-bit integer: digits only, no sign, no blanks.
bool parse_count(std::string_view text, std::int64_t& value) {
    if (text.empty()) return false;
    const char* first = text.data();
    const char* last = first + text.size();
    // from_chars accepts a leading minus for signed types, so without this test "-0" would be read
    // as 0 and "-5" as a negative count.
    if (*first < '0' || *first > '9') return false;
    const auto [end, ec] = std::from_chars(first, last, value);
    return ec == std::errc{} && end == last;
}

std::string not_a_count(std::string_view what, std::string_view text) {
    return std::string(what) + " " + quoted(text) + " is not a non-negative integer";
}

// A comma-separated list of counts; the final comma that PSL writers put is optional.
std::string parse_list(std::string_view text, std::string_view column, std::vector<std::int64_t>& values) {
    values.clear();
    // Only one comma is dropped. For "5,,", the rest is "5,", whose second item is empty, and the
    // result is a fault for value 2.
    if (!text.empty() && text.back() == ',') text.remove_suffix(1);
    // An empty list is not a fault here; parse_psl_record notices it when it compares the length
    // with blockCount.
    if (text.empty()) return {};
    std::size_t begin = 0;
    while (true) {
        const std::size_t comma = text.find(',', begin);
        const std::string_view item =
            text.substr(begin, comma == std::string_view::npos ? text.npos : comma - begin);
        std::int64_t value = 0;
        if (!parse_count(item, value)) {
            return not_a_count(std::string(column) + " value " + std::to_string(values.size() + 1), item);
        }
        values.push_back(value);
        if (comma == std::string_view::npos) return {};
        begin = comma + 1;
    }
}

// The blocks of one axis lie inside [lo, hi), in the strand's coordinates.
std::string check_blocks(const std::vector<std::int64_t>& starts, const std::vector<std::int64_t>& sizes,
                         std::int64_t lo, std::int64_t hi, std::string_view list, std::string_view axis) {
    for (std::size_t i = 0; i < starts.size(); ++i) {
        // The order of the tests matters: once starts[i] is known to lie in lo..hi, hi - starts[i]
        // cannot overflow or be negative, whereas starts[i] + sizes[i] could exceed 64 bits. sizes
        // must be at least as long as starts. With span 10..30, start 25 and size 5 pass, and size
        // 6 does not.
        if (starts[i] < lo || starts[i] > hi || sizes[i] > hi - starts[i]) {
            return "block " + std::to_string(i + 1) + " (" + std::string(list) + " " +
                   std::to_string(starts[i]) + ", size " + std::to_string(sizes[i]) + ") lies outside the " +
                   std::string(axis) + " span " + std::to_string(lo) + ".." + std::to_string(hi);
        }
    }
    return {};
}

// Passing both tests gives 0 <= start <= end <= size, as the values come from parse_count. The
// reverse-strand bounds in parse_psl_record depend on it: they subtract start and end from size
// and must not go below zero.
std::string check_span(std::string_view axis, std::int64_t start, std::int64_t end, std::int64_t size) {
    const std::string a(axis);
    if (start > end) {
        return a + "Start " + std::to_string(start) + " is greater than " + a + "End " + std::to_string(end);
    }
    if (end > size) {
        return a + "End " + std::to_string(end) + " is greater than " + a + "Size " + std::to_string(size);
    }
    return {};
}

bool blank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

// "track" or "browser" as the line's first word.
bool header_line(std::string_view line) {
    for (const std::string_view word : {std::string_view("track"), std::string_view("browser")}) {
        // The word must be followed by a blank or the end of the line, so a line starting with
        // "tracks" is still parsed as a record.
        if (line.substr(0, word.size()) == word &&
            (line.size() == word.size() || line[word.size()] == ' ' || line[word.size()] == '\t')) {
            return true;
        }
    }
    return false;
}

// Size of each sequence name met so far on one axis, with the line that gave it, and the
// running length of the axis.
struct AxisSizes {
    std::map<std::string, std::pair<std::int64_t, std::int64_t>, std::less<>> size_and_line;
    std::int64_t total = 0;
};

// Adds a sequence to the axis the first time its name appears, and otherwise only checks that the
// size is unchanged. Query and text have separate AxisSizes, so one name may have different sizes
// on the two axes.
std::string note_sequence(AxisSizes& axis, std::string_view kind, const std::string& name, std::int64_t size,
                          std::int64_t line_number) {
    const auto found = axis.size_and_line.find(name);
    if (found != axis.size_and_line.end()) {
        if (found->second.first == size) return {};
        return std::string(kind) + " " + quoted(name) + " has size " + std::to_string(size) + " here but " +
               std::to_string(found->second.first) + " on line " + std::to_string(found->second.second);
    }
    // Comparing with the room left avoids the overflow that adding first could cause. This bound
    // is what lets build_axis sum the same sizes without a check of its own.
    if (size > std::numeric_limits<std::int64_t>::max() - axis.total) {
        return "the " + std::string(kind) + " sequences add up to more than " +
               std::to_string(std::numeric_limits<std::int64_t>::max()) + " bases";
    }
    axis.total += size;
    axis.size_and_line.emplace(name, std::pair{size, line_number});
    return {};
}

}  // namespace

// Checks go from the whole line to its parts: column count, numbers, strand, spans, list lengths,
// then block positions, with later ones relying on earlier ones. Fields are written to out as they
// are parsed, so after a fault out may be partly filled.
std::string parse_psl_record(std::string_view line, PslRecord& out) {
    std::array<std::string_view, kColumnCount> field{};
    std::size_t count = 0;
    std::size_t begin = 0;
    while (true) {
        const std::size_t tab = line.find('\t', begin);
        // Counting goes on past the last stored column so that the message can give the real
        // number, while this test keeps the writes inside field.
        if (count < kColumnCount) {
            field[count] = line.substr(begin, tab == std::string_view::npos ? line.npos : tab - begin);
        }
        ++count;
        if (tab == std::string_view::npos) break;
        begin = tab + 1;
    }
    if (count != kColumnCount) {
        return "expected 21 tab-separated columns, found " + std::to_string(count);
    }

    // Columns 1-8, 11-13, 15-18 are counts.
    std::int64_t* const counts[kColumnCount] = {&out.matches,
                                                &out.mismatches,
                                                &out.rep_matches,
                                                &out.n_count,
                                                &out.q_num_insert,
                                                &out.q_base_insert,
                                                &out.t_num_insert,
                                                &out.t_base_insert,
                                                nullptr,
                                                nullptr,
                                                &out.q_size,
                                                &out.q_start,
                                                &out.q_end,
                                                nullptr,
                                                &out.t_size,
                                                &out.t_start,
                                                &out.t_end,
                                                nullptr,
                                                nullptr,
                                                nullptr,
                                                nullptr};
    for (std::size_t i = 0; i < kColumnCount; ++i) {
        if (counts[i] != nullptr && !parse_count(field[i], *counts[i]))
            return not_a_count(kColumnNames[i], field[i]);
    }
    std::int64_t block_count = 0;
    if (!parse_count(field[17], block_count)) return not_a_count("blockCount", field[17]);

    if (field[8] != "+" && field[8] != "-") return "strand " + quoted(field[8]) + " is not + or -";
    out.strand = field[8][0];
    out.q_name = std::string(field[9]);
    out.t_name = std::string(field[13]);

    if (auto e = check_span("q", out.q_start, out.q_end, out.q_size); !e.empty()) return e;
    if (auto e = check_span("t", out.t_start, out.t_end, out.t_size); !e.empty()) return e;

    // Zero is refused before the lists are read, since three empty lists would match it and give a
    // record that draws nothing.
    if (block_count == 0) return "blockCount is 0: an alignment has at least one block";
    if (auto e = parse_list(field[18], "blockSizes", out.block_sizes); !e.empty()) return e;
    if (auto e = parse_list(field[19], "qStarts", out.q_starts); !e.empty()) return e;
    if (auto e = parse_list(field[20], "tStarts", out.t_starts); !e.empty()) return e;
    const std::pair<std::string_view, const std::vector<std::int64_t>*> lists[] = {
        {"blockSizes", &out.block_sizes}, {"qStarts", &out.q_starts}, {"tStarts", &out.t_starts}};
    for (const auto& [name, values] : lists) {
        // Equal lengths are needed before check_blocks, and later block_segments, index the lists
        // with one counter.
        if (static_cast<std::int64_t>(values->size()) != block_count) {
            return std::string(name) + " holds " + std::to_string(values->size()) +
                   " values but blockCount is " + std::to_string(block_count);
        }
    }

    // qStarts count along the strand that was aligned: the reverse complement on '-'.
    const std::int64_t q_lo = out.strand == '+' ? out.q_start : out.q_size - out.q_end;
    // On '-', q_size 100, q_start 10 and q_end 30 give the span 70..90 on the reverse complement:
    // the forward end sets the lower bound and the forward start the upper one.
    const std::int64_t q_hi = out.strand == '+' ? out.q_end : out.q_size - out.q_start;
    if (auto e = check_blocks(out.q_starts, out.block_sizes, q_lo, q_hi, "qStarts", "query"); !e.empty())
        return e;
    if (auto e = check_blocks(out.t_starts, out.block_sizes, out.t_start, out.t_end, "tStarts", "text");
        !e.empty()) {
        return e;
    }
    return {};
}

bool read_psl(std::istream& in, std::vector<PslRecord>& records, std::string& error) {
    records.clear();
    error.clear();
    AxisSizes query_axis;
    AxisSizes text_axis;
    std::string line;
    std::int64_t line_number = 0;
    while (std::getline(in, line)) {
        ++line_number;
        // getline removes only the newline, so the carriage return of a CRLF line is taken off
        // here; otherwise it would stick to the last column, tStarts, and make it invalid.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (blank(line) || line[0] == '#' || header_line(line)) continue;
        PslRecord record;
        std::string fault = parse_psl_record(line, record);
        if (fault.empty())
            fault = note_sequence(query_axis, "query", record.q_name, record.q_size, line_number);
        if (fault.empty())
            fault = note_sequence(text_axis, "text", record.t_name, record.t_size, line_number);
        if (!fault.empty()) {
            error = "line " + std::to_string(line_number) + ": " + fault;
            return false;
        }
        record.line_number = line_number;
        records.push_back(std::move(record));
    }
    // The loop ends both at the end of the input and on an error. bad() tells a failed read from a
    // normal end, so a listing cut short by a device error is not taken as complete. An input
    // without records is a success.
    if (in.bad()) {
        error = "read error after line " + std::to_string(line_number);
        return false;
    }
    return true;
}

}  // namespace dunal::dotplot
