#include "run/fatal.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "support/subprocess.hpp"

namespace dunal {
namespace {

using testing::ProcessResult;
using testing::run_in_child;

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

}  // namespace
}  // namespace dunal
