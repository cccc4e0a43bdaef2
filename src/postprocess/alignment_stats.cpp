// postprocess/alignment_stats.cpp: the column statistics of each MA, the entropy and
// mutual information, and the filter of a strand's list (shared among threads when long).
#include "postprocess/alignment_stats.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "align/tuple_list.hpp"
#include "postprocess/region_align.hpp"
#include "run/fatal.hpp"
#include "sequence/alphabet.hpp"

namespace dunal {

namespace {

// Keeps bits 0-5, the last three letters, and bits 26-31, the marker of missing letters. Each feed
// shifts two marker bits out at the top: 0xFC000000, 0xF0000000, 0xC0000000, then none. Feeding C,
// G, T after a reset thus ends at 1, 6, 27. Without the mask, older letters would climb into the
// marker bits and make a complete code look incomplete.
constexpr std::uint32_t kTripletMask = 0xFC00003Fu;
constexpr std::uint32_t kTripletIncomplete = 0xFC000000u;

inline void feed(std::uint32_t& code, std::uint8_t letter) {
    code = ((code << 2) | static_cast<std::uint32_t>(kBaseValue[letter])) & kTripletMask;
}
inline bool complete(std::uint32_t code) { return (code & kTripletIncomplete) == 0; }

// Column statistics of one diagonal column: query letter a at query position x, text letter b.
inline void diagonal_column(std::uint8_t a, std::int64_t x, std::uint8_t b, TripletCodes& codes, MA& ma,
                            StatsScratch& f) {
    // The folded letters decide between match and mutation, while the triplet codes further down
    // are fed the letters as they came.
    const std::uint8_t fa = fold_letter(a);
    const std::uint8_t fb = fold_letter(b);
    if (fa == fb) {
        feed(codes.conserved_triplet, a);
        if (complete(codes.conserved_triplet)) ++f.conserved_trinucleotide_counts[codes.conserved_triplet];
    } else {
        // The phase is the query position modulo 3, so x must not be negative: it indexes the
        // array directly.
        ++ma.mutations_by_query_phase[static_cast<std::size_t>(x % 3)];
        // A mismatch breaks the conserved run, so the next conserved trinucleotide is counted at
        // the third match after it.
        codes.conserved_triplet = kTripletReset;
        // With the codes A 0, C 1, G 2, T 3, the exclusive or is 2 for A/G and C/T; other unequal
        // pairs count as transversions.
        if ((fa ^ fb) == 2)
            ++ma.transitions;
        else
            ++ma.transversions;
    }
    // These two are fed on mismatches as well as matches, so their tables describe each sequence
    // by itself, unlike the conserved one.
    feed(codes.query_triplet, a);
    feed(codes.text_triplet, b);
    const std::uint32_t q = codes.query_triplet;
    const std::uint32_t t = codes.text_triplet;
    if (complete(q)) ++f.query_trinucleotide_counts[q];
    if (complete(t)) ++f.text_trinucleotide_counts[t];
    // Complete and not AAA on both sides (incomplete codes are far above 63).
    if (q >= 1 && q <= 63 && t >= 1 && t <= 63) ++f.trinucleotide_pair_counts[q][t];
}

// A letter of one side alone; query and text triplets run on across it.
inline void gap_column(bool query_side, bool opening, TripletCodes& codes, MA& ma) {
    // A gap also ends the run of matches, so a conserved trinucleotide cannot bridge it.
    codes.conserved_triplet = kTripletReset;
    ++ma.gap_columns;
    if (query_side) {
        ++ma.query_gap_letters;
        // The flag adds 1 or 0: letters grow with each gap column, openings with just those
        // flagged as opening.
        ma.query_gap_openings += opening;
    } else {
        ++ma.text_gap_letters;
        ma.text_gap_openings += opening;
    }
}

// Passes the columns of one region to the counters. It holds references only, so a visitor can be
// made anew for each region while the triplet codes carry on from the region or Tuple before.
class StatsColumns final : public ColumnVisitor {
public:
    StatsColumns(TripletCodes& codes, MA& ma, StatsScratch& f) : codes_(codes), ma_(ma), f_(f) {}
    void column(const RegionColumn& c) override {
        // Whatever is neither diagonal nor a query letter is counted as a text-side gap column.
        if (c.kind == ColumnKind::diagonal)
            diagonal_column(c.query_letter, c.query_position, c.text_letter, codes_, ma_, f_);
        else
            gap_column(c.kind == ColumnKind::query_letter, c.opening(), codes_, ma_);
    }

private:
    TripletCodes& codes_;
    MA& ma_;
    StatsScratch& f_;
};

constexpr RegionMessages kBetweenMessages{{"bk", "alignment_SG_stats_Border_noflush()"},
                                          "alignment_SG_stats_Border_noflush() 1",
                                          "alignment_SG_stats_Border_noflush() 2",
                                          "alignment_SG_stats_Border_noflush() 3"};
constexpr RegionMessages kRightMessages{{"bk", "right_alignment_SG_stats_Border()"},
                                        "right_alignment_SG_stats_Border() 1",
                                        "right_alignment_SG_stats_Border() 2",
                                        "right_alignment_SG_stats_Border() 3"};
constexpr RegionMessages kLeftMessages{{"bk", "left_alignment_SG_stats_Border()"},
                                       "left_alignment_SG_stats_Border() 1",
                                       "left_alignment_SG_stats_Border() 2",
                                       ""};

// Receives the pieces of one MA from walk_MA and sends all of them through the same codes_, so a
// trinucleotide may start in a Tuple and finish in the next region. The pieces must therefore
// arrive in sequence order.
class StatsWalk final : public MAWalker {
public:
    StatsWalk(const Settings& settings, const std::uint8_t* query, const std::uint8_t* text, MA& ma,
              StatsScratch& f)
        : settings_(settings), query_(query), text_(text), ma_(ma), f_(f) {}
    // Unlike between and right, this one is given the ends of its region, not the starts.
    void left(std::int64_t qe, std::int64_t Lq, std::int64_t te, std::int64_t Lt) override {
        left_alignment_SG_stats_Border(settings_, query_, qe, Lq, text_, te, Lt, codes_, ma_, f_);
    }
    void tuple(std::int64_t qs, std::int64_t ts, std::int64_t n) override {
        tuple_stats(query_, qs, text_, ts, n, codes_, ma_, f_);
    }
    void between(std::int64_t qf, std::int64_t Lq, std::int64_t tf, std::int64_t Lt) override {
        alignment_SG_stats_Border_noflush(settings_, query_, qf, Lq, text_, tf, Lt, codes_, ma_, f_);
    }
    void right(std::int64_t qf, std::int64_t Lq, std::int64_t tf, std::int64_t Lt) override {
        right_alignment_SG_stats_Border(settings_, query_, qf, Lq, text_, tf, Lt, codes_, ma_, f_);
    }

private:
    const Settings& settings_;
    const std::uint8_t* query_;
    const std::uint8_t* text_;
    MA& ma_;
    StatsScratch& f_;
    // Being a member, it starts each new walk incomplete, so no trinucleotide joins letters of two
    // MAs.
    TripletCodes codes_;  // reset at the start of the walk
};

// The column functions only add, and the scratch tables are reused from one MA to the next, so
// this must run before each rebuild or the earlier counts would leak in.
void zero_statistics(MA& ma, StatsScratch& f) {
    ma.mutations_by_query_phase.fill(0);
    ma.transitions = ma.transversions = 0;
    ma.gap_columns = ma.query_gap_letters = ma.text_gap_letters = 0;
    ma.query_gap_openings = ma.text_gap_openings = 0;
    f.query_trinucleotide_counts.fill(0);
    f.text_trinucleotide_counts.fill(0);
    f.conserved_trinucleotide_counts.fill(0);
    f.trinucleotide_pair_counts.fill(0);
}

}  // namespace

// A Tuple has no gaps, so one offset k serves both sequences; its columns may still be mismatches
// and go through the same test as region columns.
void tuple_stats(const std::uint8_t* query, std::int64_t query_start, const std::uint8_t* text,
                 std::int64_t text_start, std::int64_t length, TripletCodes& codes, MA& ma, StatsScratch& f) {
    for (std::int64_t k = 0; k < length; ++k)
        diagonal_column(query[query_start + k], query_start + k, text[text_start + k], codes, ma, f);
}

void alignment_SG_stats_Border_noflush(const Settings& settings, const std::uint8_t* query,
                                       std::int64_t query_from, std::int64_t Lq, const std::uint8_t* text,
                                       std::int64_t text_from, std::int64_t Lt, TripletCodes& codes, MA& ma,
                                       StatsScratch& f) {
    StatsColumns visit(codes, ma, f);
    align_region(settings, RegionKind::between, query, query_from, Lq, text, text_from, Lt, kBetweenMessages,
                 visit);
}

void right_alignment_SG_stats_Border(const Settings& settings, const std::uint8_t* query,
                                     std::int64_t query_from, std::int64_t Lq, const std::uint8_t* text,
                                     std::int64_t text_from, std::int64_t Lt, TripletCodes& codes, MA& ma,
                                     StatsScratch& f) {
    StatsColumns visit(codes, ma, f);
    align_region(settings, RegionKind::right, query, query_from, Lq, text, text_from, Lt, kRightMessages,
                 visit);
}

void left_alignment_SG_stats_Border(const Settings& settings, const std::uint8_t* query,
                                    std::int64_t query_end, std::int64_t Lq, const std::uint8_t* text,
                                    std::int64_t text_end, std::int64_t Lt, TripletCodes& codes, MA& ma,
                                    StatsScratch& f) {
    StatsColumns visit(codes, ma, f);
    align_region(settings, RegionKind::left, query, query_end, Lq, text, text_end, Lt, kLeftMessages, visit);
}

void stats_MA(const Settings& settings, const std::uint8_t* query, const std::uint8_t* text, MA& ma,
              StatsScratch& f) {
    StatsWalk walk(settings, query, text, ma, f);
    walk_MA(ma, walk);
}

// Shannon entropy in bits, from 0 for a single trinucleotide to 6 for all 64 equally frequent. Two
// trinucleotides seen 3 times each have p = 0.5, the sum is -1 and the result 1.
double compute_entropy(const std::array<std::int64_t, 64>& counts) {
    std::int64_t n = 0;
    for (std::int64_t c : counts) n += c;
    // An empty table gives 0 here, before the division by total.
    if (n == 0) return 0;
    const double total = static_cast<double>(n);
    // Minus the sum: a table whose counts all fall on one trinucleotide gives -0 (printed
    // "-0"), not +0.
    double sum = 0;
    for (std::int64_t c : counts) {
        // Zero counts are skipped because 0 times log2(0) would turn the sum into NaN.
        if (c <= 0) continue;
        const double p = static_cast<double>(c) / total;
        sum += p * std::log2(p);
    }
    return -sum;
}

// Sums p log p over the pairs that were seen. A pair of equal trinucleotides takes its share of
// the counted pairs as p, an unequal pair takes p from pair_table. With 4 of 8 pairs at [5][5],
// that cell adds 0.5 ln 0.5, which is -0.5 after the conversion to bits.
double compute_mutual_information(const Table2D<std::int64_t>& pair_counts,
                                  const Table2D<double>& pair_table) {
    std::int64_t n = 0;
    for (std::int64_t x = 0; x < 64; ++x)
        for (std::int64_t y = 0; y < 64; ++y) n += pair_counts[x][y];
    if (n == 0) return 0;
    // A table smaller than 64 x 64 is never indexed; unequal pairs then add no term, though they
    // still count in n.
    const bool table_built = pair_table.rows() >= 64 && pair_table.columns() >= 64;
    const double total = static_cast<double>(n);
    double sum = 0;
    for (std::int64_t x = 0; x < 64; ++x) {
        for (std::int64_t y = 0; y < 64; ++y) {
            if (pair_counts[x][y] <= 0) continue;
            double p;
            if (x == y)
                p = static_cast<double>(pair_counts[x][x]) / total;
            else if (table_built)
                p = pair_table[x][y];
            else
                continue;
            // A term without a positive finite probability (a file without trinucleotides)
            // adds nothing.
            if (!(p > 0) || !std::isfinite(p)) continue;
            sum += p * std::log(p);
        }
    }
    // The terms use natural logarithms; this division turns the total into bits.
    return sum / std::log(2.0);
}

bool filter_MA(StatsScratch& f, const Settings& settings, std::int64_t minimal_score, MA& ma,
               const std::uint8_t* query, const std::uint8_t* text) {
    // The cheap test comes first and spares the rebuild. A score equal to the minimum is dropped
    // too, and the statistics of such an MA are left untouched.
    if (ma.score <= minimal_score) return true;
    zero_statistics(ma, f);
    stats_MA(settings, query, text, ma, f);
    // The lowest of the three entropies counts, so one repetitive side is enough to lower it. An
    // MA without three matches in a row has an empty conserved table and gets entropy 0.
    ma.entropy = static_cast<float>(
        std::min({compute_entropy(f.query_trinucleotide_counts), compute_entropy(f.text_trinucleotide_counts),
                  compute_entropy(f.conserved_trinucleotide_counts)}));
    ma.mutual_information = static_cast<float>(
        compute_mutual_information(f.trinucleotide_pair_counts, settings.trinucleotide_pair_table));
    // The test is strict, so an entropy equal to the minimum is kept; the value compared is the
    // one already rounded to float.
    return settings.params.entropy_min > static_cast<double>(ma.entropy);
}

namespace {

// A strand's alignments are filtered by a few threads when their letters add up to this
// many: most of the work is the column-by-column rebuild, one alignment at a time. The
// strands seldom reach this step together (the last one to finish its scan filters
// alone), so a strand may take every processor.
constexpr std::int64_t kMinSharedLetters = 1 << 20;
constexpr std::int64_t kMaxFilterThreads = 16;

std::int64_t filter_threads(std::int64_t letters, const ThreadBudget& budget) {
    if (letters < kMinSharedLetters) return 1;
    // A budget of 0 still gives one thread and a budget of 40 gives 16.
    return std::clamp<std::int64_t>(budget.filter, 1, kMaxFilterThreads);
}

// filter_MA for every alignment of mas, by threads that claim them in turn, longest
// first (a genome-long alignment taken last would keep one thread busy long after the
// others), each with scratch tables of its own; drop[i] tells the verdict on mas[i] and
// notes[i] the warnings its rebuild wrote, so that the caller writes them in list order.
void filter_shared(const Settings& settings, std::int64_t minimal, const std::vector<MA*>& mas,
                   const std::uint8_t* query, const std::uint8_t* text_data,
                   const std::int64_t* text_chunkstart, std::int64_t threads, std::vector<std::uint8_t>& drop,
                   std::vector<std::string>& notes) {
    std::vector<std::uint32_t> order;
    resize_or_die(order, mas.size(), {"ma", "filter_MA_list()"});
    // Only indices are sorted, so mas, drop and notes stay in list order; the 32-bit type limits
    // the list to 2^32 alignments.
    for (std::size_t i = 0; i < mas.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
    // The text span stands in for the cost of a rebuild, which grows with the number of columns.
    auto length = [&](std::uint32_t i) { return mas[i]->text_end - mas[i]->text_start; };
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return length(a) > length(b); });
    std::atomic<std::size_t> next{0};
    // Each thread claims alignments until none is left; a thread that could not start
    // leaves them to the others.
    parallel_for(threads, threads, [&](std::int64_t) {
        // Scratch tables belong to one thread, since filter_MA zeroes and refills them for each
        // alignment.
        StatsScratch scratch;
        InitStatsScratch(scratch);
        std::string sink;
        std::string* const outer = set_diagnostic_sink(&sink);
        // The atomic increment hands each k to one thread only, so no two threads write the same
        // MA, drop or notes element.
        for (std::size_t k = next++; k < mas.size(); k = next++) {
            const std::size_t i = order[k];
            MA& ma = *mas[i];
            // MA text positions count from the start of their chunk, so the base pointer moves
            // there first.
            const std::uint8_t* text = text_data + text_chunkstart[ma.text_chunk_index];
            drop[i] = filter_MA(scratch, settings, minimal, ma, query, text) ? 1 : 0;
            if (!sink.empty()) {
                notes[i] = std::move(sink);
                // A moved-from string has unspecified contents; clearing it keeps one alignment's
                // warnings out of the next one's note.
                sink.clear();
            }
        }
        // The former sink must come back before the local string is destroyed, or later
        // diagnostics would go to a dead object.
        set_diagnostic_sink(outer);
    });
}

}  // namespace

// Works in two steps: collect the MAs and, for a long list, find the verdicts in parallel; then
// relink the list on the calling thread alone. FreeMA is called only in the second step, so the
// pools of f need no lock.
void filter_MA_list(ChainContext& f, StatsScratch& scratch, const std::uint8_t* query,
                    const std::uint8_t* text_data, const std::int64_t* text_chunkstart) {
    const Settings& settings = *f.settings;
    // This copy of the pointers lets the relinking loop free an MA and overwrite next without
    // losing its place.
    std::vector<MA*> mas;
    std::int64_t letters = 0;
    try {
        for (MA* ma = f.ma_head; ma != nullptr; ma = ma->next) {
            mas.push_back(ma);
            letters += ma->text_end - ma->text_start;
        }
    } catch (const std::bad_alloc&) {
        allocation_error({"ma", "filter_MA_list()"});
    }
    const std::int64_t threads = filter_threads(letters, settings.threads);
    std::vector<std::uint8_t> drop;
    std::vector<std::string> notes;
    if (threads > 1) {
        // Both vectors get their full size before the threads start, as growing them later would
        // move elements other threads are writing.
        assign_or_die(drop, mas.size(), std::uint8_t{0}, {"ma", "filter_MA_list()"});
        resize_or_die(notes, mas.size(), {"ma", "filter_MA_list()"});
        filter_shared(settings, f.minimal_score.load(), mas, query, text_data, text_chunkstart, threads, drop,
                      notes);
    }
    MA* head = nullptr;
    MA* tail = nullptr;
    for (std::size_t i = 0; i < mas.size(); ++i) {
        MA* ma = mas[i];
        bool dropped;
        if (threads > 1) {
            write_diagnostic(notes[i]);
            dropped = drop[i] != 0;
        } else {
            const std::uint8_t* text = text_data + text_chunkstart[ma->text_chunk_index];
            // The short path decides each MA just before relinking it and reuses the caller's
            // scratch tables.
            dropped = filter_MA(scratch, settings, f.minimal_score.load(), *ma, query, text);
        }
        if (dropped) {
            FreeMA(f, ma);
        } else {
            // The old next may point to an MA about to be freed. If B is dropped from A, B, C, A
            // first ends the list and is then linked to C.
            ma->next = nullptr;
            if (tail)
                tail->next = ma;
            else
                head = ma;
            tail = ma;
        }
    }
    // If every MA was dropped, both ends become null and the list is empty.
    f.ma_head = head;
    f.ma_tail = tail;
}

}  // namespace dunal
