#include "run/feature.hpp"
#include "align/chain.hpp"

#include <cinttypes>
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "align/tuple_list.hpp"
#include "align/xdrop_extend.hpp"
#include "run/fatal.hpp"
#include "support/staging.hpp"
#include "run/scoring.hpp"
#include "support/engine_fixture.hpp"
#include "support/subprocess.hpp"

namespace dunal {
namespace {

// Copies n letters of from at fp over to at tp.
void copy_letters(const std::vector<std::uint8_t>& from, std::size_t fp, std::vector<std::uint8_t>& to, std::size_t tp,
                  std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) to.at(tp + k) = from.at(fp + k);
}

std::vector<std::uint8_t> random_letters(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> letter(0, 3);
    std::vector<std::uint8_t> s(n);
    for (auto& c : s) c = static_cast<std::uint8_t>(letter(rng));
    return s;
}

// Query and text as two arrays; Tuples are given by text end, query end and size, and
// stored as hit detection stores them (diag = text end - query end + query length).
class ChainTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::set_test_scoring(/*delta=*/3, /*rho=*/30);
        f = InitFeature(testing::current_settings());
        f->minimal_score = 0;
        f->tuple_list_head = f->tuple_list_tail = CreateTupleList(*f, nullptr);
    }
    void sequences(std::vector<std::uint8_t> q, std::vector<std::uint8_t> t) {
        query = std::move(q);
        text = std::move(t);
        f->query_length = static_cast<std::int64_t>(query.size());
        f->query_length_offset = f->query_length;
    }
    Tuple* tuple(std::int64_t text_end, std::int64_t query_end, std::int64_t size) {
        return CreateTuple(*f, text_end, text_end - query_end + f->query_length_offset, size);
    }
    TupleList* list(const std::vector<Tuple*>& tuples) {
        for (std::size_t k = 1; k < tuples.size(); ++k) tuples[k - 1]->next = tuples[k];
        return CreateTupleList(*f, tuples.front());
    }
    void process(TupleList* tl) {
        testing::current_settings();  // what the test has set last
        ProcessTupleList(tl, query.data(), static_cast<std::int64_t>(query.size()), text.data(),
                         static_cast<std::int64_t>(text.size()), *f);
    }
    std::vector<MA*> alignments() const {
        std::vector<MA*> out;
        for (MA* m = f->ma_head; m != nullptr; m = m->next) out.push_back(m);
        return out;
    }
    // (text start, text end) of every Tuple of an MA.
    static std::vector<std::pair<std::int64_t, std::int64_t>> runs(const MA* m) {
        std::vector<std::pair<std::int64_t, std::int64_t>> out;
        for (const Tuple* t = m->tuples; t != nullptr; t = t->next) out.emplace_back(t->pos - t->size, t->pos);
        return out;
    }
    std::unique_ptr<Feature> f;
    std::vector<std::uint8_t> query, text;
};

TEST_F(ChainTest, OverlappingTuplesOnOneDiagonalAreLinkedAndTrimmed) {
    sequences(random_letters(60, 1), random_letters(60, 1));
    // A covers 10..30 (score 100), B 27..45 (90): an overlap of 3 letters.
    TupleList* tl = list({tuple(30, 30, 20), tuple(45, 45, 18)});
    process(tl);
    const auto mas = alignments();
    ASSERT_EQ(mas.size(), 1u);
    // Link score -3 * max_abs_cost + gap_open = -31; the left extension adds the 10 letters
    // before A (50), the right one the 15 after B (75).
    EXPECT_EQ(mas[0]->score, 100 + 90 - 31 + 50 + 75);
    EXPECT_EQ(mas[0]->query_start, 0);
    EXPECT_EQ(mas[0]->text_start, 0);
    EXPECT_EQ(mas[0]->query_end, 60);
    EXPECT_EQ(mas[0]->text_end, 60);
    // A ends 3 letters earlier, B starts 3 letters later: 3 letters lie between them.
    EXPECT_EQ(runs(mas[0]), (std::vector<std::pair<std::int64_t, std::int64_t>>{{10, 27}, {30, 45}}));
    EXPECT_EQ(mas[0]->tuples->diag, 0);
    EXPECT_EQ(tl->head, nullptr);
}

TEST_F(ChainTest, ResolveOverlapsCases) {
    sequences(random_letters(100, 2), random_letters(100, 2));
    struct Case {
        const char* name;
        std::int64_t a_end, a_size, b_end, b_size;  // both on diagonal 0 (text = query)
        std::int64_t a_end_after, a_size_after, b_size_after;
    };
    const Case cases[] = {
        {"apart", 30, 10, 50, 10, 30, 10, 10},
        {"touching", 30, 10, 40, 10, 30, 10, 10},
        {"overlap of 3", 30, 10, 37, 10, 27, 7, 7},
        {"A inside B: A empties at its start", 30, 5, 32, 10, 25, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tuple* a = tuple(c.a_end, c.a_end, c.a_size);
        Tuple* b = tuple(c.b_end, c.b_end, c.b_size);
        RESOLVE_OVERLAPS(a, b, f->query_length_offset);
        EXPECT_EQ(a->pos, c.a_end_after);
        EXPECT_EQ(a->size, c.a_size_after);
        EXPECT_EQ(b->pos, c.b_end);
        EXPECT_EQ(b->size, c.b_size_after);
    }
    // Different diagonals: the larger of the two overlaps is taken off both Tuples.
    Tuple* a = tuple(30, 28, 10);  // text 20..30, query 18..28
    Tuple* b = tuple(34, 30, 10);  // text 24..34, query 20..30: overlaps 6 (text) and 8 (query)
    RESOLVE_OVERLAPS(a, b, f->query_length_offset);
    EXPECT_EQ(a->pos, 22);
    EXPECT_EQ(a->size, 2);
    EXPECT_EQ(b->size, 2);
}

// The report goes to standard error, or whole into the thread's diagnostic sink when
// one is set (a chain crew member holds it back until the lists before are written).
TEST_F(ChainTest, InvertedPairIsReportedAndLeftAsItIs) {
    sequences(random_letters(200, 3), random_letters(200, 3));
    const std::string report =
        "* Warning : \"negative tuple size in RESOLVE_OVERLAPS\" \n"
        "\t tuple : [(     -160,     -150),(       40,       50)] \t diag :       200 \t size :        10 \n"
        "\t tuple : [(     -175,     -170),(       25,       30)] \t diag :       200 \t size :         5 \n";
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "sink" : "stderr");
        const auto r = testing::run_in_child([this, held] {
            std::string sink;
            if (held) set_diagnostic_sink(&sink);
            Tuple* a = tuple(50, 50, 10);  // text and query 40..50
            Tuple* b = tuple(30, 30, 5);   // ends before A starts
            RESOLVE_OVERLAPS(a, b, f->query_length_offset);
            set_diagnostic_sink(nullptr);
            std::printf("%" PRId64 " %" PRId64 " %" PRId64 " %" PRId64 "\n%s", a->pos, a->size, b->pos, b->size, sink.c_str());
        });
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "50 10 30 5\n" + (held ? report : ""));
        EXPECT_EQ(r.err, held ? "" : report);
    }
}

TEST_F(ChainTest, InvertedPairStaysALinkCandidate) {
    // With max_abs_cost below the match score (as after a composition adjustment) the
    // overlap estimate of an inverted pair, -41 * 1 - 16 = -57, is good enough to link it
    // (100 - 57 + 100 > 100): the warning is printed and the pair stays in the chain,
    // whose extensions then reach beyond both of its ends.
    sequences(random_letters(200, 4), random_letters(200, 4));
    const auto r = testing::run_in_child([this] {
        testing::staged_values().max_abs_cost = 1;
        TupleList* tl = list({tuple(120, 120, 20), tuple(99, 99, 20)});
        process(tl);
        const auto mas = alignments();
        std::printf("%zu %d\n", mas.size(), tl->head == nullptr ? 1 : 0);
        for (const auto& [start, end] : runs(mas.at(0))) std::printf("%" PRId64 " %" PRId64 "\n", start, end);
    });
    EXPECT_EQ(r.out, "1 1\n100 120\n79 99\n");
    EXPECT_EQ(r.err.rfind("* Warning : \"negative tuple size in RESOLVE_OVERLAPS\" \n", 0), 0u) << r.err;
}

TEST_F(ChainTest, ChainAtTheStartOfBothSequencesIsNotExtendedLeft) {
    sequences(random_letters(40, 5), random_letters(40, 5));
    process(list({tuple(20, 20, 20)}));
    const auto mas = alignments();
    ASSERT_EQ(mas.size(), 1u);
    EXPECT_EQ(mas[0]->query_start, 0);
    EXPECT_EQ(mas[0]->text_start, 0);
    EXPECT_EQ(mas[0]->score, 200);  // 20 letters of the Tuple, 20 of the right extension
    EXPECT_EQ(mas[0]->query_end, 40);
    EXPECT_EQ(f->alignments_detected, 1);
}

TEST_F(ChainTest, QuickExtensionsDecideAndTheFullOnesScore) {
    // rho 5, delta 1: chaining distance 7 on both sides, so both quick extensions run
    // (A = 6: at most 5 letters on the left, 6 on the right); the MA then takes the full
    // extensions of 7 letters on each side.
    testing::set_test_scoring(/*delta=*/1, /*rho=*/5);
    sequences(random_letters(100, 6), random_letters(100, 6));
    process(list({tuple(60, 60, 20)}));
    const auto mas = alignments();
    ASSERT_EQ(mas.size(), 1u);
    EXPECT_EQ(mas[0]->score, 100 + 35 + 35);
    EXPECT_EQ(mas[0]->query_start, 33);
    EXPECT_EQ(mas[0]->text_start, 33);
    EXPECT_EQ(mas[0]->query_end, 67);
    EXPECT_EQ(mas[0]->text_end, 67);
    // Candidate classes: one candidate of score 100 + 25 + 30 (bit length 8).
    EXPECT_EQ(f->MAcount[8], 1);
}

TEST_F(ChainTest, AllAChainIsRejectedEvenWithEntropyZero) {
    testing::staged_values().params.entropy_min = 0;
    sequences(std::vector<std::uint8_t>(50, 0), std::vector<std::uint8_t>(50, 0));
    TupleList* tl = list({tuple(30, 30, 20)});
    process(tl);
    EXPECT_TRUE(alignments().empty());
    EXPECT_EQ(tl->head, nullptr);
    EXPECT_EQ(f->alignments_detected, 0);
}

TEST_F(ChainTest, ChainsFarApartBecomeSeparateAlignments) {
    // Two Tuples 300 letters apart on different diagonals: the gap between them cannot be
    // bridged (ConnectTuples gives up), so each becomes an alignment of its own; a third,
    // weak Tuple after the stronger chain scores no more than the minimal score and is dropped.
    auto q = random_letters(800, 7);
    auto t = random_letters(800, 8);
    copy_letters(q, 100, t, 110, 30);  // query 100..130 = text 110..140
    copy_letters(q, 440, t, 430, 40);  // query 440..480 = text 430..470
    sequences(q, t);
    f->minimal_score = 60;
    TupleList* tl = list({tuple(140, 130, 30), tuple(470, 480, 40), tuple(480, 491, 4)});
    process(tl);
    const auto mas = alignments();
    ASSERT_EQ(mas.size(), 2u);
    EXPECT_EQ(runs(mas[0]), (std::vector<std::pair<std::int64_t, std::int64_t>>{{110, 140}}));
    EXPECT_EQ(runs(mas[1]), (std::vector<std::pair<std::int64_t, std::int64_t>>{{430, 470}}));
    EXPECT_GE(mas[0]->score, 150);
    EXPECT_GE(mas[1]->score, 200);
    EXPECT_EQ(tl->head, nullptr);
}

TEST_F(ChainTest, LookAheadSkipsATupleWhenGoingStraightOnIsBetter) {
    // A on diagonal 0 (text 10..40), B a short run on diagonal +2 (text 44..50 copies
    // query 42..48), C back on diagonal 0 (text 52..80). Linking A to B passes the link
    // test, but reaching C straight from A scores better than through B: B is cut out.
    auto q = random_letters(120, 9);
    auto t = q;
    copy_letters(q, 42, t, 44, 6);
    sequences(q, t);
    TupleList* tl = list({tuple(40, 40, 30), tuple(50, 48, 6), tuple(80, 80, 28)});
    Tuple* a = tl->head;
    Tuple* b = a->next;
    Tuple* c = b->next;
    const std::int64_t X = testing::staged_values().params.xdrop;
    const std::int64_t sb = TupleScore(query.data(), 42, text.data(), 44, 6, testing::staged_values().score_matrix);
    const std::int64_t sc = TupleScore(query.data(), 52, text.data(), 52, 28, testing::staged_values().score_matrix);
    const std::int64_t ab = ConnectTuples(query.data(), 40, 2, text.data(), 40, 4, sb + X, *f);
    const std::int64_t ac = ConnectTuples(query.data(), 40, 12, text.data(), 40, 12, sc + X, *f);
    const std::int64_t bc = ConnectTuples(query.data(), 48, 4, text.data(), 50, 2, sc + X, *f);
    ASSERT_GT(150 + ab + sb, std::max<std::int64_t>(150, sb));  // B passes the link test
    ASSERT_GT(ac + sc, 0);
    ASSERT_LT(sc + ab + sb + bc, ac + sc);  // but A -> C is better
    (void)c;
    process(tl);
    const auto mas = alignments();
    ASSERT_EQ(mas.size(), 1u);
    EXPECT_EQ(runs(mas[0]), (std::vector<std::pair<std::int64_t, std::int64_t>>{{10, 40}, {52, 80}}));
    // Left: the 10 letters before A; right: a chaining distance (34) of the 40 after C.
    EXPECT_EQ(mas[0]->score, 150 + ac + sc + 50 + 5 * 34);
}

TEST(RaiseScoreThreshold, BitLengthClasses) {
    struct Case {
        std::int64_t score;
        std::size_t cls;
    };
    const Case cases[] = {{-5, 0}, {0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {7, 3}, {16, 5}, {31, 5}, {32, 6},
                          {INT64_MAX, 63}};
    testing::staged_values().params.max_output = 1000000;
    for (const auto& c : cases) {
        auto f = InitFeature(testing::current_settings());
        RaiseScoreThreshold(*f, c.score);
        EXPECT_EQ(f->MAcount[c.cls], 1) << c.score;
    }
}

// The fetch ahead of a batch reads only the lists of the batch (each step past the end
// of a short batch is skipped), stays inside the query near either of its ends, and
// changes nothing; under the sanitizers a read past a record shows.
TEST_F(ChainTest, PrefetchingABatchChangesNothing) {
    sequences(random_letters(50, 3), random_letters(70, 4));
    TupleList empty;
    std::vector<TupleList*> lists = {list({tuple(12, 12, 12)}), list({tuple(70, 50, 10)}),
                                     list({tuple(20, 15, 5), tuple(60, 48, 8)}), &empty};
    auto state = [&] {
        std::vector<std::int64_t> v;
        for (const TupleList* tl : lists) {
            for (const Tuple* t = tl->head; t != nullptr; t = t->next) {
                v.insert(v.end(), {t->pos, t->diag, t->size});
            }
        }
        return v;
    };
    const auto before = state();
    for (std::size_t n = 0; n <= lists.size(); ++n) {
        const std::span<TupleList* const> batch(lists.data(), n);
        for (std::size_t i = 0; i < n; ++i) {
            PrefetchBatch(batch, i, query.data(), f->query_length, *f);
        }
    }
    for (const TupleList* tl : lists) {
        PrefetchTupleList(tl, query.data(), f->query_length, *f);
    }
    EXPECT_EQ(state(), before);
}

// A batch processed as the chain worker does (each list's first link computed ahead, two
// at a time, by PrefetchBatch) against the same batch processed list by list: the same
// alignments. Also where a list's second Tuple changes after its link was computed ahead,
// which must then be computed again.
TEST_F(ChainTest, FirstLinksComputedAheadGiveTheSameAlignments) {
    auto q = random_letters(800, 5);
    auto t = q;
    std::mt19937 rng(6);
    std::uniform_int_distribution<int> roll(0, 9), letter(0, 3);
    for (auto& c : t) {
        if (roll(rng) == 0) c = static_cast<std::uint8_t>(letter(rng));
    }
    sequences(q, t);
    // Lists of two or three Tuples: a gap and a diagonal shift of 0-3 between them, some
    // with overlapping ends (no programme), some alone.
    auto make = [&](Feature& g) {
        auto tuple_in = [&](std::int64_t text_end, std::int64_t query_end, std::int64_t size) {
            return CreateTuple(g, text_end, text_end - query_end + g.query_length_offset, size);
        };
        std::vector<TupleList*> lists;
        for (std::int64_t k = 0; k < 12; ++k) {
            const std::int64_t base = 60 * k + 20, shift = k % 4;
            std::vector<Tuple*> tuples = {tuple_in(base + 12, base + 12, 12)};
            if (k % 5 != 4) tuples.push_back(tuple_in(base + 40 + shift, base + 40, k % 3 == 2 ? 30 : 10));
            if (k % 3 == 0) tuples.push_back(tuple_in(base + 55 + shift, base + 55, 8));
            for (std::size_t j = 1; j < tuples.size(); ++j) tuples[j - 1]->next = tuples[j];
            lists.push_back(CreateTupleList(g, tuples.front()));
        }
        return lists;
    };
    auto summary = [](const Feature& g) {
        std::vector<std::int64_t> v;
        for (const MA* m = g.ma_head; m != nullptr; m = m->next) {
            v.insert(v.end(), {m->score, m->query_start, m->query_end, m->text_start, m->text_end});
        }
        return v;
    };
    testing::current_settings();
    for (const bool change : {false, true}) {
        SCOPED_TRACE(change);
        auto ahead = InitFeature(testing::current_settings());
        auto alone = InitFeature(testing::current_settings());
        for (Feature* g : {ahead.get(), alone.get()}) {
            g->minimal_score = 0;
            g->query_length = f->query_length;
            g->query_length_offset = f->query_length_offset;
            g->link_text = text.data();  // as after an earlier list
        }
        const auto with = make(*ahead), without = make(*alone);
        for (std::size_t i = 0; i < with.size(); ++i) {
            PrefetchBatch(with, i, query.data(), f->query_length, *ahead);
            if (change && i == 0) {
                // List 1's second Tuple grows by six letters at its end after its first link
                // was computed: the same region, another score and bound.
                for (const std::vector<TupleList*>* batch : {&with, &without}) {
                    (*batch)[1]->head->next->pos += 6;
                    (*batch)[1]->head->next->size += 6;
                }
            }
            ProcessTupleList(with[i], query.data(), f->query_length, text.data(),
                             static_cast<std::int64_t>(text.size()), *ahead);
            ProcessTupleList(without[i], query.data(), f->query_length, text.data(),
                             static_cast<std::int64_t>(text.size()), *alone);
        }
        EXPECT_FALSE(summary(*alone).empty());
        EXPECT_EQ(summary(*ahead), summary(*alone));
        for (const PendingLink& p : ahead->pending_links) EXPECT_EQ(p.list, nullptr);
    }
}

TEST(RaiseScoreThreshold, OutputLimitRaisesTheMinimalScore) {
    const auto r = testing::run_in_child([] {
        testing::staged_values().params.max_output = 1;
        auto f = InitFeature(testing::current_settings());
        f->minimal_score = 10;
        RaiseScoreThreshold(*f, 20);  // first candidate of class 5: counted only
        std::printf("%" PRId64 "\n", f->minimal_score.load());
        RaiseScoreThreshold(*f, 25);  // second: the limit is passed
        std::printf("%" PRId64 "\n", f->minimal_score.load());
        RaiseScoreThreshold(*f, 17);  // already at 31: no message
        RaiseScoreThreshold(*f, 40);  // class 6, first candidate
        std::printf("%" PRId64 " %" PRId64 " %" PRId64 "\n", f->minimal_score.load(), f->MAcount[5], f->MAcount[6]);
    });
    EXPECT_EQ(r.out, "10\n31\n31 3 1\n");
    EXPECT_EQ(r.err,
              "\n* Warning : \"-O limit reached => increasing score threshold\" \n"
              "the score threshold is now = 31\n");
}

}  // namespace
}  // namespace dunal
