// bench/scan_bench.cpp: the hot paths of a search.
//
// A random 400 kb query and a copy of it at about 85% identity (substitutions, and one
// indel in 100 letters) with a random 100 kb stretch in the middle, default motifs and
// costs (5 / -4 / -3 / -4, gaps -16 / -4), rho 135, delta 6, X 25:
//   SeedKeyFromScratch / SeedWords  the keys of every word of the text under both motifs;
//   HitScan/threads                 the text scan with its chain search, chains dropped
//                                   unprocessed (the hit loop alone), by the scan thread
//                                   alone (0) or fed by block threads;
//   HitScanAndChains                the same with chain processing (the whole search);
//   KeyIndex                        the seed key index of a 4.6 Mb random query;
//   RebuildAlignment                the column-by-column rebuild of the longest alignment;
//   ReadFasta                       the FASTA reader on a 4 Mb file of 60-letter lines.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "align/chain.hpp"
#include "align/tuple_list.hpp"
#include "postprocess/alignment_stats.hpp"
#include "run/fatal.hpp"
#include "support/staging.hpp"
#include "run/run_data.hpp"
#include "run/scoring.hpp"
#include "seed/chain_worker.hpp"
#include "seed/hit_blocks.hpp"
#include "support/engine_fixture.hpp"
#include "seed/hit_detection.hpp"
#include "seed/key_index.hpp"
#include "seed/motifs.hpp"
#include "sequence/fasta_reader.hpp"

namespace {

using namespace dunal;

std::vector<std::uint8_t> random_letters(std::size_t n, std::mt19937& rng) {
    std::uniform_int_distribution<int> letter(0, 3);
    std::vector<std::uint8_t> s(n);
    for (auto& c : s) c = static_cast<std::uint8_t>(letter(rng));
    return s;
}

// 1 in 7 letters substituted, 1 in 100 inserted or deleted; the middle quarter random.
std::vector<std::uint8_t> diverge(const std::vector<std::uint8_t>& s, std::mt19937& rng) {
    std::uniform_int_distribution<int> roll(0, 699), letter(0, 3), shift(1, 3);
    std::vector<std::uint8_t> out;
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (i >= 3 * n / 8 && i < 5 * n / 8) {
            out.push_back(static_cast<std::uint8_t>(letter(rng)));
            continue;
        }
        const int r = roll(rng);
        if (r < 4) continue;
        if (r < 7) out.push_back(static_cast<std::uint8_t>(letter(rng)));
        out.push_back(r < 107 ? static_cast<std::uint8_t>((s[i] + shift(rng)) & 3) : s[i]);
    }
    return out;
}

void no_processing(TupleList*, const std::uint8_t*, std::int64_t, const std::uint8_t*, std::int64_t, ChainContext&) {}

// The search settings and the pair, set up once.
struct Pair {
    std::vector<std::uint8_t> query;
    SequenceData text;

    Pair() {
        dunal::testing::staged_values().params.costs = {5, -4, -3, -4};
        build_score_matrix(dunal::testing::staged_values());
        dunal::testing::staged_values().params.gap_open = -16;
        dunal::testing::staged_values().params.gap_extend = -4;
        dunal::testing::staged_values().params.rho = 135;
        dunal::testing::staged_values().params.delta = 6;
        dunal::testing::staged_values().params.chaining_distance = dunal::testing::staged_values().params.rho + dunal::testing::staged_values().params.delta + 1;
        dunal::testing::staged_values().params.xdrop = 25;
        dunal::testing::staged_values().params.hit_criterion = 2;
        dunal::testing::staged_values().params.selected_chunk = 1;  // progress dots from a fixed budget
        dunal::testing::staged_values().params.strands = 2;
        dunal::testing::staged_values().params.entropy_min = 2.8;
        dunal::testing::staged_values().params.max_output = 1000000;
        dunal::testing::staged_values().motifs = default_motifs();
        keys = testing::staged_settings();
        run_data.trinucleotide_pair_table = Table2D<double>(64, 64);
        std::mt19937 rng(85);
        query = random_letters(400000, rng);
        const std::vector<std::uint8_t> t = diverge(query, rng);
        text.data = t;
        text.datasize = static_cast<std::int64_t>(t.size());
        text.nbchunks = 1;
        text.chunkstart = {0};
        text.chunksize = {text.datasize};
        text.chunkname = {"copy"};
    }

    // A strand context as a two-strand run on this machine has it (its thread budget),
    // with the given Tuning.
    std::unique_ptr<Feature> feature(const Tuning& tuning = {}) const {
        settings_ = testing::staged_settings();
        settings_.threads = thread_budget(usable_processors(), 2);
        settings_.tuning = tuning;
        auto f = InitFeature(&settings_);
        f->dots_printed = 1 << 20;  // no dots
        f->query = query.data();
        f->query_length = static_cast<std::int64_t>(query.size());
        f->minimal_score = 60;
        return f;
    }
    Settings keys;  // the motifs and no-seed flags the key benchmarks read
    mutable Settings settings_;
};

const Pair& pair() {
    static const Pair p;
    return p;
}

void BM_SeedKeyFromScratch(benchmark::State& state) {
    const Pair& p = pair();
    const std::uint8_t* s = p.text.data.data();
    const std::int64_t n = p.text.datasize;
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (std::int64_t t = 0; t < n; ++t) {
            for (std::int64_t m = 0; m < p.keys.motifs.seed_count; ++m) {
                std::uint64_t key;
                if (t + p.keys.motifs.span[static_cast<std::size_t>(m)] <= n && SeedKey(p.keys, m, s + t, key))
                    sum += key;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SeedKeyFromScratch)->Unit(benchmark::kMillisecond);

void BM_SeedWords(benchmark::State& state) {
    const Pair& p = pair();
    const std::int64_t n = p.text.datasize;
    for (auto _ : state) {
        std::uint64_t sum = 0;
        SeedWords words(p.keys, p.text.data.data(), n);
        for (std::int64_t t = 0; t < n; ++t, words.advance()) {
            for (std::int64_t m = 0; m < p.keys.motifs.seed_count; ++m) {
                std::uint64_t key;
                if (words.key(m, key)) sum += key;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SeedWords)->Unit(benchmark::kMillisecond);

// The seed key index of a random 4.6 Mb query (a bacterial genome's length) under the
// first motif: counting and filing in up to four stretches of their own threads.
void BM_KeyIndex(benchmark::State& state) {
    const Pair& p = pair();  // the parameters and motifs
    std::mt19937 rng(46);
    const std::vector<std::uint8_t> query = random_letters(4600000, rng);
    for (auto _ : state) {
        KeyIndex<std::int32_t> index;
        std::int64_t removed = 0;
        CreateKeyIndex(p.keys, query.data(), static_cast<std::int64_t>(query.size()), 0, removed, index, 4);
        benchmark::DoNotOptimize(index.listcompress.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(query.size()));
}
BENCHMARK(BM_KeyIndex)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HitScan(benchmark::State& state) {
    const Pair& p = pair();
    Tuning tuning;
    tuning.tuple_list_processor = &no_processing;
    tuning.block_threads = state.range(0);
    std::int64_t chains = 0;
    for (auto _ : state) {
        auto f = p.feature(tuning);
        Assemble(p.query.data(), static_cast<std::int64_t>(p.query.size()), p.text, strand_scan(*f));
        chains = f->chains_built;
    }
    state.counters["chains"] = static_cast<double>(chains);
    state.SetItemsProcessed(state.iterations() * p.text.datasize);
}
// kScanAlone: every hit looked up by the scan; 0: the scan sorts its blocks out itself.
BENCHMARK(BM_HitScan)->Arg(kScanAlone)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HitScanAndChains(benchmark::State& state) {
    const Pair& p = pair();
    std::int64_t found = 0;
    for (auto _ : state) {
        auto f = p.feature();
        Assemble(p.query.data(), static_cast<std::int64_t>(p.query.size()), p.text, strand_scan(*f));
        found = f->alignments_detected;
    }
    state.counters["alignments"] = static_cast<double>(found);
    state.SetItemsProcessed(state.iterations() * p.text.datasize);
}
BENCHMARK(BM_HitScanAndChains)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RebuildAlignment(benchmark::State& state) {
    const Pair& p = pair();
    auto f = p.feature();
    Assemble(p.query.data(), static_cast<std::int64_t>(p.query.size()), p.text, strand_scan(*f));
    MA* longest = nullptr;
    for (MA* m = f->ma_head; m != nullptr; m = m->next) {
        if (longest == nullptr || m->text_end - m->text_start > longest->text_end - longest->text_start) longest = m;
    }
    if (longest == nullptr) {
        state.SkipWithError("no alignment found");
        return;
    }
    for (auto _ : state) {
        stats_MA(*f->settings, p.query.data(), p.text.data.data(), *longest, *f);
        benchmark::DoNotOptimize(longest->entropy);
    }
    state.counters["columns"] = static_cast<double>(longest->text_end - longest->text_start);
}
BENCHMARK(BM_RebuildAlignment)->Unit(benchmark::kMicrosecond);

void BM_ReadFasta(benchmark::State& state) {
    char name[] = "/tmp/dunal_bench_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) {
        state.SkipWithError("no temporary file");
        return;
    }
    {
        std::mt19937 rng(4);
        const auto letters = random_letters(4000000, rng);
        std::ofstream out(name);
        out << ">bench random 4 Mb\n";
        for (std::size_t i = 0; i < letters.size(); ++i) {
            out << "ACGT"[letters[i]];
            if (i % 60 == 59) out << '\n';
        }
        out << '\n';
    }
    for (auto _ : state) {
        SequenceData d;
        std::vector<std::int64_t> bases(4, 0), trinucleotides(64, 0);
        CreateData(name, d, bases.data(), trinucleotides.data());
        benchmark::DoNotOptimize(d.datasize);
    }
    std::remove(name);
    ::close(fd);
    state.SetBytesProcessed(state.iterations() * 4000000);
}
BENCHMARK(BM_ReadFasta)->Unit(benchmark::kMillisecond);

}  // namespace
