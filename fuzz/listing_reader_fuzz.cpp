// Fuzz target: dunal-convert's reader of the alignment listing, and its writers.
//
// Each input is written to a scratch file and read record by record, once with a buffer
// that holds it whole and once with a buffer of 1 to 61 bytes (chosen by the input's
// size), which makes the reader refill, move and grow its buffer at every line: both
// must read the same records and end with the same message. A message must be
// "line N: ..." with N within the input's lines (or one past its end).
//
// Every record read must hold what the reader promises: positions within the sizes,
// rows of one length with as many letters as the positions say, no column of two gaps,
// an E-value that is the number its text says. The summary of its columns must add up
// (CIGAR, blocks, counts), and every format is written from it. Last, the position
// labels of the records read are blanked (a listing may lack them): the reader must then
// read the same records and end the same way.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "formats.hpp"
#include "listing_reader.hpp"

namespace {

using dunal::convert::AlignmentSummary;
using dunal::convert::ListingReader;
using dunal::convert::ListingRecord;

// The inputs are at most a few kB: a buffer of 8 kB reads them whole, as the reader's
// 1 MB buffer would (and is much cheaper to allocate at each input).
constexpr std::size_t kWhole = 8192;

std::string scratch_dir;
std::string scratch_file;

void remove_scratch() { std::filesystem::remove_all(scratch_dir); }

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void write_scratch(const std::uint8_t* data, std::size_t size) {
    const int fd = ::open(scratch_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) std::abort();
    if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    ::close(fd);
}

struct Reading {
    std::vector<ListingRecord> records;
    std::string error;
};

Reading read_scratch(std::size_t read_size) {
    Reading out;
    const int fd = ::open(scratch_file.c_str(), O_RDONLY);
    if (fd < 0) std::abort();
    ListingReader reader(fd, read_size);
    ListingRecord r;
    while (reader.next(r, out.error)) out.records.push_back(r);
    ::close(fd);
    return out;
}

bool same(const ListingRecord& a, const ListingRecord& b) {
    return a.line_number == b.line_number && a.reverse == b.reverse && a.query_name == b.query_name &&
           a.query_size == b.query_size && a.text_name == b.text_name && a.text_size == b.text_size &&
           a.query_start == b.query_start && a.query_end == b.query_end && a.text_start == b.text_start &&
           a.text_end == b.text_end && a.score == b.score && a.bit_score == b.bit_score &&
           a.evalue == b.evalue && a.evalue_text == b.evalue_text && a.query_row == b.query_row &&
           a.text_row == b.text_row;
}

bool same(const Reading& a, const Reading& b) {
    if (a.error != b.error || a.records.size() != b.records.size()) return false;
    for (std::size_t i = 0; i < a.records.size(); ++i) {
        if (!same(a.records[i], b.records[i])) return false;
    }
    return true;
}

std::int64_t letters(const std::string& row) {
    std::int64_t n = 0;
    for (char c : row) n += c != '-';
    return n;
}

// The lengths of the CIGAR's operations among ops.
std::int64_t cigar_length(const std::string& cigar, std::string_view ops) {
    std::int64_t total = 0, n = 0;
    for (char c : cigar) {
        if (c >= '0' && c <= '9') {
            n = n * 10 + (c - '0');
        } else {
            if (ops.find(c) != std::string_view::npos) total += n;
            n = 0;
        }
    }
    return total;
}

void check_record(const ListingRecord& r, std::int64_t lines) {
    check(r.line_number >= 1 && r.line_number <= lines);
    check(0 <= r.query_start && r.query_start < r.query_end && r.query_end <= r.query_size);
    check(0 <= r.text_start && r.text_start < r.text_end && r.text_end <= r.text_size);
    check(r.forward_query_start() >= 0 && r.forward_query_end() <= r.query_size);
    check(r.forward_query_end() - r.forward_query_start() == r.query_end - r.query_start);
    check(!r.query_row.empty() && r.query_row.size() == r.text_row.size());
    check(letters(r.query_row) == r.query_end - r.query_start);
    check(letters(r.text_row) == r.text_end - r.text_start);
    for (std::size_t i = 0; i < r.query_row.size(); ++i) check(r.query_row[i] != '-' || r.text_row[i] != '-');
    check(std::strtod(r.evalue_text.c_str(), nullptr) == r.evalue && r.evalue >= 0 && r.bit_score >= 0);

    AlignmentSummary s;
    dunal::convert::summarize(r, s);
    const std::int64_t columns = static_cast<std::int64_t>(r.query_row.size());
    check(s.columns == columns);
    check(cigar_length(s.cigar, "=XI") == r.query_end - r.query_start);
    check(cigar_length(s.cigar, "=XD") == r.text_end - r.text_start);
    check(cigar_length(s.cigar, "=") == s.sam_matches && cigar_length(s.cigar, "X") == s.sam_mismatches);
    std::int64_t in_blocks = 0, text_at = r.text_start;
    for (const auto& b : s.blocks) {
        check(b.length > 0 && b.text >= text_at && b.text + b.length <= r.text_end);
        text_at = b.text + b.length;
        in_blocks += b.length;
    }
    check(in_blocks == s.identities + s.mismatches && in_blocks == s.sam_matches + s.sam_mismatches);
    check(in_blocks + s.insertions + s.deletions == columns);

    const std::string qname = r.query_name.empty() ? "q" : r.query_name;
    const std::string tname = r.text_name.empty() ? "t" : r.text_name;
    const dunal::convert::Names names{qname, tname};
    std::string out;
    dunal::convert::append_paf(out, r, s, names);
    dunal::convert::append_sam(out, r, s, names, true, {});
    dunal::convert::append_maf(out, r, names);
    dunal::convert::append_bed12(out, r, s, names);
    dunal::convert::append_blast_row(out, r, s, names);
    dunal::convert::append_gff3(out, r, s, names, 1);
    check(!out.empty() && out.back() == '\n');

    // The SAM forms of the names keep their length and hold only characters SAM allows.
    constexpr std::string_view kNotInReference = "\\,\"'`()[]{}<>";
    const std::string rname = dunal::convert::sam_reference_name(tname);
    check(rname.size() == tname.size() && rname[0] != '*' && rname[0] != '=');
    for (char c : rname) check(c > ' ' && c <= '~' && kNotInReference.find(c) == std::string_view::npos);
    const std::string sam_qname = dunal::convert::sam_query_name(qname);
    check(sam_qname.size() == qname.size());
    for (char c : sam_qname) check(c > ' ' && c <= '~' && c != '@');
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/dunal-fuzz-listing-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    scratch_dir = dir;
    scratch_file = scratch_dir + "/listing.txt";
    std::atexit(remove_scratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    write_scratch(data, size);
    const Reading whole = read_scratch(kWhole);
    const Reading small = read_scratch(size % 61 + 1);
    check(same(whole, small));

    // The input's lines, as the reader counts them: a last line without its line end
    // counts too.
    std::vector<std::string_view> lines;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t nl = text.find('\n', at);
        lines.push_back(text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at));
        at = nl == std::string_view::npos ? text.size() : nl + 1;
    }
    const std::int64_t n_lines = static_cast<std::int64_t>(lines.size());

    if (!whole.error.empty()) {
        check(whole.error.starts_with("line "));
        const std::int64_t at = std::strtoll(whole.error.c_str() + 5, nullptr, 10);
        check(at >= 1 && at <= n_lines + 1);
    }
    std::int64_t previous = 0;
    for (const ListingRecord& r : whole.records) {
        check(r.line_number > previous);
        previous = r.line_number;
        check_record(r, n_lines);
    }

    // Blank the label lines of the records read (two per block of 80 columns, the block
    // starting five lines after the position line) and read again.
    if (whole.records.empty()) return 0;
    std::vector<bool> label(lines.size());
    for (const ListingRecord& r : whole.records) {
        const std::size_t blocks = (r.query_row.size() + 79) / 80;
        for (std::size_t b = 0; b < blocks; ++b) {
            const std::size_t first = static_cast<std::size_t>(r.line_number - 1) + 5 + 6 * b;
            check(first + 4 < lines.size());
            label[first] = label[first + 4] = true;
        }
    }
    std::string blanked;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!label[i]) blanked.append(lines[i]);
        if (i + 1 < lines.size() || text.back() == '\n') blanked.push_back('\n');
    }
    write_scratch(reinterpret_cast<const std::uint8_t*>(blanked.data()), blanked.size());
    check(same(read_scratch(kWhole), whole));
    return 0;
}
