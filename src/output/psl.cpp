// PSL records of format 5, appended to the caller's string.
#include "output/psl.hpp"

#include <cinttypes>

#include "output/output_stream.hpp"
#include "postprocess/region_align.hpp"

namespace dunal {

namespace {

// Appends the open block's field that the list asks for, followed by a comma. blockCount appends
// nothing here, because the count is known only when the walk is over and PSL_MA prints it then.
void write_value(const PslBlockState& s, PslList list, std::string& out) {
    switch (list) {
        case PslList::blockSizes:
            append_printf(out, "%" PRId64 ",", s.block_size);
            break;
        case PslList::qStarts:
            append_printf(out, "%" PRId64 ",", s.block_query_start);
            break;
        case PslList::tStarts:
            append_printf(out, "%" PRId64 ",", s.block_text_start);
            break;
        case PslList::blockCount:
            break;
    }
}

// A gap run opens: the current block ends. A block of no column (an empty Tuple between
// two gap runs) is neither written nor counted, so the runs around it form one gap.
void end_block(PslBlockState& s, PslList list, std::string& out) {
    // When one gap run directly follows another, the second opening finds size 0; without this
    // return a zero-length block would enter the lists and the count.
    if (s.block_size == 0) return;
    write_value(s, list, out);
    // The count starts at 1, so it covers the closed blocks plus the one now open, even if that
    // one never receives a column.
    ++s.block_count;
    // Size 0 also tells PslWalk::tuple that it has to set new start positions.
    s.block_size = 0;
}

// Turns the columns of one aligned region into changes of the walk's block state: a diagonal
// column lengthens the open block, the opening column of a gap run closes it, and the other gap
// columns change nothing.
class PslColumns final : public ColumnVisitor {
public:
    PslColumns(PslBlockState& state, PslList list, bool left, std::string& out)
        : s_(state), list_(list), left_(left), out_(out) {}
    void column(const RegionColumn& c) override {
        if (c.kind == ColumnKind::diagonal) {
            // Outside the left region a diagonal column next to a gap column begins a block.
            if (!left_ && c.code == 2) {
                s_.block_query_start = c.query_position;
                s_.block_text_start = c.text_position;
            }
            ++s_.block_size;
            return;
        }
        // Only the opening acts, so a gap run of three columns closes the block once.
        if (!c.opening()) return;
        end_block(s_, list_, out_);
        // Only the side that supplied the gap letter moves on by one. A query letter at query 7,
        // text 9 puts the next block at query 8, text 9; a text letter there gives query 7, text
        // 10.
        if (left_) {
            // In the left region the opening is the run's rightmost column: the next block
            // starts with the column after it.
            s_.block_query_start = c.query_position + (c.kind == ColumnKind::query_letter);
            s_.block_text_start = c.text_position + (c.kind == ColumnKind::text_letter);
        }
    }

private:
    PslBlockState& s_;
    PslList list_;
    bool left_;
    std::string& out_;
};

constexpr RegionMessages kBetweenMessages{{"bk", "alignment_SG_PSL_Border()"},
                                          "alignment_SG_PSL_Border_noflush() 1",
                                          "alignment_SG_PSL_Border_noflush() 2",
                                          "alignment_SG_PSL_Border_noflush() 3"};
constexpr RegionMessages kRightMessages{{"bk", "right_alignment_SG_PSL_Border_noflush()"},
                                        "right_alignment_SG_PSL_Border() 1",
                                        "right_alignment_SG_PSL_Border() 2",
                                        "right_alignment_SG_PSL_Border() 3"};
constexpr RegionMessages kLeftMessages{{"bk", "left_alignment_SG_PSL_Border()"},
                                       "left_alignment_SG_PSL_Border() 1",
                                       "left_alignment_SG_PSL_Border() 2",
                                       ""};

// Runs all pieces of one MA through a single block state, so that a gap-free block may cross the
// border between a region and a Tuple.
class PslWalk final : public MAWalker {
public:
    PslWalk(const Settings& settings, const std::uint8_t* query, const std::uint8_t* text,
            PslBlockState& state, PslList list, std::string& out)
        : settings_(settings), query_(query), text_(text), s_(state), list_(list), out_(out) {}
    void left(std::int64_t qe, std::int64_t Lq, std::int64_t te, std::int64_t Lt) override {
        left_alignment_SG_PSL_Border(settings_, query_, qe, Lq, text_, te, Lt, s_, list_, out_);
    }
    void tuple(std::int64_t qs, std::int64_t ts, std::int64_t n) override {
        // A size above 0 means the block began in the region before, and its start must stay. A
        // region ending in 3 diagonal columns and a Tuple of 12 make one block of 15 that keeps
        // the region's start.
        if (s_.block_size == 0) {
            s_.block_query_start = qs;
            s_.block_text_start = ts;
        }
        s_.block_size += n;
    }
    void between(std::int64_t qf, std::int64_t Lq, std::int64_t tf, std::int64_t Lt) override {
        alignment_SG_PSL_Border_noflush(settings_, query_, qf, Lq, text_, tf, Lt, s_, list_, out_);
    }
    void right(std::int64_t qf, std::int64_t Lq, std::int64_t tf, std::int64_t Lt) override {
        right_alignment_SG_PSL_Border_noflush(settings_, query_, qf, Lq, text_, tf, Lt, s_, list_, out_);
    }

private:
    const Settings& settings_;
    const std::uint8_t* query_;
    const std::uint8_t* text_;
    PslBlockState& s_;
    PslList list_;
    std::string& out_;
};

}  // namespace

// Returns with the last block still open, so that the next Tuple can lengthen it; only a gap
// opening or the end of PSL_MA writes a block.
void alignment_SG_PSL_Border_noflush(const Settings& settings, const std::uint8_t* query,
                                     std::int64_t query_from, std::int64_t Lq, const std::uint8_t* text,
                                     std::int64_t text_from, std::int64_t Lt, PslBlockState& state,
                                     PslList list, std::string& out) {
    PslColumns visit(state, list, false, out);
    align_region(settings, RegionKind::between, query, query_from, Lq, text, text_from, Lt, kBetweenMessages,
                 visit);
}

void right_alignment_SG_PSL_Border_noflush(const Settings& settings, const std::uint8_t* query,
                                           std::int64_t query_from, std::int64_t Lq, const std::uint8_t* text,
                                           std::int64_t text_from, std::int64_t Lt, PslBlockState& state,
                                           PslList list, std::string& out) {
    PslColumns visit(state, list, false, out);
    align_region(settings, RegionKind::right, query, query_from, Lq, text, text_from, Lt, kRightMessages,
                 visit);
}

// The left flag handed to the visitor has to agree with RegionKind::left, since it decides whether
// block starts come from gap openings or from diagonal columns.
void left_alignment_SG_PSL_Border(const Settings& settings, const std::uint8_t* query, std::int64_t query_end,
                                  std::int64_t Lq, const std::uint8_t* text, std::int64_t text_end,
                                  std::int64_t Lt, PslBlockState& state, PslList list, std::string& out) {
    PslColumns visit(state, list, true, out);
    align_region(settings, RegionKind::left, query, query_end, Lq, text, text_end, Lt, kLeftMessages, visit);
}

// Each call starts from a fresh state and aligns the regions again. The count and the three lists
// agree only if all four calls get the same settings, letters and MA.
void PSL_MA(const Settings& settings, const std::uint8_t* query, const std::uint8_t* text, const MA& ma,
            PslList list, std::string& out) {
    PslBlockState s;
    // A left region that begins with diagonal columns sets no start itself, so its first block
    // relies on the MA's own start.
    s.block_query_start = ma.query_start;
    s.block_text_start = ma.text_start;
    PslWalk walk(settings, query, text, s, list, out);
    walk_MA(ma, walk);
    // With blocks of 10 and 5 columns the count is 2 when the second is still open. If a gap run
    // closed it, the count has reached 3 with size 0, and 2 is printed.
    if (list == PslList::blockCount) {
        // A trailing block of no column is not counted.
        append_printf(out, "%" PRId64, s.block_size > 0 ? s.block_count : s.block_count - 1);
    } else if (s.block_size > 0) {
        // No gap run follows the last block to close it, so it is written here.
        write_value(s, list, out);
    }
}

// Computes the scalar columns from the MA's totals and the query letters, then has PSL_MA walk the
// MA four times for the block columns.
void write_psl_record(const ListingSource& source, const std::uint8_t* query, const std::uint8_t* text,
                      const MA& ma, std::string& out) {
    const SequenceData& qd = source.query;
    const SequenceData& td = source.text;
    const auto qi = static_cast<std::size_t>(ma.query_chunk_index);
    const auto ti = static_cast<std::size_t>(ma.text_chunk_index);
    const std::int64_t q_size = qd.chunksize[qi];

    const std::int64_t mismatches = ma.transitions + ma.transversions;
    // A diagonal column uses a letter of both sequences, a gap column a letter of one. Spans of
    // 100 and 97 with 5 gap columns give (197 - 5) / 2 = 96; with 6 mismatches, 90 matches are
    // printed.
    const std::int64_t diagonal_columns =
        ((ma.query_end - ma.query_start) + (ma.text_end - ma.text_start) - ma.gap_columns) / 2;
    std::int64_t rep_matches = 0;
    std::int64_t n_count = 0;
    // Counts over the whole query span, mismatched and gap letters included. The two tests
    // overlap: code 22 adds one to both counters.
    for (std::int64_t x = ma.query_start; x < ma.query_end; ++x) {
        const std::uint8_t c = query[x];
        rep_matches += c > 15;
        n_count += c == 6 || c == 22;
    }
    // Reverse-strand positions are turned back to the forward strand: in a chunk of 1000, 100 to
    // 250 becomes 750 to 900. The qStarts list is not converted and stays in strand positions.
    const std::int64_t q_start = ma.reverse ? q_size - ma.query_end : ma.query_start;
    const std::int64_t q_end = ma.reverse ? q_size - ma.query_start : ma.query_end;

    append_printf(out, "%" PRId64 "\t", diagonal_columns - mismatches);
    append_printf(out, "%" PRId64 "\t", mismatches);
    append_printf(out, "%" PRId64 "\t%" PRId64 "\t", rep_matches, n_count);
    append_printf(out, "%" PRId64 "\t%" PRId64 "\t", ma.query_gap_openings, ma.query_gap_letters);
    append_printf(out, "%" PRId64 "\t%" PRId64 "\t", ma.text_gap_openings, ma.text_gap_letters);
    append_printf(out, "%c\t", ma.reverse ? '-' : '+');
    append_printf(out, "%s\t%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t", qd.chunkname[qi].c_str(), q_size,
                  q_start, q_end);
    append_printf(out, "%s\t%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t", td.chunkname[ti].c_str(),
                  td.chunksize[ti], ma.text_start, ma.text_end);
    // The count has no trailing comma, while each list value has one; the tabs between the columns
    // are added here.
    PSL_MA(source.settings, query, text, ma, PslList::blockCount, out);
    out.push_back('\t');
    PSL_MA(source.settings, query, text, ma, PslList::blockSizes, out);
    out.push_back('\t');
    PSL_MA(source.settings, query, text, ma, PslList::qStarts, out);
    out.push_back('\t');
    PSL_MA(source.settings, query, text, ma, PslList::tStarts, out);
    out.push_back('\n');
}

}  // namespace dunal
