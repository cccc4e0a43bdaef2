// Hit detection and chaining on fixtures small enough to count the hits by hand.
//
// Most fixtures put short words between runs of N: N has no seed key, so the only seed
// hits are the planted words. The chain processor is replaced by an observer that
// records every TupleList as it is handed over (its Tuples, the text chunk, the thread),
// so the chains built by the scan can be compared with the hand count exactly.
#include "seed/hit_detection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "align/chain.hpp"
#include "align/tuple_list.hpp"
#include "run/feature.hpp"
#include "run/scoring.hpp"
#include "seed/chain_worker.hpp"
#include "seed/diagonal_tables.hpp"
#include "seed/hit_blocks.hpp"
#include "seed/motifs.hpp"
#include "seed/text_keys.hpp"
#include "sequence/alphabet.hpp"
#include "support/engine_fixture.hpp"
#include "support/staging.hpp"

namespace dunal {
namespace {

struct SeenTuple {
    std::int64_t pos, diag, size;
    bool operator==(const SeenTuple&) const = default;
};

void PrintTo(const SeenTuple& t, std::ostream* os) {
    *os << "{" << t.pos << ", " << t.diag << ", " << t.size << "}";
}

struct SeenList {
    std::vector<SeenTuple> tuples;
    std::vector<const Tuple*> records;
    bool owned = true;                  // every Tuple names this list as its owner
    std::int64_t tuples_allocated = 0;  // Tuples made by the scan so far
    std::int64_t text_chunk = 0;
    const std::uint8_t* text = nullptr;
    std::int64_t text_length = 0;
    std::thread::id thread;
};

std::vector<SeenList> seen;
std::thread::id scan_thread;  // the test's own thread, which runs the scan

void record_list(TupleList* tl, const std::uint8_t*, std::int64_t, const std::uint8_t* text,
                 std::int64_t text_length, ChainContext& f) {
    SeenList s;
    for (const Tuple* t = tl->head; t != nullptr; t = t->next) {
        s.tuples.push_back({t->pos, t->diag, t->size});
        s.records.push_back(t);
        s.owned = s.owned && t->owner == tl;
    }
    s.thread = std::this_thread::get_id();
    // only the scanning thread may look at its pool; a worker runs beside the scan
    if (s.thread == scan_thread)
        s.tuples_allocated = static_cast<std::int64_t>(static_cast<Feature&>(f).scan_tuples.records_in_use());
    s.text_chunk = f.text_chunk_index;
    s.text = text;
    s.text_length = text_length;
    seen.push_back(std::move(s));
}

std::vector<std::uint8_t> codes(const std::string& s) {
    std::vector<std::uint8_t> v;
    for (char c : s) v.push_back(kCodeOf[static_cast<unsigned char>(c)]);
    return v;
}

std::vector<std::uint8_t> reverse_complement(const std::vector<std::uint8_t>& v) {
    std::vector<std::uint8_t> r(v.rbegin(), v.rend());
    for (auto& c : r) c = kComplement[c];
    return r;
}

SequenceData make_text(const std::vector<std::string>& chunks) {
    SequenceData d;
    for (const auto& c : chunks) {
        d.chunkstart.push_back(d.datasize);
        d.chunksize.push_back(static_cast<std::int64_t>(c.size()));
        d.chunkname.push_back("c");
        for (auto x : codes(c)) d.data.push_back(x);
        d.datasize += static_cast<std::int64_t>(c.size());
    }
    d.nbchunks = static_cast<std::int64_t>(chunks.size());
    return d;
}

std::string N(std::size_t n) { return std::string(n, 'N'); }

// 12 letters whose eight 5-letter words are distinct, none of them found in its reverse
// complement.
const std::string kRepeat = "ACGTTGCATCAG";

// The motif table of the next settings (HitDetection::settings); the staged motifs, as the
// command line leaves it.
void set_motifs(const std::vector<std::string>& patterns) {
    testing::staged_values().motifs = SeedMotifs{};
    testing::staged_values().motifs.seed_count = static_cast<std::int64_t>(patterns.size());
    testing::staged_values().motifs.min_span = 1 << 20;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        testing::staged_values().motifs.pattern[i] = patterns[i];
        testing::staged_values().motifs.span[i] = static_cast<std::int64_t>(patterns[i].size());
        std::int64_t w = 0;
        for (char c : patterns[i]) w += c == '#' ? 2 : c == '@' ? 1 : 0;
        testing::staged_values().motifs.bitweight[i] = w;
        testing::staged_values().motifs.min_span =
            std::min(testing::staged_values().motifs.min_span, testing::staged_values().motifs.span[i]);
    }
}

class HitDetection : public ::testing::Test {
protected:
    void SetUp() override {
        testing::reset_staged_values();
        testing::staged_values().params.costs = {5, -4, -3, -4};
        build_score_matrix(testing::staged_values());
        testing::staged_values().params.rho = 20;
        testing::staged_values().params.delta = 2;
        testing::staged_values().params.chaining_distance = 23;
        testing::staged_values().params.hit_criterion = 2;
        testing::staged_values().params.xdrop = 25;
        testing::staged_values().params.tandem_distance = 16;
        testing::staged_values().params.selected_chunk = 1;
        testing::staged_values().params.strands = 2;
        set_motifs({"#####"});
        tuning_.tuple_list_processor = &record_list;
        tuning_.inline_worker_batches = false;  // every batch on the worker thread, as the tests ask
        seen.clear();
        scan_thread = std::this_thread::get_id();
        f_ = InitFeature(settings());
        f_->dots_printed = 1000;  // no progress dots in the test log
        f_->minimal_score = 1000;
    }
    void TearDown() override { seen.clear(); }

    // The settings of the parameters and motifs as they stand, with the test's Tuning:
    // refreshed in place before every scan, so that a Feature given them once sees what
    // the test has set last.
    const Settings* settings() {
        settings_ = testing::staged_settings();
        settings_.tuning = tuning_;
        return &settings_;
    }

    // The three scans, on the settings as they stand.
    void assemble(const std::uint8_t* query, std::int64_t query_length, const SequenceData& text,
                  Feature& f) {
        f.settings = settings();
        Assemble(query, query_length, text, strand_scan(f));
    }
    void assemble_self(const std::uint8_t* letters, std::int64_t n, Feature& f) {
        f.settings = settings();
        AssembleSelf(letters, n, strand_scan(f));
    }
    void assemble_reverse(const std::uint8_t* reverse_letters, const std::uint8_t* forward_letters,
                          std::int64_t n, Feature& f) {
        f.settings = settings();
        AssembleReverse(reverse_letters, forward_letters, n, strand_scan(f));
    }

    // Query against a text of the given chunks; returns what was handed over.
    void run_assemble(const std::string& query, const std::vector<std::string>& text) {
        query_ = codes(query);
        text_ = make_text(text);
        assemble(query_.data(), static_cast<std::int64_t>(query_.size()), text_, *f_);
    }

    // Chain-search reach: rho letters, delta diagonals, chaining distance rho + delta + 1.
    static void set_reach(std::int64_t rho, std::int64_t delta) {
        testing::staged_values().params.rho = rho;
        testing::staged_values().params.delta = delta;
        testing::staged_values().params.chaining_distance = rho + delta + 1;
    }

    // A fresh Feature on the parameters as they stand, the vector steps of the chain
    // search (and of the block threads' neighbour search) allowed or not.
    void fresh_feature(bool vector_search = true) {
        f_.reset();
        tuning_.vector_chain_search = vector_search;
        f_ = InitFeature(settings());
        f_->dots_printed = 1000;
        f_->minimal_score = 1000;
    }

    std::vector<std::vector<SeenTuple>> lists() const {
        std::vector<std::vector<SeenTuple>> r;
        for (const auto& s : seen) r.push_back(s.tuples);
        return r;
    }

    // The block-fed scans (filter_only: the scan filtering its lone hits out itself) against
    // the scan alone; see BlockThreadsGiveTheChainsOfTheScanAlone.
    void compare_with_the_scan_alone(bool filter_only);

    Tuning tuning_;
    Settings settings_;
    std::unique_ptr<Feature> f_;
    std::vector<std::uint8_t> query_;
    SequenceData text_;
};

using Lists = std::vector<std::vector<SeenTuple>>;

// The deltas of the differential tests: the vector chain search covers delta up to 7;
// above it every search goes diagonal by diagonal; 16 is the block threads' largest.
constexpr std::int64_t kDeltas[] = {1, 6, 7, 8, 11, 16};

TEST_F(HitDetection, DeltaShiftAlternatesAroundTheDiagonal) {
    EXPECT_EQ(initialise_deltashift(2), (std::vector<std::int64_t>{0, -1, 1, -2, 2}));
    EXPECT_EQ(initialise_deltashift(0), (std::vector<std::int64_t>{0}));
    EXPECT_EQ(settings()->delta_shift,
              initialise_deltashift(testing::staged_values().params.delta));  // the settings' copy
}

// Words ACGTT then CGTTG, one letter apart on one diagonal: the first is only recorded,
// the second makes a Tuple at the first (size min_span) and extends it at once by one.
TEST_F(HitDetection, OverlappingSecondHitExtendsTheNewTuple) {
    run_assemble(N(10) + "ACGTTG" + N(10), {N(10) + "ACGTTG" + N(10)});
    // query length 26, both words at the same offsets: diagonal 26 + 0
    EXPECT_EQ(lists(), (Lists{{{16, 26, 6}}}));
    EXPECT_EQ(f_->single_hits, 2);
    EXPECT_EQ(f_->chains_built, 1);
    EXPECT_EQ(f_->alignments_tested, 1);
}

// Two motifs, the longer first: at each position the 5-letter word ends two letters
// before the Tuple that the 7-letter word has just extended, so it is counted and dropped.
TEST_F(HitDetection, HitEndingInsideItsTupleIsCountedAndDropped) {
    set_motifs({"#######", "#####"});
    run_assemble(N(10) + "ACGTTGCA" + N(10), {N(10) + "ACGTTGCA" + N(10)});
    // (t10, 7) l17 recorded; (t10, 5) l15: Tuple (17, size 5) made, hit dropped;
    // (t11, 7) l18 extends to (18, 6); l16, l17 dropped; (t13, 5) l18 grows by 0.
    EXPECT_EQ(lists(), (Lists{{{18, 28, 6}}}));
    EXPECT_EQ(f_->single_hits, 6);
    EXPECT_EQ(f_->chains_built, 1);
}

// Words A and B, A first on both sequences; B's hit lies qgap - tgap diagonals below
// A's and tgap + 5 letters after it on the text. rho 20, delta 2.
TEST_F(HitDetection, ChainSearchReachesDeltaDiagonalsAndRhoLetters) {
    struct Case {
        std::size_t qgap, tgap;
        bool chained;
    };
    const Case cases[] = {
        {3, 5, true},     // B two diagonals above
        {3, 6, false},    // three above: delta + 1
        {3, 1, true},     // two below
        {3, 0, false},    // three below
        {15, 15, true},   // same diagonal, B ends rho letters after A
        {16, 16, false},  // rho + 1 letters
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "qgap " << c.qgap << " tgap " << c.tgap);
        seen.clear();
        f_ = InitFeature(settings());
        f_->dots_printed = 1000;
        const std::string q = N(10) + "ACGTT" + N(c.qgap) + "GCATC" + N(10);
        run_assemble(q, {N(10) + "ACGTT" + N(c.tgap) + "GCATC" + N(10)});
        const std::int64_t qlen = static_cast<std::int64_t>(q.size());
        const std::int64_t lb = static_cast<std::int64_t>(20 + c.tgap);
        const std::int64_t vb = qlen + static_cast<std::int64_t>(c.tgap) - static_cast<std::int64_t>(c.qgap);
        EXPECT_EQ(f_->single_hits, 2);
        if (c.chained) {
            EXPECT_EQ(lists(), (Lists{{{15, qlen, 5}, {lb, vb, 5}}}));
            EXPECT_EQ(f_->chains_built, 1);
        } else {
            EXPECT_TRUE(seen.empty());
            EXPECT_EQ(f_->chains_built, 0);
        }
    }
}

// One hit ACGTA (25 with match 5) followed on the right by T/A, G/G, A/A (-4, +5, +5):
// the ungapped score is 25 + 6 = 31 over text [10, 18). The flanks are G against C.
TEST_F(HitDetection, SingleHitCriterionExtendsALoneStrongHit) {
    struct Case {
        std::int64_t criterion, minimal_score, tests, extensions;
        bool chained;
    };
    const Case cases[] = {
        {1, 30, 1, 1, true},
        {1, 31, 1, 0, false},  // must exceed the minimal score
        {2, 0, 0, 0, false},   // a lone hit never starts a chain
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "-c " << c.criterion << " minimal " << c.minimal_score);
        seen.clear();
        f_ = InitFeature(settings());
        f_->dots_printed = 1000;
        f_->minimal_score = c.minimal_score;
        testing::staged_values().params.hit_criterion = c.criterion;
        run_assemble(std::string(10, 'G') + "ACGTATGA" + std::string(10, 'G'),
                     {std::string(10, 'C') + "ACGTAAGA" + std::string(10, 'C')});
        EXPECT_EQ(f_->single_hits, 1);
        EXPECT_EQ(f_->single_hit_tests, c.tests);
        EXPECT_EQ(f_->single_hit_extensions, c.extensions);
        EXPECT_EQ(f_->chains_built, c.chained ? 1 : 0);
        if (c.chained) {
            EXPECT_EQ(lists(), (Lists{{{18, 28, 8}}}));
        } else {
            EXPECT_TRUE(seen.empty());
        }
    }
}

// Chunk 0 ends with ACGTT, chunk 1 has CGTTG one letter later on the same diagonal: the
// tables are reset between chunks, so they do not chain. A whole copy in chunk 1 does,
// and is processed with chunk 1 as text.
TEST_F(HitDetection, TextChunksAreScannedWithFreshTables) {
    const std::string q = N(10) + "ACGTTG" + N(10);
    run_assemble(q, {N(10) + "ACGTT" + N(10), N(11) + "CGTTG" + N(10)});
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(f_->single_hits, 2);
    EXPECT_EQ(f_->text_chunk_index, 2);

    f_ = InitFeature(settings());
    f_->dots_printed = 1000;
    run_assemble(q, {N(10) + "ACGTT" + N(10), N(20) + "ACGTTG" + N(10)});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].tuples, (std::vector<SeenTuple>{{26, 26 + 10, 6}}));
    EXPECT_EQ(seen[0].text_chunk, 1);
    EXPECT_EQ(seen[0].text, text_.data.data() + 25);
    EXPECT_EQ(seen[0].text_length, 36);
    EXPECT_EQ(f_->alignments_tested, 1);
}

// More than 65535 recordings in chunk 0 (12000 A against six AAAAA words) overflow the
// list of touched diagonals; ACGTT recorded after that, on diagonal 12046, must still be
// forgotten: chunk 1 puts CGTTG one letter later on a diagonal with the same slot.
TEST_F(HitDetection, OverflowOfTouchedDiagonalsResetsTheWholeTable) {
    const std::string q = N(10) + std::string(10, 'A') + N(10) + "ACGTTG" + N(10);  // length 46
    run_assemble(q, {std::string(12000, 'A') + N(30) + "ACGTT" + N(10), N(12031) + "CGTTG" + N(10)});
    for (const auto& s : seen) EXPECT_EQ(s.text_chunk, 0);
    EXPECT_FALSE(seen.empty());
    EXPECT_EQ(f_->single_hits, 6 * 11996 + 2);
}

// A chunk scanned against itself does not pair a word with itself.
TEST_F(HitDetection, ChunkMeetingItselfSkipsItsMainDiagonal) {
    text_ = make_text({N(10) + "ACGTTG" + N(10), N(30)});
    assemble(text_.data.data(), 26, text_, *f_);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(f_->single_hits, 2);  // counted, not processed
    EXPECT_EQ(f_->chains_built, 0);

    // The same letters in another array are an ordinary query.
    f_ = InitFeature(settings());
    f_->dots_printed = 1000;
    std::vector<std::uint8_t> copy(text_.data.begin(), text_.data.begin() + 26);
    assemble(copy.data(), 26, text_, *f_);
    EXPECT_EQ(lists(), (Lists{{{16, 26, 6}}}));
}

// Chains planted at text 100, 16360, 16370 and 30000 of a 40000-letter text. At 16384 the
// worker takes the first list; the second is active (it ends within the chaining
// distance) and the third is the tail. At 32768 it takes those two; the fourth, the tail,
// is left to the final pass in the scanning thread.
TEST_F(HitDetection, WorkerTakesOnlyListsBehindTheFrontier) {
    std::string text = N(40000);
    for (std::size_t at : {100u, 16360u, 16370u, 30000u}) text.replace(at, 6, "ACGTTG");
    run_assemble(N(10) + "ACGTTG" + N(10), {text});
    ASSERT_EQ(seen.size(), 4u);
    const std::int64_t ends[] = {106, 16366, 16376, 30006};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].tuples, (std::vector<SeenTuple>{{ends[i], 26 + ends[i] - 16, 6}}));
    }
    EXPECT_NE(seen[0].thread, scan_thread);
    EXPECT_NE(seen[1].thread, scan_thread);
    EXPECT_EQ(seen[1].thread, seen[2].thread);
    EXPECT_EQ(seen[0].thread, seen[1].thread);  // one worker thread for the whole scan
    EXPECT_EQ(seen[3].thread, scan_thread);
    EXPECT_EQ(f_->alignments_tested, 4);
    EXPECT_EQ(f_->chains_built, 4);
    EXPECT_TRUE(f_->worker_thread.running());  // kept for the next query chunk
    EXPECT_EQ(f_->tuple_list_head, f_->tuple_list_tail);
}

// Sparse chains: one distinct word every 90 letters on one diagonal, from text 100 to the
// worker start at 16384, so each list is still active there (rho 100, chaining distance
// 103). After them comes list B, long finished, and then the tail C. The worker walk
// passes over four active lists; at the fifth it gives up before reaching B.
TEST_F(HitDetection, WorkerWalkGivesUpAtTheFifthActiveList) {
    testing::staged_values().params.rho = 100;
    testing::staged_values().params.chaining_distance = 103;
    std::int64_t next_word = 0;
    auto word = [&next_word](std::size_t size) {
        std::string w;
        for (std::size_t i = 0; i < size; ++i) w += "ACGT"[(next_word >> (2 * (i % 5))) & 3];
        ++next_word;
        return w;
    };
    for (std::size_t active : {4u, 5u}) {
        SCOPED_TRACE(active);
        seen.clear();
        f_ = InitFeature(settings());
        f_->dots_printed = 1000;
        next_word = 0;
        std::string q = N(17200), t = N(20000);
        for (std::size_t i = 0; i < active; ++i) {
            // text slots 10, 25, 40, 55, 70 and query slots 10, 75, 50, 25, 0 modulo 90
            for (std::size_t k = 0; 100 + 15 * i + 90 * k <= 16384; ++k) {
                const std::string w = word(5);
                t.replace(100 + 15 * i + 90 * k, 5, w);
                q.replace(100 - 25 * i + 90 * k, 5, w);
            }
        }
        const std::string b = word(5) + "A", c = word(5) + "C";
        t.replace(350, 6, b);
        q.replace(17000, 6, b);
        t.replace(16010, 6, c);
        q.replace(17100, 6, c);
        ASSERT_LT(next_word, 1024);  // every word distinct
        run_assemble(q, {t});

        ASSERT_EQ(seen.size(), active + 2);
        std::vector<std::int64_t> ends;
        for (const auto& s : seen) ends.push_back(s.tuples.back().pos);
        if (active == 4) {
            EXPECT_EQ(ends, (std::vector<std::int64_t>{356, 16305, 16320, 16335, 16350, 16016}));
            EXPECT_NE(seen[0].thread, scan_thread);  // B went to the worker
            for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i].thread, scan_thread);
        } else {
            EXPECT_EQ(ends, (std::vector<std::int64_t>{16305, 16320, 16335, 16350, 16365, 356, 16016}));
            for (const auto& s : seen) EXPECT_EQ(s.thread, scan_thread);
        }
        EXPECT_EQ(seen[active == 4 ? 1 : 0].tuples.size(), 181u);  // one Tuple per word
    }
}

// One sequence: N10, the repeat, N40, the repeat again (diagonal 52), N10. The eight
// hits of the second copy make one Tuple of 12 letters, unless the tandem distance
// reaches the diagonal.
TEST_F(HitDetection, SelfComparisonFindsAPlantedRepeatOnce) {
    struct Case {
        std::int64_t tandem, hits;
    };
    const Case cases[] = {{0, 8}, {16, 8}, {51, 8}, {52, 0}, {1000, 0}};
    const auto letters = codes(N(10) + kRepeat + N(40) + kRepeat + N(10));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tandem);
        seen.clear();
        f_ = InitFeature(settings());
        f_->dots_printed = 1000;
        testing::staged_values().params.tandem_distance = c.tandem;
        assemble_self(letters.data(), static_cast<std::int64_t>(letters.size()), *f_);
        EXPECT_EQ(f_->single_hits, c.hits);
        EXPECT_EQ(f_->query_length_offset, 0);
        if (c.hits > 0) {
            EXPECT_EQ(lists(), (Lists{{{74, 52, 12}}}));
        } else {
            EXPECT_TRUE(seen.empty());
        }
    }
}

// Forward strand: N10, the repeat, N20, its reverse complement, N10 (n = 64). The pair
// is found once, from the forward copy, on diagonal n + 0.
TEST_F(HitDetection, ReverseComparisonFindsAnInvertedCopyOnce) {
    const auto forward = codes(N(10) + kRepeat + N(20));
    auto seq = forward;
    const auto rc_repeat = reverse_complement(codes(kRepeat));
    seq.insert(seq.end(), rc_repeat.begin(), rc_repeat.end());
    for (int i = 0; i < 10; ++i) seq.push_back(kCodeOf['N']);
    const auto rev = reverse_complement(seq);
    assemble_reverse(rev.data(), seq.data(), 64, *f_);
    EXPECT_EQ(f_->single_hits, 8);
    EXPECT_EQ(f_->query_length_offset, 64);
    EXPECT_EQ(lists(), (Lists{{{22, 64, 12}}}));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, seq.data());
}

// A single word and its reverse complement g letters after it: one hit, none when they
// touch.
TEST_F(HitDetection, ReverseComparisonNeedsTheMirrorStrictlyAfterTheWord) {
    struct Case {
        std::size_t gap;
        std::int64_t hits;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {5, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gap);
        f_ = InitFeature(settings());
        f_->dots_printed = 1000;
        const auto seq = codes(N(10) + "ACGTT" + N(c.gap) + "AACGT" + N(10));
        const auto rev = reverse_complement(seq);
        assemble_reverse(rev.data(), seq.data(), static_cast<std::int64_t>(seq.size()), *f_);
        EXPECT_EQ(f_->single_hits, c.hits);
    }
}

// A mutated copy with repeats, long enough for several worker hand-offs. Every Tuple the
// scan makes must reach the chain processor exactly once, in the list that owns it:
// none may be added to, or taken from, a list already handed to a worker.
void make_mutated_pair(std::string& q, std::string& t) {
    std::mt19937 rng(7);
    const char bases[] = "ACGT";
    q.clear();
    t.clear();
    for (int i = 0; i < 60000; ++i) q += bases[rng() % 4];
    for (int i = 0; i < 40; ++i) {  // repeats: copies of 300-letter pieces elsewhere
        const std::size_t from = rng() % 59000, to = rng() % 59000;
        q.replace(to, 300, q.substr(from, 300));
    }
    for (char c : q) {
        const unsigned r = rng() % 100;
        if (r < 12) {
            t += bases[rng() % 4];
        } else if (r < 14) {
            t += c;
            t += bases[rng() % 4];
        } else if (r >= 16) {
            t += c;
        }
    }
}

TEST_F(HitDetection, EveryTupleReachesTheChainProcessorOnce) {
    std::string q, t;
    make_mutated_pair(q, t);
    set_motifs({"#########", "##-##-##"});
    set_reach(40, 4);
    run_assemble(q, {t.substr(0, 30000), t.substr(30000)});

    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(static_cast<std::int64_t>(seen.size()), f_->chains_built);
    EXPECT_EQ(f_->alignments_tested, f_->chains_built);
    std::int64_t recorded = 0;
    std::set<const Tuple*> distinct;
    std::int64_t by_worker = 0;
    for (const auto& s : seen) {
        EXPECT_TRUE(s.owned);
        for (const Tuple* r : s.records) distinct.insert(r);
        recorded += static_cast<std::int64_t>(s.records.size());
        by_worker += s.thread != std::this_thread::get_id();
        for (const auto& x : s.tuples) {
            EXPECT_GE(x.pos - x.size, 0);
            EXPECT_LE(x.pos, s.text_length);
        }
    }
    EXPECT_GT(by_worker, 0);
    EXPECT_EQ(static_cast<std::int64_t>(distinct.size()), recorded);
    // The chunk's last list is handed over after every Tuple of the chunk was made; the
    // pool is not reset between the two chunks, so count the second chunk's lists.
    ASSERT_EQ(seen.back().thread, scan_thread);
    EXPECT_EQ(recorded, seen.back().tuples_allocated);
}

// With the real chain processor: a 100-letter copy between flanks that mismatch (G in
// the query, C in the text, a transversion each) becomes one alignment of 100 matches
// (score 500 with match 5), in text chunk 1 where it was planted.
TEST_F(HitDetection, PlantedCopyBecomesOneAlignment) {
    tuning_.tuple_list_processor = nullptr;  // ProcessTupleList
    testing::staged_values().motifs = default_motifs();
    InitMotifs(testing::staged_values().motifs);
    f_->minimal_score = 50;
    std::mt19937 rng(11);
    const char bases[] = "ACGT";
    std::string copy;
    for (int i = 0; i < 100; ++i) copy += bases[rng() % 4];
    run_assemble(std::string(50, 'G') + copy + std::string(50, 'G'),
                 {std::string(40, 'C'), std::string(30, 'C') + copy + std::string(70, 'C')});
    ASSERT_NE(f_->ma_head, nullptr);
    const MA& ma = *f_->ma_head;
    EXPECT_EQ(ma.next, nullptr);
    EXPECT_EQ(ma.query_start, 50);
    EXPECT_EQ(ma.query_end, 150);
    EXPECT_EQ(ma.text_start, 30);
    EXPECT_EQ(ma.text_end, 130);
    EXPECT_EQ(ma.score, 500);
    EXPECT_EQ(ma.text_chunk_index, 1);
    EXPECT_EQ(ma.reverse, 0);
    EXPECT_EQ(f_->alignments_detected, 1);
    EXPECT_EQ(f_->tuple_list_head, f_->tuple_list_tail);
}

// Records a list, then drops every Tuple of it as chain processing does, so that the scan
// recycles the records once the worker is joined.
void record_and_drop(TupleList* tl, const std::uint8_t* query, std::int64_t query_length,
                     const std::uint8_t* text, std::int64_t text_length, ChainContext& f) {
    record_list(tl, query, query_length, text, text_length, f);
    if (tl->head == nullptr) return;
    Tuple* last = tl->head;
    while (last->next != nullptr) last = last->next;
    FreeTuples(f, tl, nullptr, tl->head, last);
}

// Recycled Tuples and lists come back as new chains while diagonal slots may still name
// them: the chains handed over must be those of a scan that keeps every record, and the
// records must really be reused. A short query against a long text of its mutated copies,
// so that diagonals far apart share table slots too.
TEST_F(HitDetection, RecycledRecordsLeaveTheChainsUnchanged) {
    std::string pair_q, pair_t;
    make_mutated_pair(pair_q, pair_t);
    const std::string q = pair_q.substr(0, 3000);
    std::string t;
    for (int copy = 0; copy < 20; ++copy) t += pair_t.substr(static_cast<std::size_t>(copy) * 2500, 3000);
    set_motifs({"#########", "##-##-##"});
    set_reach(40, 4);
    auto peak = [] {
        std::int64_t m = 0;
        for (const auto& s : seen) m = std::max(m, s.tuples_allocated);
        return m;
    };

    run_assemble(q, {t.substr(0, 30000), t.substr(30000)});
    const Lists kept = lists();
    const std::int64_t kept_peak = peak();

    seen.clear();
    f_ = InitFeature(settings());
    f_->dots_printed = 1000;
    f_->minimal_score = 1000;
    tuning_.tuple_list_processor = &record_and_drop;
    run_assemble(q, {t.substr(0, 30000), t.substr(30000)});
    ASSERT_GT(kept.size(), 1000u);
    EXPECT_TRUE(lists() == kept);
    EXPECT_LT(peak(), kept_peak / 2);  // the records were reused
}

// The diagonal tables hold diagonal v in entry v mod their size, which a long text
// passes many times. Identical copies of a mutated query piece (with indels, so chains
// step between neighbouring diagonals), planted between runs of N (no seed word) one
// table size plus one letter apart, put their diagonals one entry further each time,
// across the end of the table: every copy must give the same chains, shifted by its
// offset (in any order: hand-overs fall elsewhere in each copy); with compact and with
// exact positions.
TEST_F(HitDetection, ChainsDoNotDependOnWhereTheTableWraps) {
    std::string pair_q, pair_t;
    make_mutated_pair(pair_q, pair_t);
    const std::string q = pair_q.substr(0, 600);
    const std::string copy = pair_t.substr(100, 400);  // lies near diagonal 600 - 100
    set_motifs({"#########", "##-##-##"});
    set_reach(40, 4);
    const std::int64_t size = diagonal_table_size(40 + 600 + 4 + kDiagonalTableSlack);
    std::vector<std::int64_t> starts;
    std::string t = N(static_cast<std::size_t>(size - 500 - 12));  // first copy 12 entries before the end
    for (int k = 0; k < 24; ++k) {
        if (k > 0) t += N(static_cast<std::size_t>(size + 1) - copy.size());
        starts.push_back(static_cast<std::int64_t>(t.size()));
        t += copy;
    }
    t += N(100);
    for (const bool compact : {true, false}) {
        SCOPED_TRACE(compact ? "compact positions" : "exact positions");
        tuning_.compact_positions = compact;
        seen.clear();
        f_ = InitFeature(settings());
        f_->dots_printed = 1000;
        f_->minimal_score = 1000;
        run_assemble(q, {t});
        tuning_.compact_positions = true;
        std::vector<Lists> by_copy(starts.size());
        for (const auto& sl : seen) {
            ASSERT_FALSE(sl.tuples.empty());
            std::size_t k = 0;
            while (k + 1 < starts.size() && starts[k + 1] <= sl.tuples.front().pos) ++k;
            std::vector<SeenTuple> moved;
            for (const SeenTuple& x : sl.tuples)
                moved.push_back({x.pos - starts[k], x.diag - starts[k], x.size});
            by_copy[k].push_back(moved);
        }
        auto order = [](const std::vector<SeenTuple>& x, const std::vector<SeenTuple>& y) {
            return std::lexicographical_compare(
                x.begin(), x.end(), y.begin(), y.end(), [](const SeenTuple& a, const SeenTuple& b) {
                    return std::tie(a.pos, a.diag, a.size) < std::tie(b.pos, b.diag, b.size);
                });
        };
        for (Lists& l : by_copy) std::sort(l.begin(), l.end(), order);
        ASSERT_GT(by_copy[0].size(), 1u);
        for (std::size_t k = 1; k < starts.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_TRUE(by_copy[k] == by_copy[0]);
        }
    }
}

// Compact diagonal positions wrap every 2^15 text positions and are swept on one clock
// over all chunks: over a text of chunks of every size, several sweeps long, the chains
// are those of exact positions, in the same order; also for a self comparison. For
// every delta of the table, with the compact search on vector lanes and diagonal by
// diagonal (above delta 7 both are the latter), against exact positions.
TEST_F(HitDetection, CompactPositionsGiveTheChainsOfExactPositions) {
    std::string q, t;
    make_mutated_pair(q, t);
    testing::staged_values().motifs = default_motifs();
    InitMotifs(testing::staged_values().motifs);
    std::vector<std::string> chunks;
    const std::size_t sizes[] = {3, 700, 5000, 31000, 12, 20000, 40000, 1, 16384, 33000};
    std::size_t at = 0;
    for (int round = 0; round < 3; ++round) {
        for (std::size_t n : sizes) {
            if (at + n > t.size()) at = 0;
            chunks.push_back(t.substr(at, n));
            at += n;
        }
    }
    auto run = [&](bool compact, bool vector_search) {
        tuning_.compact_positions = compact;
        seen.clear();
        fresh_feature(vector_search);
        run_assemble(q, chunks);
        Lists chunked = lists();
        seen.clear();
        query_ = codes(q);
        assemble_self(query_.data(), static_cast<std::int64_t>(query_.size()), *f_);
        Lists self = lists();
        tuning_.compact_positions = true;
        return std::pair{chunked, self};
    };
    std::vector<Lists> exact_by_delta;
    for (const std::int64_t delta : kDeltas) {
        SCOPED_TRACE(::testing::Message() << "delta " << delta);
        set_reach(135, delta);
        const auto exact = run(false, false);
        ASSERT_GT(exact.first.size(), 1000u);
        ASSERT_GT(exact.second.size(), 100u);
        for (const bool vector_search : {true, false}) {
            SCOPED_TRACE(vector_search ? "vector search" : "scalar search");
            const auto compact = run(true, vector_search);
            EXPECT_TRUE(compact.first == exact.first);
            EXPECT_TRUE(compact.second == exact.second);
        }
        exact_by_delta.push_back(exact.first);
    }
    // The table is not vacuous: the chains change with the diagonals searched.
    EXPECT_FALSE(exact_by_delta.front() == exact_by_delta.back());
}

// When several query chunks scan one text, the text's seed keys are computed once and
// shared: the chains are those of keys computed by the scan itself, for every query chunk.
TEST_F(HitDetection, SharedTextKeysGiveTheChainsOfComputedKeys) {
    std::string q, t;
    make_mutated_pair(q, t);
    testing::staged_values().motifs = default_motifs();
    InitMotifs(testing::staged_values().motifs);
    set_reach(135, 6);
    const std::vector<std::string> chunks = {t.substr(0, 5), t.substr(5, 20000), t.substr(20005, 11),
                                             t.substr(20016)};
    // The holder of a run of query_chunks chunks (one: nothing to share, the scan computes
    // its keys).
    auto run = [&](std::int64_t query_chunks) {
        Lists all;
        text_ = make_text(chunks);
        SharedTextKeys text_keys(*settings(), text_, query_chunks);
        for (const std::string& query : {q.substr(0, 30000), q.substr(30000)}) {
            seen.clear();
            f_ = InitFeature(settings());
            f_->shared_text_keys = &text_keys;
            f_->dots_printed = 1000;
            f_->minimal_score = 1000;
            query_ = codes(query);
            assemble(query_.data(), static_cast<std::int64_t>(query_.size()), text_, *f_);
            for (auto& l : lists()) all.push_back(l);
        }
        EXPECT_EQ(text_keys.get() != nullptr, query_chunks > 1);
        return all;
    };
    const Lists computed = run(1);
    const Lists shared = run(2);
    ASSERT_GT(computed.size(), 500u);
    EXPECT_TRUE(shared == computed);
}

// The scan fed by block threads must make the lists of the scan on its own, in the same
// order, and count the same hits. The text mixes what decides where a hit goes: chance
// hits of the two 18-bit seeds on random letters (mostly lone, some pairs and small
// groups, some across block edges), a mutated copy with repeats (long chains), and runs
// of a short tandem motif (dense groups of many hits on a few diagonals). Blocks of 64
// letters (smaller than the margins), of 500 and of the usual size, blocks cut into
// pieces and steps handed whole to the scan; chunk, self and reverse scans, and a chunk
// scanned against itself.
// Three block threads and the scan sorting its blocks out itself (one test), the scan
// filtering its lone hits out itself (another: it runs no thread, so the thread checker
// need not run it). For every delta of the table, with and without the vector steps (of
// the scan's chain search and of the block threads' neighbour search), against the scan
// alone searching diagonal by diagonal.
void HitDetection::compare_with_the_scan_alone(bool filter_only) {
    std::string q, t;
    make_mutated_pair(q, t);
    std::mt19937 rng(11);
    const char bases[] = "ACGT";
    std::string noise;
    for (int i = 0; i < 30000; ++i) noise += bases[rng() % 4];
    std::string tandem;
    for (int i = 0; i < 120; ++i) tandem += (i % 7 == 3) ? "ACGTTGA" : "ACGTTGC";
    const std::string query = q.substr(0, 40000) + tandem + noise.substr(0, 8000);
    const std::string text = noise.substr(8000) + t.substr(5000, 30000) + tandem + q.substr(20000, 3000);
    testing::staged_values().motifs = default_motifs();
    InitMotifs(testing::staged_values().motifs);

    struct Outcome {
        Lists lists;
        std::int64_t single_hits = 0;
        std::int64_t chains_built = 0;
    };
    // kReads: the text cut into chunks of 40 to 2500 letters, most shorter than the
    // filter's reach or a few times it.
    enum class Kind { kChunks, kSelf, kReverse, kItself, kReads };
    std::vector<std::string> reads;
    for (std::size_t at = 0, r = 0; at < text.size(); ++r) {
        const std::size_t n =
            std::min<std::size_t>(std::array<std::size_t, 4>{40, 150, 700, 2500}[r % 4], text.size() - at);
        reads.push_back(text.substr(at, n));
        at += n;
    }
    auto run = [&](Kind kind, std::int64_t threads, bool vector_search) {
        tuning_.block_threads = threads;
        seen.clear();
        fresh_feature(vector_search);
        if (kind == Kind::kChunks) {
            run_assemble(query, {text.substr(0, 7000), text.substr(7000)});
        } else if (kind == Kind::kReads) {
            run_assemble(query, reads);
        } else if (kind == Kind::kItself) {
            text_ = make_text({query});
            assemble(text_.data.data() + text_.chunkstart[0], text_.chunksize[0], text_, *f_);
        } else {
            query_ = codes(query);
            const auto n = static_cast<std::int64_t>(query_.size());
            if (kind == Kind::kSelf) {
                assemble_self(query_.data(), n, *f_);
            } else {
                const std::vector<std::uint8_t> reverse = reverse_complement(query_);
                assemble_reverse(reverse.data(), query_.data(), n, *f_);
            }
        }
        tuning_.block_threads = kSplitScanBudget;
        return Outcome{lists(), f_->single_hits, f_->chains_built};
    };
    for (const std::int64_t delta : kDeltas) {
        set_reach(135, delta);
        for (const Kind kind : {Kind::kChunks, Kind::kSelf, Kind::kReverse, Kind::kItself, Kind::kReads}) {
            if (kind == Kind::kReads && !filter_only) continue;  // too short for block threads
            SCOPED_TRACE(::testing::Message()
                         << "delta " << delta << ", scan kind " << static_cast<int>(kind));
            tuning_.block_steps = 0;
            const Outcome alone = run(kind, kScanAlone, false);
            ASSERT_GT(alone.lists.size(), 100u);
            for (const bool vector_search : {true, false}) {
                if (filter_only) break;
                // A block whose window holds more hits than the limit is cut into
                // pieces, and a step whose window alone does goes to the scan: with a
                // limit of 60 (well below the hits of one step's window in the tandem
                // runs and the copy) blocks mix pieces and steps left whole, with 4,000
                // and 20,000 the usual and the 500-step blocks are cut into pieces of a
                // few steps to a few hundred, and with 1 every step goes to the scan.
                for (const auto& [steps, max_hits] :
                     {std::pair{64, 0}, std::pair{500, 0}, std::pair{0, 0}, std::pair{64, 60},
                      std::pair{500, 1}, std::pair{0, 4000}, std::pair{500, 20000}, std::pair{0, 60}}) {
                    tuning_.block_steps = steps;
                    tuning_.max_block_hits = max_hits;
                    // Three block threads, and none: the scan sorts its blocks out itself.
                    for (const std::int64_t threads : {3, 0}) {
                        SCOPED_TRACE(::testing::Message()
                                     << (vector_search ? "vector" : "scalar") << " search, " << steps
                                     << " steps, at most " << max_hits << " hits, " << threads << " threads");
                        const Outcome split = run(kind, threads, vector_search);
                        EXPECT_EQ(split.single_hits, alone.single_hits);
                        EXPECT_EQ(split.chains_built, alone.chains_built);
                        EXPECT_TRUE(split.lists == alone.lists);
                    }
                }
            }
            tuning_.block_steps = 0;
            tuning_.max_block_hits = 0;
            // The scan that filters the lone hits out itself: cells of one diagonal (only
            // the hits with a neighbour looked up), of the usual 16 and of 512 (many
            // more); short blocks make the first chunk long enough for it too.
            for (const bool vector_search : {true, false}) {
                if (!filter_only) break;
                for (const std::int64_t steps : {64, 0}) {
                    for (const std::int64_t bits : {0, -1, 9}) {
                        SCOPED_TRACE(::testing::Message()
                                     << (vector_search ? "vector" : "scalar") << " search, filtered, "
                                     << steps << " steps, cells of 2^" << bits);
                        tuning_.block_steps = steps;
                        tuning_.lone_hit_cell_bits = bits;
                        const Outcome filtered = run(kind, kScanFiltered, vector_search);
                        EXPECT_EQ(filtered.single_hits, alone.single_hits);
                        EXPECT_EQ(filtered.chains_built, alone.chains_built);
                        EXPECT_TRUE(filtered.lists == alone.lists);
                    }
                }
            }
            tuning_.block_steps = 0;
            tuning_.lone_hit_cell_bits = -1;
        }
    }
}

TEST_F(HitDetection, BlockThreadsGiveTheChainsOfTheScanAlone) { compare_with_the_scan_alone(false); }

TEST_F(HitDetection, LoneHitFilterGivesTheChainsOfTheScanAlone) { compare_with_the_scan_alone(true); }

// The windows at the edges of the block threads' grouping (hits numbered in diagonal-bucket
// order for the neighbour search, then handed back in scan order), against the scan alone:
// a text with no hit at all, a single hit, a copy of the query (every hit on one diagonal,
// one long group that crosses every block and piece), the copy beside a random stretch
// (chance hits of the 5-letter seed on diagonals far apart, bucket neighbours across the
// guest diagonals), and tandem runs (many diagonals a period apart). With limits of a few
// hits every piece is cut so that its window holds the limit or just under it (one or two
// hits a step here), and a window over it goes to the scan.
TEST_F(HitDetection, BlockSortingAtTheEdgesGivesTheChainsOfTheScanAlone) {
    std::mt19937 rng(5);
    const char bases[] = "ACGT";
    auto random_letters = [&](std::size_t n) {
        std::string r;
        for (std::size_t i = 0; i < n; ++i) r += bases[rng() % 4];
        return r;
    };
    const std::string copy = random_letters(3000);
    std::string tandem;
    for (int i = 0; i < 40; ++i) tandem += kRepeat;
    struct Case {
        const char* name;
        std::string query, text;
        bool default_seeds;         // else the 5-letter seed
        std::int64_t hits, chains;  // of the scan alone; -1: many
    };
    const std::vector<Case> cases = {
        {"no hit", copy, N(1500), false, 0, 0},
        {"one hit", N(700) + "ACGTT" + N(700), N(900) + "ACGTT" + N(900), false, 1, 0},
        {"one diagonal", copy, copy, true, -1, 1},
        {"copy and chance hits", copy, random_letters(1200) + copy.substr(200, 1500), false, -1, -1},
        {"tandem runs", N(100) + tandem + N(100), tandem + N(300) + tandem, false, -1, -1},
        // long enough for blocks of the usual length (four or more), cut or not by the caps
        {"long text", copy, random_letters(9000) + copy.substr(500, 2000) + random_letters(1000), false, -1,
         -1},
        // diagonals over seven buckets: chance hits in the top diagonals of each, guests of
        // the next bucket, within a group of buckets and across groups
        {"long query", random_letters(22000) + copy, random_letters(2500) + copy.substr(0, 1000), false, -1,
         -1},
    };
    set_reach(20, 2);
    for (const Case& c : cases) {
        if (c.default_seeds) {
            testing::staged_values().motifs = default_motifs();
        } else {
            set_motifs({"#####"});
        }
        InitMotifs(testing::staged_values().motifs);
        auto run = [&](std::int64_t threads) {
            tuning_.block_threads = threads;
            seen.clear();
            fresh_feature();
            run_assemble(c.query, {c.text});
            tuning_.block_threads = kSplitScanBudget;
            return std::tuple{lists(), f_->single_hits, f_->chains_built};
        };
        tuning_.block_steps = 0;
        tuning_.max_block_hits = 0;
        const auto alone = run(kScanAlone);
        const auto& [lists_alone, hits_alone, chains_alone] = alone;
        SCOPED_TRACE(c.name);
        if (c.hits >= 0) {
            EXPECT_EQ(hits_alone, c.hits);
        } else {
            EXPECT_GT(hits_alone, 1000);
        }
        if (c.chains >= 0) {
            EXPECT_EQ(chains_alone, c.chains);
        } else {
            EXPECT_GT(chains_alone, 50);
        }
        for (const auto& [steps, max_hits] :
             {std::pair{64, 0}, std::pair{0, 0}, std::pair{64, 3}, std::pair{64, 40}, std::pair{0, 2},
              std::pair{0, 121}, std::pair{0, 3000}, std::pair{500, 1000}}) {
            tuning_.block_steps = steps;
            tuning_.max_block_hits = max_hits;
            for (const std::int64_t threads : {3, 0}) {
                // The hits scattered into their diagonal buckets in one pass, or through
                // groups of one, two and the usual buckets (every bucket its own group: every
                // guest crosses into the next group).
                for (const std::int64_t group_bits :
                     {kOnePassScatter, std::int64_t{0}, std::int64_t{1}, std::int64_t{-1}}) {
                    SCOPED_TRACE(::testing::Message()
                                 << c.name << ", " << steps << " steps, at most " << max_hits << " hits, "
                                 << threads << " threads, groups of 2^" << group_bits);
                    tuning_.scatter_group_bits = group_bits;
                    EXPECT_EQ(run(threads), alone);
                }
                tuning_.scatter_group_bits = -1;
            }
        }
        tuning_.block_steps = 0;
        tuning_.max_block_hits = 0;
    }
}

// Who sorts the hits out: the budget's block threads (at most three); with none, the scan
// itself filters its lone hits out on long queries (hits per text position from 4) and
// nobody on short ones, where that would cost more than the table reads it saves; a
// forced count holds always.
TEST(SplitScanThreads, FollowTheBudgetAndTheQueryKeyLists) {
    struct Case {
        std::int64_t forced, budget;
        double hits_per_step;
        std::int64_t expected;
    };
    for (const Case& c :
         {Case{kSplitScanBudget, 2, 0.01, 2}, Case{kSplitScanBudget, 7, 40.0, 3},
          Case{kSplitScanBudget, 0, 4.0, kScanFiltered}, Case{kSplitScanBudget, 0, 12.6, kScanFiltered},
          Case{kSplitScanBudget, 0, 3.9, kScanAlone}, Case{kSplitScanBudget, 0, 0.0, kScanAlone},
          Case{0, 0, 0.01, 0}, Case{kScanAlone, 3, 40.0, kScanAlone}, Case{5, 0, 0.0, 5}}) {
        SCOPED_TRACE(::testing::Message() << "forced " << c.forced << ", budget " << c.budget << ", "
                                          << c.hits_per_step << " hits a position");
        Settings settings;
        settings.tuning.block_threads = c.forced;
        settings.threads.block_threads = c.budget;
        EXPECT_EQ(split_scan_threads(settings, c.hits_per_step), c.expected);
    }
}

// The same pair with the real chain processor in the workers: alignments lie inside their
// sequences and every open list is gone at the end.
TEST_F(HitDetection, MutatedCopyWithWorkersGivesAlignmentsInBounds) {
    tuning_.tuple_list_processor = nullptr;  // ProcessTupleList
    std::string q, t;
    make_mutated_pair(q, t);
    testing::staged_values().motifs = default_motifs();
    InitMotifs(testing::staged_values().motifs);
    set_reach(40, 4);
    f_->minimal_score = 60;
    run_assemble(q, {t.substr(0, 30000), t.substr(30000)});
    ASSERT_NE(f_->ma_head, nullptr);
    std::int64_t count = 0;
    for (const MA* ma = f_->ma_head; ma != nullptr; ma = ma->next, ++count) {
        const std::int64_t text_length =
            ma->text_chunk_index == 0 ? 30000 : static_cast<std::int64_t>(t.size()) - 30000;
        EXPECT_TRUE(0 <= ma->query_start && ma->query_start < ma->query_end && ma->query_end <= 60000);
        EXPECT_TRUE(0 <= ma->text_start && ma->text_start < ma->text_end && ma->text_end <= text_length);
    }
    EXPECT_EQ(count, f_->alignments_detected);
    EXPECT_EQ(f_->alignments_tested, f_->chains_built);
    EXPECT_EQ(f_->tuple_list_head, f_->tuple_list_tail);
}

// A short query chunk scans only the text words its keys meet, listed from the index of
// the shared text keys: the lists (in hand-over order) and every counter must be those
// of the scan of every word. Query chunks of 13 letters (one word of each seed and
// barely more) to 6000 letters cut from a mutated copy with repeats, against a text of
// chunks shorter than a seed's span, of a few hundred letters, and of 61,000 letters
// (several worker periods and sweeps of compact positions); compact and exact positions
// (hit criteria 2 and 1), the vector and the plain chain search; query chunks at the
// edge of the short index; and under the usual condition, which must list some of these
// query chunks and scan the text for others.
TEST_F(HitDetection, ListedWordsGiveTheChainsAndCountsOfTheWholeScan) {
    std::string q, t;
    make_mutated_pair(q, t);
    testing::staged_values().motifs = default_motifs();
    InitMotifs(testing::staged_values().motifs);
    set_reach(135, 6);
    const std::vector<std::string> chunks = {t.substr(0, 5),     t.substr(5, 300),    t.substr(305, 11),
                                             t.substr(316, 900), q.substr(1000, 800), t.substr(1216)};
    text_ = make_text(chunks);
    SharedTextKeys shared(*settings(), text_, 2);
    ASSERT_NE(shared.index(), nullptr);

    struct Outcome {
        Lists lists;
        std::int64_t single_hits = 0;
        std::int64_t chains_built = 0;
        std::int64_t keys_removed = 0;
        std::int64_t single_hit_tests = 0;
        bool operator==(const Outcome&) const = default;
    };
    auto run = [&](const std::string& query, ListedScan mode, bool vector_search,
                   SharedTextKeys* keys = nullptr) {
        listed_scan_mode = mode;
        seen.clear();
        fresh_feature(vector_search);
        f_->shared_text_keys = keys != nullptr ? keys : &shared;
        query_ = codes(query);
        assemble(query_.data(), static_cast<std::int64_t>(query_.size()), text_, *f_);
        listed_scan_mode = ListedScan::kWhereItPays;
        return Outcome{lists(), f_->single_hits, f_->chains_built, f_->keys_removed, f_->single_hit_tests};
    };
    const std::vector<std::pair<std::size_t, std::size_t>> cuts = {
        {2000, 13}, {2000, 15}, {7000, 150}, {1200, 1000}, {31000, 6000}, {40000, 2500}};
    std::int64_t listed_before = listed_scans.load();
    for (const std::int64_t criterion : {2, 1}) {
        testing::staged_values().params.hit_criterion = criterion;
        for (const auto& [from, length] : cuts) {
            const std::string query = q.substr(from, length);
            for (const bool vector_search : {true, false}) {
                SCOPED_TRACE(::testing::Message() << "criterion " << criterion << " query " << from << "+"
                                                  << length << (vector_search ? " vector" : " plain"));
                const Outcome whole = run(query, ListedScan::kNever, vector_search);
                const std::int64_t before = listed_scans.load();
                const Outcome listed = run(query, ListedScan::kAlways, vector_search);
                EXPECT_EQ(listed_scans.load(), before + 1);
                EXPECT_TRUE(listed == whole);
                EXPECT_GT(whole.single_hits, 0);
                if (length >= 1000) {
                    EXPECT_GT(whole.lists.size(), 3u);
                }
            }
        }
    }
    testing::staged_values().params.hit_criterion = 2;
    // At the edge of the short index (2^18 / 16 letters for 18-bit seeds): listed when
    // asked up to it, never beyond it.
    for (const std::size_t length : {16384u, 16385u}) {
        SCOPED_TRACE(length);
        const std::string query = q.substr(10000, length);
        const Outcome whole = run(query, ListedScan::kNever, true);
        const std::int64_t before = listed_scans.load();
        EXPECT_TRUE(run(query, ListedScan::kAlways, true) == whole);
        EXPECT_EQ(listed_scans.load(), before + (length == 16384 ? 1 : 0));
    }
    // Entries kept by a sweep must be swept again by the next: a piece of the query
    // planted in a random text across the first sweep, and again one table size later
    // (the same table entries), across the second; a kept entry left out of the second
    // sweep would read as a hit 30 letters behind.
    {
        SequenceData chunked = std::move(text_);
        const std::size_t length = 16100;
        const std::string query = q.substr(10000, length);
        const std::int64_t size =
            diagonal_table_size(testing::staged_values().params.rho + static_cast<std::int64_t>(length) +
                                testing::staged_values().params.delta + kDiagonalTableSlack);
        const std::int64_t period = kClockModulus - 1 - testing::staged_values().params.rho - 2 * 15 - 1;
        std::mt19937 rng(11);
        std::string background;
        for (std::int64_t i = 0; i < 3 * period; ++i) background += "ACGT"[rng() % 4];
        const auto at = static_cast<std::size_t>(period - 60);
        background.replace(at, 100, query.substr(5000, 100));
        background.replace(at + static_cast<std::size_t>(size), 100, query.substr(5000, 100));
        text_ = make_text({background});
        SharedTextKeys planted_shared(*settings(), text_, 2);
        auto planted = [&](ListedScan mode) { return run(query, mode, true, &planted_shared); };
        const Outcome whole = planted(ListedScan::kNever);
        EXPECT_TRUE(planted(ListedScan::kAlways) == whole);
        EXPECT_GT(whole.chains_built, 1);
        text_ = std::move(chunked);
    }
    // A text of 180,000 letters in one chunk (five sweeps of compact positions, which the
    // listed scan makes by the diagonals it touched, with the clock turned back): a read
    // whose hits fit the touched list, and queries whose hits pass it (every sweep then
    // goes over the whole table, and later ones by the list again after a chunk's end).
    {
        SequenceData chunked = std::move(text_);
        text_ = make_text({t + q + t, t.substr(0, 40000)});
        SharedTextKeys long_shared(*settings(), text_, 2);
        for (const auto& [from, length] :
             std::vector<std::pair<std::size_t, std::size_t>>{{7000, 150}, {20000, 1000}, {31000, 6000}}) {
            SCOPED_TRACE(::testing::Message() << "long text, query " << from << "+" << length);
            const std::string query = q.substr(from, length);
            listed_scan_mode = ListedScan::kNever;
            seen.clear();
            fresh_feature(true);
            f_->shared_text_keys = &long_shared;
            query_ = codes(query);
            assemble(query_.data(), static_cast<std::int64_t>(query_.size()), text_, *f_);
            const Outcome whole{lists(), f_->single_hits, f_->chains_built, f_->keys_removed,
                                f_->single_hit_tests};
            listed_scan_mode = ListedScan::kAlways;
            seen.clear();
            fresh_feature(true);
            f_->shared_text_keys = &long_shared;
            assemble(query_.data(), static_cast<std::int64_t>(query_.size()), text_, *f_);
            listed_scan_mode = ListedScan::kWhereItPays;
            const Outcome listed{lists(), f_->single_hits, f_->chains_built, f_->keys_removed,
                                 f_->single_hit_tests};
            EXPECT_TRUE(listed == whole);
            EXPECT_GT(whole.lists.size(), 3u);
        }
        text_ = std::move(chunked);
    }
    // The usual condition: the short chunks listed, the long one not (it meets most words).
    listed_before = listed_scans.load();
    run(q.substr(7000, 150), ListedScan::kWhereItPays, true);
    EXPECT_EQ(listed_scans.load(), listed_before + 1);
    const Outcome whole = run(q, ListedScan::kNever, true);
    listed_before = listed_scans.load();
    EXPECT_TRUE(run(q, ListedScan::kWhereItPays, true) == whole);
    EXPECT_EQ(listed_scans.load(), listed_before);
}

}  // namespace
}  // namespace dunal
