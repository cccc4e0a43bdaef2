// tools/convert/fasta_records.cpp: the FASTA reader of the converter.
#include "fasta_records.hpp"

#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

namespace dunal::convert {
namespace {

constexpr std::size_t kMaxNameLength = 1024;
// Serves as zlib's buffer size and as the length of each read. It must fit an int, because gzread
// returns its count as one.
constexpr unsigned kReadSize = 1u << 20;

// Filled at compile time and indexed by the byte as unsigned char, since a plain char can be
// negative.
inline constexpr std::array<bool, 256> kIsLetter = [] {
    std::array<bool, 256> t{};
    for (char c : std::string_view("ACGTRYNUKWSMVHDBacgtrynukwsmvhdb"))
        t[static_cast<unsigned char>(c)] = true;
    return t;
}();

// Lets the unique_ptr in read_fasta close the file on every return, the error paths included.
struct GzCloser {
    void operator()(gzFile f) const { gzclose(f); }
};

bool blank(char c) { return c == ' ' || c == '\t'; }

// Works on the line without its header character. " chr 1" gives the dunal_name "_chr_1", the
// header "chr 1" and the first_word "chr": leading blanks count in the first but not in the
// others. Only dunal_name is cut to the maximum length.
void finish_header(FastaRecord& rec, const std::string& line) {
    rec.dunal_name = line.substr(0, kMaxNameLength);
    for (char& c : rec.dunal_name) {
        if (blank(c)) c = '_';
    }
    std::size_t b = 0;
    while (b < line.size() && blank(line[b])) ++b;
    rec.header = line.substr(b);
    std::size_t e = b;
    while (e < line.size() && !blank(line[e])) ++e;
    rec.first_word = line.substr(b, e - b);
}

}  // namespace

bool read_fasta(const std::string& path, FastaFile& out, std::string& error) {
    out.path = path;
    out.records.clear();
    out.named_after_file = false;
    // gzopen can fail without setting errno when memory runs out. Clearing it first lets the
    // message tell that case apart and report ENOMEM.
    errno = 0;
    std::unique_ptr<gzFile_s, GzCloser> file(gzopen(path.c_str(), "rb"));
    if (!file) {
        error = "cannot open \"" + path + "\": " + std::strerror(errno != 0 ? errno : ENOMEM);
        return false;
    }
    // zlib takes a new buffer size only before the first read.
    gzbuffer(file.get(), kReadSize);
    std::vector<char> buffer(kReadSize);
    std::string before_header;  // letters before the first header
    std::string header_line;
    // The state lives outside the read loop because a header or a line can begin in one buffer and
    // end in the next.
    bool in_header = false;
    bool at_line_start = true;
    std::int64_t line = 1;
    for (;;) {
        const int n = gzread(file.get(), buffer.data(), kReadSize);
        if (n < 0) {
            int code = 0;
            const char* why = gzerror(file.get(), &code);
            // errno tells the reason only for Z_ERRNO; for other codes, such as damaged gzip data,
            // zlib's own text does.
            error = "cannot read \"" + path + "\": " + (code == Z_ERRNO ? std::strerror(errno) : why);
            return false;
        }
        if (n == 0) break;
        for (int i = 0; i < n; ++i) {
            const char c = buffer[static_cast<std::size_t>(i)];
            if (in_header) {
                if (c == '\n' || c == '\r') {
                    in_header = false;
                    at_line_start = true;
                    ++line;
                    finish_header(out.records.back(), header_line);
                } else {
                    header_line.push_back(c);
                }
                continue;
            }
            if (c == '\n' || c == '\r') {
                at_line_start = true;
                ++line;
                continue;
            }
            // Header text never gets here, so these characters are free to occur inside a header
            // line.
            if (c == '>' || c == '#' || c == ':') {
                if (!at_line_start) {
                    error = "\"" + path + "\", line " + std::to_string(line) + ": header character '" +
                            std::string(1, c) + "' inside a line (dunal refuses such a file)";
                    return false;
                }
                // A header with no letter after it gives its place to the next one.
                if (!out.records.empty() && out.records.back().letters.empty()) out.records.pop_back();
                out.records.emplace_back();
                header_line.clear();
                in_header = true;
                continue;
            }
            // Set for skipped characters too: a blank before '>' is enough to make the header
            // count as inside a line.
            at_line_start = false;
            if (kIsLetter[static_cast<unsigned char>(c)]) {
                if (out.records.empty())
                    before_header.push_back(c);
                else
                    out.records.back().letters.push_back(c);
            }
        }
    }
    // A file can end inside a header. That record has no letters, so the next line drops it.
    if (in_header) finish_header(out.records.back(), header_line);
    if (!out.records.empty() && out.records.back().letters.empty()) out.records.pop_back();
    if (out.records.empty()) {
        // No record, or only headers without letters: dunal takes the letters before the
        // first header as one record named after the file.
        if (before_header.empty()) {
            error = "\"" + path + "\" holds no sequence letter";
            return false;
        }
        out.records.emplace_back();
        // The name fields stay empty: "ACGT" followed by a header without letters gives one
        // unnamed record with ACGT.
        out.records.back().letters = std::move(before_header);
        out.named_after_file = true;
    }
    return true;
}

RecordIndex::RecordIndex(const FastaFile& file) : file_(file) {
    // Different headers can share a dunal_name, as "a b" and "a_b" do, so each name keeps a list
    // of indexes in file order. The index refers to the file, which must outlive it and keep its
    // records unchanged.
    for (std::size_t i = 0; i < file.records.size(); ++i) by_name_[file.records[i].dunal_name].push_back(i);
}

const FastaRecord* RecordIndex::find(std::string_view dunal_name, std::int64_t size) const {
    if (file_.named_after_file) {
        // read_fasta sets the flag only together with a single record, so front() exists. The name
        // asked for is ignored.
        const FastaRecord& only = file_.records.front();
        return static_cast<std::int64_t>(only.letters.size()) == size ? &only : nullptr;
    }
    const auto it = by_name_.find(std::string(dunal_name));
    if (it == by_name_.end()) return nullptr;
    // Among records of equal name and size the first in the file is returned.
    for (std::size_t i : it->second) {
        if (static_cast<std::int64_t>(file_.records[i].letters.size()) == size) return &file_.records[i];
    }
    return nullptr;
}

}  // namespace dunal::convert
