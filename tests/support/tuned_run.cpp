/*
 * Calls the driver directly in a forked child, so a test can hand it a Tuning object.
 */
#include "support/tuned_run.hpp"

#include <cstdlib>

#include "run/driver.hpp"

namespace dunal::testing {

ProcessResult run_tuned(const std::vector<std::string>& args, const Tuning& tuning) {
    return run_in_child([&] {
        std::vector<std::string> copy = args;
        copy.insert(copy.begin(), "dunal");
        std::vector<char*> argv;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Ends the child with the driver's result as status; returning would make it 0.
        std::exit(run_dunal(static_cast<int>(copy.size()), argv.data(), tuning));
    });
}

}  // namespace dunal::testing
