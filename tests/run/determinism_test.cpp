// The same search gives the same listing and standard error on every run and at every
// processor count. The warnings: both strands are searched at once, but a strand's
// warnings are held and written in strand order (forward, then reverse) when its query
// record is taken.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/subprocess.hpp"

namespace dunal {
namespace {

const std::string kData = std::string(DUNAL_SOURCE_DIR) + "/tests/data/";

// The "-O limit reached" lines with the threshold that follows each.
std::string limit_warnings(const std::string& err) {
    std::string out;
    std::size_t at = 0;
    while ((at = err.find("the score threshold is now = ", at)) != std::string::npos) {
        const std::size_t end = err.find('\n', at);
        out += err.substr(at, end - at) + "\n";
        at = end;
    }
    return out;
}

// One record each way: the two strands raise their thresholds by different steps (the
// -O limit counts the alignments of each strand), so any interleaving shows. The
// both-strand run lists the forward strand's warnings, as a forward-only run prints
// them, then the reverse strand's.
TEST(Determinism, BothStrandsLimitWarningsComeInStrandOrder) {
    const std::string cat = kData + "pseudocat.fa";
    const std::string pig = kData + "pseudopig.fa";
    for (const char* limit : {"5", "20", "50"}) {
        SCOPED_TRACE(std::string("-O ") + limit);
        const auto forward = testing::run_dunal({"-d", "0", "-r", "0", "-O", limit, cat, pig});
        const auto reverse = testing::run_dunal({"-d", "0", "-r", "1", "-O", limit, cat, pig});
        ASSERT_EQ(forward.status, 0);
        ASSERT_EQ(reverse.status, 0);
        const std::string expected = limit_warnings(forward.err) + limit_warnings(reverse.err);
        ASSERT_NE(limit_warnings(forward.err), limit_warnings(reverse.err));
        for (int round = 0; round < 8; ++round) {
            const auto both = testing::run_dunal({"-d", "0", "-O", limit, cat, pig});
            ASSERT_EQ(both.status, 0);
            EXPECT_EQ(limit_warnings(both.err), expected) << "round " << round;
        }
    }
}

// Many query records, searched several at once or one after the other (one processor),
// and a single record chosen with -S: standard error is the same on every run and at
// every processor count, the progress dots and times aside.
TEST(Determinism, StandardErrorIsTheSameOnEveryRun) {
    const std::string cat = kData + "pseudocat.fa";
    const std::string pig = kData + "pseudopig.fa";
    const std::vector<std::vector<std::string>> cases = {
        {"-d", "0", "-O", "20", pig, cat},
        {"-d", "2", "-O", "3", "-s", "5", pig, cat},
        {"-d", "0", "-O", "10", "-S", "2", pig, cat},
        {"-d", "0", "-O", "8", pig},
    };
    for (const auto& args : cases) {
        std::string name;
        for (const auto& a : args) name += a.substr(a.rfind('/') + 1) + " ";
        SCOPED_TRACE(name);
        const auto first = testing::run_dunal_with_env({"DUNAL_THREADS=1"}, args);
        ASSERT_EQ(first.status, 0);
        ASSERT_NE(limit_warnings(first.err), "");
        const std::string expected = testing::comparable_stderr(first.err);
        for (const char* threads : {"2", "4", "8", "15", "15", "15"}) {
            const auto again = testing::run_dunal_with_env({std::string("DUNAL_THREADS=") + threads}, args);
            ASSERT_EQ(again.status, 0);
            EXPECT_TRUE(again.out == first.out) << threads << " processors";
            EXPECT_EQ(testing::comparable_stderr(again.err), expected) << threads << " processors";
        }
    }
}

// A query record too small to be indexed ends the run with the usage error after the
// records before it: their warnings come first whether the records were searched one
// after the other or several at once.
TEST(Determinism, ARecordTooSmallToIndexEndsTheRunAfterTheRecordsBeforeIt) {
    const testing::TempDir dir;
    std::ifstream pig(kData + "pseudopig.fa");
    const std::string records((std::istreambuf_iterator<char>(pig)), std::istreambuf_iterator<char>());
    const std::string query = dir.write("pig_and_tiny.fa", records + ">tiny\nACGTACGT\n");
    const std::vector<std::string> args = {"-d", "0", "-O", "3", query, kData + "pseudocat.fa"};
    const auto first = testing::run_dunal_with_env({"DUNAL_THREADS=1"}, args);
    ASSERT_EQ(first.status, 1);
    ASSERT_NE(first.err.find("is too small to be indexed"), std::string::npos);
    ASSERT_GT(limit_warnings(first.err).size(), 100u);
    for (int round = 0; round < 4; ++round) {
        for (const char* threads : {"8", "15"}) {
            const auto again = testing::run_dunal_with_env({std::string("DUNAL_THREADS=") + threads}, args);
            EXPECT_EQ(again.status, 1);
            EXPECT_EQ(testing::comparable_stderr(again.err), testing::comparable_stderr(first.err))
                << threads << " processors, round " << round;
        }
    }
}

// With the single-hit criterion (-c 1) the scan extends a lone hit when its ungapped
// score passes the strand's minimal score, which the chain worker raises at the -O limit
// while the scan goes on. The scan reads the score as it stood at the last worker
// hand-off, so which hits are extended must not depend on how far the scan has come when
// the worker raises it, nor on whether the scan did the worker's batches itself (one
// processor). The fixture, 177 letters of G27 against 51 kb of mutated G27 pieces, found
// by a random search of small inputs, listed one alignment more or less (and one
// single-hit extension) from run to run when the scan read the worker's score.
TEST(Determinism, SingleHitExtensionsDoNotDependOnTheWorkersPace) {
    const std::vector<std::string> args = {"-d",
                                           "3",
                                           "-O",
                                           "5",
                                           "-c",
                                           "1",
                                           "-r",
                                           "1",
                                           kData + "single_hit_query.fa",
                                           kData + "single_hit_text.fa"};
    const auto first = testing::run_dunal_with_env({"DUNAL_THREADS=1"}, args);
    ASSERT_EQ(first.status, 0);
    for (int round = 0; round < 4; ++round) {
        for (const char* threads : {"2", "3", "4", "8", "15"}) {
            const auto again = testing::run_dunal_with_env({std::string("DUNAL_THREADS=") + threads}, args);
            ASSERT_EQ(again.status, 0);
            EXPECT_EQ(again.out, first.out) << threads << " processors, round " << round;
            EXPECT_EQ(testing::comparable_stderr(again.err), testing::comparable_stderr(first.err))
                << threads << " processors, round " << round;
        }
    }
}

}  // namespace
}  // namespace dunal
