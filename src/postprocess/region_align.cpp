// postprocess/region_align.cpp: the full banded programme of one region of an MA, traced
// back column by column for the statistics, the alignment text and PSL blocks.
#include "postprocess/region_align.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "util/table2d.hpp"

namespace dunal {

namespace {

// Below every value the programme can produce; stands for a predecessor left out.
constexpr std::int64_t kLeftOut = INT64_MIN / 4;

class RegionProgramme {
public:
    RegionProgramme(const Settings& settings, RegionKind kind, const std::uint8_t* query,
                    std::int64_t query_from, std::int64_t Lq, const std::uint8_t* text,
                    std::int64_t text_from, std::int64_t Lt, const RegionMessages& messages,
                    ColumnVisitor& visit)
        : query_(query),
          text_(text),
          q0_(query_from),
          t0_(text_from),
          Lq_(Lq),
          Lt_(Lt),
          reversed_(kind == RegionKind::left),
          text_longer_(Lt > Lq),
          long_(std::max(Lq, Lt)),
          short_(std::min(Lq, Lt)),
          open_(settings.params.gap_open),
          extend_(settings.params.gap_extend),
          matrix_(settings.score_matrix),
          messages_(messages),
          visit_(visit) {
        const std::int64_t delta = settings.params.delta;
        dmin_ = -(delta + 1);
        dmax_ =
            kind == RegionKind::between ? (long_ - short_) + delta + 1 : std::max(delta + 1, long_ - short_);
        width_ = dmax_ - dmin_ + 1;
    }

    void fill() {
        mt_ = Table2D<std::int64_t>(short_ + 1, width_);
        in_ = Table2D<std::int64_t>(short_ + 1, width_);
        for (std::int64_t d = dmin_; d <= dmax_; ++d) {
            mt(0, d) = d == 0 ? 0 : kMinusInfinity;
            in(0, d) = d == 0 ? kMinusInfinity : open_ + extend_ * (std::abs(d) - 1);
        }
        for (std::int64_t r = 1; r <= short_; ++r) {
            // Cells of the row inside both segments: l = r + d <= long (d >= 0),
            // s = r - d <= short (d < 0).
            const std::int64_t lo = std::max(dmin_, r - short_);
            const std::int64_t hi = std::min(dmax_, long_ - r);
            for (std::int64_t d = dmin_; d < lo; ++d) mt(r, d) = in(r, d) = kMinusInfinity;
            for (std::int64_t d = hi + 1; d <= dmax_; ++d) mt(r, d) = in(r, d) = kMinusInfinity;
            for (std::int64_t d = lo; d <= hi; ++d) {
                std::int64_t i, j;
                counts(r, d, i, j);
                mt(r, d) = pair_score(i, j) + std::max(mt(r - 1, d), in(r - 1, d));
            }
            // Same-row predecessors lie nearer offset 0: 0 first, then outwards.
            for (std::int64_t d = 0; d >= lo; --d) in(r, d) = gap_value(r, d);
            for (std::int64_t d = 1; d <= hi; ++d) in(r, d) = gap_value(r, d);
        }
    }

    // Between Tuples and right region: the path is stored in bk from the end cell back,
    // then read from its last code to slot 1.
    void trace_forward() {
        std::vector<std::uint8_t> bk;
        resize_or_die(bk, static_cast<std::size_t>(Lq_ + Lt_ + 1), messages_.bk);
        std::size_t n = 0;
        std::int64_t r = short_;
        std::int64_t d = long_ - short_;
        bool gap = in(r, d) > mt(r, d);
        bk[n++] = gap ? 2 : 1;
        while (r >= 1) bk[n++] = step(r, d, gap);
        if (d != 0) {
            for (std::int64_t k = 1; k < std::abs(d); ++k) bk[n++] = extension_code(d > 0);
            bk[n++] = opening_code(d > 0);
        }
        mt_ = {};
        in_ = {};

        qc_ = q0_;
        tc_ = t0_;
        const std::int64_t q_end = q0_ + Lq_;
        const std::int64_t t_end = t0_ + Lt_;
        for (std::size_t k = n - 1; k >= 1 && (qc_ < q_end || tc_ < t_end); --k) {
            const std::uint8_t code = bk[k];
            const bool takes_query = code == 1 || code == 2 || code == 3 || code == 5;
            const bool takes_text = code == 1 || code == 2 || code == 4 || code == 6;
            if (!takes_query && !takes_text) {
                warn(messages_.warning3);
                continue;
            }
            // A path that does not fit its segments (never on a consistent fill) stops here.
            if ((takes_query && qc_ >= q_end) || (takes_text && tc_ >= t_end)) break;
            emit(code);
        }
    }

    // Left region: traced from the MA's start towards the first Tuple, columns handed out as
    // they are decided.
    void trace_left() {
        qc_ = q0_ - Lq_;
        tc_ = t0_ - Lt_;
        std::int64_t r = short_;
        std::int64_t d = long_ - short_;
        bool gap = in(r, d) > mt(r, d);
        emit(gap ? 2 : 1);  // the MA's first column is always diagonal
        --r;
        while (r >= 1) emit(step(r, d, gap));
        // The gap run left at row 0 lies next to the Tuple; it opens at its rightmost column.
        if (d != 0) {
            for (std::int64_t k = 1; k < std::abs(d); ++k) emit(extension_code(d > 0));
            emit(opening_code(d > 0));
        }
    }

private:
    std::int64_t& mt(std::int64_t r, std::int64_t d) { return mt_[r][d - dmin_]; }
    std::int64_t& in(std::int64_t r, std::int64_t d) { return in_[r][d - dmin_]; }

    // Letters used on each side by the cell of row r at offset d.
    void counts(std::int64_t r, std::int64_t d, std::int64_t& i, std::int64_t& j) const {
        const std::int64_t l = d >= 0 ? r + d : r;
        const std::int64_t s = d >= 0 ? r : r - d;
        i = text_longer_ ? s : l;
        j = text_longer_ ? l : s;
    }

    // The i-th query letter and j-th text letter of the region (1-based); in the left region
    // counted leftwards from the first Tuple.
    const std::uint8_t* query_letter(std::int64_t i) const {
        return reversed_ ? query_ + q0_ - i : query_ + q0_ + i - 1;
    }
    const std::uint8_t* text_letter(std::int64_t j) const {
        return reversed_ ? text_ + t0_ - j : text_ + t0_ + j - 1;
    }

    std::int64_t pair_score(std::int64_t i, std::int64_t j) const {
        const std::uint8_t* a = query_letter(i);
        const std::uint8_t* b = text_letter(j);
        return a == b ? kMinusInfinity : matrix_[*a][*b];
    }

    // Predecessor one letter back in the longer segment (offset d - 1) and in the shorter
    // segment (offset d + 1), with their rows.
    bool longer_back(std::int64_t r, std::int64_t d, std::int64_t& row) const {
        row = d > 0 ? r : r - 1;
        return d - 1 >= dmin_;
    }
    bool shorter_back(std::int64_t r, std::int64_t d, std::int64_t& row) const {
        row = d < 0 ? r : r - 1;
        return d + 1 <= dmax_;
    }

    std::int64_t gap_value(std::int64_t r, std::int64_t d) {
        std::int64_t v = kLeftOut;
        std::int64_t row;
        if (longer_back(r, d, row)) v = std::max({v, extend_ + in(row, d - 1), open_ + mt(row, d - 1)});
        if (shorter_back(r, d, row)) v = std::max({v, extend_ + in(row, d + 1), open_ + mt(row, d + 1)});
        return v;
    }

    std::uint8_t opening_code(bool longer) const { return (longer == text_longer_) ? 4 : 3; }
    std::uint8_t extension_code(bool longer) const { return (longer == text_longer_) ? 6 : 5; }

    // One traceback step from cell (r, d) in the given state; moves to the chosen cell.
    std::uint8_t step(std::int64_t& r, std::int64_t& d, bool& gap) {
        if (!gap) {
            std::int64_t i, j;
            counts(r, d, i, j);
            const std::int64_t s = pair_score(i, j);
            const std::int64_t v = mt(r, d);
            std::uint8_t code = 1;
            if (v == mt(r - 1, d) + s) {
                code = 1;
            } else if (v == in(r - 1, d) + s) {
                code = 2;
                gap = true;
            } else {
                warn(messages_.warning1);  // taken as a diagonal step after a diagonal one
            }
            --r;
            return code;
        }
        const std::int64_t v = in(r, d);
        std::int64_t lrow, srow;
        const bool lok = longer_back(r, d, lrow);
        const bool sok = shorter_back(r, d, srow);
        if (lok && v == mt(lrow, d - 1) + open_)
            return move(r, d, lrow, d - 1, gap, false, opening_code(true));
        if (sok && v == mt(srow, d + 1) + open_)
            return move(r, d, srow, d + 1, gap, false, opening_code(false));
        if (lok && v == in(lrow, d - 1) + extend_)
            return move(r, d, lrow, d - 1, gap, true, extension_code(true));
        if (sok && v == in(srow, d + 1) + extend_)
            return move(r, d, srow, d + 1, gap, true, extension_code(false));
        warn(messages_.warning2);  // taken as the first candidate of the band
        if (lok) return move(r, d, lrow, d - 1, gap, false, opening_code(true));
        return move(r, d, srow, d + 1, gap, false, opening_code(false));
    }

    static std::uint8_t move(std::int64_t& r, std::int64_t& d, std::int64_t nr, std::int64_t nd, bool& gap,
                             bool stay_gap, std::uint8_t code) {
        r = nr;
        d = nd;
        gap = stay_gap;
        return code;
    }

    void emit(std::uint8_t code) {
        RegionColumn c{};
        c.code = code;
        c.query_position = qc_;
        c.text_position = tc_;
        if (code == 1 || code == 2) {
            c.kind = ColumnKind::diagonal;
            c.query_letter = query_[qc_++];
            c.text_letter = text_[tc_++];
        } else if (code == 3 || code == 5) {
            c.kind = ColumnKind::query_letter;
            c.query_letter = query_[qc_++];
        } else {
            c.kind = ColumnKind::text_letter;
            c.text_letter = text_[tc_++];
        }
        visit_.column(c);
    }

    const std::uint8_t* query_;
    const std::uint8_t* text_;
    std::int64_t q0_, t0_, Lq_, Lt_;
    bool reversed_, text_longer_;
    std::int64_t long_, short_;
    std::int64_t open_, extend_;
    const ScoreMatrix& matrix_;
    std::int64_t dmin_ = 0, dmax_ = 0, width_ = 0;
    const RegionMessages& messages_;
    ColumnVisitor& visit_;
    Table2D<std::int64_t> mt_, in_;
    std::int64_t qc_ = 0, tc_ = 0;  // next letter of each side
};

}  // namespace

void align_region(const Settings& settings, RegionKind kind, const std::uint8_t* query,
                  std::int64_t query_from, std::int64_t Lq, const std::uint8_t* text, std::int64_t text_from,
                  std::int64_t Lt, const RegionMessages& messages, ColumnVisitor& visit) {
    // A region of negative length (an inverted Tuple pair) has no column; left and right
    // regions are only aligned when both sides have letters.
    if (Lq < 0 || Lt < 0) return;
    if (kind != RegionKind::between && (Lq == 0 || Lt == 0)) return;
    if (Lq == 0 && Lt == 0) return;  // Tuples that touch: nothing between them
    RegionProgramme p(settings, kind, query, query_from, Lq, text, text_from, Lt, messages, visit);
    p.fill();
    if (kind == RegionKind::left)
        p.trace_left();
    else
        p.trace_forward();
}

void walk_MA(const MA& ma, MAWalker& walker) {
    const Tuple* t = ma.tuples;
    if (!t) return;
    // A Tuple covers text [pos - size, pos) and query [pos - diag - size, pos - diag).
    const std::int64_t left_q = t->pos - t->diag - t->size - ma.query_start;
    const std::int64_t left_t = t->pos - t->size - ma.text_start;
    if (left_q > 0 && left_t > 0) walker.left(t->pos - t->diag - t->size, left_q, t->pos - t->size, left_t);
    for (; t; t = t->next) {
        walker.tuple(t->pos - t->diag - t->size, t->pos - t->size, t->size);
        if (const Tuple* u = t->next) {
            const std::int64_t q_from = t->pos - t->diag;
            const std::int64_t t_from = t->pos;
            walker.between(q_from, u->pos - u->diag - u->size - q_from, t_from, u->pos - u->size - t_from);
        } else {
            const std::int64_t q_from = t->pos - t->diag;
            const std::int64_t t_from = t->pos;
            const std::int64_t right_q = ma.query_end - q_from;
            const std::int64_t right_t = ma.text_end - t_from;
            if (right_q > 0 && right_t > 0) walker.right(q_from, right_q, t_from, right_t);
        }
    }
}

}  // namespace dunal
