// The chunk loop and the strand threads, run in a child process on small prepared
// run states. The chain processor is replaced by an observer that prints one line per
// TupleList handed over: strand, diagonal offset, query chunk, first Tuple.
#include "run/chunk_loop.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "align/chain.hpp"
#include "run/feature.hpp"
#include "run/run_data.hpp"
#include "run/scoring.hpp"
#include "seed/chain_worker.hpp"
#include "seed/hit_detection.hpp"
#include "seed/motifs.hpp"
#include "sequence/alphabet.hpp"
#include "stats/score_stats.hpp"
#include "support/engine_fixture.hpp"
#include "support/staging.hpp"
#include "support/subprocess.hpp"

namespace dunal {
namespace {

using testing::run_in_child;

void print_list(TupleList* tl, const std::uint8_t*, std::int64_t, const std::uint8_t*, std::int64_t,
                ChainContext& f) {
    const Tuple* t = tl->head;
    std::printf("%s offset %ld chunk %ld tuple %ld %ld %ld\n", f.reverse ? "rev" : "fwd",
                f.query_length_offset, f.query_chunk_index, t->pos, t->diag, t->size);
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
    params.strands = s.strands;
    params.selected_chunk = s.selected;
    params.file_names[0] = "q.fa";
    params.rho = 20;
    params.delta = 2;
    params.chaining_distance = 23;
    params.lambda = 0.2;
    params.K = 0.1;
    gp_motif = SeedMotifs{};
    gp_motif.pattern[0] = "#####";
    gp_motif.span[0] = 5;
    gp_motif.bitweight[0] = 10;
    gp_motif.seed_count = 1;
    gp_motif.min_span = 5;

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
    rd.dots[0] = params.strands == 2 ? kProgressDots / 2 : kProgressDots;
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
            fwd.minimal_score == computeMinimalScore(116, 116, 0.1, 0.2, params.evalue_threshold) &&
            fwd.query_chunk_index == 1 && fwd.query_length == 116 &&
            fwd.query == run_data.query_file.data.data() + 32 && fwd.reverse == 0 && fwd.single_hits > 0 &&
            rev.single_hits == 0 && rev.chains_built == 0 && rev.alignments_tested == 0;
        std::printf("%s\n", ok ? "ok" : "wrong");

        prepare({{N(10) + kRepeat + N(10), kOneChunk}, {kOneChunk}, 1, 0});
        ProcessQueryChunks(0);
        const Feature& rev2 = *run_data.features[1];
        const bool ok2 =
            rev2.minimal_score == computeMinimalScore(148, 116, 0.1, 0.2, params.evalue_threshold) &&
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

}  // namespace
}  // namespace dunal
