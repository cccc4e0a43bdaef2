// The chain crew: a search whose chain worker shares its lists out over several threads
// must leave exactly what the worker alone leaves (the MA list in order, the counters,
// the minimal score, the warnings), with and without the -O limit coming into play.
// The crew size is forced, so the shared path runs on any machine.
#include "seed/chain_crew.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "align/chain.hpp"
#include "align/tuple_list.hpp"
#include "run/driver.hpp"
#include "run/fatal.hpp"
#include "run/feature.hpp"
#include "run/scoring.hpp"
#include "seed/chain_worker.hpp"
#include "seed/hit_detection.hpp"
#include "seed/motifs.hpp"
#include "sequence/alphabet.hpp"
#include "sequence/fasta_reader.hpp"
#include "support/engine_fixture.hpp"
#include "support/staging.hpp"
#include "support/subprocess.hpp"
#include "support/tuned_run.hpp"

namespace dunal {
namespace {

const std::string kData = std::string(DUNAL_SOURCE_DIR) + "/tests/data/";

struct SeenMA {
    std::int64_t query_start, text_start, query_end, text_end, score, query_chunk, text_chunk;
    std::uint8_t reverse;
    std::vector<std::array<std::int64_t, 3>> tuples;  // pos, diag, size
    bool operator==(const SeenMA&) const = default;
};

struct SearchResult {
    std::vector<SeenMA> mas;
    std::int64_t detected = 0, tested = 0, built = 0, minimal_score = 0;
    std::array<std::int64_t, 64> MAcount{};
    bool shared = false;     // lists were processed on crew members' Features
    bool crew_left = false;  // a crew still attached after the scan (it stays for the next chunk)
};

std::atomic<bool> on_member{false};

// ProcessTupleList, noting whether it ran on a crew member's Feature.
void noting_processor(TupleList* tl, const std::uint8_t* query, std::int64_t query_length,
                      const std::uint8_t* text, std::int64_t text_length, ChainContext& f) {
    if (f.ma_pool_owner != nullptr) on_member.store(true, std::memory_order_relaxed);
    ProcessTupleList(tl, query, query_length, text, text_length, f);
}

std::vector<std::uint8_t> reverse_complement(const std::vector<std::uint8_t>& v) {
    std::vector<std::uint8_t> r(v.rbegin(), v.rend());
    for (auto& c : r) c = kComplement[c];
    return r;
}

SequenceData load(const std::string& name) {
    SequenceData d;
    std::array<std::int64_t, 4> bases{};
    std::array<std::int64_t, 64> trinucleotides{};
    CreateData(kData + name, d, bases.data(), trinucleotides.data());
    return d;
}

// The first n letters of the file's first chunk, as a one-chunk text.
SequenceData first_letters(const SequenceData& d, std::int64_t n) {
    SequenceData s;
    n = std::min(n, d.chunksize[0]);
    s.data.assign(d.data.begin() + d.chunkstart[0], d.data.begin() + d.chunkstart[0] + n);
    s.chunkstart = {0};
    s.chunksize = {n};
    s.chunkname = {"slice"};
    s.datasize = n;
    s.nbchunks = 1;
    return s;
}

class ChainCrewTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::reset_staged_values();
        testing::staged_values().motifs = default_motifs();
        InitMotifs(testing::staged_values().motifs);
        build_score_matrix(testing::staged_values());
        testing::staged_values().params.rho = 135;
        testing::staged_values().params.delta = 6;
        testing::staged_values().params.chaining_distance =
            testing::staged_values().params.rho + testing::staged_values().params.delta + 1;
        testing::staged_values().params.selected_chunk = 1;
        testing::staged_values().params.strands = 2;
        tuning_.tuple_list_processor = &noting_processor;
    }

    // The settings of the parameters as they stand, with the test's Tuning and a crew of
    // the given size (forced: the shared path runs on any machine).
    const Settings* settings(std::int64_t crew) {
        settings_ = testing::staged_settings();
        settings_.tuning = tuning_;
        settings_.tuning.crew_size = crew;
        return &settings_;
    }

    // Both strands of query against text, one after the other, with a crew of the given size.
    SearchResult search(const SequenceData& query, const SequenceData& text, std::int64_t crew,
                        std::int64_t max_output, std::int64_t minimal_score) {
        testing::staged_values().params.max_output = max_output;
        on_member = false;
        SearchResult r;
        const std::vector<std::uint8_t> forward(query.data.begin(), query.data.begin() + query.chunksize[0]);
        for (std::uint8_t reverse = 0; reverse < 2; ++reverse) {
            const std::vector<std::uint8_t> letters = reverse ? reverse_complement(forward) : forward;
            auto f = InitFeature(settings(crew));
            f->dots_printed = 1000;  // no progress dots in the test log
            f->minimal_score = minimal_score;
            f->reverse = reverse;
            Assemble(letters.data(), static_cast<std::int64_t>(letters.size()), text, strand_scan(*f));
            for (const MA* ma = f->ma_head; ma != nullptr; ma = ma->next) {
                SeenMA s{.query_start = ma->query_start,
                         .text_start = ma->text_start,
                         .query_end = ma->query_end,
                         .text_end = ma->text_end,
                         .score = ma->score,
                         .query_chunk = ma->query_chunk_index,
                         .text_chunk = ma->text_chunk_index,
                         .reverse = ma->reverse,
                         .tuples = {}};
                for (const Tuple* t = ma->tuples; t != nullptr; t = t->next)
                    s.tuples.push_back({t->pos, t->diag, t->size});
                r.mas.push_back(std::move(s));
            }
            r.detected += f->alignments_detected;
            r.tested += f->alignments_tested;
            r.built += f->chains_built;
            r.minimal_score += f->minimal_score;
            for (std::size_t i = 0; i < r.MAcount.size(); ++i) r.MAcount[i] += f->MAcount[i];
            r.crew_left = r.crew_left || f->chain_crew != nullptr;
        }
        r.shared = on_member;
        return r;
    }

    Tuning tuning_;
    Settings settings_;
};

// A crew of four against the worker alone (and against a crew whose helpers cannot
// start): the same MAs in the same order and the same counters. With a small -O the minimal score rises
// during the scan, so batches in reach of the limit must run on the worker alone and the others on the crew;
// with a tiny one, every batch is in reach (a 16384-letter batch carries hundreds of Tuples).
TEST_F(ChainCrewTest, CrewLeavesWhatTheWorkerAloneLeaves) {
    const SequenceData cat = load("pseudocat.fa");
    const SequenceData pig = load("pseudopig.fa");
    const SequenceData g27_whole = load("hpylori_G27.fa.gz");
    const SequenceData g27 = first_letters(g27_whole, 300000);
    const SequenceData g27_short = first_letters(g27_whole, 30000);
    const SequenceData sjm = first_letters(load("hpylori_SJM180.fa.gz"), 300000);
    struct Case {
        const char* name;
        const SequenceData& query;
        const SequenceData& text;
        std::int64_t max_output;
        std::int64_t minimal_score;
        bool limit_reached;
        bool shared;  // some batches are out of reach of the limit
    };
    const Case cases[] = {
        {"cat-pig", cat, pig, 1000000, 40, false, true},
        {"cat-pig -O 3", cat, pig, 3, 40, true, false},
        {"H. pylori slices", g27, sjm, 1000000, 50, false, true},
        {"H. pylori slices -O 1000", g27_short, sjm, 1000, 50, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SearchResult alone = search(c.query, c.text, 1, c.max_output, c.minimal_score);
        const SearchResult crew = search(c.query, c.text, 4, c.max_output, c.minimal_score);
        ASSERT_FALSE(alone.mas.empty());
        EXPECT_EQ(alone.mas.size(), crew.mas.size());
        EXPECT_TRUE(alone.mas == crew.mas);
        EXPECT_EQ(alone.detected, crew.detected);
        EXPECT_EQ(alone.tested, crew.tested);
        EXPECT_EQ(alone.built, crew.built);
        EXPECT_EQ(alone.MAcount, crew.MAcount);
        EXPECT_EQ(alone.minimal_score, crew.minimal_score);
        EXPECT_EQ(alone.minimal_score > 2 * c.minimal_score, c.limit_reached);
        EXPECT_FALSE(alone.shared);
        EXPECT_EQ(crew.shared, c.shared);
        EXPECT_FALSE(alone.crew_left);
        EXPECT_EQ(crew.crew_left, c.shared);
        // A crew none of whose helpers can start: the worker does it all, as alone.
        const ThreadStartRefusal no_helpers;
        const SearchResult refused = search(c.query, c.text, 4, c.max_output, c.minimal_score);
        EXPECT_TRUE(alone.mas == refused.mas);
        EXPECT_EQ(alone.detected, refused.detected);
        EXPECT_EQ(alone.MAcount, refused.MAcount);
        EXPECT_EQ(alone.minimal_score, refused.minimal_score);
    }
}

std::atomic<std::int64_t> tuples_checked{0};
std::atomic<std::int64_t> tuples_named{0};

// ProcessTupleList, counting the Tuples of the list that a diagonal slot still names.
void slot_checking_processor(TupleList* tl, const std::uint8_t* query, std::int64_t query_length,
                             const std::uint8_t* text, std::int64_t text_length, ChainContext& f) {
    const auto& strand = static_cast<const Feature&>(f.ma_pool_owner != nullptr ? *f.ma_pool_owner : f);
    if (strand.diagonal_slots != nullptr) {
        for (const Tuple* x = tl->head; x != nullptr; x = x->next) {
            tuples_checked.fetch_add(1, std::memory_order_relaxed);
            const auto slot = static_cast<std::size_t>(x->diag % strand.diagonal_slot_count);
            if (strand.diagonal_slots[slot].load(std::memory_order_relaxed) == x)
                tuples_named.fetch_add(1, std::memory_order_relaxed);
        }
    }
    ProcessTupleList(tl, query, query_length, text, text_length, f);
}

// While the scan goes on, no diagonal slot may name a Tuple of a list being processed
// (it would name a recycled record next): the worker clears the slots of its batch
// first, and so does each crew member for the run it takes. Only the final pass, once
// the scan is over, finds named slots, the same with and without a crew.
TEST_F(ChainCrewTest, NoSlotNamesATupleBeingProcessedWhileTheScanGoesOn) {
    const SequenceData g27 = first_letters(load("hpylori_G27.fa.gz"), 300000);
    const SequenceData sjm = first_letters(load("hpylori_SJM180.fa.gz"), 300000);
    tuning_.tuple_list_processor = &slot_checking_processor;
    auto named = [&](std::int64_t crew) {
        tuples_checked = 0;
        tuples_named = 0;
        search(g27, sjm, crew, 1000000, 50);
        return std::pair{tuples_checked.load(), tuples_named.load()};
    };
    const auto alone = named(1);
    const auto crew = named(4);
    ASSERT_GT(alone.first, 10000);
    EXPECT_EQ(alone.first, crew.first);
    EXPECT_EQ(alone.second, crew.second);
    EXPECT_LT(alone.second, alone.first / 10);
}

// The crew stays with its Feature from one query chunk to the next: two query chunks
// searched one after the other on one Feature give what the worker alone gives.
TEST_F(ChainCrewTest, CrewServesTheNextQueryChunk) {
    const SequenceData g27_whole = load("hpylori_G27.fa.gz");
    const SequenceData sjm = first_letters(load("hpylori_SJM180.fa.gz"), 200000);
    const SequenceData first = first_letters(g27_whole, 150000);
    std::vector<std::uint8_t> second(g27_whole.data.begin() + 400000, g27_whole.data.begin() + 520000);
    auto run = [&](std::int64_t crew) {
        on_member = false;
        auto f = InitFeature(settings(crew));
        f->dots_printed = 1000;
        f->minimal_score = 50;
        Assemble(first.data.data(), first.datasize, sjm, strand_scan(*f));
        f->query_chunk_index = 1;
        Assemble(second.data(), static_cast<std::int64_t>(second.size()), sjm, strand_scan(*f));
        std::vector<std::array<std::int64_t, 6>> mas;
        for (const MA* ma = f->ma_head; ma != nullptr; ma = ma->next) {
            mas.push_back({ma->query_start, ma->query_end, ma->text_start, ma->text_end, ma->score,
                           ma->query_chunk_index});
        }
        return std::pair{mas, f->alignments_tested};
    };
    const auto alone = run(1);
    const auto crew = run(4);
    EXPECT_TRUE(on_member.load());
    ASSERT_GT(alone.first.size(), 10u);
    EXPECT_TRUE(std::any_of(alone.first.begin(), alone.first.end(), [](const auto& m) { return m[5] == 1; }));
    EXPECT_TRUE(alone.first == crew.first);
    EXPECT_EQ(alone.second, crew.second);
}

// An observer that warns about every list it is given (with a trace line of its first
// Tuple) and drops its Tuples.
void warning_processor(TupleList* tl, const std::uint8_t*, std::int64_t, const std::uint8_t*, std::int64_t,
                       ChainContext& f) {
    if (tl->head == nullptr) return;
    warn("list ending at " + std::to_string(tl->max_end));
    write_diagnostic(tuple_trace_text(*tl->head));
    Tuple* last = tl->head;
    while (last->next != nullptr) last = last->next;
    FreeTuples(f, tl, nullptr, tl->head, last);
}

// Warnings written while lists are processed come out in list order whatever thread
// processed the list.
TEST_F(ChainCrewTest, WarningsComeOutInListOrder) {
    const SequenceData g27 = first_letters(load("hpylori_G27.fa.gz"), 100000);
    const SequenceData sjm = first_letters(load("hpylori_SJM180.fa.gz"), 100000);
    tuning_.tuple_list_processor = &warning_processor;
    auto run = [&](std::int64_t crew) {
        return testing::run_in_child([&] {
            auto f = InitFeature(settings(crew));
            f->dots_printed = 1000;
            f->minimal_score = 50;
            Assemble(g27.data.data(), g27.datasize, sjm, strand_scan(*f));
        });
    };
    const testing::ProcessResult alone = run(1);
    const testing::ProcessResult crew = run(4);
    ASSERT_EQ(alone.status, 0);
    ASSERT_EQ(crew.status, 0);
    EXPECT_EQ(alone.err.rfind("* Warning : \"list ending at ", 0), 0u);
    EXPECT_NE(alone.err.find("\t tuple : [("), std::string::npos);
    EXPECT_GT(alone.err.size(), 10000u);
    EXPECT_TRUE(alone.err == crew.err);
}

// Warnings held back by the strand (its thread and its chain worker hold the strand's
// notes, which the chunk loop writes in strand order) stay held when a crew processes
// the lists: none may reach standard error out of turn (the crew's join once wrote each
// run's text straight to standard error).
TEST_F(ChainCrewTest, HeldWarningsStayHeldWithACrew) {
    const SequenceData g27 = first_letters(load("hpylori_G27.fa.gz"), 100000);
    const SequenceData sjm = first_letters(load("hpylori_SJM180.fa.gz"), 100000);
    tuning_.tuple_list_processor = &warning_processor;
    auto run = [&](std::int64_t crew, bool held) {
        return testing::run_in_child([&] {
            auto f = InitFeature(settings(crew));
            f->dots_printed = 1000;
            f->minimal_score = 50;
            std::string notes;
            if (held) {
                set_held_diagnostics(&notes);
                ASSERT_TRUE(f->worker_thread.start(ThreadRole::needed));
                f->worker_thread.post([&notes] { set_held_diagnostics(&notes); });
                f->worker_thread.wait();
            }
            Assemble(g27.data.data(), g27.datasize, sjm, strand_scan(*f));
            f->worker_thread.stop();
            set_held_diagnostics(nullptr);
            std::fputs("held:\n", stdout);
            std::fwrite(notes.data(), 1, notes.size(), stdout);
        });
    };
    const testing::ProcessResult alone = run(1, false);
    ASSERT_EQ(alone.status, 0);
    ASSERT_GT(alone.err.size(), 10000u);
    for (const std::int64_t crew : {1, 4}) {
        const testing::ProcessResult held = run(crew, true);
        ASSERT_EQ(held.status, 0);
        EXPECT_EQ(held.err, "") << "crew of " << crew;
        EXPECT_TRUE(held.out == "held:\n" + alone.err) << "crew of " << crew;
    }
}

std::string fasta(const SequenceData& d) {
    std::string s = ">slice\n";
    for (const std::uint8_t c : d.data) s += kLetters[c];
    return s + "\n";
}

// Whole runs, from the command line to the listing, alone and with a crew of four.
// One strand where the -O limit is reached, since the two strands' warnings may
// interleave either way.
TEST_F(ChainCrewTest, WholeRunsPrintTheSameWithACrew) {
    const testing::TempDir dir;
    const std::string g27 = dir.write("g27.fa", fasta(first_letters(load("hpylori_G27.fa.gz"), 30000)));
    const std::string sjm = dir.write("sjm.fa", fasta(first_letters(load("hpylori_SJM180.fa.gz"), 300000)));
    const std::vector<std::vector<std::string>> cases = {
        {"-d", "2", "-r", "1", "-O", "1000", g27, sjm},
        {"-d", "2", kData + "pseudocat.fa", kData + "pseudopig.fa"},
        {"-d", "0", "-r", "0", "-O", "20", kData + "pseudocat.fa", kData + "pseudopig.fa"},
        {"-d", "1", "-r", "1", "-O", "5", kData + "pseudopig.fa"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[args.size() - 1]);
        auto run = [&](std::int64_t crew) {
            Tuning tuning;
            tuning.crew_size = crew;
            return testing::run_tuned(args, tuning);
        };
        const testing::ProcessResult alone = run(1);
        const testing::ProcessResult crew = run(4);
        ASSERT_EQ(alone.status, 0);
        EXPECT_EQ(crew.status, 0);
        EXPECT_FALSE(alone.out.empty());
        EXPECT_TRUE(alone.out == crew.out);
        EXPECT_EQ(testing::comparable_stderr(alone.err), testing::comparable_stderr(crew.err));
    }
}

}  // namespace
}  // namespace dunal
