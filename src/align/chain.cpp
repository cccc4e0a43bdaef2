// align/chain.cpp: turning a chain of seed Tuples into gapped alignments.
//
// One walk over a TupleList, head to tail. The current chain runs from first (always
// the list's head) to last; S is its score (Tuple scores plus link scores), S' its score
// before last was linked. For each next Tuple t, in this order:
//   1. link test: S + link(last, t) + s(t) > max(S, s(t)) links t, unless a Tuple n
//      further on (within rho of last) is better reached straight from last, in which
//      case the Tuples from t up to n are cut and n is tested instead;
//   2. t replaces last when linking it to the Tuple before last scores at least as well;
//   3. t is skipped when its successor links to last well enough;
//   4. otherwise t stays apart: a weaker t is dropped or closed alone, a stronger t
//      closes the current chain and starts the next one.
// Closing a chain extends it on both sides (ungapped first where a whole chaining
// distance of letters is available, to decide), applies the -O rule, the minimal score
// and the entropy filter, and makes an MA scored with the full extensions.
//
// While a Tuple is on an open list its diag carries the Feature's query length offset:
// its query end is pos - diag + offset.
#include "align/chain.hpp"

#include <algorithm>
#include <bit>
#include <string>

#include "align/entropy.hpp"
#include "align/tuple_list.hpp"
#include "align/xdrop_extend.hpp"
#include "run/fatal.hpp"

namespace dunal {

namespace {

struct Ends {
    std::int64_t query_start, query_end, text_start, text_end;
};

inline Ends ends_of(const Tuple& x, std::int64_t offset) {
    const std::int64_t qe = x.pos - x.diag + offset;
    return {qe - x.size, qe, x.pos - x.size, x.pos};
}

// The context of one walk: sequences, settings copied once, the Feature.
struct Walk {
    TupleList* tl;
    const std::uint8_t* query;
    std::int64_t query_length;
    const std::uint8_t* text;
    std::int64_t text_length;
    ChainContext& f;
    const Settings& settings = *f.settings;
    const std::int64_t offset = f.query_length_offset;
    const std::int64_t xdrop = settings.params.xdrop;
    const std::int64_t rho = settings.params.rho;
    const std::int64_t chaining_distance = settings.params.chaining_distance;
    const std::int64_t gap_open = settings.params.gap_open;
    const std::int64_t gap_extend = settings.params.gap_extend;
    const std::int64_t abs_cost = settings.max_abs_cost;
    const double entropy_min = settings.params.entropy_min;

    std::int64_t score(const Tuple* x) const {
        const Ends e = ends_of(*x, offset);
        return TupleScore(query, e.query_start, text, e.text_start, x->size, settings.score_matrix);
    }

    // Both gaps from the end of a to the start of b are at most rho.
    bool near(const Tuple* a, const Tuple* b) const {
        const Ends ea = ends_of(*a, offset);
        const Ends eb = ends_of(*b, offset);
        return eb.query_start - ea.query_end <= rho && eb.text_start - ea.text_end <= rho;
    }

    std::int64_t link(const Tuple* a, const Tuple* b, std::int64_t bound) const {
        const Ends ea = ends_of(*a, offset);
        const Ends eb = ends_of(*b, offset);
        const std::int64_t qgap = eb.query_start - ea.query_end;
        const std::int64_t tgap = eb.text_start - ea.text_end;
        if (qgap < 0 || tgap < 0) {
            const std::int64_t spread = qgap > tgap ? qgap - tgap : tgap - qgap;
            return std::min(qgap, tgap) * abs_cost + gap_open + spread * gap_extend;
        }
        return ConnectTuples(query, ea.query_end, qgap, text, ea.text_end, tgap, bound, f);
    }

    // The list's first link (head a to its successor b) and b's score, taken from those
    // computed ahead when one was computed on the same Tuples, region and letters.
    bool take_first_link(const Tuple* a, const Tuple* b, std::int64_t& st, std::int64_t& g) const {
        for (PendingLink& p : f.pending_links) {
            if (p.list != tl) continue;
            p.list = nullptr;
            const Ends ea = ends_of(*a, offset);
            const Ends eb = ends_of(*b, offset);
            if (p.first == a && p.second == b && p.second_size == b->size && p.query == query && p.text == text &&
                p.a == ea.query_end && p.Lq == eb.query_start - ea.query_end && p.b == ea.text_end &&
                p.Lt == eb.text_start - ea.text_end && p.bound == p.score + xdrop) {
                st = p.score;
                g = p.value;
                return true;
            }
        }
        return false;
    }

    void resolve(Tuple* a, Tuple* b) const { RESOLVE_OVERLAPS(a, b, offset); }

    // Cuts first..last (before: the Tuple before first, or none) out of the list.
    void drop(Tuple* before, Tuple* first, Tuple* last) const { FreeTuples(f, tl, before, first, last); }

    void close(Tuple* before, Tuple* first, Tuple* last, std::int64_t chain_score) const;
};

void Walk::close(Tuple* before, Tuple* first, Tuple* last, std::int64_t chain_score) const {
    const Ends ef = ends_of(*first, offset);
    const Ends el = ends_of(*last, offset);
    const std::int64_t qs = ef.query_start, ts = ef.text_start;
    const std::int64_t qe = el.query_end, te = el.text_end;
    const std::int64_t cd = chaining_distance;
    const std::int64_t left_q = std::min(qs, cd);
    const std::int64_t left_t = std::min(ts, cd);
    const std::int64_t right_q = std::min(std::max<std::int64_t>(query_length - qe, 0), cd);
    const std::int64_t right_t = std::min(std::max<std::int64_t>(text_length - te, 0), cd);

    const bool quick_left = left_q == cd && left_t == cd;
    const bool quick_right = right_q == cd && right_t == cd;
    std::int64_t left_score = 0, new_qs = qs, new_ts = ts;
    std::int64_t right_score = 0, new_qe = qe, new_te = te;
    if (quick_left) {
        QuickExtendLeft(query, qs, left_q, text, ts, left_t, text_length, xdrop, left_score, new_qs, new_ts, settings);
    } else {
        ExtendLeft(query, qs, left_q, text, ts, left_t, xdrop, left_score, new_qs, new_ts, f);
    }
    if (quick_right) {
        QuickExtendRight(query, qe, right_q, text, te, right_t, text_length, xdrop, right_score, new_qe, new_te, settings);
    } else {
        ExtendRight(query, qe, right_q, text, te, right_t, xdrop, right_score, new_qe, new_te, f);
    }

    const std::int64_t candidate = chain_score + left_score + right_score;
    RaiseScoreThreshold(f, candidate);
    if (candidate <= f.minimal_score.load(std::memory_order_relaxed) ||
        Entropy(query, new_qs, new_qe - new_qs, 3) <= entropy_min ||
        Entropy(text, new_ts, new_te - new_ts, 3) <= entropy_min) {
        drop(before, first, last);
        return;
    }

    // The quick scores only decided; the MA is scored and bounded by the full programme.
    if (quick_left) {
        left_score = 0;
        new_qs = qs;
        new_ts = ts;
        ExtendLeft(query, qs, left_q, text, ts, left_t, xdrop, left_score, new_qs, new_ts, f);
    }
    if (quick_right) {
        right_score = 0;
        new_qe = qe;
        new_te = te;
        ExtendRight(query, qe, right_q, text, te, right_t, xdrop, right_score, new_qe, new_te, f);
    }
    CreateMA(new_qs, new_ts, new_qe, new_te, tl, before, first, last, chain_score + left_score + right_score, f);
}

}  // namespace

namespace {

// The query letters of tl's first Tuple with a chaining distance on each side (the quick
// extensions read that far; most chains of chance hits are one Tuple or two a few dozen
// letters apart), and the record of its second Tuple. The text letters are left alone:
// a batch holds its lists in the order of their first hits along the text, so the text
// near one list was read for the lists before it (and by the scan not long before).
// Inlined into its callers: a call that only prefetches would count as doing nothing
// and could be dropped.
[[gnu::always_inline]] inline void prefetch_letters(const TupleList* tl, const std::uint8_t* query,
                                                    std::int64_t query_length, const ChainContext& f) {
    constexpr std::int64_t kLine = 64;
    const Tuple* x = tl->head;
    if (x == nullptr) return;
    const std::int64_t cd = f.settings->params.chaining_distance;
    const Ends e = ends_of(*x, f.query_length_offset);
    const std::int64_t from = std::max<std::int64_t>(e.query_start - cd, 0);
    const std::int64_t to = std::min(e.query_end + cd, query_length);
    if (from < to) {
        for (std::int64_t k = from; k < to; k += kLine) __builtin_prefetch(query + k);
        __builtin_prefetch(query + to - 1);
    }
    if (x->next != nullptr) __builtin_prefetch(x->next);
}

}  // namespace

void PrefetchTupleList(const TupleList* tl, const std::uint8_t* query, std::int64_t query_length,
                       const ChainContext& f) {
    prefetch_letters(tl, query, query_length, f);
}

namespace {

// The first link of tl as ProcessTupleList will compute it (its head to the next Tuple,
// bound the next Tuple's score plus X), when it is a gapped link; false otherwise.
bool first_link_region(const TupleList* tl, const std::uint8_t* query, const std::uint8_t* text,
                       const ChainContext& f, ConnectRegion& r, std::int64_t& score) {
    const Tuple* a = tl->head;
    if (a == nullptr || a->next == nullptr) return false;
    const Tuple* b = a->next;
    const Ends ea = ends_of(*a, f.query_length_offset);
    const Ends eb = ends_of(*b, f.query_length_offset);
    const std::int64_t qgap = eb.query_start - ea.query_end;
    const std::int64_t tgap = eb.text_start - ea.text_end;
    if (qgap < 0 || tgap < 0) return false;
    score = TupleScore(query, eb.query_start, text, eb.text_start, b->size, f.settings->score_matrix);
    r = {ea.query_end, qgap, ea.text_end, tgap, score + f.settings->params.xdrop};
    return true;
}

bool pending(const ChainContext& f, const TupleList* tl) {
    for (const PendingLink& p : f.pending_links) {
        if (p.list == tl) return true;
    }
    return false;
}

// List i's first link and that of the next list within kPairAhead with a gapped first link
// and none pending, computed together into two free slots.
void start_first_links(std::span<TupleList* const> lists, std::size_t i, const std::uint8_t* query,
                       const std::uint8_t* text, ChainContext& f) {
    PendingLink* slot[2] = {nullptr, nullptr};
    for (PendingLink& p : f.pending_links) {
        if (p.list != nullptr) continue;
        if (slot[0] == nullptr) {
            slot[0] = &p;
        } else {
            slot[1] = &p;
            break;
        }
    }
    if (slot[1] == nullptr) return;
    ConnectRegion r[2];
    std::int64_t score[2];
    if (!first_link_region(lists[i], query, text, f, r[0], score[0])) return;
    const std::size_t end = std::min(lists.size(), i + 1 + kPairAhead);
    for (std::size_t j = i + 1; j < end; ++j) {
        if (pending(f, lists[j]) || !first_link_region(lists[j], query, text, f, r[1], score[1])) continue;
        std::int64_t value[2];
        ConnectTuplesTwo(query, text, r, value, f);
        const TupleList* const pair[2] = {lists[i], lists[j]};
        for (int k = 0; k < 2; ++k) {
            const Tuple* const second = pair[k]->head->next;
            *slot[k] = {pair[k], pair[k]->head, second, second->size, query,      text,     r[k].a,
                        r[k].Lq, r[k].b,        r[k].Lt, score[k],    r[k].bound, value[k]};
        }
        return;
    }
}

}  // namespace

void PrefetchBatch(std::span<TupleList* const> lists, std::size_t i, const std::uint8_t* query,
                   std::int64_t query_length, const std::uint8_t* text, ChainContext& f) {
    const std::size_t n = lists.size();
    if (i + 3 * kPrefetchAhead < n) __builtin_prefetch(lists[i + 3 * kPrefetchAhead]);
    if (i + 2 * kPrefetchAhead < n) __builtin_prefetch(lists[i + 2 * kPrefetchAhead]->head);
    if (i + kPrefetchAhead < n) prefetch_letters(lists[i + kPrefetchAhead], query, query_length, f);
    // Only ProcessTupleList takes what is computed ahead.
    if (f.settings->tuning.tuple_list_processor == nullptr && !pending(f, lists[i])) {
        start_first_links(lists, i, query, text, f);
    }
}

void RESOLVE_OVERLAPS(Tuple* a, Tuple* b, std::int64_t query_length_offset) {
    const Ends ea = ends_of(*a, query_length_offset);
    const Ends eb = ends_of(*b, query_length_offset);
    if (eb.query_end < ea.query_start || eb.text_end < ea.text_start) {
        warn("negative tuple size in RESOLVE_OVERLAPS");
        write_diagnostic(tuple_trace_text(*a));
        write_diagnostic(tuple_trace_text(*b));
        std::fflush(nullptr);
        return;
    }
    if (eb.query_start < ea.query_end || eb.text_start < ea.text_end) {
        const std::int64_t ov = std::max(ea.query_end - eb.query_start, ea.text_end - eb.text_start);
        b->size = std::max<std::int64_t>(b->size - ov, 0);
        const std::int64_t old_text_start = a->pos - a->size;
        a->pos -= ov;
        a->size -= ov;
        if (a->size < 0) {
            a->pos = old_text_start;
            a->size = 0;
        }
    }
}

void RaiseScoreThreshold(ChainContext& f, std::int64_t candidate_score) {
    const auto i = static_cast<std::size_t>(
        candidate_score <= 0 ? 0 : std::bit_width(static_cast<std::uint64_t>(candidate_score)));
    ++f.MAcount[i];
    const std::int64_t level = static_cast<std::int64_t>((std::uint64_t{1} << i) - 1);
    if (f.MAcount[i] > f.settings->params.max_output && f.minimal_score.load(std::memory_order_relaxed) < level) {
        f.minimal_score.store(level, std::memory_order_relaxed);
        // In one piece, so that no progress dot of the other strand falls inside it.
        write_diagnostic(
            "\n* Warning : \"-O limit reached => increasing score threshold\" \n"
            "the score threshold is now = " +
            std::to_string(level) + "\n");
    }
}

void ProcessTupleList(TupleList* tl, const std::uint8_t* query, std::int64_t query_length,
                      const std::uint8_t* text, std::int64_t text_length, ChainContext& f) {
    if (tl->head == nullptr) return;
    const Walk w{tl, query, query_length, text, text_length, f};
    const std::int64_t X = w.xdrop;

    Tuple* first = tl->head;
    Tuple* last = first;
    Tuple* before_last = nullptr;
    std::int64_t S = w.score(first);
    std::int64_t S_prev = 0;

    Tuple* t = last->next;
    bool first_link = true;
    while (t != nullptr) {
        std::int64_t st = 0, g = 0;
        if (!first_link || !w.take_first_link(last, t, st, g)) {
            st = w.score(t);
            g = w.link(last, t, st + X);
        }
        first_link = false;
        const std::int64_t total = S + g + st;
        const std::int64_t m = std::max(S, st);

        // 1. Link test, with the look-ahead.
        if (total > m) {
            Tuple* jump = nullptr;
            Tuple* before_jump = t;
            for (Tuple* n = t->next; n != nullptr && w.near(last, n); before_jump = n, n = n->next) {
                const std::int64_t sn = w.score(n);
                if (st >= sn) continue;
                const std::int64_t direct = w.link(last, n, sn + X) + sn;
                if (direct <= 0) continue;
                if (sn + g + st + w.link(t, n, sn + X) < direct) {
                    jump = n;
                    break;
                }
            }
            if (jump != nullptr) {
                w.resolve(last, jump);
                w.drop(last, t, before_jump);
                t = jump;
                continue;
            }
            w.resolve(last, t);
            before_last = last;
            S_prev = S;
            S = total;
            last = t;
            t = t->next;
            continue;
        }

        // 2. t replaces the last Tuple.
        if (before_last != nullptr && w.near(before_last, t)) {
            const std::int64_t S2 = S_prev + st + w.link(before_last, t, st + X);
            if (S2 >= m) {
                w.resolve(before_last, t);
                w.drop(before_last, last, last);
                last = t;
                S = S2;
                t = t->next;
                continue;
            }
        }

        // 3. t is skipped.
        if (Tuple* n = t->next; n != nullptr && w.near(last, n)) {
            const std::int64_t sn = w.score(n);
            const std::int64_t S3 = S + sn + w.link(last, n, st + X);
            if (S3 >= std::max(S, sn)) {
                w.resolve(last, n);
                w.drop(last, t, t);
                before_last = last;
                S_prev = S;
                S = S3;
                last = n;
                t = n->next;
                continue;
            }
        }

        // 4. t stays apart.
        if (st < S) {
            if (st <= f.minimal_score.load(std::memory_order_relaxed)) {
                w.drop(last, t, t);
            } else {
                w.close(last, t, t, st);
            }
            t = last->next;
        } else {
            if (S > f.minimal_score.load(std::memory_order_relaxed)) {
                w.close(nullptr, first, last, S);
            } else {
                w.drop(nullptr, first, last);
            }
            first = last = t;
            before_last = nullptr;
            S = st;
            S_prev = 0;
            t = t->next;
        }
    }
    w.close(nullptr, first, last, S);
    // A first link computed ahead and not taken (its list's Tuples changed) is dropped.
    for (PendingLink& p : f.pending_links) {
        if (p.list == tl) p.list = nullptr;
    }
}

}  // namespace dunal
