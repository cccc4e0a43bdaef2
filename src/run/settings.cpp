// run/settings.cpp: the thread budget of a run.
#include "run/settings.hpp"

#include <algorithm>

namespace dunal {

ThreadBudget thread_budget(std::int64_t processors, std::int64_t strands_at_once) {
    constexpr std::int64_t kMaxCrew = 8;          // chain crew per strand, the worker among them
    constexpr std::int64_t kMaxBlockThreads = 3;  // block threads per strand
    constexpr std::int64_t kMaxFilterThreads = 16;
    constexpr std::int64_t kMaxListingThreads = 8;
    ThreadBudget b;
    b.processors = std::max<std::int64_t>(processors, 1);
    b.per_strand = std::max<std::int64_t>(b.processors / std::max<std::int64_t>(strands_at_once, 1), 1);
    b.crew = std::min(b.per_strand, kMaxCrew);
    // Block threads only where they run beside the scan and its chain worker, two at least.
    const std::int64_t beside = b.per_strand - 2;
    b.block_threads = beside >= 2 ? std::min(beside, kMaxBlockThreads) : 0;
    b.key_index = b.per_strand;
    b.filter = std::min(b.processors, kMaxFilterThreads);
    b.listing = std::min(b.processors, kMaxListingThreads);
    return b;
}

}  // namespace dunal
