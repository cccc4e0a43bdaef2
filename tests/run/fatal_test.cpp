#include "run/fatal.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/subprocess.hpp"

namespace dunal {
namespace {

using testing::ProcessResult;
using testing::run_dunal_with_env;
using testing::run_in_child;
using testing::TempDir;

// Both strand threads can fail on the same allocation at the same moment; the
// process ends once, with one message, whichever thread comes first.
TEST(Fatal, TwoThreadsFailingAtOnceWriteOneMessage) {
    for (int round = 0; round < 20; ++round) {
        const ProcessResult r = run_in_child([] {
            std::atomic<int> ready{0};
            auto fail = [&ready] {
                ++ready;
                while (ready.load() < 2) {
                }
                allocation_error({"bucklet", "CreateKeyList()"});
            };
            std::thread a(fail);
            std::thread b(fail);
            a.join();
            b.join();
        });
        ASSERT_EQ(r.status, 1);
        ASSERT_EQ(r.err, "* Allocation Error :\"bucklet\", function \"CreateKeyList()\"\n");
    }
}

// An allocation larger than the machine's memory is refused before it is attempted.
TEST(Fatal, FitsInMemory) {
    EXPECT_TRUE(fits_in_memory(1.0));
    EXPECT_TRUE(fits_in_memory(1 << 20));
    EXPECT_FALSE(fits_in_memory(1e30));
}

TEST(ThreadSetting, ParseAcceptsPositiveDecimalIntegersOnly) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    };
    const Case cases[] = {
        {"1", 1},
        {"15", 15},
        {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},  // one past 64 bits
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"0", std::nullopt},
        {"-1", std::nullopt},
        {"+4", std::nullopt},
        {" 4", std::nullopt},
        {"4 ", std::nullopt},
        {"4x", std::nullopt},
        {"2.5", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_thread_count(c.text), c.value) << '"' << c.text << '"';
}

TEST(ThreadSetting, CgroupQuotaRoundsUp) {
    struct Case {
        const char* line;
        std::optional<std::int64_t> processors;
    };
    const Case cases[] = {
        {"max 100000\n", std::nullopt},  // no quota
        {"100000 100000\n", 1},
        {"150000 100000\n", 2},  // one and a half processors: two threads
        {"50000 100000", 1},     // half a processor still runs one
        {"400000 100000\n", 4},
        {"", std::nullopt},
        {"100000", std::nullopt},
        {"0 100000", std::nullopt},
        {"100000 0", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(cpu_quota_processors(c.line), c.processors) << '"' << c.line << '"';
}

TEST(ThreadSetting, UsableProcessorsHonoursTheVariable) {
    const ProcessResult r = run_in_child([] {
        setenv("DUNAL_THREADS", "3", 1);
        const bool three = usable_processors() == 3;
        setenv("DUNAL_THREADS", "1000", 1);  // more than the machine has: as asked
        const bool thousand = usable_processors() == 1000;
        unsetenv("DUNAL_THREADS");
        const bool own = usable_processors() >= 1;
        std::_Exit(three && thousand && own ? 0 : 2);
    });
    EXPECT_EQ(r.status, 0);
}

// A bad value stops the run before any input is read (an input that cannot be read
// would give another message), with nothing listed.
TEST(ThreadSetting, BadValueIsAnErrorBeforeTheInputIsRead) {
    TempDir dir;
    const std::string unreadable = dir.path();  // a directory passes the command line, fails the read
    const std::string query = std::string(DUNAL_SOURCE_DIR) + "/examples/dwv.fa";
    for (const char* value : {"", "0", "-2", "two", "99999999999999999999"}) {
        const ProcessResult r =
            run_dunal_with_env({std::string("DUNAL_THREADS=") + value}, {query, unreadable});
        EXPECT_EQ(r.status, 1) << value;
        EXPECT_EQ(r.out, "") << value;
        EXPECT_EQ(r.err, std::string("* Error : DUNAL_THREADS=\"") + value +
                             "\" is not a positive integer (the number of processors the run may use) \n")
            << value;
    }
}

std::string inflate_file(const std::string& path) {
    gzFile in = gzopen(path.c_str(), "rb");
    std::string text;
    if (in == nullptr) return text;
    char buf[1 << 16];
    for (int n; (n = gzread(in, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    gzclose(in);
    return text;
}

// The first 300 kb of the two H. pylori genomes: long enough that, with 15 processors,
// each strand runs its chain crew and three block threads beside the scan (23 threads in
// all at the peak, against 5 with one processor: the strands and their chain workers).
TEST(ThreadSetting, ListingIsTheSameWhateverTheProcessorCount) {
    TempDir dir;
    const std::string data = std::string(DUNAL_SOURCE_DIR) + "/tests/data/";
    const std::string a = dir.write("g27.fa", inflate_file(data + "hpylori_G27.fa.gz").substr(0, 300000));
    const std::string b =
        dir.write("sjm180.fa", inflate_file(data + "hpylori_SJM180.fa.gz").substr(0, 300000));
    for (const char* format : {"1", "5"}) {
        const ProcessResult one = run_dunal_with_env({"DUNAL_THREADS=1"}, {"-d", format, a, b});
        ASSERT_EQ(one.status, 0) << one.err;
        ASSERT_GT(one.out.size(), 10000u);
        for (const char* threads : {"2", "15"}) {
            const ProcessResult r =
                run_dunal_with_env({std::string("DUNAL_THREADS=") + threads}, {"-d", format, a, b});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(r.out == one.out) << "-d " << format << ", DUNAL_THREADS=" << threads;
        }
    }
}

}  // namespace
}  // namespace dunal
