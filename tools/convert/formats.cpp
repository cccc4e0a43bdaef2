// tools/convert/formats.cpp: the records of the output formats.
#include "formats.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>

namespace dunal::convert {
namespace {

// Values of two or more digits, and negative ones, go through std::to_chars. The longest
// std::int64_t takes 20 characters with its sign, so 24 bytes hold every value and ec can stay
// unread.
void put(std::string& out, std::int64_t v) {
    if (v >= 0 && v < 10) {  // most CIGAR and MD runs
        out.push_back(static_cast<char>('0' + v));
        return;
    }
    char buf[24];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, static_cast<std::size_t>(end - buf));
}

void put_tab(std::string& out, std::int64_t v) {
    put(out, v);
    out.push_back('\t');
}

void put_tab(std::string& out, std::string_view v) {
    out.append(v);
    out.push_back('\t');
}

// Appends what snprintf wrote into buf (n its result).
void put_chars(std::string& out, const char* buf, int n, std::size_t room) {
    // snprintf returns the length it wanted to write, which can exceed the buffer, so the count is
    // capped at the characters really stored: with room 64 and n 70, 63 are appended. A negative n
    // appends nothing.
    if (n > 0) out.append(buf, std::min(static_cast<std::size_t>(n), room - 1));
}
// The do/while makes the macro a single statement, so it can stand between an unbraced if and its
// else, as in blast_evalue.
#define DUNAL_PUT_FORMAT(out, format, value)                                                \
    do {                                                                                    \
        char buf_[64];                                                                      \
        put_chars(out, buf_, std::snprintf(buf_, sizeof buf_, format, value), sizeof buf_); \
    } while (false)

// SEQ letters: upper case, U as T (BAM stores no U).
inline constexpr std::array<char, 256> kUpperT = [] {
    std::array<char, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[static_cast<std::size_t>(c)] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    // Must follow the loop, which on its own maps both 'U' and 'u' to 'U'.
    t['U'] = t['u'] = 'T';
    return t;
}();
char sam_letter(char c) { return kUpperT[static_cast<unsigned char>(c)]; }
// MD letters: the reference letter in upper case.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Holds nt16_code of every byte value, so that summarize compares two letters by two lookups.
// Index it through unsigned char, since a plain char may be negative.
inline constexpr std::array<std::uint8_t, 256> kNt16 = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(nt16_code(static_cast<char>(c)));
    return t;
}();
static_assert(kNt16['u'] == 8 && kNt16['N'] == 15 && kNt16['G'] == 4);

// Run-length encodes one column at a time; op and run hold the open run between calls. A run is
// written only when a different operation arrives: after '=', '=', 'X' the cigar holds "2=" and
// the 'X' is still pending, so the caller must write the last run itself. A run of 0 marks the
// start, when there is nothing to write.
void add_op(std::string& cigar, char& op, std::int64_t& run, char next) {
    if (next == op) {
        ++run;
        return;
    }
    if (run > 0) {
        put(cigar, run);
        cigar.push_back(op);
    }
    op = next;
    run = 1;
}

}  // namespace

// The match is exact and case-sensitive. On an unknown name, format keeps its old value.
bool parse_format(std::string_view name, Format& format) {
    static constexpr std::pair<std::string_view, Format> kNames[] = {
        {"paf", Format::paf},       {"sam", Format::sam},     {"bam", Format::bam},
        {"maf", Format::maf},       {"bed12", Format::bed12}, {"blast6", Format::blast6},
        {"blast7", Format::blast7}, {"gff3", Format::gff3},
    };
    for (const auto& [n, f] : kNames) {
        if (n == name) {
            format = f;
            return true;
        }
    }
    return false;
}

void summarize(const ListingRecord& r, AlignmentSummary& s) {
    // Resets every counter to its default of 0 while moving the containers out and back, so a
    // summary reused for many records can keep the memory it has already allocated. The three
    // clears below then empty them.
    s = AlignmentSummary{.blocks = std::move(s.blocks), .cigar = std::move(s.cigar), .md = std::move(s.md)};
    s.blocks.clear();
    s.cigar.clear();
    s.md.clear();
    const std::string& q = r.query_row;
    const std::string& t = r.text_row;
    // The length of the query row bounds the loop for both rows, so text_row must be as long as
    // query_row. ListingReader::next appends equal lengths to both.
    const std::int64_t n = static_cast<std::int64_t>(q.size());
    s.columns = n;
    std::int64_t qpos = r.query_start, tpos = r.text_start;
    char op = 0;
    std::int64_t run = 0;
    char gap_side = 0;        // 'q' or 't' while in a run of gap columns
    std::int64_t md_run = 0;  // matches since the last MD item
    bool in_deletion = false;
    bool in_block = false;
    // For the query row ACG-T over the text row ACTGT this gives the CIGAR 2=1X1D1=, the MD value
    // 2T0^G1, one gap open, and two blocks of 3 columns and 1 column, the second starting 3 query
    // letters and 4 text letters after the first.
    for (std::int64_t i = 0; i < n; ++i) {
        const char qc = q[static_cast<std::size_t>(i)], tc = t[static_cast<std::size_t>(i)];
        if (qc != '-' && tc != '-') {
            gap_side = 0;
            in_deletion = false;
            if (!in_block) s.blocks.push_back({qpos, tpos, 0});
            in_block = true;
            ++s.blocks.back().length;
            // dunal's '|': the same letter, case aside and U as T.
            if (sam_letter(qc) == sam_letter(tc)) {
                ++s.identities;
            } else {
                ++s.mismatches;
            }
            const std::uint8_t a = kNt16[static_cast<unsigned char>(qc)];
            // This test is apart from the identity test above because N has code 15 and does not
            // count as a SAM match: N against N is an identity, yet becomes 'X' in the CIGAR and a
            // letter in MD.
            if (a == kNt16[static_cast<unsigned char>(tc)] && a != 15) {
                ++s.sam_matches;
                ++md_run;
                add_op(s.cigar, op, run, '=');
            } else {
                ++s.sam_mismatches;
                // The count is written even when it is 0, so that a mismatch right after a
                // deletion stays apart from the deleted letters: ^AC0T is a deletion of AC and
                // then a mismatch at T.
                put(s.md, md_run);
                s.md.push_back(upper(tc));
                md_run = 0;
                add_op(s.cigar, op, run, 'X');
            }
            ++qpos;
            ++tpos;
        } else if (tc == '-') {
            in_block = false;
            // An insertion next to a deletion counts as two gap opens, since the side changes. MD
            // does not record insertions, so md_run carries on across them: 3 matches, an
            // insertion and 4 more matches give 7.
            if (gap_side != 't') ++s.gap_opens;
            gap_side = 't';
            ++s.insertions;
            add_op(s.cigar, op, run, 'I');
            ++qpos;
        } else {
            in_block = false;
            if (gap_side != 'q') ++s.gap_opens;
            gap_side = 'q';
            ++s.deletions;
            // Only the first letter of a deletion writes the count and '^'; the following ones are
            // appended bare. The flag is cleared by a column of two letters, not by an insertion.
            if (!in_deletion) {
                put(s.md, md_run);
                s.md.push_back('^');
                md_run = 0;
                in_deletion = true;
            }
            s.md.push_back(upper(tc));
            add_op(s.cigar, op, run, 'D');
            ++tpos;
        }
    }
    // add_op leaves the last run pending, so it is written here. The test on run keeps an empty
    // alignment from writing a 0 and a null character.
    if (run > 0) {
        put(s.cigar, run);
        s.cigar.push_back(op);
    }
    // An MD value ends with a number, so the count is written even if it is 0.
    put(s.md, md_run);
}

void append_paf(std::string& out, const ListingRecord& r, const AlignmentSummary& s, Names n) {
    put_tab(out, n.query);
    put_tab(out, r.query_size);
    put_tab(out, r.forward_query_start());
    put_tab(out, r.forward_query_end());
    put_tab(out, r.reverse ? "-" : "+");
    put_tab(out, n.text);
    put_tab(out, r.text_size);
    put_tab(out, r.text_start);
    put_tab(out, r.text_end);
    put_tab(out, s.sam_matches);
    put_tab(out, s.columns);
    out.append("255\tNM:i:");
    put(out, s.sam_mismatches + s.insertions + s.deletions);
    out.append("\tAS:i:");
    put(out, r.score);
    out.append("\tev:f:");
    out.append(r.evalue_text);
    out.append("\tcg:Z:");
    out.append(s.cigar);
    out.push_back('\n');
}

void append_sam(std::string& out, const ListingRecord& r, const AlignmentSummary& s, Names n, bool primary,
                std::string_view query_letters) {
    const bool whole = !query_letters.empty();
    // Both clip lengths are in strand coordinates, the order in which CIGAR and SEQ run, so the
    // reverse strand needs no swap. A query of 100 letters aligned over [10, 85) gets clips of 10
    // and 15.
    const std::int64_t left = r.query_start, right = r.query_size - r.query_end;
    // Soft-clipped letters are present in SEQ and hard-clipped ones are not, so the clip letter
    // has to agree with the choice of SEQ below. With 'S', query_letters must hold query_size
    // letters, or CIGAR and SEQ differ in length.
    const char clip = whole ? 'S' : 'H';
    put_tab(out, n.query);
    put_tab(out, (r.reverse ? 16 : 0) + (primary ? 0 : 2048));
    put_tab(out, n.text);
    put_tab(out, r.text_start + 1);
    out.append("255\t");
    if (left > 0) {
        put(out, left);
        out.push_back(clip);
    }
    out.append(s.cigar);
    if (right > 0) {
        put(out, right);
        out.push_back(clip);
    }
    out.append("\t*\t0\t0\t");
    if (whole && !r.reverse) {
        for (char c : query_letters) out.push_back(sam_letter(c));
    } else if (whole) {
        // Reading backwards and complementing each letter turns the forward query into the strand
        // that was aligned.
        for (auto it = query_letters.rbegin(); it != query_letters.rend(); ++it) {
            out.push_back(sam_letter(complement_letter(*it)));
        }
    } else {
        // The row already holds the letters of the aligned strand, so a reverse hit is not
        // complemented again; only the gaps are dropped.
        for (char c : r.query_row) {
            if (c != '-') out.push_back(sam_letter(c));
        }
    }
    out.append("\t*\tNM:i:");
    put(out, s.sam_mismatches + s.insertions + s.deletions);
    out.append("\tMD:Z:");
    out.append(s.md);
    out.append("\tAS:i:");
    put(out, r.score);
    // A text tag: BAM keeps 'f' tags in single precision, where E-values below 1e-38
    // (most genome alignments) would all read 0.
    out.append("\tev:Z:");
    out.append(r.evalue_text);
    out.push_back('\n');
}

void append_maf(std::string& out, const ListingRecord& r, Names n) {
    out.append("a score=");
    put(out, r.score);
    out.append("\ns ");
    out.append(n.text);
    out.push_back(' ');
    put(out, r.text_start);
    out.push_back(' ');
    put(out, r.text_end - r.text_start);
    out.append(" + ");
    put(out, r.text_size);
    out.push_back(' ');
    out.append(r.text_row);
    out.append("\ns ");
    out.append(n.query);
    out.push_back(' ');
    put(out, r.query_start);
    out.push_back(' ');
    // The size is the number of letters without gaps, not the number of columns in the row.
    put(out, r.query_end - r.query_start);
    out.append(r.reverse ? " - " : " + ");
    put(out, r.query_size);
    out.push_back(' ');
    out.append(r.query_row);
    out.append("\n\n");
}

void append_bed12(std::string& out, const ListingRecord& r, const AlignmentSummary& s, Names n) {
    put_tab(out, n.text);
    put_tab(out, r.text_start);
    put_tab(out, r.text_end);
    put_tab(out, n.query);
    put_tab(out, std::clamp<std::int64_t>(r.score, 0, 1000));
    put_tab(out, r.reverse ? "-" : "+");
    put_tab(out, r.text_start);
    put_tab(out, r.text_end);
    out.append("0\t");
    put_tab(out, static_cast<std::int64_t>(s.blocks.size()));
    for (const Block& b : s.blocks) {
        put(out, b.length);
        out.push_back(',');
    }
    out.push_back('\t');
    // Starts count from text_start, so the alignment's first block has 0 if it opens with a letter
    // pair. An insertion splits a block without moving the text position, so the next block starts
    // right where the last one ended.
    for (const Block& b : s.blocks) {
        put(out, b.text - r.text_start);
        out.push_back(',');
    }
    out.push_back('\n');
}

std::string blast_evalue(double e) {
    std::string out;
    // The limits rise, and the first one that fits sets the form: 3.2e-50 gives 3.20e-50, 0.05
    // gives 0.050, 0.5 gives 0.50, 5 gives 5.0 and 12.3 gives 12.
    if (e < 1.0e-180)
        out = "0.0";
    else if (e < 0.0009)
        DUNAL_PUT_FORMAT(out, "%3.2le", e);
    else if (e < 0.1)
        DUNAL_PUT_FORMAT(out, "%4.3lf", e);
    else if (e < 1.0)
        DUNAL_PUT_FORMAT(out, "%3.2lf", e);
    else if (e < 10.0)
        DUNAL_PUT_FORMAT(out, "%2.1lf", e);
    else
        DUNAL_PUT_FORMAT(out, "%5.0lf", e);
    // The minimum field widths pad short numbers on the left, as "%5.0lf" does for 12, and the
    // blanks would end up inside a tab-separated column.
    out.erase(0, out.find_first_not_of(' '));
    return out;
}

std::string blast_bit_score(double b) {
    std::string out;
    // 123456 gives 1.235e+05, 250.7 gives 250 and 45.3 stays 45.3.
    if (b > 99999)
        DUNAL_PUT_FORMAT(out, "%5.3le", b);
    else if (b > 99.9)
        put(out, static_cast<std::int64_t>(b));  // truncated, as blastn does
    else
        DUNAL_PUT_FORMAT(out, "%4.1lf", b);
    out.erase(0, out.find_first_not_of(' '));
    return out;
}

void append_blast_row(std::string& out, const ListingRecord& r, const AlignmentSummary& s, Names n) {
    put_tab(out, n.query);
    put_tab(out, n.text);
    // The share is taken over all columns, gaps included, and needs columns above 0; a record
    // parsed by ListingReader::next has at least one.
    DUNAL_PUT_FORMAT(out, "%.3f", 100.0 * static_cast<double>(s.identities) / static_cast<double>(s.columns));
    out.push_back('\t');
    put_tab(out, s.columns);
    put_tab(out, s.mismatches);
    put_tab(out, s.gap_opens);
    put_tab(out, r.forward_query_start() + 1);
    put_tab(out, r.forward_query_end());
    put_tab(out, r.reverse ? r.text_end : r.text_start + 1);
    put_tab(out, r.reverse ? r.text_start + 1 : r.text_end);
    out.append(blast_evalue(r.evalue));
    out.push_back('\t');
    out.append(blast_bit_score(r.bit_score));
    out.push_back('\n');
}

std::string gff3_seqid(std::string_view name) {
    static constexpr std::string_view kKept = ".:^*$@!+_?-|";
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // std::isalnum is defined only for values of unsigned char and EOF, hence the conversion
        // of c above.
        if (std::isalnum(c) || (kKept.find(static_cast<char>(c)) != std::string_view::npos)) {
            out.push_back(static_cast<char>(c));
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out.append(buf);
        }
    }
    return out;
}

std::string gff3_value(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // Blanks are escaped because append_gff3 separates the parts of Target by blanks: "a b"
        // becomes a%20b. Bytes from 0x80 up pass unchanged, which keeps UTF-8 names whole.
        if (c < 0x21 || c == 0x7f || c == ';' || c == '=' || c == '&' || c == ',' || c == '%') {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out.append(buf);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

void append_gff3(std::string& out, const ListingRecord& r, const AlignmentSummary& s, Names n,
                 std::int64_t number) {
    const std::string seqid = gff3_seqid(n.text);
    const std::string target = gff3_value(n.query);
    // Carries the strand and phase columns with their tabs, so it directly follows the score
    // column, which is the E-value in the match line and '.' in the parts.
    const char* strand = r.reverse ? "\t-\t.\t" : "\t+\t.\t";
    const std::int64_t L = r.query_size;
    out.append(seqid);
    out.append("\tdunal\tmatch\t");
    put_tab(out, r.text_start + 1);
    put_tab(out, r.text_end);
    out.append(r.evalue_text);
    out.append(strand);
    out.append("ID=match");
    // The parts refer to this ID in Parent, so number has to differ between the alignments of one
    // output.
    put(out, number);
    out.append(";Name=");
    out.append(target);
    out.append(";Target=");
    out.append(target);
    out.push_back(' ');
    put(out, r.forward_query_start() + 1);
    out.push_back(' ');
    put(out, r.forward_query_end());
    out.append(" +\n");
    std::int64_t part = 0;
    for (const Block& b : s.blocks) {
        out.append(seqid);
        out.append("\tdunal\tmatch_part\t");
        put_tab(out, b.text + 1);
        put_tab(out, b.text + b.length);
        out.push_back('.');
        out.append(strand);
        out.append("ID=match");
        put(out, number);
        out.append(".");
        put(out, ++part);
        out.append(";Parent=match");
        put(out, number);
        out.append(";Target=");
        out.append(target);
        out.push_back(' ');
        // Blocks are in strand coordinates and Target is on the forward strand, so a reverse block
        // is mirrored: with L 100, a block at query 10 of length 20 becomes 71 to 90. Parts follow
        // the text, so on the reverse strand their Target positions go down.
        put(out, r.reverse ? L - b.query - b.length + 1 : b.query + 1);
        out.push_back(' ');
        put(out, r.reverse ? L - b.query : b.query + b.length);
        out.append(" +\n");
    }
}

}  // namespace dunal::convert
