/*
 * Checks how Tuples are linked into chains, how chains hang off a Feature as a list of TupleLists,
 * and how runs leave them. Each fixture test starts from one empty list and builds chains on it.
 * It then cuts runs out with CreateMA, which keeps them in an MA, or with FreeTuples, or drops
 * whole lists with FreeTupleList. Removal calls take the predecessor of what they remove, because
 * the links run forward only.
 */
#include "run/feature.hpp"
#include "support/engine_fixture.hpp"
#include "align/tuple_list.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/subprocess.hpp"

namespace dunal {
namespace {

class TupleListTest : public ::testing::Test {
protected:
    void SetUp() override {
        f = InitFeature(testing::current_settings());
        // Nonzero and distinct, so the MA checks can tell that each value came from the Feature.
        // Stored diagonals include the 950 until CreateMA subtracts it.
        f->query_length_offset = 950;
        f->query_chunk_index = 4;
        f->text_chunk_index = 7;
        f->reverse = 1;
        // The empty first list gives the first real chain a predecessor to pass to FreeTupleList.
        f->tuple_list_head = f->tuple_list_tail = CreateTupleList(*f, nullptr);
    }
    // A new chain of Tuples (pos, diag, size), appended to the open lists.
    TupleList* chain(const std::vector<std::array<std::int64_t, 3>>& tuples) {
        Tuple* head = nullptr;
        Tuple* tail = nullptr;
        for (const auto& [pos, diag, size] : tuples) {
            Tuple* t = CreateTuple(*f, pos, diag, size);
            (tail ? tail->next : head) = t;
            tail = t;
        }
        return CreateTupleList(*f, head);
    }
    static std::vector<std::int64_t> positions(const Tuple* t) {
        std::vector<std::int64_t> out;
        for (; t != nullptr; t = t->next) out.push_back(t->pos);
        return out;
    }
    std::unique_ptr<Feature> f;
};

TEST_F(TupleListTest, NewChainsAreAppendedAtTheTail) {
    TupleList* sentinel = f->tuple_list_head;
    EXPECT_EQ(sentinel->head, nullptr);
    TupleList* a = chain({{112, 1000, 12}, {130, 1001, 8}});
    TupleList* b = chain({{90, 990, 5}});
    EXPECT_EQ(sentinel->next, a);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(f->tuple_list_tail, b);
    // The pos of the last Tuple, 130.
    EXPECT_EQ(a->max_end, 130);
    EXPECT_EQ(a->head->owner, a);
    EXPECT_EQ(a->head->next->owner, a);
    EXPECT_EQ(b->head->owner, b);
}

TEST_F(TupleListTest, CreateMAMovesTheRunAndShiftsItsDiagonals) {
    TupleList* tl = chain({{112, 1000, 12}, {130, 1001, 8}, {150, 1001, 6}});
    Tuple* first = tl->head;
    // Taken before the call, since CreateMA cuts first->next when it moves the run.
    Tuple* second = first->next;
    // A run at the head: the Tuple after it becomes the head.
    MA* ma = CreateMA(50, 100, 62, 112, tl, nullptr, first, first, 60, *f);
    EXPECT_EQ(tl->head, second);
    ASSERT_NE(ma->tuples, nullptr);
    EXPECT_EQ(ma->tuples->diag, 50);  // 1000 - 950: the query covers 50..62
    // pos is the end of the match in the text, so pos - diag is its end in the query: 112 - 50 =
    // 62, and 62 - 12 = 50 is its start.
    EXPECT_EQ(ma->tuples->pos - ma->tuples->diag - ma->tuples->size, 50);
    EXPECT_EQ(ma->tuples->pos - ma->tuples->diag, 62);
    EXPECT_EQ(ma->tuples->next, nullptr);
    EXPECT_EQ(ma->score, 60);
    EXPECT_EQ(ma->query_chunk_index, 4);
    EXPECT_EQ(ma->text_chunk_index, 7);
    EXPECT_EQ(ma->reverse, 1);
    EXPECT_EQ(f->ma_head, ma);
    EXPECT_EQ(f->ma_tail, ma);
    // A run ending at the last Tuple leaves the list shorter.
    MA* mb = CreateMA(0, 0, 1, 1, tl, second, second->next, second->next, 30, *f);
    EXPECT_EQ(positions(tl->head), (std::vector<std::int64_t>{130}));
    EXPECT_EQ(positions(mb->tuples), (std::vector<std::int64_t>{150}));
    // 1001 - 950.
    EXPECT_EQ(mb->tuples->diag, 51);
    EXPECT_EQ(f->ma_head->next, mb);
    EXPECT_EQ(f->ma_tail, mb);
    EXPECT_EQ(f->alignments_detected, 2);
    FreeMA(*f, ma);
    FreeMA(*f, mb);
    // The Tuple at 130 is still in tl, so ma_tuples counts only Tuples held by MAs.
    EXPECT_EQ(f->ma_records.records_in_use(), 0u);
    EXPECT_EQ(f->ma_tuples.records_in_use(), 0u);
}

TEST_F(TupleListTest, CreateMAOfAWholeChainInTheMiddle) {
    TupleList* tl = chain({{10, 960, 5}, {20, 960, 5}, {30, 961, 5}, {40, 961, 5}});
    Tuple* t1 = tl->head;
    // The arguments after tl are the predecessor, then the first and last Tuple of the run, both
    // inclusive: 20 and 30 move, and 10 is relinked to 40.
    MA* ma = CreateMA(0, 0, 0, 0, tl, t1, t1->next, t1->next->next, 1, *f);
    EXPECT_EQ(positions(tl->head), (std::vector<std::int64_t>{10, 40}));
    EXPECT_EQ(positions(ma->tuples), (std::vector<std::int64_t>{20, 30}));
}

TEST_F(TupleListTest, FreeTuplesCutsARun) {
    TupleList* tl = chain({{10, 960, 5}, {20, 960, 5}, {30, 961, 5}, {40, 961, 5}});
    Tuple* t1 = tl->head;
    Tuple* t2 = t1->next;
    FreeTuples(*f, tl, t1, t2, t2->next);
    EXPECT_EQ(positions(tl->head), (std::vector<std::int64_t>{10, 40}));
    // A null predecessor means the run starts at the head, so tl->head itself must advance to 40.
    FreeTuples(*f, tl, nullptr, tl->head, tl->head);
    EXPECT_EQ(positions(tl->head), (std::vector<std::int64_t>{40}));
}

TEST_F(TupleListTest, FreeTupleListMovesTheTailBack) {
    TupleList* sentinel = f->tuple_list_head;
    TupleList* a = chain({{10, 960, 5}});
    TupleList* b = chain({{20, 960, 5}});
    FreeTupleList(*f, b, a, f->tuple_list_tail);
    EXPECT_EQ(f->tuple_list_tail, a);
    EXPECT_EQ(a->next, nullptr);
    EXPECT_TRUE(b->taken);  // its Tuples no longer count for the scan
    FreeTupleList(*f, a, sentinel, f->tuple_list_tail);
    EXPECT_EQ(f->tuple_list_tail, sentinel);
    EXPECT_EQ(sentinel->next, nullptr);
    // Not the tail: the tail stays.
    TupleList* c = chain({{30, 960, 5}});
    TupleList* d = chain({{40, 960, 5}});
    FreeTupleList(*f, c, sentinel, f->tuple_list_tail);
    EXPECT_EQ(sentinel->next, d);
    EXPECT_EQ(f->tuple_list_tail, d);
}

TEST(TupleTrace, PrintsTheStoredDiagonal) {
    const auto r = testing::run_in_child([] {
        Tuple t;
        t.pos = 112;
        // The query end prints as 112 - 1000 = -888 and its start as -888 - 12 = -900; the trace
        // does not subtract the offset.
        t.diag = 1000;  // still carrying a query length offset of 950
        t.size = 12;
        print_tuple_trace(stderr, t);
    });
    EXPECT_EQ(r.err,
              "\t tuple : [(     -900,     -888),(      100,      112)] \t diag :      1000 \t size :        12 \n");
}

}  // namespace
}  // namespace dunal
