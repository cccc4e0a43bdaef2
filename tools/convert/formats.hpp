// tools/convert/formats.hpp: one alignment of dunal's listing as a record of each output
// format, appended to a text buffer.
//
// Owns:     Format, AlignmentSummary, summarize, append_* (one per format), the BLAST
//           number forms and the GFF3 escapes.
// Uses:     listing_reader (ListingRecord, letter helpers); pure functions, no I/O.
//
// Coordinates, for an alignment whose query stretch is [qs, qe) on the strand's letters
// (the reverse complement on the reverse strand, query length L) and text stretch
// [ts, te), all 0-based with exclusive ends:
//   PAF    query qs, qe (reverse: L - qe, L - qs), strand + or -, text ts, te
//   SAM    POS ts + 1, CIGAR and SEQ along the forward text; reverse: FLAG 16 and SEQ the
//          reverse complement of the query
//   MAF    text ts, te - ts, +; query qs, qe - qs, + or - (a '-' start counts from the end
//          of the query, which is qs on the reverse complement)
//   BED12  text ts, te, strand in column 6, blocks relative to ts
//   BLAST  query qs + 1, qe (reverse: L - qe + 1, L - qs), text ts + 1, te (reverse: te,
//          ts + 1, the subject counting down as blastn writes a minus-strand hit)
//   GFF3   text ts + 1, te, strand in column 7; Target query qs + 1, qe (reverse: L - qe + 1,
//          L - qs) on its forward strand
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "listing_reader.hpp"

namespace dunal::convert {

enum class Format { paf, sam, bam, maf, bed12, blast6, blast7, gff3 };

// "paf", "sam", ... to the format; false for an unknown name.
bool parse_format(std::string_view name, Format& format);

// A gap-free stretch of the alignment: its first query position (strand coordinates), its
// first text position and its number of columns.
struct Block {
    std::int64_t query = 0;
    std::int64_t text = 0;
    std::int64_t length = 0;
};

struct AlignmentSummary {
    std::int64_t columns = 0;
    std::int64_t identities = 0;      // columns dunal marks '|' (same letter, case aside)
    std::int64_t mismatches = 0;      // letter against another letter
    std::int64_t gap_opens = 0;       // runs of gap columns on one side
    std::int64_t sam_matches = 0;     // '=' of SAM: same nucleotide code, N excluded
    std::int64_t sam_mismatches = 0;  // 'X'
    std::int64_t insertions = 0;      // query letters against a gap (I)
    std::int64_t deletions = 0;       // text letters against a gap (D)
    std::vector<Block> blocks;
    std::string cigar;  // =, X, I, D, without clips
    std::string md;     // the SAM MD tag's value
};

void summarize(const ListingRecord& r, AlignmentSummary& s);

struct Names {
    std::string_view query;
    std::string_view text;
};

// One PAF line: 12 columns, then NM:i, AS:i, ev:f (the E-value) and cg:Z.
void append_paf(std::string& out, const ListingRecord& r, const AlignmentSummary& s, Names n);

// One SAM line, with NM:i, MD:Z, AS:i and ev:Z (the E-value as the listing wrote it). With query_letters (the
// whole query on its forward strand) the record holds the whole query with soft clips; without, the aligned
// letters with hard clips. A record that is not its query's primary one gets FLAG 2048 (supplementary).
void append_sam(std::string& out, const ListingRecord& r, const AlignmentSummary& s, Names n, bool primary,
                std::string_view query_letters);

// One MAF block ("a" line, text and query "s" lines, empty line).
void append_maf(std::string& out, const ListingRecord& r, Names n);

// One BED12 line: chrom the text, name the query, score min(score, 1000).
void append_bed12(std::string& out, const ListingRecord& r, const AlignmentSummary& s, Names n);

// One line of blastn's tabular form (-outfmt 6, its 12 standard columns).
void append_blast_row(std::string& out, const ListingRecord& r, const AlignmentSummary& s, Names n);
// blastn's forms of an E-value and of a bit score in its tabular output.
std::string blast_evalue(double evalue);
std::string blast_bit_score(double bit_score);
inline constexpr std::string_view kBlastFields =
    "# Fields: query acc.ver, subject acc.ver, % identity, alignment length, mismatches, gap opens, "
    "q. start, q. end, s. start, s. end, evalue, bit score\n";

// A GFF3 match feature (ID match<number>) and a match_part per gap-free block.
void append_gff3(std::string& out, const ListingRecord& r, const AlignmentSummary& s, Names n,
                 std::int64_t number);
// A GFF3 seqid: characters outside [a-zA-Z0-9.:^*$@!+_?|-] as %XX (and a leading '>').
std::string gff3_seqid(std::string_view name);
// A GFF3 attribute value: ; = & , % blanks and control characters as %XX.
std::string gff3_value(std::string_view text);

}  // namespace dunal::convert
