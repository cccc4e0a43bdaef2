/*
 * Checks the text that print_run_header and print_run_summary write about a run, character for
 * character. Helpers build settings, sequence layouts and base frequencies by hand, so no sequence
 * file is read and no alignment is computed. Each print function fills a Settings and a RunFigures
 * and then calls the header before the summary. Each test runs one of them in a child process and
 * compares the captured standard error with a hand-written string, so a change of spacing, order
 * or rounding in the report fails the test.
 */
#include "output/run_summary.hpp"

#include <gtest/gtest.h>

#include <string>

#include "run/settings.hpp"
#include "support/subprocess.hpp"

namespace dunal {
namespace {

using dunal::testing::run_in_child;

// Replaces the whole score matrix: everything is cleared first, then the 4 x 4 corner for A, C, G
// and T is copied in. Cells outside that corner therefore end at zero, whatever the settings held
// before.
void set_matrix(Settings& settings, const std::array<std::array<std::int64_t, 4>, 4>& block) {
    settings.score_matrix = {};
    for (std::size_t a = 0; a < 4; ++a)
        for (std::size_t b = 0; b < 4; ++b) settings.score_matrix[a][b] = block[a][b];
}

// Span and bit weight are typed in by hand and must agree with the pattern, since nothing here
// derives them. The span is the pattern's length. The weight counts 2 bits for each # and 1 for
// each @: the first pattern has 8 and 2, giving 18, and the second has 9 and 0, also 18.
void set_default_seeds(SeedMotifs& motifs) {
    motifs = {};
    motifs.pattern[0] = "###-#@-##@##";
    motifs.span[0] = 12;
    motifs.bitweight[0] = 18;
    motifs.pattern[1] = "###--#-#--#-###";
    motifs.span[1] = 15;
    motifs.bitweight[1] = 18;
    motifs.seed_count = 2;
}

// Lays the chunks end to end: each start is the data size accumulated so far, read before the
// chunk's own size is added. Sizes 600, 300 and 100 give starts 0, 600 and 900 and a data size of
// 1000. No letters are stored, only the layout.
SequenceData sequence_of(std::vector<std::int64_t> sizes) {
    SequenceData d;
    for (auto s : sizes) {
        d.chunkstart.push_back(d.datasize);
        d.chunksize.push_back(s);
        d.chunkname.push_back("c");
        d.datasize += s;
    }
    d.nbchunks = static_cast<std::int64_t>(sizes.size());
    return d;
}

// Row 0 holds the first file's base frequencies and row 1 the second's, in the order A, C, G, T.
// The GC share is thus the sum of columns 1 and 2: 0.25 + 0.305 is printed as 55.50%.
Table2D<double> frequencies(std::array<double, 4> first, std::array<double, 4> second) {
    Table2D<double> f(2, 4);
    for (std::int64_t b = 0; b < 4; ++b) {
        f[0][b] = first[static_cast<std::size_t>(b)];
        f[1][b] = second[static_cast<std::size_t>(b)];
    }
    return f;
}

// Counters keys removed, single hits, single hit tests and extensions, chains built,
// alignments tested and detected, grouping tests, alignments linked and postprocessed,
// then the four times in ticks.
using Counters = StrandFigures;

// One file of three chunks, all chunks searched, default settings (-c 2).
void print_one_file_run() {
    // Substitution costs, gap costs, x-drop, rates and tolerance are not set here, so the expected
    // header also pins their default values. Changing a default in Settings means changing
    // kOneFileHeader too.
    Settings settings;
    Parameters& params = settings.params;
    params.file_names[0] = "genome.fa";
    params.file_count = 1;
    params.lambda = 0.177582;
    params.K = 0.162138;
    params.rho = 135;
    params.delta = 6;
    set_default_seeds(settings.motifs);
    set_matrix(settings, {{{5, -4, -3, -4}, {-4, 5, -4, -3}, {-3, -4, 5, -4}, {-4, -3, -4, 5}}});
    const SequenceData file = sequence_of({600, 300, 100});
    const Table2D<double> gc = frequencies({0.3, 0.2, 0.2, 0.3}, {0.3, 0.2, 0.2, 0.3});
    // The same sequence data stands for both query and text, and both rows of the frequency table
    // are equal, as fits a run of one file against itself.
    RunFigures run{file, file, gc};
    // Entries 0 and 1 are the f and r columns of the first block, entries 2 and 3 those of the
    // second, which is left at zero. The last four figures count 1000000 ticks to the second:
    // 500000 prints as 0.50s. Each strand adds up to 5 s, which makes the 10 s behind the
    // percentages.
    run.strands = {Counters{3, 1000, 0, 0, 50, 40, 12, 7, 2, 10, 500000, 1500000, 2000000, 1000000},
                   Counters{4, 1200, 0, 0, 60, 45, 13, 8, 3, 11, 500000, 500000, 2000000, 2000000},
                   Counters{}, Counters{}};
    run.real_time = 3;
    print_run_header(settings, run);
    print_run_summary(settings, run);
}

// Written from the formats by hand: GC = 100 (0.2 + 0.2); the matrix rows A, C, G, T
// with "%2ld"; times of 10 s in all, so each share is (f + r) / 10.000001, truncated:
// 1 s -> 9%, 2 s -> 19%, 4 s -> 39%, 3 s -> 29%. The unused second pair prints zeros.
const std::string kOneFileHeader =
    "\n"
    "-------------------------------------------------------------------------------\n"
    "  DNA file : \"genome.fa\", 3 chunk(s), (overall size : 1000 bp, GC: 40.00%)\n"
    "* Parameters\n"
    "  seed[0]: pattern = \"###-#@-##@##\", weight = 18 bits, span = 12 bases\n"
    "  seed[1]: pattern = \"###--#-#--#-###\", weight = 18 bits, span = 15 bases\n"
    " original substitution costs (match,mismatch,transition,other) = 5,-4,-3,-4\n"
    "\t 5,-4,-3,-4\n"
    "\t-4, 5,-4,-3\n"
    "\t-3,-4, 5,-4\n"
    "\t-4,-3,-4, 5\n"
    "  gap costs (open,extend) = -16,-4\n"
    "  x-drop cost = 25\n"
    "  mutation rate = 25%\n"
    "  indels rate = 8%\n"
    "  tolerance  = 5%\n";

// Must stay defined ahead of kOneFileSummary, which concatenates it: namespace-scope strings in
// one source file are initialised in order of definition. It has no statistical parameters, as
// these are printed once, above the first block.
const std::string kZeroBlock =
    "  ----\n"
    "  # keys removed     =   f:        0   r:        0   total:        0 \n"
    "  -\n"
    "  # single hit       =   f:        0   r:        0   total:        0 \n"
    "  # chains built     =   f:        0   r:        0   total:        0 \n"
    "  # align. tested    =   f:        0   r:        0   total:        0 \n"
    "  # align. detected  =   f:        0   r:        0   total:        0 \n"
    "  -\n"
    "  # grouping tests   =   f:        0   r:        0   total:        0 \n"
    "  # align. linked    =   f:        0   r:        0   total:        0 \n"
    "  # align. postpros  =   f:        0   r:        0   total:        0 \n"
    "  ----\n"
    "  pre-proc. cpu-time =   f:    0.00s   r:    0.00s   total:    0.00s [0%]\n"
    "  chain.(+) cpu-time =   f:    0.00s   r:    0.00s   total:    0.00s [0%]\n"
    "  align.(-) cpu-time =   f:    0.00s   r:    0.00s   total:    0.00s [0%]\n"
    "  post-pro. cpu-time =   f:    0.00s   r:    0.00s   total:    0.00s [0%]\n";

// The five hits and extension figures of the first strand include two zeros for single hit tests
// and extensions, which have no line here; those lines belong to the -c 1 report.
const std::string kOneFileSummary =
    "* Statistical parameters\n"
    "  lambda = 0.177582\n"
    "  K      = 0.162138\n"
    "  rho    = 135\n"
    "  delta  = 6\n"
    "  ----\n"
    "  # keys removed     =   f:        3   r:        4   total:        7 \n"
    "  -\n"
    "  # single hit       =   f:     1000   r:     1200   total:     2200 \n"
    "  # chains built     =   f:       50   r:       60   total:      110 \n"
    "  # align. tested    =   f:       40   r:       45   total:       85 \n"
    "  # align. detected  =   f:       12   r:       13   total:       25 \n"
    "  -\n"
    "  # grouping tests   =   f:        7   r:        8   total:       15 \n"
    "  # align. linked    =   f:        2   r:        3   total:        5 \n"
    "  # align. postpros  =   f:       10   r:       11   total:       21 \n"
    "  ----\n"
    "  pre-proc. cpu-time =   f:    0.50s   r:    0.50s   total:    1.00s [9%]\n"
    "  chain.(+) cpu-time =   f:    1.50s   r:    0.50s   total:    2.00s [19%]\n"
    "  align.(-) cpu-time =   f:    2.00s   r:    2.00s   total:    4.00s [39%]\n"
    "  post-pro. cpu-time =   f:    1.00s   r:    2.00s   total:    3.00s [29%]\n" +
    kZeroBlock + "     real-time spent = 3s\n";

// Header and summary are compared as one string, so anything printed between them, or the two in
// the wrong order, fails as well. Standard output has to stay empty.
TEST(RunSummary, OneFileAllChunks) {
    const auto r = run_in_child([] { print_one_file_run(); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kOneFileHeader + kOneFileSummary);
}

// Two files, -S 2, -c 1, reverse strand unused (-r 0), a matrix after some composition
// adjustment; only the first Feature pair is printed.
void print_two_file_run() {
    Settings settings;
    Parameters& params = settings.params;
    params.file_names = {"query.fa", "text.fa"};
    params.file_count = 2;
    // Counted from 1: chunk 2 of 100, 250 and 50 is the one of 250 bp.
    params.selected_chunk = 2;
    // This value brings in the lines for single hit tests and extensions and changes the chaining
    // time's label from chain.(+) to ch./h.(+).
    params.hit_criterion = 1;
    params.strands = 0;
    params.costs = {1, -3, -2, -3};
    params.gap_open = -8;
    params.gap_extend = -2;
    params.xdrop = 10;
    params.mutation_rate = 10;
    params.indel_rate = 0;
    params.alpha = 1;
    // Together with K below, checks that short values print without padding zeros, as 1.5 and
    // 0.0001234.
    params.lambda = 1.5;
    params.K = 0.0001234;
    params.rho = 36;
    params.delta = 0;
    set_default_seeds(settings.motifs);
    // Has to follow set_default_seeds, which sets the count to 2. The second pattern stays stored
    // but must not be printed.
    settings.motifs.seed_count = 1;
    // The entries cover both sides of the two-character field: 1 is padded to " 1", while -13 is
    // wider and must come out whole.
    set_matrix(settings, {{{12, -3, -2, -13}, {-3, 1, -3, -2}, {-2, -3, 1, -3}, {-13, -2, -3, 12}}});
    const SequenceData query = sequence_of({100, 250, 50});
    const SequenceData text = sequence_of({5000});
    const Table2D<double> gc = frequencies({0.25, 0.25, 0.25, 0.25}, {0.2, 0.25, 0.305, 0.245});
    RunFigures run{query, text, gc};
    // Only the forward strand gets figures, so every r column is zero and each total equals its f
    // value. The 1250000 ticks are the only time of the run.
    run.strands[0] = Counters{0, 77, 5, 2, 9, 8, 1, 0, 0, 1, 0, 1250000, 0, 0};
    run.real_time = 0;
    print_run_header(settings, run);
    print_run_summary(settings, run);
}

// GC 50.00 for the first file (whole file, although one chunk is selected) and 55.50 for
// the second; the selected chunk's size is that of chunk 2; the chaining time is all
// of the 1.25 s, 1.25 / 1.250001 -> 99%.
const std::string kTwoFileText =
    "\n"
    "-------------------------------------------------------------------------------\n"
    "  first DNA file : \"query.fa\", 3 chunk(s), selected chunk: 2 (size : 250 bp, GC: 50.00%)\n"
    "  second DNA file : \"text.fa\"  1 chunk(s), (overall size : 5000 bp,  GC: 55.50%)\n"
    "\n"
    "* Parameters\n"
    "  seed[0]: pattern = \"###-#@-##@##\", weight = 18 bits, span = 12 bases\n"
    " original substitution costs (match,mismatch,transition,other) = 1,-3,-2,-3\n"
    "\t12,-3,-2,-13\n"
    "\t-3, 1,-3,-2\n"
    "\t-2,-3, 1,-3\n"
    "\t-13,-2,-3,12\n"
    "  gap costs (open,extend) = -8,-2\n"
    "  x-drop cost = 10\n"
    "  mutation rate = 10%\n"
    "  indels rate = 0%\n"
    "  tolerance  = 1%\n"
    "* Statistical parameters\n"
    "  lambda = 1.5\n"
    "  K      = 0.0001234\n"
    "  rho    = 36\n"
    "  delta  = 0\n"
    "  ----\n"
    "  # keys removed     =   f:        0   r:        0   total:        0 \n"
    "  -\n"
    "  # single hit       =   f:       77   r:        0   total:       77 \n"
    "  # single hit tests =   f:        5   r:        0   total:        5 \n"
    "  # single hit ext.s =   f:        2   r:        0   total:        2 \n"
    "  # chains built     =   f:        9   r:        0   total:        9 \n"
    "  # align. tested    =   f:        8   r:        0   total:        8 \n"
    "  # align. detected  =   f:        1   r:        0   total:        1 \n"
    "  -\n"
    "  # grouping tests   =   f:        0   r:        0   total:        0 \n"
    "  # align. linked    =   f:        0   r:        0   total:        0 \n"
    "  # align. postpros  =   f:        1   r:        0   total:        1 \n"
    "  ----\n"
    "  pre-proc. cpu-time =   f:    0.00s   r:    0.00s   total:    0.00s [0%]\n"
    "  ch./h.(+) cpu-time =   f:    1.25s   r:    0.00s   total:    1.25s [99%]\n"
    "  align.(-) cpu-time =   f:    0.00s   r:    0.00s   total:    0.00s [0%]\n"
    "  post-pro. cpu-time =   f:    0.00s   r:    0.00s   total:    0.00s [0%]\n"
    "     real-time spent = 0s\n";

// The expected text holds a single block of counters, so printing the unused second pair would
// fail the comparison.
TEST(RunSummary, TwoFilesSelectedChunk) {
    const auto r = run_in_child([] { print_two_file_run(); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kTwoFileText);
}

}  // namespace
}  // namespace dunal
