#include "postprocess/grouping.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "align/tuple_list.hpp"
#include "postprocess/grouping_internal.hpp"
#include "run/feature.hpp"
#include "run/settings.hpp"
#include "support/subprocess.hpp"

namespace dunal {

namespace {

// One anchor Tuple given by its text range and its diagonal (text - query).
struct TupleSpec {
    std::int64_t text_start, text_end, diag;
};

struct Box {
    std::int64_t query_start, text_start, query_end, text_end, score, chunk;
    bool operator==(const Box&) const = default;
};

void PrintTo(const Box& b, std::ostream* os) {
    *os << "{q " << b.query_start << "-" << b.query_end << ", t " << b.text_start << "-" << b.text_end
        << ", score " << b.score << ", chunk " << b.chunk << "}";
}

class Grouping : public ::testing::Test {
public:
    void SetUp() override {
        settings_.params.gap_open = -16;
        settings_.params.gap_extend = -4;
        settings_.params.delta = 10;
        settings_.params.window_min = 64;
        settings_.params.window_max = 65536;
        settings_.params.window_coefficient = 16;
        settings_.max_abs_cost = 5;
        text_.datasize = 1000000;
    }

    // An MA on one diagonal, anchored by one Tuple over its whole length.
    MA* add(std::int64_t query_start, std::int64_t text_start, std::int64_t length, std::int64_t score,
            std::int64_t chunk = 0) {
        return add_with(query_start, text_start, query_start + length, text_start + length, score,
                        {{text_start, text_start + length, text_start - query_start}}, chunk);
    }

    MA* add_with(std::int64_t qs, std::int64_t ts, std::int64_t qe, std::int64_t te, std::int64_t score,
                 const std::vector<TupleSpec>& tuples, std::int64_t chunk = 0) {
        MA* m = fp_->ma_records.alloc({"ma", "CreateMA()"});
        m->query_start = qs;
        m->text_start = ts;
        m->query_end = qe;
        m->text_end = te;
        m->score = score;
        m->text_chunk_index = chunk;
        Tuple** link = &m->tuples;
        for (const auto& t : tuples) {
            Tuple* u = fp_->ma_tuples.alloc({"_tuple_tmp", "CreateTuple()"});
            u->pos = t.text_end;
            u->size = t.text_end - t.text_start;
            u->diag = t.diag;
            *link = u;
            link = &u->next;
        }
        if (fp_->ma_tail != nullptr) {
            fp_->ma_tail->next = m;
        } else {
            fp_->ma_head = m;
        }
        fp_->ma_tail = m;
        return m;
    }

    std::vector<Box> boxes() const {
        std::vector<Box> out;
        for (const MA* m = fp_->ma_head; m != nullptr; m = m->next) {
            out.push_back(
                {m->query_start, m->text_start, m->query_end, m->text_end, m->score, m->text_chunk_index});
        }
        return out;
    }

    // Tuples of an MA as (text start, text end, diag).
    static std::vector<std::vector<std::int64_t>> tuples_of(const MA* m) {
        std::vector<std::vector<std::int64_t>> out;
        for (const Tuple* t = m->tuples; t != nullptr; t = t->next)
            out.push_back({t->pos - t->size, t->pos, t->diag});
        return out;
    }

    // The strand context (a test may start a fresh one), with the fixture's settings.
    Feature& feature() {
        fp_->settings = &settings_;
        return *fp_;
    }
    void group() { group_alignments(feature(), text_.datasize); }

    Settings settings_;  // read by grouping through the Feature
    std::unique_ptr<Feature> fp_ = std::make_unique<Feature>();
    SequenceData text_;
};

// Scores 100 and 80 on diagonal 0, the second starting 3 letters after the first ends:
// link value 100 + 80 - 16 - 3 x 5 = 149.
//   pass W=64:    enter A (1 test: itself), enter B (2 tests: B, A; link A->B 149);
//                 final sweep retires A, merges B, re-enters A (1 test); 4 tests
//   passes W=1025 and W=16401: one alignment, 1 test each
TEST_F(Grouping, MergesTwoFragmentsOfOneDiagonal) {
    MA* a = add(0, 0, 100, 100);
    add(103, 103, 100, 80);
    group();
    EXPECT_EQ(boxes(), (std::vector<Box>{{0, 0, 203, 203, 149, 0}}));
    EXPECT_EQ(fp_->ma_head, a);
    EXPECT_EQ(fp_->ma_tail, a);
    EXPECT_EQ(a->next, nullptr);
    EXPECT_EQ(tuples_of(a), (std::vector<std::vector<std::int64_t>>{{0, 100, 0}, {103, 203, 0}}));
    EXPECT_EQ(fp_->alignments_linked, 1);
    EXPECT_EQ(fp_->alignments_postprocessed, 4);
    EXPECT_EQ(fp_->grouping_tests, 6);
    EXPECT_EQ(fp_->ma_records.records_in_use(), 1u);
    EXPECT_EQ(fp_->ma_tuples.records_in_use(), 2u);
}

// The link value decides: score1 + score2 - 16 - gap x 5 (- 4 per diagonal of shift) must
// exceed the larger score, however close the alignments lie.
TEST_F(Grouping, MergesOnlyWhenTheLinkBeatsBothScores) {
    struct Case {
        const char* name;
        std::int64_t gap, shift, score2;
        bool merged;
        std::int64_t score;
    };
    constexpr Case kCases[] = {
        {"gap 12: 100 + 80 - 16 - 60 = 104", 12, 0, 80, true, 104},
        {"gap 13: 99 is below 100", 13, 0, 80, false, 0},
        {"equal to the larger score", 13, 0, 81, false, 0},
        {"adjacent but 100 + 10 - 16 = 94", 0, 0, 10, false, 0},
        {"text shifted by 2: 100 + 80 - 16 - 8 - 15 = 141", 3, 2, 80, true, 141},
        {"shift 9: 100 + 80 - 16 - 36 - 15 = 113", 3, 9, 80, true, 113},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        fp_ = std::make_unique<Feature>();
        add(0, 0, 100, 100);
        add(100 + c.gap, 100 + c.gap + c.shift, 100, c.score2);
        group();
        const auto got = boxes();
        if (c.merged) {
            EXPECT_EQ(got, (std::vector<Box>{{0, 0, 200 + c.gap, 200 + c.gap + c.shift, c.score, 0}}));
            EXPECT_EQ(fp_->alignments_linked, 1);
        } else {
            EXPECT_EQ(got.size(), 2u);
            EXPECT_EQ(got[0].score, 100);
            EXPECT_EQ(got[1].score, c.score2);
            EXPECT_EQ(fp_->alignments_linked, 0);
        }
    }
}

TEST_F(Grouping, ChainOfFragmentsBecomesOneAlignment) {
    // Four fragments 3 letters apart: 149, then 149 + 80 - 31 = 198, then 198 + 80 - 31 = 247.
    add(0, 0, 100, 100);
    add(103, 103, 100, 80);
    add(206, 206, 100, 80);
    add(309, 309, 100, 80);
    const auto r = testing::run_in_child([&] {
        group();
        for (const Box& b : boxes())
            std::printf("%" PRId64 " %" PRId64 " %" PRId64 " %" PRId64 " %" PRId64 "\n", b.query_start,
                        b.text_start, b.query_end, b.text_end, b.score);
        std::printf("tuples %zu linked %" PRId64 "\n", tuples_of(fp_->ma_head).size(),
                    fp_->alignments_linked);
    });
    EXPECT_EQ(r.out, "0 0 409 409 247\ntuples 4 linked 3\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(Grouping, NeverMergesAcrossTextChunks) {
    MA* a = add(0, 0, 100, 100, 0);
    MA* b = add(103, 103, 100, 80, 1);
    group();
    EXPECT_EQ(boxes(), (std::vector<Box>{{0, 0, 100, 100, 100, 0}, {103, 103, 203, 203, 80, 1}}));
    EXPECT_EQ(fp_->ma_head, a);
    EXPECT_EQ(fp_->ma_tail, b);
    EXPECT_EQ(fp_->alignments_linked, 0);
    EXPECT_EQ(fp_->alignments_postprocessed, 6);  // two groups of one, three passes each
}

TEST_F(Grouping, CoefficientOfOneOrLessLeavesTheListAlone) {
    for (double coefficient : {0.0, 1.0}) {
        SCOPED_TRACE(coefficient);
        fp_ = std::make_unique<Feature>();
        settings_.params.window_coefficient = coefficient;
        add(0, 0, 100, 100);
        MA* b = add(103, 103, 100, 80);
        MA stray;
        b->next = &stray;  // whatever follows the tail is cut off
        group();
        EXPECT_EQ(b->next, nullptr);
        EXPECT_EQ(boxes(), (std::vector<Box>{{0, 0, 100, 100, 100, 0}, {103, 103, 203, 203, 80, 0}}));
        EXPECT_EQ(fp_->grouping_tests, 0);
        EXPECT_EQ(fp_->alignments_linked, 0);
        EXPECT_EQ(fp_->alignments_postprocessed, 0);
    }
}

TEST(GroupingWindows, GrowByTheCoefficientUntilTheMaximum) {
    struct Case {
        const char* name;
        std::int64_t min, max;
        double coefficient;
        std::vector<std::int64_t> windows;
    };
    const Case kCases[] = {
        {"defaults", 64, 65536, 16, {64, 1025, 16401}},
        {"from 0", 0, 65536, 16, {0, 1, 17, 273, 4369}},
        {"minimum above maximum", 70000, 65536, 16, {}},
        {"one window", 5, 5, 16, {5}},
        {"huge coefficient", 2147483647, 2147483647, 1e16, {2147483647}},
        {"near the 32-bit limit", 1073741824, 2147483647, 2, {1073741824}},
        {"fractional coefficient", 2, 10, 1.5, {2, 4, 7}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::int64_t> got;
        if (c.min <= c.max) {
            std::int64_t w = c.min;
            do got.push_back(w);
            while (next_window(w, c.coefficient, c.max) && got.size() < 100);
        }
        EXPECT_EQ(got, c.windows);
    }
}

TEST_F(Grouping, WindowMinimumZeroRunsFivePasses) {
    settings_.params.window_min = 0;
    add(0, 0, 100, 100);
    add(5000, 5000, 100, 100);
    group();
    EXPECT_EQ(fp_->alignments_postprocessed, 10);
    EXPECT_EQ(fp_->window, 4369);
    EXPECT_EQ(fp_->alignments_linked, 0);
}

TEST_F(Grouping, WindowMinimumAboveMaximumRunsNoPass) {
    settings_.params.window_min = 70000;
    add(0, 0, 100, 100);
    add(103, 103, 100, 80);
    group();
    EXPECT_EQ(boxes().size(), 2u);
    EXPECT_EQ(fp_->alignments_postprocessed, 0);
}

// With no extension cost the diagonal reach is unbounded and a diagonal shift costs
// nothing: fragments 3000 diagonals apart still merge on the gap penalty alone.
TEST_F(Grouping, ZeroGapExtensionSearchesEveryDiagonal) {
    settings_.params.gap_extend = 0;
    add(0, 0, 100, 100);
    add(103, 3103, 100, 80);  // text gap 3003, query gap 3: 100 + 80 - 16 - 15 = 149
    group();
    EXPECT_EQ(boxes(), (std::vector<Box>{{0, 0, 203, 3203, 149, 0}}));
    EXPECT_EQ(fp_->alignments_linked, 1);
}

// Retiring stops below the total text length: an alignment ending exactly there never
// absorbs its customers (clear_tree drops it silently), though it can still be absorbed.
TEST_F(Grouping, AlignmentEndingAtTheTextLengthIsNeverRetired) {
    struct Case {
        std::int64_t datasize;
        std::size_t alignments;
        std::int64_t linked;
    };
    constexpr Case kCases[] = {{203, 1, 1}, {100, 2, 0}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.datasize);
        fp_ = std::make_unique<Feature>();
        text_.datasize = c.datasize;
        add(0, 0, 100, 100);
        add(103, 103, 100, 80);
        const auto r = testing::run_in_child([&] {
            group();
            std::printf("%zu %" PRId64 "\n", boxes().size(), fp_->alignments_linked);
        });
        EXPECT_EQ(r.out, std::to_string(c.alignments) + " " + std::to_string(c.linked) + "\n");
        EXPECT_EQ(r.err, "");
    }
}

// A merged alignment that comes back into the tree can be absorbed by an alignment that
// came later in the list. Here (gap_open -16, gap_extend -4, max_abs_cost 5):
//   A q 39-52 t 42-55 score 56, B q 54-79 t 56-81 score 116, C q 35-61 t 33-59 score 200
//   A->B: 56 + 116 - 16 - 1 x 4 - 1 x 5 = 147; C finds no producer (44 and 110).
//   The final sweep retires A (text end 55): A absorbs B (147, ends q 79 t 81); the merged
//   A re-enters and finds C: 147 + 200 - 16 - 5 x 4 - 22 x 5 = 201 > 200.
//   C retires (59): its Tuple ends after A's first one, so the splice pair is C's Tuple
//   and B's, which loses max(61 - 54, 59 - 56) = 7 letters; C absorbs A, score 201.
// The list then runs from the alignment before the group to C; one warning for A and one
// for B, both met before the first kept alignment.
TEST_F(Grouping, AbsorbedFirstAlignmentOfAGroup) {
    MA* before = add(0, 0, 50, 500, 0);
    add(39, 42, 13, 56, 1);
    add(54, 56, 25, 116, 1);
    MA* c = add(35, 33, 26, 200, 1);
    const auto r = testing::run_in_child([&] {
        group();
        for (const Box& b : boxes()) {
            std::printf("%" PRId64 " %" PRId64 " %" PRId64 " %" PRId64 " %" PRId64 " %" PRId64 "\n",
                        b.query_start, b.text_start, b.query_end, b.text_end, b.score, b.chunk);
        }
        for (const auto& t : tuples_of(c))
            std::printf("tuple %" PRId64 " %" PRId64 " %" PRId64 "\n", t[0], t[1], t[2]);
        std::printf("head %d next %d tail %d linked %" PRId64 " postpros %" PRId64 "\n",
                    fp_->ma_head == before, before->next == c, fp_->ma_tail == c, fp_->alignments_linked,
                    fp_->alignments_postprocessed);
    });
    EXPECT_EQ(r.err,
              "* Warning : \"main_regroup() : prev_MA undefined\" \n"
              "* Warning : \"main_regroup() : prev_MA undefined\" \n");
    EXPECT_EQ(r.out,
              "0 0 50 50 500 0\n"
              "35 33 79 81 201 1\n"
              "tuple 33 59 -2\n"
              "tuple 63 81 2\n"
              "head 1 next 1 tail 1 linked 2 postpros 8\n");  // 1 x 3 passes + 3 + 1 + 1
    EXPECT_EQ(r.status, 0);
}

// Merging where the second alignment's Tuples start inside the first one's: the pair of
// smallest gap area is chosen, and the later Tuple is cut back to where the earlier ends.
TEST_F(Grouping, SplicesAtTheClosestTuplePair) {
    // A: Tuples t 0-40 and t 50-90 on diagonal 0; B: Tuples t 85-120 and t 130-160.
    add_with(0, 0, 90, 90, 100, {{0, 40, 0}, {50, 90, 0}});
    add_with(85, 85, 160, 160, 100, {{85, 120, 0}, {130, 160, 0}});
    group();
    // qg = tg = 85 - 90 = -5: 100 + 100 - 16 - 25 = 159
    EXPECT_EQ(boxes(), (std::vector<Box>{{0, 0, 160, 160, 159, 0}}));
    EXPECT_EQ(tuples_of(fp_->ma_head),
              (std::vector<std::vector<std::int64_t>>{{0, 40, 0}, {50, 90, 0}, {90, 120, 0}, {130, 160, 0}}));
}

// Over-long paths end the run with the two texts of insertion and of deletion search.
TEST(GroupingTree, PathDeeperThan255LevelsEndsTheRun) {
    struct Case {
        int nodes;
        bool insert;
        const char* err;
    };
    const Case kCases[] = {
        {255, false, ""},
        {255, true, ""},
        {256, false, "* Error : \"maximal avltree heigh exceeded, (try with -w 0 parameter)\" \n"},
        {256, true, "* Error : \"maximal avl tree heigh exceeded, (try with -w 0 parameter)\\n\" \n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(c.nodes) + (c.insert ? " insert" : " search"));
        const auto r = testing::run_in_child([&] {
            // A degenerate chain of left children, keys c.nodes down to 1.
            GroupingState s;
            std::vector<AvlNode> chain(static_cast<std::size_t>(c.nodes));
            for (std::size_t i = 0; i < chain.size(); ++i) {
                chain[i].key = c.nodes - static_cast<std::int64_t>(i);
                if (i + 1 < chain.size()) chain[i].left = &chain[i + 1];
            }
            s.root = chain.data();
            if (c.insert) {
                avl_probe(s, 0);
            } else {
                avl_search_for_delete(s, 0);
            }
        });
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.err[0] == '\0' ? 0 : 1);
    }
}

int height_and_check(const AvlNode* n, std::int64_t lo, std::int64_t hi, bool& ok) {
    if (n == nullptr) return 0;
    if (n->key <= lo || n->key >= hi) ok = false;
    const int l = height_and_check(n->left, lo, n->key, ok);
    const int r = height_and_check(n->right, n->key, hi, ok);
    if (r - l != n->balance || r - l > 1 || l - r > 1) ok = false;
    return 1 + std::max(l, r);
}

// Random insertions and deletions against std::set: keys, balance factors, heights and
// the chain of previous and next diagonals stay right.
TEST(GroupingTree, StaysBalancedAndChainedUnderRandomUpdates) {
    std::mt19937_64 rng(7);
    GroupingState s;
    std::set<std::int64_t> keys;
    for (int step = 0; step < 20000; ++step) {
        const std::int64_t key = static_cast<std::int64_t>(rng() % 400) - 200;
        if (rng() % 3 != 0) {
            AvlNode* n = avl_probe(s, key);
            ASSERT_EQ(n->key, key);
            keys.insert(key);
        } else {
            AvlNode* n = avl_search_for_delete(s, key);
            ASSERT_EQ(n != nullptr, keys.count(key) == 1);
            if (n != nullptr) avl_delete_found(s);
            keys.erase(key);
        }
        if (step % 97 != 0) continue;
        bool ok = true;
        height_and_check(s.root, std::numeric_limits<std::int64_t>::min(),
                         std::numeric_limits<std::int64_t>::max(), ok);
        ASSERT_TRUE(ok) << "step " << step;
        // The chain from the smallest node lists every key in order, and back again.
        const AvlNode* n = s.root;
        while (n != nullptr && n->left != nullptr) n = n->left;
        std::vector<std::int64_t> forward, backward;
        const AvlNode* last = nullptr;
        for (; n != nullptr; n = n->next_diagonal) {
            forward.push_back(n->key);
            last = n;
        }
        for (; last != nullptr; last = last->previous_diagonal) backward.insert(backward.begin(), last->key);
        const std::vector<std::int64_t> expected(keys.begin(), keys.end());
        ASSERT_EQ(forward, expected) << "step " << step;
        ASSERT_EQ(backward, expected) << "step " << step;
    }
    EXPECT_EQ(s.nodes.records_in_use(), keys.size());
}

// Four slots by decreasing value, equal values in order of arrival; a full table refuses
// a value not above its weakest link, and a stronger one displaces it, whose other side
// then forgets the owner.
TEST(GroupingTables, KeepTheFourBestLinks) {
    std::vector<ProdAndCust> e(8);
    std::vector<TableMA> t(16);
    for (std::size_t i = 0; i < e.size(); ++i) {
        e[i].customer = &t[2 * i];
        e[i].producer = &t[2 * i + 1];
    }
    ProdAndCust& owner = e[0];
    const auto slots = [&] {
        std::vector<std::pair<std::size_t, std::int64_t>> out;
        for (std::int64_t i = 0; i < owner.customer->count; ++i) {
            out.emplace_back(
                static_cast<std::size_t>(owner.customer->entries[static_cast<std::size_t>(i)] - e.data()),
                owner.customer->values[static_cast<std::size_t>(i)]);
        }
        return out;
    };
    using Slots = std::vector<std::pair<std::size_t, std::int64_t>>;
    const std::pair<std::size_t, std::int64_t> links[] = {{1, 40}, {2, 50}, {3, 40}, {4, 30}};
    for (const auto& [i, v] : links) {
        EXPECT_EQ(table_MA_insert(owner.customer, &e[i], v, &owner), 1);
        EXPECT_EQ(table_MA_insert(e[i].producer, &owner, v, &e[i]), 1);
    }
    EXPECT_EQ(slots(), (Slots{{2, 50}, {1, 40}, {3, 40}, {4, 30}}));
    EXPECT_EQ(table_MA_insert(owner.customer, &e[5], 30, &owner), 0);  // a fifth of equal value
    EXPECT_EQ(slots(), (Slots{{2, 50}, {1, 40}, {3, 40}, {4, 30}}));
    EXPECT_EQ(table_MA_insert(owner.customer, &e[6], 45, &owner), 1);
    EXPECT_EQ(slots(), (Slots{{2, 50}, {6, 45}, {1, 40}, {3, 40}}));
    EXPECT_EQ(e[4].producer->count, 0);  // the displaced link lost its other side
    table_MA_delete(owner.customer, &e[6]);
    EXPECT_EQ(slots(), (Slots{{2, 50}, {1, 40}, {3, 40}}));
    // A freed entry is dropped from every table before the table is used again.
    e[1].freed = true;
    EXPECT_EQ(table_MA_insert(owner.customer, &e[7], 10, &owner), 1);
    EXPECT_EQ(slots(), (Slots{{2, 50}, {3, 40}, {7, 10}}));
}

TEST(GroupingTables, DeletingAMissingLinkWarns) {
    const auto r = testing::run_in_child([] {
        ProdAndCust a, b;
        TableMA t;
        table_MA_insert(&t, &a, 5, nullptr);
        table_MA_delete(&t, &b);
        std::printf("%" PRId64 "\n", t.count);
    });
    EXPECT_EQ(r.err, "* Warning : \"table_MA_delete() element not found\" \n");
    EXPECT_EQ(r.out, "1\n");
}

// The link search over the real tree: a producer with five customers of equal link value
// keeps the first four, and the fifth holds no producer link either.
TEST_F(Grouping, FifthCustomerOfEqualValueIsRefused) {
    GroupingState s;
    MA* p = add(0, 0, 100, 100);
    std::vector<ProdAndCust*> entries;
    AvlNode* node = nullptr;
    ProdAndCust* pe = tree_enter(s, p, nullptr, nullptr, node);
    link_search(pe, node, feature());
    for (int i = 0; i < 5; ++i) {
        // one diagonal off the producer's, alternately above and below, with a gap of 3:
        // 100 + 80 - 16 - 1 x 4 - 3 x 5 = 145 for each
        MA* c = add(103 + (i % 2), 103 + ((i + 1) % 2), 100, 80);
        ProdAndCust* ce = tree_enter(s, c, nullptr, nullptr, node);
        link_search(ce, node, feature());
        entries.push_back(ce);
    }
    ASSERT_EQ(pe->customer->count, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(pe->customer->entries[static_cast<std::size_t>(i)], entries[static_cast<std::size_t>(i)]);
        EXPECT_EQ(pe->customer->values[static_cast<std::size_t>(i)], 100 + 80 - 16 - 4 - 15);
        EXPECT_EQ(entries[static_cast<std::size_t>(i)]->producer->entries[0], pe);
    }
    EXPECT_EQ(entries[4]->producer->count, 0);
}

// A producer ending on diagonal e (query end - text end) whose gap to an alignment
// starting at query 100, text 100 is 3 on its shorter side.
MA* add_producer_on(Grouping& g, std::int64_t e, std::int64_t score);

// The link search visits the customer's own diagonal, then the nearest diagonals first,
// the lower one on ties. With no extension cost every producer below has the same link
// value (100 + 100 - 16 - 3 x 5 = 169), so the visit order alone fills the four slots: the
// fifth producer is refused and loses the link it had been given on its side.
TEST_F(Grouping, LinkSearchVisitsNearestDiagonalsFirst) {
    settings_.params.gap_extend = 0;
    GroupingState s;
    AvlNode* node = nullptr;
    std::map<std::int64_t, ProdAndCust*> by_diagonal;
    for (std::int64_t e : {3, 2, -2, 1, -1}) {
        MA* p = add_producer_on(*this, e, 100);
        ProdAndCust* pe = tree_enter(s, p, nullptr, nullptr, node);
        link_search(pe, node, feature());
        by_diagonal[e] = pe;
    }
    MA* c = add(100, 100, 100, 100);
    ProdAndCust* ce = tree_enter(s, c, nullptr, nullptr, node);
    const std::int64_t tests_before = fp_->grouping_tests;
    link_search(ce, node, feature());
    EXPECT_EQ(fp_->grouping_tests - tests_before, 6);
    ASSERT_EQ(ce->producer->count, 4);
    const std::int64_t order[] = {-1, 1, -2, 2};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(order[i]);
        EXPECT_EQ(ce->producer->entries[i], by_diagonal[order[i]]);
        EXPECT_EQ(ce->producer->values[i], 169);
        ASSERT_EQ(by_diagonal[order[i]]->customer->count, 1);
        EXPECT_EQ(by_diagonal[order[i]]->customer->entries[0], ce);
    }
    EXPECT_EQ(by_diagonal[3]->customer->count, 0);
}

// The diagonal reach D = gap_open / gap_extend + score / -gap_extend + 1 (30 for a score
// of 100 with -16 and -4) bounds the diagonals examined on both sides.
TEST_F(Grouping, LinkSearchStopsAtTheDiagonalReach) {
    GroupingState s;
    AvlNode* node = nullptr;
    for (std::int64_t e : {-31, -30, 30, 31}) {
        ProdAndCust* pe = tree_enter(s, add_producer_on(*this, e, 100), nullptr, nullptr, node);
        link_search(pe, node, feature());
    }
    MA* c = add(100, 100, 100, 100);
    ProdAndCust* ce = tree_enter(s, c, nullptr, nullptr, node);
    const std::int64_t tests_before = fp_->grouping_tests;
    link_search(ce, node, feature());
    EXPECT_EQ(fp_->grouping_tests - tests_before, 3);  // itself, -30 and 30
}

MA* add_producer_on(Grouping& g, std::int64_t e, std::int64_t score) {
    // e > 0: query gap 3, text gap 3 + e; e < 0: text gap 3, query gap 3 - e.
    const std::int64_t text_end = e > 0 ? 97 - e : 97;
    const std::int64_t query_end = text_end + e;
    return g.add(query_end - 90, text_end - 90, 90, score);
}

// Dense random fragments with several Tuples each, over two text chunks: every merge
// removes exactly one alignment, every record left in use is reachable from the list,
// and the only warnings are those of absorbed first alignments.
TEST_F(Grouping, RandomFragmentsKeepTheListAndRecordsConsistent) {
    const auto r = testing::run_in_child([&] {
        std::mt19937_64 rng(11);
        std::int64_t merges = 0;
        for (int round = 0; round < 300; ++round) {
            fp_ = std::make_unique<Feature>();
            const int n = 20 + static_cast<int>(rng() % 40);
            for (int i = 0; i < n; ++i) {
                std::vector<TupleSpec> tuples;
                std::int64_t t = static_cast<std::int64_t>(rng() % 2000);
                std::int64_t q = t + static_cast<std::int64_t>(rng() % 9) - 4;
                const std::int64_t qs = q, ts = t;
                const int pieces = 1 + static_cast<int>(rng() % 4);
                for (int k = 0; k < pieces; ++k) {
                    const std::int64_t len = 5 + static_cast<std::int64_t>(rng() % 40);
                    tuples.push_back({t, t + len, t - q});
                    t += len;
                    q += len;
                    const std::int64_t shift = static_cast<std::int64_t>(rng() % 5);
                    if (rng() % 2 != 0)
                        t += shift;
                    else
                        q += shift;
                }
                const std::int64_t qe = tuples.back().text_end - tuples.back().diag,
                                   te = tuples.back().text_end;
                add_with(qs, ts, qe, te, 20 + static_cast<std::int64_t>(rng() % 300), tuples,
                         i < n / 2 ? 0 : 1);
            }
            settings_.params.window_min = static_cast<std::int64_t>(rng() % 100);
            group();
            std::size_t kept = 0, tuples = 0;
            const MA* last = nullptr;
            for (const MA* m = fp_->ma_head; m != nullptr; m = m->next) {
                ++kept;
                if (m->tuples == nullptr) std::printf("round %d: kept alignment without Tuples\n", round);
                tuples += tuples_of(m).size();
                last = m;
            }
            if (last != fp_->ma_tail) std::printf("round %d: tail is not the last alignment\n", round);
            if (static_cast<std::int64_t>(kept) + fp_->alignments_linked != n)
                std::printf("round %d: merges lost\n", round);
            if (fp_->ma_records.records_in_use() != kept || fp_->ma_tuples.records_in_use() != tuples) {
                std::printf("round %d: records leaked\n", round);
            }
            merges += fp_->alignments_linked;
        }
        std::printf("merged %s\n", merges > 1000 ? "many" : "few");
    });
    EXPECT_EQ(r.out, "merged many\n");
    std::string other;
    for (std::size_t at = 0; at < r.err.size();) {
        const std::size_t nl = r.err.find('\n', at);
        const std::string line = r.err.substr(at, nl - at);
        if (line != "* Warning : \"main_regroup() : prev_MA undefined\" ") other += line + "\n";
        at = nl == std::string::npos ? r.err.size() : nl + 1;
    }
    EXPECT_EQ(other, "");
    EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace dunal
