// The chunk loop and the strand threads, run in a child process on small prepared
// run states. The chain processor is replaced by an observer that prints one line per
// TupleList handed over: strand, diagonal offset, query chunk, first Tuple.
#include "run/chunk_loop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "align/chain.hpp"
#include "run/driver.hpp"
#include "run/feature.hpp"
#include "run/run_data.hpp"
#include "run/scoring.hpp"
#include "seed/chain_worker.hpp"
#include "seed/hit_detection.hpp"
#include "seed/motifs.hpp"
#include "sequence/alphabet.hpp"
#include "sequence/fasta_reader.hpp"
#include "stats/score_stats.hpp"
#include "support/engine_fixture.hpp"
#include "support/staging.hpp"
#include "support/subprocess.hpp"
#include "support/tuned_run.hpp"

namespace dunal {
namespace {

using testing::run_in_child;

void print_list(TupleList* tl, const std::uint8_t*, std::int64_t, const std::uint8_t*, std::int64_t,
                ChainContext& f) {
    const Tuple* t = tl->head;
    std::printf("%s offset %" PRId64 " chunk %" PRId64 " tuple %" PRId64 " %" PRId64 " %" PRId64 "\n",
                f.reverse ? "rev" : "fwd", f.query_length_offset, f.query_chunk_index, t->pos, t->diag,
                t->size);
}

std::vector<std::uint8_t> codes(const std::string& s) {
    std::vector<std::uint8_t> v;
    for (char c : s) v.push_back(kCodeOf[static_cast<unsigned char>(c)]);
    return v;
}

std::string reverse_complement(const std::string& s) {
    std::string r(s.rbegin(), s.rend());
    for (auto& c : r) c = kLetters[kComplement[kCodeOf[static_cast<unsigned char>(c)]]];
    return r;
}

void fill(SequenceData& d, const std::vector<std::string>& chunks) {
    d = SequenceData{};
    for (const auto& c : chunks) {
        d.chunkstart.push_back(d.datasize);
        d.chunksize.push_back(static_cast<std::int64_t>(c.size()));
        d.chunkname.push_back("c");
        for (auto x : codes(c)) d.data.push_back(x);
        d.datasize += static_cast<std::int64_t>(c.size());
    }
    d.nbchunks = static_cast<std::int64_t>(chunks.size());
}

std::string N(std::size_t n) { return std::string(n, 'N'); }

const std::string kRepeat = "ACGTTGCATCAG";  // eight distinct 5-letter words

struct RunSetup {
    std::vector<std::string> query;  // the only file when text is empty
    std::vector<std::string> text;
    std::int64_t strands = 2;
    std::int64_t selected = 1;  // -S, 1-based, 0 for every chunk
};

// Prepares the run state the driver would leave, with the motif ##### and rho 20, delta 2.
void prepare(const RunSetup& s) {
    testing::staged_values().params.strands = s.strands;
    testing::staged_values().params.selected_chunk = s.selected;
    testing::staged_values().params.file_names[0] = "q.fa";
    testing::staged_values().params.rho = 20;
    testing::staged_values().params.delta = 2;
    testing::staged_values().params.chaining_distance = 23;
    testing::staged_values().params.lambda = 0.2;
    testing::staged_values().params.K = 0.1;
    testing::staged_values().motifs = SeedMotifs{};
    testing::staged_values().motifs.pattern[0] = "#####";
    testing::staged_values().motifs.span[0] = 5;
    testing::staged_values().motifs.bitweight[0] = 10;
    testing::staged_values().motifs.seed_count = 1;
    testing::staged_values().motifs.min_span = 5;

    RunData& rd = run_data;
    if (s.text.empty()) {
        fill(rd.text_file, s.query);
        rd.query = rd.text = &rd.text_file;
        rd.one_file = true;
    } else {
        fill(rd.query_file, s.query);
        fill(rd.text_file, s.text);
        rd.query = &rd.query_file;
        rd.text = &rd.text_file;
        rd.one_file = false;
    }
    const SequenceData& q = *rd.query;
    rd.data_rev.assign(q.data.size(), 0);
    for (std::int64_t c = 0; c < q.nbchunks; ++c) {
        const auto b = static_cast<std::size_t>(q.chunkstart[c]);
        const auto n = static_cast<std::size_t>(q.chunksize[c]);
        for (std::size_t i = 0; i < n; ++i) rd.data_rev[b + i] = kComplement[q.data[b + n - 1 - i]];
    }
    rd.dots.assign(static_cast<std::size_t>(q.nbchunks), 0);
    rd.dots[0] = testing::staged_values().params.strands == 2 ? kProgressDots / 2 : kProgressDots;
    rd.chunk_first = s.selected ? s.selected - 1 : 0;
    rd.chunk_end = s.selected ? s.selected : q.nbchunks;
    // The settings outlive the run (each test runs it in a child process).
    static Settings settings;
    settings = testing::staged_settings();
    settings.tuning.tuple_list_processor = &print_list;
    for (auto& f : rd.features) f = InitFeature(&settings);
}

const char kMessages[] =
    "\n\n grouping   ....  finished\n filtering   ...  finished\n sorting   .....  finished\n";

// One sequence with the repeat twice (diagonal 52) and its reverse complement after them.
const std::string kOneChunk = N(10) + kRepeat + N(40) + kRepeat + N(20) + reverse_complement(kRepeat) + N(10);

TEST(ChunkLoop, ProgressMessagesAreWrittenOnceByTheLastStrand) {
    struct Case {
        std::int64_t strands, selected;
        std::string err;
    };
    const Case cases[] = {
        {2, 1, std::string(80, '.') + kMessages},  // 40 dots per strand, then each message once
        {0, 1, std::string(80, '.') + kMessages},
        {1, 1, std::string(80, '.') + kMessages},
        {2, 0, std::string(80, '.')},  // every chunk searched: the dots only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "-r " << c.strands << " -S " << c.selected);
        const auto r = run_in_child([&] {
            prepare({{kOneChunk}, {}, c.strands, c.selected});
            ProcessQueryChunks(0);
        });
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
    }
}

// One file of one chunk: the forward strand is compared with itself (offset 0, the
// repeat on diagonal 52), the reverse strand with its reverse complement (offset n).
// Given as two files, or with a second chunk, the same letters go through Assemble.
TEST(ChunkLoop, StrandsChooseTheirScan) {
    struct Case {
        const char* name;
        RunSetup setup;
        std::string out;
    };
    // n = 116; copies of the repeat at 10 and 62, its reverse complement at 94.
    const Case cases[] = {
        {"one sequence, both strands",
         {{kOneChunk}, {}, 2, 1},
         "fwd offset 0 chunk 0 tuple 74 52 12\n"
         "rev offset 116 chunk 0 tuple 22 116 12\n"
         "rev offset 116 chunk 0 tuple 74 168 12\n"},
        {"forward only", {{kOneChunk}, {}, 0, 1}, "fwd offset 0 chunk 0 tuple 74 52 12\n"},
        {"reverse only",
         {{kOneChunk}, {}, 1, 1},
         "rev offset 116 chunk 0 tuple 22 116 12\n"
         "rev offset 116 chunk 0 tuple 74 168 12\n"},
        // Assemble: each copy found from either side; a word never meets itself.
        {"second chunk",
         {{kOneChunk, N(20)}, {}, 0, 1},
         "fwd offset 116 chunk 0 tuple 22 64 12\n"
         "fwd offset 116 chunk 0 tuple 74 168 12\n"},
        // Two arrays: the main diagonal (116) counts too, once per copy.
        {"two files",
         {{kOneChunk}, {kOneChunk}, 0, 1},
         "fwd offset 116 chunk 0 tuple 22 116 12\n"
         "fwd offset 116 chunk 0 tuple 22 64 12\n"
         "fwd offset 116 chunk 0 tuple 74 168 12\n"
         "fwd offset 116 chunk 0 tuple 74 116 12\n"
         "fwd offset 116 chunk 0 tuple 106 116 12\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = run_in_child([&] {
            prepare(c.setup);
            ProcessQueryChunks(0);
            std::fflush(stdout);
        });
        EXPECT_EQ(r.status, 0);
        std::string sorted_out;
        {
            // the two strands run at once: compare forward lines then reverse lines
            std::string fwd, rev;
            std::size_t at = 0;
            while (at < r.out.size()) {
                const std::size_t e = r.out.find('\n', at);
                const std::string line = r.out.substr(at, e - at + 1);
                (line.rfind("fwd", 0) == 0 ? fwd : rev) += line;
                at = e + 1;
            }
            sorted_out = fwd + rev;
        }
        EXPECT_EQ(sorted_out, c.out);
    }
}

// Per-chunk fields of the two Features: minimal score from the chunk length with -S,
// from the whole query file without; a strand that is not searched keeps its counters at 0.
TEST(ChunkLoop, FeaturesArePreparedPerChunk) {
    const auto r = run_in_child([] {
        prepare({{N(10) + kRepeat + N(10), kOneChunk}, {kOneChunk}, 0, 2});
        ProcessQueryChunks(0);
        const Feature& fwd = *run_data.features[0];
        const Feature& rev = *run_data.features[1];
        const bool ok =
            fwd.minimal_score ==
                computeMinimalScore(116, 116, 0.1, 0.2, testing::staged_values().params.evalue_threshold) &&
            fwd.query_chunk_index == 1 && fwd.query_length == 116 &&
            fwd.query == run_data.query_file.data.data() + 32 && fwd.reverse == 0 && fwd.single_hits > 0 &&
            rev.single_hits == 0 && rev.chains_built == 0 && rev.alignments_tested == 0;
        std::printf("%s\n", ok ? "ok" : "wrong");

        prepare({{N(10) + kRepeat + N(10), kOneChunk}, {kOneChunk}, 1, 0});
        ProcessQueryChunks(0);
        const Feature& rev2 = *run_data.features[1];
        const bool ok2 =
            rev2.minimal_score ==
                computeMinimalScore(148, 116, 0.1, 0.2, testing::staged_values().params.evalue_threshold) &&
            rev2.query_chunk_index == 1 && rev2.reverse == 1 && rev2.query == run_data.data_rev.data() + 32 &&
            run_data.features[0]->single_hits == 0;
        std::printf("%s\n", ok2 ? "ok" : "wrong");
        std::fflush(stdout);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("ok\n"), std::string::npos);
    EXPECT_EQ(r.out.find("wrong"), std::string::npos);
}

TEST(ChunkLoop, ChunkShorterThanTheSeedEndsTheRun) {
    for (std::int64_t selected : {0, 3}) {
        SCOPED_TRACE(selected);
        const auto r = run_in_child([&] {
            prepare({{kOneChunk, kOneChunk, "ACGT"}, {kOneChunk}, 0, selected});
            ProcessQueryChunks(0);
        });
        EXPECT_EQ(r.status, 1);
        const std::string expected =
            "** ERROR:\n  selected query chunk \"q.fa\" is too small to be indexed, please change the seed "
            "with the "
            "-p ##-# parameter\n";
        EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
    }
}

// The first n letters of the first record of a file of tests/data.
std::string first_letters(const std::string& name, std::int64_t n) {
    SequenceData d;
    std::array<std::int64_t, 4> bases{};
    std::array<std::int64_t, 64> trinucleotides{};
    CreateData(std::string(DUNAL_SOURCE_DIR) + "/tests/data/" + name, d, bases.data(), trinucleotides.data());
    std::string s;
    for (std::int64_t i = 0; i < std::min(n, d.chunksize[0]); ++i) s += kLetters[d.data[d.chunkstart[0] + i]];
    return s;
}

// Letters cut into a FASTA file of short records named prefix0, prefix1, ...: contigs and
// reads of 60 to 2400 letters, every fifth one reverse complemented, the eighth all N.
std::string short_records(const std::string& letters, const std::string& prefix) {
    std::string fasta;
    const std::size_t lengths[] = {150, 60, 400, 2400, 150, 900, 1600, 150};
    std::size_t at = 0;
    for (int r = 0; at < letters.size(); ++r) {
        const std::size_t n = std::min(lengths[r % 8], letters.size() - at);
        std::string record = letters.substr(at, n);
        if (r % 5 == 4) record = reverse_complement(record);
        if (r == 7) record = N(n);
        fasta += ">" + prefix + std::to_string(r) + "\n" + record + "\n";
        at += n;
    }
    return fasta;
}

// Each case run the plain way (one lane, the new path off) and then on 1, 3 and 8 lanes
// with it on (set_up fills the Tuning): the same status, listing and standard error.
template <class SetUp>
void expect_lanes_give_the_plain_run(const std::vector<std::vector<std::string>>& cases, SetUp set_up) {
    for (const auto& args : cases) {
        std::string name;
        for (std::size_t i = 0; i + 2 < args.size(); ++i) name += args[i] + " ";
        SCOPED_TRACE(name);
        auto run = [&](std::int64_t lanes, bool at_once) {
            Tuning tuning;
            set_up(tuning, lanes, at_once);
            return testing::run_tuned(args, tuning);
        };
        const testing::ProcessResult alone = run(1, false);
        ASSERT_EQ(alone.status, 0);
        EXPECT_FALSE(alone.out.empty());
        for (const std::int64_t lanes : {1, 3, 8}) {
            const testing::ProcessResult at_once = run(lanes, true);
            EXPECT_EQ(at_once.status, 0);
            EXPECT_TRUE(alone.out == at_once.out) << lanes << " lanes";
            EXPECT_EQ(testing::comparable_stderr(alone.err), testing::comparable_stderr(at_once.err))
                << lanes << " lanes";
        }
    }
}

// A query file of many short records (contigs and reads of 60 to 2400 letters cut from
// the first 90 kb of H. pylori G27, every fifth one reverse complemented, one of them
// all N) against the first 300 kb of SJM180: searched several records at once it must
// print exactly what the search of one record after the other prints. The -O cases
// reach the limit part way (the records searched ahead are then searched again in
// turn) or at once; one strand there, since two strands' warnings interleave either way.
// The record-by-record run makes every record's tables and grouping state afresh; the
// runs at once keep them from record to record on each strand thread, as does one lane.
TEST(ChunkLoop, ManyQueryRecordsAtOnceGiveTheRecordByRecordRun) {
    const std::string g27 = first_letters("hpylori_G27.fa.gz", 90000);
    const std::string sjm = first_letters("hpylori_SJM180.fa.gz", 300000);
    const std::string query = short_records(g27, "r");
    const testing::TempDir dir;
    const std::string q = dir.write("records.fa", query);
    const std::string t = dir.write("sjm.fa", ">sjm\n" + sjm + "\n");
    const std::vector<std::vector<std::string>> cases = {
        {"-d", "2", q, t},
        {"-d", "5", "-s", "40", q, t},
        {"-d", "0", "-r", "0", "-O", "60", "-s", "5", q, t},
        {"-d", "1", "-r", "1", "-O", "3", q, t},
        {"-d", "3", "-r", "0", "-O", "400", "-s", "0", q, t},
        {"-d", "4", "-S", "12", q, t},
    };
    expect_lanes_give_the_plain_run(cases, [](Tuning& tuning, std::int64_t lanes, bool at_once) {
        tuning.query_lanes = lanes;
        tuning.keep_record_tables = at_once;
    });
}

// The text side of the same: the first 60 kb of SJM180 (two records) against a text
// file of many short records cut from the first 90 kb of G27 (every fifth reverse
// complemented, one all N, lengths 60 to 2400): scanned one record after the other or
// several runs of records at once, the lists left at each record's end taken as one
// batch, it must print exactly what the scan of one record after the other prints with
// those lists processed one by one, also where the -O limit is reached part way (the
// runs scanned ahead are then scanned again in turn) or at once, with -S and with
// several sort orders.
TEST(ChunkLoop, ManyTextRecordsInLanesGiveTheRecordByRecordRun) {
    const std::string g27 = first_letters("hpylori_G27.fa.gz", 90000);
    const std::string sjm = first_letters("hpylori_SJM180.fa.gz", 60000);
    const std::string text = short_records(g27, "t");
    const testing::TempDir dir;
    const std::string q =
        dir.write("sjm.fa", ">a\n" + sjm.substr(0, 35000) + "\n>b\n" + sjm.substr(35000) + "\n");
    const std::string t = dir.write("records.fa", text);
    const std::vector<std::vector<std::string>> cases = {
        {"-d", "2", q, t},
        {"-d", "5", "-s", "40", q, t},
        {"-d", "0", "-r", "0", "-O", "60", "-s", "5", q, t},
        {"-d", "1", "-r", "1", "-O", "3", q, t},
        {"-d", "3", "-r", "0", "-O", "400", "-s", "0", q, t},
        {"-d", "4", "-S", "2", "-s", "4", q, t},
        // The records against themselves: records of every length meet one context in turn.
        {"-d", "2", "-s", "5", t},
    };
    expect_lanes_give_the_plain_run(cases, [](Tuning& tuning, std::int64_t lanes, bool at_once) {
        tuning.text_lanes = lanes;
        tuning.batched_final_pass = at_once;
    });
}

}  // namespace
}  // namespace dunal
