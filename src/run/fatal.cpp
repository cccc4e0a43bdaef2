// run/fatal.cpp: the early exits with their messages, the warning printer, the diagnostic
// sinks, the clocks and the processor count.
#include "run/fatal.hpp"

#if defined(__linux__)
#include <sched.h>
#endif
#include <sys/sysinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <utility>

namespace dunal {

namespace {

// The first thread that ends the process owns the ending: both strand threads can fail
// at once (the same allocation on each strand), and the message must appear once.
// Any other thread that comes to an end waits here until the process is gone.
std::atomic<bool> ending{false};
thread_local bool this_thread_ends = false;

void claim_ending() {
#ifndef DUNAL_FUZZ_EXIT_THROWS
    if (this_thread_ends) return;
    if (ending.exchange(true)) {
        for (;;) pause();
    }
    this_thread_ends = true;
#endif
}

}  // namespace

void exit_process(int status) {
    claim_ending();
    std::fflush(nullptr);
#ifdef DUNAL_FUZZ_EXIT_THROWS
    throw ProcessExit{status};
#else
    std::_Exit(status);
#endif
}

void allocation_error(AllocSite site) {
    claim_ending();
    std::fprintf(stderr, "* Allocation Error :\"%.*s\", function \"%.*s\"\n",
                 static_cast<int>(site.variable.size()), site.variable.data(),
                 static_cast<int>(site.function.size()), site.function.data());
    exit_process(1);
}

void numerical_error(std::string_view message) {
    claim_ending();
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputs(" \n", stderr);
    exit_process(1);
}

void thread_error() {
    claim_ending();
    std::fputs("ERROR :  cant create thread\n", stderr);
    std::fputs("please use mono-threaded dunal\n", stderr);
    exit_process(1);
}

void input_error(std::string_view message) {
    claim_ending();
    std::fwrite(message.data(), 1, message.size(), stderr);
    exit_process(1);
}

namespace {
thread_local std::string* diagnostic_sink = nullptr;
}  // namespace

std::string* set_diagnostic_sink(std::string* sink) { return std::exchange(diagnostic_sink, sink); }

void write_diagnostic(std::string_view text) {
    if (diagnostic_sink != nullptr) {
        try {
            diagnostic_sink->append(text);
            return;
        } catch (const std::bad_alloc&) {
            // no room to hold it back: written at once, out of turn
        }
    }
    std::fwrite(text.data(), 1, text.size(), stderr);
}

void warn(std::string_view text) {
    if (diagnostic_sink != nullptr) {
        write_diagnostic("* Warning : \"");
        write_diagnostic(text);
        write_diagnostic("\" \n");
        return;
    }
    std::fprintf(stderr, "* Warning : \"%.*s\" \n", static_cast<int>(text.size()), text.data());
}

bool fits_in_memory(double bytes) {
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return true;  // unknown: leave it to the allocator
    const double total = (static_cast<double>(info.totalram) + static_cast<double>(info.totalswap)) *
                         static_cast<double>(info.mem_unit);
    return bytes <= total;
}

std::int64_t usable_processors() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
#endif
    return static_cast<std::int64_t>(std::thread::hardware_concurrency());
}

std::int64_t processor_clock() {
    std::timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace dunal
