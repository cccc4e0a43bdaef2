#include "postprocess/sorting.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "run/feature.hpp"
#include "support/subprocess.hpp"

namespace dunal {
namespace {

// Alignments in a stable store, named for the checks; lists are built by relinking them.
// The name of an alignment is kept in a side table indexed by its address.
class SortingTest : public ::testing::Test {
protected:
    void SetUp() override {
        query_.nbchunks = 3;
        query_.chunksize = {100, 100, 100};
        text_.nbchunks = 3;
        text_.chunksize = {1000, 1000, 1000};
        set_sort_code(70);
    }

    // The order of -s code, as the command line leaves the parameters.
    void set_sort_code(std::int64_t code) {
        Parameters p;
        p.sort_code = code;
        p.sort_criterion = code % 10;
        p.chunk_sort_mode = code / 10;
        order_ = sort_order(p, query_, text_);
    }

    MA* make(const std::string& name, std::int64_t score, std::int64_t q = 0, std::int64_t t = 0,
             bool rev = false) {
        MA& ma = store_.emplace_back();
        ma.score = score;
        ma.query_chunk_index = q;
        ma.text_chunk_index = t;
        ma.reverse = rev ? 1 : 0;
        names_.push_back(name);
        return &ma;
    }
    // "q0t1f90": query chunk 0, text chunk 1, forward, score 90.
    MA* make(const std::string& label) {
        const std::int64_t q = label[1] - '0', t = label[3] - '0';
        return make(label, std::stoll(label.substr(5)), q, t, label[4] == 'r');
    }

    std::string name(const MA* ma) const {
        for (std::size_t i = 0; i < store_.size(); ++i)
            if (&store_[i] == ma) return names_[i];
        return "?";
    }

    static void link(const std::vector<MA*>& list, MA*& head, MA*& tail) {
        head = list.empty() ? nullptr : list.front();
        tail = list.empty() ? nullptr : list.back();
        for (std::size_t i = 0; i < list.size(); ++i)
            list[i]->next = i + 1 < list.size() ? list[i + 1] : nullptr;
    }
    static void link(const std::vector<MA*>& list, Feature& f) { link(list, f.ma_head, f.ma_tail); }

    // The names along the list, and a check that the tail is its last alignment.
    std::vector<std::string> names(const MA* head, const MA* tail) const {
        std::vector<std::string> out;
        const MA* last = nullptr;
        for (const MA* x = head; x != nullptr && out.size() < 100; x = x->next) {
            out.push_back(name(x));
            last = x;
        }
        EXPECT_EQ(last, tail) << "tail is not the last alignment";
        return out;
    }

    SequenceData query_, text_;
    SortOrder order_;
    MA* result_head_ = nullptr;  // the run's result list
    MA* result_tail_ = nullptr;
    std::deque<MA> store_;
    std::vector<std::string> names_;
};

using Names = std::vector<std::string>;

TEST_F(SortingTest, SortKeysOfTheNineCriteria) {
    MA a;
    a.score = 200;
    a.entropy = 1.9999f;
    a.mutual_information = 0.25f;
    a.query_start = 20;
    a.query_end = 120;
    a.text_start = 500;
    a.text_end = 598;
    a.query_gap_letters = 2;  // 98 text letters + 2 query letters facing gaps: 100 columns
    a.text_gap_letters = 0;
    a.transitions = 2;
    a.transversions = 1;
    a.gap_columns = 2;
    query_.chunksize = {150};
    EXPECT_EQ(sort_key(a, 0, query_.chunksize), 200);
    EXPECT_EQ(sort_key(a, 1, query_.chunksize), 1999);  // 1.9999f * 1000 truncated
    EXPECT_EQ(sort_key(a, 2, query_.chunksize), 250);
    EXPECT_EQ(sort_key(a, 3, query_.chunksize), 399);  // 200 * 1.9999 = 399.98
    EXPECT_EQ(sort_key(a, 4, query_.chunksize), 30);   // 150 - 120
    EXPECT_EQ(sort_key(a, 5, query_.chunksize), 2147483647 - 500);
    EXPECT_EQ(sort_key(a, 6, query_.chunksize), 950);  // 1000 - 5000 / 100
    EXPECT_EQ(sort_key(a, 7, query_.chunksize), 950);  // 1000 - 5000 / 100
    EXPECT_EQ(sort_key(a, 8, query_.chunksize), 970);  // 1000 - 3000 / 98 = 1000 - 30
    a.reverse = 1;
    EXPECT_EQ(sort_key(a, 4, query_.chunksize), 20);  // reverse: the query start

    MA exact;
    exact.text_start = 0;
    exact.text_end = 100;
    exact.query_start = 0;
    exact.query_end = 100;
    EXPECT_EQ(sort_key(exact, 6, query_.chunksize), 1000);
    EXPECT_EQ(sort_key(exact, 7, query_.chunksize), 1000);
    EXPECT_EQ(sort_key(exact, 8, query_.chunksize), 1000);

    MA nan_stats;
    nan_stats.mutual_information = std::nanf("");
    EXPECT_EQ(sort_key(nan_stats, 2, query_.chunksize), 0);
    nan_stats.mutual_information = -0.0015f;
    EXPECT_EQ(sort_key(nan_stats, 2, query_.chunksize), -1);  // truncated toward zero
}

TEST_F(SortingTest, RadixSortIsStableAndDescending) {
    set_sort_code(0);
    MA* head = nullptr;
    MA* tail = nullptr;
    sort_MA_list(order_, head, tail, std::int64_t{1} << 30, false);
    EXPECT_EQ(head, nullptr);
    EXPECT_EQ(tail, nullptr);

    link({make("one", 5)}, head, tail);
    sort_MA_list(order_, head, tail, std::int64_t{1} << 30, false);
    EXPECT_EQ(names(head, tail), Names({"one"}));

    link({make("a7", 7), make("b3", 3), make("c7", 7), make("d2147483647", 2147483647), make("e0", 0),
          make("f3", 3), make("g1000", 1000), make("h7", 7)},
         head, tail);
    sort_MA_list(order_, head, tail, std::int64_t{1} << 30, false);
    EXPECT_EQ(names(head, tail), Names({"d2147483647", "g1000", "a7", "c7", "h7", "b3", "f3", "e0"}));
}

TEST_F(SortingTest, RadixSortSeesOnlyBits30To0) {
    // A negative key (mutual information below 0) has bits 30..0 set and comes first;
    // bit 31 and above take no part.
    set_sort_code(2);
    MA* mi_neg = make("negative", 0);
    mi_neg->mutual_information = -0.0015f;  // key -1
    MA* mi_big = make("big", 0);
    mi_big->mutual_information = 1000000.0f;  // key 1e9
    MA* mi_zero = make("zero", 0);
    MA *head, *tail;
    link({mi_zero, mi_big, mi_neg}, head, tail);
    sort_MA_list(order_, head, tail, std::int64_t{1} << 30, false);
    EXPECT_EQ(names(head, tail), Names({"negative", "big", "zero"}));

    set_sort_code(0);
    MA* above = make("2^31+1", (std::int64_t{1} << 31) + 1);  // orders as 1
    MA* two = make("2", 2);
    link({above, two}, head, tail);
    sort_MA_list(order_, head, tail, std::int64_t{1} << 30, false);
    EXPECT_EQ(names(head, tail), Names({"2", "2^31+1"}));
}

TEST_F(SortingTest, BlockFlagMovesRunsByTheirFirstKey) {
    set_sort_code(70);  // chunk key: text chunk index
    MA *head, *tail;
    link({make("q0t0f10"), make("q0t0f5"), make("q0t1f20"), make("q0t1f1"), make("q0t0f7")}, head, tail);
    sort_MA_list(order_, head, tail, std::int64_t{1} << 30, true);
    EXPECT_EQ(names(head, tail), Names({"q0t1f20", "q0t1f1", "q0t0f10", "q0t0f5", "q0t0f7"}));

    // Runs of one chunk that the sort brings together become one run: once the 20 has
    // gone to the set list, 3 and 5 (both text chunk 0) move as one block led by 3, so
    // 5 does not pass 3.
    link({make("q0t0f3"), make("q0t1f20"), make("q0t0f5")}, head, tail);
    sort_MA_list(order_, head, tail, std::int64_t{1} << 30, true);
    EXPECT_EQ(names(head, tail), Names({"q0t1f20", "q0t0f3", "q0t0f5"}));

    // Without the block flag the same list sorts by key alone.
    link({make("q0t0f3"), make("q0t1f20"), make("q0t0f5")}, head, tail);
    sort_MA_list(order_, head, tail, std::int64_t{1} << 30, false);
    EXPECT_EQ(names(head, tail), Names({"q0t1f20", "q0t0f5", "q0t0f3"}));
}

// The radix sort as plainly stated: one pass per bit over the current list, whose runs
// (with the block flag: consecutive alignments of the chunk key of the run's first one)
// move whole, led by their first alignment's key. Without the block flag the passes go
// from bit 30 down to 0; with it (whole keys) over all 64 bits of the key with its sign
// bit flipped, which orders the signed keys by value.
std::uint64_t pass_bits(const SortOrder& order, const MA* ma, bool whole) {
    const auto key = static_cast<std::uint64_t>(sort_key(*ma, order.criterion, order.query_chunk_sizes));
    return whole ? key ^ (std::uint64_t{1} << 63) : key;
}

std::vector<MA*> one_pass_per_bit(const SortOrder& order, const std::vector<MA*>& list, std::uint64_t bit,
                                  bool block, bool whole) {
    auto chunk = [&](const MA* ma) {
        return order.chunk_sort_mode == 8 ? 3 * ma->text_chunk_index + ma->query_chunk_index
                                          : ma->text_chunk_index;
    };
    std::vector<MA*> set, clear;
    for (std::size_t i = 0; i < list.size();) {
        std::size_t end = i + 1;
        while (block && end < list.size() && chunk(list[end]) == chunk(list[i])) ++end;
        std::vector<MA*>& part = (pass_bits(order, list[i], whole) & bit) ? set : clear;
        part.insert(part.end(), list.begin() + static_cast<std::ptrdiff_t>(i),
                    list.begin() + static_cast<std::ptrdiff_t>(end));
        i = end;
    }
    if (bit > 1) {
        if (set.size() > 1) set = one_pass_per_bit(order, set, bit >> 1, block, whole);
        if (clear.size() > 1) clear = one_pass_per_bit(order, clear, bit >> 1, block, whole);
    }
    set.insert(set.end(), clear.begin(), clear.end());
    return set;
}

// Random lists (ties, keys far apart, negative keys, runs of one chunk that meet as the
// sort goes) sorted by sort_MA_list, which skips the bits on which the keys agree, and by
// a pass for every bit: the same order.
TEST_F(SortingTest, RadixSortGivesTheOrderOfOnePassPerBit) {
    std::mt19937 rng(5);
    for (const std::int64_t code : {0, 2, 70, 72, 80}) {
        set_sort_code(code);
        for (const bool block : {false, true}) {
            for (int round = 0; round < 200; ++round) {
                SCOPED_TRACE(::testing::Message()
                             << "code " << code << " block " << block << " round " << round);
                store_.clear();
                names_.clear();
                std::vector<MA*> list;
                const int n = 1 + static_cast<int>(rng() % 40);
                const std::int64_t spread =
                    round % 3 == 0 ? 4 : (round % 3 == 1 ? 1000 : std::int64_t{1} << 33);
                // every other round, scores on both sides of 0
                const std::int64_t offset = round % 2 == 0 ? spread / 2 : 0;
                for (int i = 0; i < n; ++i) {
                    MA* ma =
                        make("ma" + std::to_string(store_.size()),
                             static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(spread)) - offset,
                             rng() % 3, round % 5 == 0 ? 0 : rng() % 3);
                    ma->mutual_information =
                        static_cast<float>(static_cast<int>(rng() % 2001) - 1000) / 997.0f;
                    list.push_back(ma);
                }
                // sort codes below 40 have no chunk key: no blocks then
                const bool blocks = block && order_.chunk_sort_mode >= 4;
                const std::vector<MA*> expected =
                    one_pass_per_bit(order_, list, std::uint64_t{1} << (block ? 63 : 30), blocks, block);
                MA *head, *tail;
                link(list, head, tail);
                sort_MA_list(order_, head, tail, std::int64_t{1} << 30, block);
                std::vector<std::string> want;
                for (const MA* ma : expected) want.push_back(name(ma));
                ASSERT_EQ(names(head, tail), want);
            }
        }
    }
}

TEST_F(SortingTest, StrandSortWholeOrByTextChunkRuns) {
    Feature f;
    set_sort_code(10);
    link({make("q0t1f1"), make("q0t1f9"), make("q0t0f5"), make("q0t0f7")}, f);
    sort_strand_MA_list(order_, f);
    EXPECT_EQ(names(f.ma_head, f.ma_tail), Names({"q0t1f9", "q0t0f7", "q0t0f5", "q0t1f1"}));

    set_sort_code(70);
    link({make("q0t1f1"), make("q0t1f9"), make("q0t0f5"), make("q0t2f3"), make("q0t0f7"), make("q0t0f8")}, f);
    sort_strand_MA_list(order_, f);
    EXPECT_EQ(names(f.ma_head, f.ma_tail),
              Names({"q0t1f9", "q0t1f1", "q0t0f5", "q0t2f3", "q0t0f8", "q0t0f7"}));

    Feature empty;
    sort_strand_MA_list(order_, empty);
    EXPECT_EQ(empty.ma_head, nullptr);
}

TEST_F(SortingTest, StrandMergeTakesReverseFirstOnEqualKeys) {
    Feature fw, rv;
    MA *head, *tail;
    set_sort_code(0);
    link({make("q0t1f9"), make("q0t0f5"), make("q0t0f2")}, fw);
    link({make("q0t0r9"), make("q0t2r5"), make("q0t0r4")}, rv);
    merge_strand_MA_lists(order_, fw, rv, head, tail);
    EXPECT_EQ(names(head, tail), Names({"q0t0r9", "q0t1f9", "q0t2r5", "q0t0f5", "q0t0r4", "q0t0f2"}));

    // From -s 20 on: text chunk first, then key, then the reverse strand.
    set_sort_code(20);
    link({make("q0t0f5"), make("q0t0f2"), make("q0t1f9")}, fw);
    link({make("q0t0r5"), make("q0t1r9"), make("q0t2r1")}, rv);
    merge_strand_MA_lists(order_, fw, rv, head, tail);
    EXPECT_EQ(names(head, tail), Names({"q0t0r5", "q0t0f5", "q0t0f2", "q0t1r9", "q0t1f9", "q0t2r1"}));

    // One strand empty: the other list as it stands.
    Feature none;
    link({make("q0t0r3")}, rv);
    merge_strand_MA_lists(order_, none, rv, head, tail);
    EXPECT_EQ(names(head, tail), Names({"q0t0r3"}));
    link({make("q0t0f3"), make("q0t0f1")}, fw);
    merge_strand_MA_lists(order_, fw, none, head, tail);
    EXPECT_EQ(names(head, tail), Names({"q0t0f3", "q0t0f1"}));
    merge_strand_MA_lists(order_, none, none, head, tail);
    EXPECT_EQ(head, nullptr);
}

TEST_F(SortingTest, PositionCriteriaOrderByPositionWhateverTheStrand) {
    // One chunk of 100 letters in each file. On the reverse strand the query positions
    // count on the reverse complement: [qs, qe) there is [100 - qe, 100 - qs) forward.
    struct Placed {
        std::string label;
        std::int64_t qs, qe, ts;
        bool rev;
    };
    const std::vector<Placed> placed = {
        {"fwd end 60 ts 10", 40, 60, 10, false},
        {"rev end 50 ts 70", 50, 80, 70, true},  // forward [20, 50)
        {"fwd end 30 ts 40", 10, 30, 40, false},
        {"rev end 95 ts 5", 5, 40, 5, true},  // forward [60, 95)
    };
    struct Case {
        std::int64_t code;
        Names order;
    };
    const Case cases[] = {
        {5, {"rev end 95 ts 5", "fwd end 60 ts 10", "fwd end 30 ts 40", "rev end 50 ts 70"}},
        {4, {"fwd end 30 ts 40", "rev end 50 ts 70", "fwd end 60 ts 10", "rev end 95 ts 5"}},
    };
    query_.chunksize = {100};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        set_sort_code(c.code);
        Feature fw, rv;
        std::vector<MA*> f_list, r_list;
        for (const auto& p : placed) {
            MA* ma = make(p.label, 0, 0, 0, p.rev);
            ma->query_start = p.qs;
            ma->query_end = p.qe;
            ma->text_start = p.ts;
            ma->text_end = p.ts + (p.qe - p.qs);
            (p.rev ? r_list : f_list).push_back(ma);
        }
        link(f_list, fw);
        link(r_list, rv);
        sort_strand_MA_list(order_, fw);
        sort_strand_MA_list(order_, rv);
        MA *head, *tail;
        merge_strand_MA_lists(order_, fw, rv, head, tail);
        EXPECT_EQ(names(head, tail), c.order);
    }
}

// Three query chunks against three text chunks, the whole per-chunk sequence of the run:
// strand sorts, strand merge, block sort of the chunk list above mode 4, the merge into
// the global list, and the final block sort in modes 4, 6 and 8. Each strand list comes
// in order of text chunk, as the scan makes it. The expected orders were worked out by
// hand from the rules of each mode.
TEST_F(SortingTest, EveryChunkModeOnThreeChunks) {
    const std::vector<std::vector<std::string>> forward = {
        {"q0t0f50", "q0t1f90", "q0t2f30"}, {"q1t1f40", "q1t2f80"}, {"q2t0f100", "q2t1f10"}};
    const std::vector<std::vector<std::string>> reverse = {{"q0t0r70", "q0t2r60"}, {"q1t0r20"}, {"q2t2r50"}};
    struct Case {
        std::int64_t mode;
        Names order;
    };
    const Case cases[] = {
        {0,
         {"q2t0f100", "q0t1f90", "q1t2f80", "q0t0r70", "q0t2r60", "q0t0f50", "q2t2r50", "q1t1f40", "q0t2f30",
          "q1t0r20", "q2t1f10"}},
        {1,
         {"q0t1f90", "q0t0r70", "q0t2r60", "q0t0f50", "q0t2f30", "q1t2f80", "q1t1f40", "q1t0r20", "q2t0f100",
          "q2t2r50", "q2t1f10"}},
        {2,
         {"q2t0f100", "q0t0r70", "q0t0f50", "q1t0r20", "q0t1f90", "q1t1f40", "q2t1f10", "q1t2f80", "q0t2r60",
          "q2t2r50", "q0t2f30"}},
        {3,
         {"q0t0r70", "q0t0f50", "q0t1f90", "q0t2r60", "q0t2f30", "q1t0r20", "q1t1f40", "q1t2f80", "q2t0f100",
          "q2t1f10", "q2t2r50"}},
        {4,
         {"q2t0f100", "q2t1f10", "q2t2r50", "q0t0r70", "q0t0f50", "q0t1f90", "q0t2r60", "q0t2f30", "q1t0r20",
          "q1t1f40", "q1t2f80"}},
        {5,
         {"q2t0f100", "q0t1f90", "q0t0r70", "q0t0f50", "q1t2f80", "q1t1f40", "q1t0r20", "q0t2r60", "q2t2r50",
          "q2t1f10", "q0t2f30"}},
        {6,
         {"q2t0f100", "q2t1f10", "q2t2r50", "q0t0r70", "q0t0f50", "q0t1f90", "q0t2r60", "q0t2f30", "q1t0r20",
          "q1t1f40", "q1t2f80"}},
        {7,
         {"q0t1f90", "q0t0r70", "q0t0f50", "q0t2r60", "q0t2f30", "q1t2f80", "q1t1f40", "q1t0r20", "q2t0f100",
          "q2t2r50", "q2t1f10"}},
        {8,
         {"q2t0f100", "q0t1f90", "q1t2f80", "q0t0r70", "q0t0f50", "q0t2r60", "q0t2f30", "q2t2r50", "q1t1f40",
          "q1t0r20", "q2t1f10"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        set_sort_code(c.mode * 10);
        result_head_ = result_tail_ = nullptr;
        for (std::size_t q = 0; q < 3; ++q) {
            Feature fw, rv;
            std::vector<MA*> f_list, r_list;
            for (const auto& l : forward[q]) f_list.push_back(make(l));
            for (const auto& l : reverse[q]) r_list.push_back(make(l));
            link(f_list, fw);
            link(r_list, rv);
            sort_strand_MA_list(order_, fw);
            sort_strand_MA_list(order_, rv);
            MA *head, *tail;
            merge_strand_MA_lists(order_, fw, rv, head, tail);
            if (order_.chunk_sort_mode > 4) sort_MA_list(order_, head, tail, std::int64_t{1} << 30, true);
            MergeSort_MALists(order_, head, tail, result_head_, result_tail_);
        }
        if (c.mode == 4 || c.mode == 6 || c.mode == 8)
            sort_MA_list(order_, result_head_, result_tail_, std::int64_t{1} << 30, true);
        EXPECT_EQ(names(result_head_, result_tail_), c.order);
    }
}

// Keys outside 0..2^31-1: a negative score (a large -E lets one through), a score of 2^31
// or more (large -C costs) and the never positive mutual information of -s 2. The strand
// merge and the chunk merge order them by value, larger first, although each strand's own
// list stays sorted by bits 30..0 (-8 & 0x7FFFFFFF is 2147483640, (2^31 + 1) & 0x7FFFFFFF
// is 1, and 15531551500 and 11926728514 have bits 30..0 of 499165964 and 1189310274, so
// comparing those bits would give the opposite order in every case below).
TEST_F(SortingTest, MergesCompareWholeKeys) {
    struct StrandCase {
        const char* what;
        std::int64_t code;
        std::vector<std::string> forward, reverse;
        Names order;
    };
    const StrandCase strand_cases[] = {
        {"negative score", 0, {"q0t0f-8"}, {"q0t0r3"}, {"q0t0r3", "q0t0f-8"}},
        {"scores of 2^31 and more",
         0,
         {"q0t0f11926728514"},
         {"q0t0r15531551500"},
         {"q0t0r15531551500", "q0t0f11926728514"}},
        {"2^31 + 1 against 2", 0, {"q0t0f2"}, {"q0t0r2147483649"}, {"q0t0r2147483649", "q0t0f2"}},
        // by text chunk first, then by whole key
        {"text chunks, negative score",
         20,
         {"q0t0f-8", "q0t1f4"},
         {"q0t0r3", "q0t1r-1"},
         {"q0t0r3", "q0t0f-8", "q0t1f4", "q0t1r-1"}},
    };
    for (const auto& c : strand_cases) {
        SCOPED_TRACE(c.what);
        set_sort_code(c.code);
        Feature fw, rv;
        std::vector<MA*> f_list, r_list;
        for (const auto& l : c.forward) f_list.push_back(make(l));
        for (const auto& l : c.reverse) r_list.push_back(make(l));
        link(f_list, fw);
        link(r_list, rv);
        MA *head, *tail;
        merge_strand_MA_lists(order_, fw, rv, head, tail);
        EXPECT_EQ(names(head, tail), c.order);
    }

    // -s 2, keys -1123, -500 and 0. The forward strand sorts by bits 30..0, so -500
    // (2147483148) goes before 0; the merge then takes -500 and 0 before -1123, where
    // comparing bits 30..0 would have put 0 last.
    {
        SCOPED_TRACE("mutual information");
        set_sort_code(2);
        MA* zero = make("f0", 0, 0, 0, false);
        MA* half = make("f-500", 0, 0, 0, false);
        half->mutual_information = -0.5f;
        MA* most = make("r-1123", 0, 0, 0, true);
        most->mutual_information = -1.123f;
        ASSERT_EQ(sort_key(*most, 2, query_.chunksize), -1123);
        Feature fw, rv;
        link({zero, half}, fw);
        link({most}, rv);
        sort_strand_MA_list(order_, fw);
        sort_strand_MA_list(order_, rv);
        EXPECT_EQ(names(fw.ma_head, fw.ma_tail), Names({"f-500", "f0"}));
        MA *head, *tail;
        merge_strand_MA_lists(order_, fw, rv, head, tail);
        EXPECT_EQ(names(head, tail), Names({"f-500", "f0", "r-1123"}));
    }

    // The merge of a chunk list into the global list (modes 0, 2 and 5).
    struct ChunkCase {
        const char* what;
        std::int64_t code;
        std::vector<std::string> global, chunk;
        Names order;
    };
    const ChunkCase chunk_cases[] = {
        {"mode 0, negative score", 0, {"q0t0f-8"}, {"q1t0f3"}, {"q1t0f3", "q0t0f-8"}},
        {"mode 0, 2^31 and more",
         0,
         {"q0t0f2147483653", "q0t0r-2"},
         {"q1t0f2147483647", "q1t0r1"},
         {"q0t0f2147483653", "q1t0f2147483647", "q1t0r1", "q0t0r-2"}},
        {"mode 2, negative score",
         20,
         {"q0t0f-8", "q0t1f9"},
         {"q1t0f3", "q1t1r-5"},
         {"q1t0f3", "q0t0f-8", "q0t1f9", "q1t1r-5"}},
        {"mode 5, negative score", 50, {"q0t1f-8"}, {"q1t1f3"}, {"q1t1f3", "q0t1f-8"}},
    };
    for (const auto& c : chunk_cases) {
        SCOPED_TRACE(c.what);
        set_sort_code(c.code);
        std::vector<MA*> g_list, n_list;
        for (const auto& l : c.global) g_list.push_back(make(l));
        for (const auto& l : c.chunk) n_list.push_back(make(l));
        link(g_list, result_head_, result_tail_);
        MA *head, *tail;
        link(n_list, head, tail);
        MergeSort_MALists(order_, head, tail, result_head_, result_tail_);
        EXPECT_EQ(names(result_head_, result_tail_), c.order);
    }
}

// The block re-sorts (of the chunk list above mode 4 and of the whole result in modes 4,
// 6 and 8) order the blocks by the whole key of their first alignment. Three query
// chunks, the whole per-chunk sequence of the run as in EveryChunkModeOnThreeChunks.
// Worked out by hand: query chunk 0 gives, after the strand sorts and the merge (text
// chunk first, then key), r3 f-8 | t1 f7; query chunk 1 a lone 2^31 + 1 and query chunk
// 2 a lone -1.
//   modes 4, 6: blocks by query chunk, led by 3, 2147483649 and -1: q1, then q0, then q2.
//   mode 8: the chunk list of query chunk 0 is first re-sorted by its (query, text) blocks,
//     t1 (7) before t0 (3); the final sort then orders the four blocks 2147483649, 7, 3, -1.
// Comparing bits 30..0 would have led with -1 (2147483647) and put 2^31 + 1 (1) last.
TEST_F(SortingTest, BlockReSortOrdersByWholeKeys) {
    const std::vector<std::vector<std::string>> forward = {
        {"q0t0f-8", "q0t1f7"}, {"q1t0f2147483649"}, {"q2t0f-1"}};
    const std::vector<std::vector<std::string>> reverse = {{"q0t0r3"}, {}, {}};
    struct Case {
        std::int64_t mode;
        Names order;
    };
    const Case cases[] = {
        {4, {"q1t0f2147483649", "q0t0r3", "q0t0f-8", "q0t1f7", "q2t0f-1"}},
        {6, {"q1t0f2147483649", "q0t0r3", "q0t0f-8", "q0t1f7", "q2t0f-1"}},
        {8, {"q1t0f2147483649", "q0t1f7", "q0t0r3", "q0t0f-8", "q2t0f-1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        set_sort_code(c.mode * 10);
        result_head_ = result_tail_ = nullptr;
        for (std::size_t q = 0; q < 3; ++q) {
            Feature fw, rv;
            std::vector<MA*> f_list, r_list;
            for (const auto& l : forward[q]) f_list.push_back(make(l));
            for (const auto& l : reverse[q]) r_list.push_back(make(l));
            link(f_list, fw);
            link(r_list, rv);
            sort_strand_MA_list(order_, fw);
            sort_strand_MA_list(order_, rv);
            MA *head, *tail;
            merge_strand_MA_lists(order_, fw, rv, head, tail);
            if (order_.chunk_sort_mode > 4) sort_MA_list(order_, head, tail, std::int64_t{1} << 30, true);
            MergeSort_MALists(order_, head, tail, result_head_, result_tail_);
        }
        sort_MA_list(order_, result_head_, result_tail_, std::int64_t{1} << 30, true);
        EXPECT_EQ(names(result_head_, result_tail_), c.order);
    }
}

TEST_F(SortingTest, GlobalMergeKeepsEarlierAlignmentsFirstOnTies) {
    set_sort_code(0);
    MA *head, *tail;
    link({make("q0t0f9"), make("q0t0f5")}, head, tail);
    MergeSort_MALists(order_, head, tail, result_head_, result_tail_);
    link({make("q1t0f9"), make("q1t0f5"), make("q1t0f1")}, head, tail);
    MergeSort_MALists(order_, head, tail, result_head_, result_tail_);
    EXPECT_EQ(names(result_head_, result_tail_), Names({"q0t0f9", "q1t0f9", "q0t0f5", "q1t0f5", "q1t0f1"}));
    MergeSort_MALists(order_, nullptr, nullptr, result_head_, result_tail_);
    EXPECT_EQ(names(result_head_, result_tail_).size(), 5u);
}

TEST_F(SortingTest, BlockInsertionByQueryChunk) {
    set_sort_code(70);
    MA *head, *tail;
    // A chunk list of a lower query chunk goes in front.
    link({make("q2t0f5")}, result_head_, result_tail_);
    link({make("q1t0f1"), make("q1t0f9")}, head, tail);
    MergeSort_MALists(order_, head, tail, result_head_, result_tail_);
    EXPECT_EQ(names(result_head_, result_tail_), Names({"q1t0f1", "q1t0f9", "q2t0f5"}));

    // Between chunks: before the first alignment of a query chunk at least as high.
    link({make("q0t0f1"), make("q2t0f5"), make("q3t0f5")}, result_head_, result_tail_);
    link({make("q2t1f7")}, head, tail);
    MergeSort_MALists(order_, head, tail, result_head_, result_tail_);
    EXPECT_EQ(names(result_head_, result_tail_), Names({"q0t0f1", "q2t1f7", "q2t0f5", "q3t0f5"}));
}

TEST_F(SortingTest, BlockInsertionWarnsAboutATailWithASuccessor) {
    set_sort_code(10);
    MA* g0 = make("q0t0f1");
    MA* g2 = make("q2t0f1");
    MA* n1 = make("q1t0f1");
    MA* stray = make("stray", 0);
    const testing::ProcessResult r = testing::run_in_child([&] {
        MA *head, *tail;
        link({g0, g2}, result_head_, result_tail_);
        link({n1, stray}, head, tail);
        tail = n1;  // the chunk list's tail is not its last alignment
        MergeSort_MALists(order_, head, tail, result_head_, result_tail_);
        for (const MA* x = result_head_; x; x = x->next) std::printf("%s ", name(x).c_str());
        std::printf("| %s", name(result_tail_).c_str());
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "* Warning : \"MergeSort_MALists() : \\\"query chunk sorted\\\" list is corrupted\" \n");
    EXPECT_EQ(r.out, "q0t0f1 q1t0f1 q2t0f1 | q2t0f1");
}

// The result merger against merging each query chunk's list in turn, over runs of up to
// 70 chunks of a few alignments each (scores from a small range, so that ties between
// chunks are common; three text chunks): every chunk mode, with the lists as the strand
// sort and the block re-sort leave them, and runs in which some lists come out of the merge
// order (a score of 2^31 or more, which the strand sort orders by its low bits, or a list
// left unsorted), where the merger falls back to merging in turn. The names along both results must agree.
TEST_F(SortingTest, ResultMergerGivesTheListsMergedInTurn) {
    std::mt19937 rng(11);
    for (const std::int64_t code : {0, 3, 5, 20, 27, 50, 54, 40, 70}) {
        for (int trial = 0; trial < 40; ++trial) {
            // Every chunk a query record of 100 letters (criterion 4 reads its size).
            query_.nbchunks = 70;
            query_.chunksize.assign(70, 100);
            set_sort_code(code);
            const int chunks = 1 + static_cast<int>(rng() % 70);
            const bool out_of_order = trial % 4 == 3;
            std::vector<std::vector<std::string>> labels(static_cast<std::size_t>(chunks));
            std::vector<bool> unsorted(static_cast<std::size_t>(chunks));
            int serial = 0;
            for (int q = 0; q < chunks; ++q) {
                const bool odd = out_of_order && rng() % 4 == 0;
                const int n = static_cast<int>(rng() % 5) + (odd ? 3 : 0);
                unsorted[static_cast<std::size_t>(q)] = odd && rng() % 2 == 0;
                for (int i = 0; i < n; ++i) {
                    std::int64_t score = 10 + static_cast<std::int64_t>(rng() % 6);
                    if (odd && i == 0) score = (std::int64_t{1} << 31) + 1;
                    // A serial number keeps the names apart; the chunk index is set below.
                    char label[64];
                    std::snprintf(label, sizeof label, "q%dt%u%c%lld#%d", q % 3,
                                  static_cast<unsigned>(rng() % 3), rng() % 2 ? 'f' : 'r',
                                  static_cast<long long>(score), serial++);
                    labels[static_cast<std::size_t>(q)].push_back(label);
                }
            }
            auto chunk_list = [&](int q, MA*& head, MA*& tail) {
                Feature f;
                std::vector<MA*> list;
                for (const auto& l : labels[static_cast<std::size_t>(q)]) {
                    MA* ma = make(l.substr(0, l.find('#')));
                    names_.back() = l;
                    ma->query_chunk_index = q;
                    list.push_back(ma);
                }
                link(list, f);
                if (!unsorted[static_cast<std::size_t>(q)]) sort_strand_MA_list(order_, f);
                head = f.ma_head;
                tail = f.ma_tail;
                if (order_.chunk_sort_mode > 4 && !unsorted[static_cast<std::size_t>(q)])
                    sort_MA_list(order_, head, tail, std::int64_t{1} << 30, true);
            };
            auto walk = [&](const MA* head, const MA* tail) {
                std::vector<std::string> out;
                const MA* last = nullptr;
                for (const MA* x = head; x != nullptr; x = x->next) {
                    out.push_back(name(x));
                    last = x;
                }
                EXPECT_EQ(last, tail);
                return out;
            };
            MA* in_turn_head = nullptr;
            MA* in_turn_tail = nullptr;
            ResultMerger merger(order_);
            for (int q = 0; q < chunks; ++q) {
                MA *head, *tail;
                chunk_list(q, head, tail);
                MergeSort_MALists(order_, head, tail, in_turn_head, in_turn_tail);
                chunk_list(q, head, tail);
                merger.add(head, tail);
            }
            MA* merged_head = nullptr;
            MA* merged_tail = nullptr;
            merger.finish(merged_head, merged_tail);
            SCOPED_TRACE("code " + std::to_string(code) + ", trial " + std::to_string(trial));
            EXPECT_EQ(walk(merged_head, merged_tail), walk(in_turn_head, in_turn_tail));
        }
    }
}

}  // namespace
}  // namespace dunal
