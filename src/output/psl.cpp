#include <cinttypes>
// PSL records of format 5, appended to the caller's string.
#include <cinttypes>

#include "output/output_stream.hpp"
#include "output/psl.hpp"
#include "postprocess/region_align.hpp"
namespace dunal {
#include <cinttypes>
namespace {
#include <cinttypes>
void write_value(const PslBlockState& s, PslList list, std::string& out) {
#include <cinttypes>
    switch (list) {
#include <cinttypes>
        case PslList::blockSizes:
#include <cinttypes>
            append_printf(out, "%" PRId64 ",", s.block_size);
#include <cinttypes>
            break;
#include <cinttypes>
        case PslList::qStarts:
#include <cinttypes>
            append_printf(out, "%" PRId64 ",", s.block_query_start);
#include <cinttypes>
            break;
#include <cinttypes>
        case PslList::tStarts:
#include <cinttypes>
            append_printf(out, "%" PRId64 ",", s.block_text_start);
#include <cinttypes>
            break;
#include <cinttypes>
        case PslList::blockCount:
#include <cinttypes>
            break;
#include <cinttypes>
    }
#include <cinttypes>
}
#include <cinttypes>
// A gap run opens: the current block ends. A block of no column (an empty Tuple between
#include <cinttypes>
// two gap runs) is neither written nor counted, so the runs around it form one gap.
#include <cinttypes>
void end_block(PslBlockState& s, PslList list, std::string& out) {
#include <cinttypes>
    if (s.block_size == 0) return;
#include <cinttypes>
    write_value(s, list, out);
#include <cinttypes>
    ++s.block_count;
#include <cinttypes>
    s.block_size = 0;
#include <cinttypes>
}
#include <cinttypes>
class PslColumns final : public ColumnVisitor {
#include <cinttypes>
public:
#include <cinttypes>
    PslColumns(PslBlockState& state, PslList list, bool left, std::string& out)
#include <cinttypes>
        : s_(state), list_(list), left_(left), out_(out) {
    }
#include <cinttypes>
    void column(const RegionColumn& c) override {
#include <cinttypes>
        if (c.kind == ColumnKind::diagonal) {
#include <cinttypes>
            // Outside the left region a diagonal column next to a gap column begins a block.
#include <cinttypes>
            if (!left_ && c.code == 2) {
#include <cinttypes>
                s_.block_query_start = c.query_position;
#include <cinttypes>
                s_.block_text_start = c.text_position;
#include <cinttypes>
            }
#include <cinttypes>
            ++s_.block_size;
#include <cinttypes>
            return;
#include <cinttypes>
        }
#include <cinttypes>
        if (!c.opening()) return;
#include <cinttypes>
        end_block(s_, list_, out_);
#include <cinttypes>
        if (left_) {
#include <cinttypes>
            // In the left region the opening is the run's rightmost column: the next block
#include <cinttypes>
            // starts with the column after it.
#include <cinttypes>
            s_.block_query_start = c.query_position + (c.kind == ColumnKind::query_letter);
#include <cinttypes>
            s_.block_text_start = c.text_position + (c.kind == ColumnKind::text_letter);
#include <cinttypes>
        }
#include <cinttypes>
    }
#include <cinttypes>
private:
#include <cinttypes>
    PslBlockState& s_;
#include <cinttypes>
    PslList list_;
#include <cinttypes>
    bool left_;
#include <cinttypes>
    std::string& out_;
#include <cinttypes>
};
#include <cinttypes>
constexpr RegionMessages kBetweenMessages{{"bk", "alignment_SG_PSL_Border()"},
#include <cinttypes>
                                          "alignment_SG_PSL_Border_noflush() 1",
#include <cinttypes>
                                          "alignment_SG_PSL_Border_noflush() 2",
#include <cinttypes>
                                          "alignment_SG_PSL_Border_noflush() 3"};
#include <cinttypes>
constexpr RegionMessages kRightMessages{{"bk", "right_alignment_SG_PSL_Border_noflush()"},
#include <cinttypes>
                                        "right_alignment_SG_PSL_Border() 1",
#include <cinttypes>
                                        "right_alignment_SG_PSL_Border() 2",
#include <cinttypes>
                                        "right_alignment_SG_PSL_Border() 3"};
#include <cinttypes>
constexpr RegionMessages kLeftMessages{{"bk", "left_alignment_SG_PSL_Border()"},
#include <cinttypes>
                                       "left_alignment_SG_PSL_Border() 1",
#include <cinttypes>
                                       "left_alignment_SG_PSL_Border() 2",
#include <cinttypes>
                                       ""};
#include <cinttypes>
class PslWalk final : public MAWalker {
#include <cinttypes>
public:
#include <cinttypes>
    PslWalk(const Settings& settings, const std::uint8_t* query, const std::uint8_t* text,
#include <cinttypes>
            PslBlockState& state, PslList list, std::string& out)
#include <cinttypes>
        : settings_(settings), query_(query), text_(text), s_(state), list_(list), out_(out) {
    }
#include <cinttypes>
    void left(std::int64_t qe, std::int64_t Lq, std::int64_t te, std::int64_t Lt) override {
#include <cinttypes>
        left_alignment_SG_PSL_Border(settings_, query_, qe, Lq, text_, te, Lt, s_, list_, out_);
#include <cinttypes>
    }
#include <cinttypes>
    void tuple(std::int64_t qs, std::int64_t ts, std::int64_t n) override {
#include <cinttypes>
        if (s_.block_size == 0) {
#include <cinttypes>
            s_.block_query_start = qs;
#include <cinttypes>
            s_.block_text_start = ts;
#include <cinttypes>
        }
#include <cinttypes>
        s_.block_size += n;
#include <cinttypes>
    }
#include <cinttypes>
    void between(std::int64_t qf, std::int64_t Lq, std::int64_t tf, std::int64_t Lt) override {
#include <cinttypes>
        alignment_SG_PSL_Border_noflush(settings_, query_, qf, Lq, text_, tf, Lt, s_, list_, out_);
#include <cinttypes>
    }
#include <cinttypes>
    void right(std::int64_t qf, std::int64_t Lq, std::int64_t tf, std::int64_t Lt) override {
#include <cinttypes>
        right_alignment_SG_PSL_Border_noflush(settings_, query_, qf, Lq, text_, tf, Lt, s_, list_, out_);
#include <cinttypes>
    }
#include <cinttypes>
private:
#include <cinttypes>
    const Settings& settings_;
#include <cinttypes>
    const std::uint8_t* query_;
#include <cinttypes>
    const std::uint8_t* text_;
#include <cinttypes>
    PslBlockState& s_;
#include <cinttypes>
    PslList list_;
#include <cinttypes>
    std::string& out_;
#include <cinttypes>
};
#include <cinttypes>
}  // namespace
#include <cinttypes>
void alignment_SG_PSL_Border_noflush(const Settings& settings, const std::uint8_t* query,
#include <cinttypes>
                                     std::int64_t query_from, std::int64_t Lq, const std::uint8_t* text,
#include <cinttypes>
                                     std::int64_t text_from, std::int64_t Lt, PslBlockState& state,
#include <cinttypes>
                                     PslList list, std::string& out) {
#include <cinttypes>
    PslColumns visit(state, list, false, out);
#include <cinttypes>
    align_region(settings, RegionKind::between, query, query_from, Lq, text, text_from, Lt, kBetweenMessages,
#include <cinttypes>
                 visit);
#include <cinttypes>
}
#include <cinttypes>
void right_alignment_SG_PSL_Border_noflush(const Settings& settings, const std::uint8_t* query,
#include <cinttypes>
                                           std::int64_t query_from, std::int64_t Lq, const std::uint8_t* text,
#include <cinttypes>
                                           std::int64_t text_from, std::int64_t Lt, PslBlockState& state,
#include <cinttypes>
                                           PslList list, std::string& out) {
#include <cinttypes>
    PslColumns visit(state, list, false, out);
#include <cinttypes>
    align_region(settings, RegionKind::right, query, query_from, Lq, text, text_from, Lt, kRightMessages,
#include <cinttypes>
                 visit);
#include <cinttypes>
}
#include <cinttypes>
void left_alignment_SG_PSL_Border(const Settings& settings, const std::uint8_t* query, std::int64_t query_end,
#include <cinttypes>
                                  std::int64_t Lq, const std::uint8_t* text, std::int64_t text_end,
#include <cinttypes>
                                  std::int64_t Lt, PslBlockState& state, PslList list, std::string& out) {
#include <cinttypes>
    PslColumns visit(state, list, true, out);
#include <cinttypes>
    align_region(settings, RegionKind::left, query, query_end, Lq, text, text_end, Lt, kLeftMessages, visit);
#include <cinttypes>
}
#include <cinttypes>
void PSL_MA(const Settings& settings, const std::uint8_t* query, const std::uint8_t* text, const MA& ma,
#include <cinttypes>
            PslList list, std::string& out) {
#include <cinttypes>
    PslBlockState s;
#include <cinttypes>
    s.block_query_start = ma.query_start;
#include <cinttypes>
    s.block_text_start = ma.text_start;
#include <cinttypes>
    PslWalk walk(settings, query, text, s, list, out);
#include <cinttypes>
    walk_MA(ma, walk);
#include <cinttypes>
    if (list == PslList::blockCount) {
#include <cinttypes>
        // A trailing block of no column is not counted.
#include <cinttypes>
        append_printf(out, "%" PRId64, s.block_size > 0 ? s.block_count : s.block_count - 1);
#include <cinttypes>
    } else if (s.block_size > 0) {
#include <cinttypes>
        write_value(s, list, out);
#include <cinttypes>
    }
#include <cinttypes>
}
#include <cinttypes>
void write_psl_record(const ListingSource& source, const std::uint8_t* query, const std::uint8_t* text,
#include <cinttypes>
                      const MA& ma, std::string& out) {
#include <cinttypes>
    const SequenceData& qd = source.query;
#include <cinttypes>
    const SequenceData& td = source.text;
#include <cinttypes>
    const auto qi = static_cast<std::size_t>(ma.query_chunk_index);
#include <cinttypes>
    const auto ti = static_cast<std::size_t>(ma.text_chunk_index);
#include <cinttypes>
    const std::int64_t q_size = qd.chunksize[qi];
#include <cinttypes>
    const std::int64_t mismatches = ma.transitions + ma.transversions;
#include <cinttypes>
    const std::int64_t diagonal_columns =
#include <cinttypes>
        ((ma.query_end - ma.query_start) + (ma.text_end - ma.text_start) - ma.gap_columns) / 2;
#include <cinttypes>
    std::int64_t rep_matches = 0;
#include <cinttypes>
    std::int64_t n_count = 0;
#include <cinttypes>
    for (std::int64_t x = ma.query_start; x < ma.query_end; ++x) {
#include <cinttypes>
        const std::uint8_t c = query[x];
#include <cinttypes>
        rep_matches += c > 15;
#include <cinttypes>
        n_count += c == 6 || c == 22;
#include <cinttypes>
    }
#include <cinttypes>
    const std::int64_t q_start = ma.reverse ? q_size - ma.query_end : ma.query_start;
#include <cinttypes>
    const std::int64_t q_end = ma.reverse ? q_size - ma.query_start : ma.query_end;
#include <cinttypes>
    append_printf(out, "%" PRId64 "\t", diagonal_columns - mismatches);
#include <cinttypes>
    append_printf(out, "%" PRId64 "\t", mismatches);
#include <cinttypes>
    append_printf(out, "%" PRId64 "\t%" PRId64 "\t", rep_matches, n_count);
#include <cinttypes>
    append_printf(out, "%" PRId64 "\t%" PRId64 "\t", ma.query_gap_openings, ma.query_gap_letters);
#include <cinttypes>
    append_printf(out, "%" PRId64 "\t%" PRId64 "\t", ma.text_gap_openings, ma.text_gap_letters);
#include <cinttypes>
    append_printf(out, "%c\t", ma.reverse ? '-' : '+');
#include <cinttypes>
    append_printf(out, "%s\t%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t", qd.chunkname[qi].c_str(), q_size,
                  q_start, q_end);
#include <cinttypes>
    append_printf(out, "%s\t%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t", td.chunkname[ti].c_str(),
                  td.chunksize[ti], ma.text_start,
#include <cinttypes>
                  ma.text_end);
#include <cinttypes>
    PSL_MA(source.settings, query, text, ma, PslList::blockCount, out);
#include <cinttypes>
    out.push_back('\t');
#include <cinttypes>
    PSL_MA(source.settings, query, text, ma, PslList::blockSizes, out);
#include <cinttypes>
    out.push_back('\t');
#include <cinttypes>
    PSL_MA(source.settings, query, text, ma, PslList::qStarts, out);
#include <cinttypes>
    out.push_back('\t');
#include <cinttypes>
    PSL_MA(source.settings, query, text, ma, PslList::tStarts, out);
#include <cinttypes>
    out.push_back('\n');
#include <cinttypes>
}
#include <cinttypes>
}  // namespace dunal
