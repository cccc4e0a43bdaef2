// run/fatal.cpp: the early exits with their messages, the warning printer, the diagnostic
// sinks, the clocks and the processor count.
#include "run/fatal.hpp"

#if defined(__linux__)
#include <sched.h>
#include <sys/sysinfo.h>
#elif defined(__APPLE__)
#include <sys/sysctl.h>
#include <sys/types.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <mutex>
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
thread_local std::string* held_diagnostics = nullptr;
// Threads that take turns may share held text (a strand and its chain worker): appends
// are made under one lock, so that even two at once cannot corrupt it. Diagnostics are
// rare.
std::mutex sink_mutex;

// Appends the pieces to the thread's sink or held text; false when there is none, or no
// room.
bool hold_diagnostic(std::initializer_list<std::string_view> pieces) {
    std::string* const out = diagnostic_sink != nullptr ? diagnostic_sink : held_diagnostics;
    if (out == nullptr) return false;
    std::lock_guard<std::mutex> lock(sink_mutex);
    const std::size_t before = out->size();
    try {
        for (const std::string_view piece : pieces) out->append(piece);
        return true;
    } catch (const std::bad_alloc&) {
        out->resize(before);  // no room to hold it back: written at once, out of turn
        return false;
    }
}
}  // namespace

std::string* set_diagnostic_sink(std::string* sink) { return std::exchange(diagnostic_sink, sink); }

std::string* set_held_diagnostics(std::string* notes) { return std::exchange(held_diagnostics, notes); }

void write_diagnostic(std::string_view text) {
    if (hold_diagnostic({text})) return;
    std::fwrite(text.data(), 1, text.size(), stderr);
}

void warn(std::string_view text) {
    if (hold_diagnostic({"* Warning : \"", text, "\" \n"})) return;
    std::fprintf(stderr, "* Warning : \"%.*s\" \n", static_cast<int>(text.size()), text.data());
}

bool fits_in_memory(double bytes) {
#if defined(__linux__)
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return true;  // unknown: leave it to the allocator
    const double total = (static_cast<double>(info.totalram) + static_cast<double>(info.totalswap)) *
                         static_cast<double>(info.mem_unit);
    return bytes <= total;
#elif defined(__APPLE__)
    std::uint64_t ram = 0;
    std::size_t size = sizeof ram;
    if (sysctlbyname("hw.memsize", &ram, &size, nullptr, 0) != 0) return true;
    return bytes <= static_cast<double>(ram);  // swap grows on demand there
#else
    (void)bytes;
    return true;
#endif
}

std::optional<std::int64_t> parse_thread_count(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::int64_t n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (n > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    if (n == 0) return std::nullopt;
    return n;
}

std::optional<std::int64_t> cpu_quota_processors(std::string_view cpu_max) {
    while (!cpu_max.empty() && (cpu_max.back() == '\n' || cpu_max.back() == ' ')) cpu_max.remove_suffix(1);
    const std::size_t blank = cpu_max.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    const auto quota = parse_thread_count(cpu_max.substr(0, blank));  // "max": no quota
    const auto period = parse_thread_count(cpu_max.substr(blank + 1));
    if (!quota || !period) return std::nullopt;
    return *quota / *period + (*quota % *period != 0 ? 1 : 0);
}

namespace {

#if defined(__linux__)
// The tightest CPU quota on the way from this process's cgroup up to the root of the
// cgroup v2 tree (a container sees its own cgroup as the root): a quota on a parent
// slice binds its children too.
std::optional<std::int64_t> cgroup_processors() {
    const std::string root = "/sys/fs/cgroup";
    std::string path;
    std::ifstream self("/proc/self/cgroup");
    for (std::string line; std::getline(self, line);) {
        if (line.rfind("0::", 0) == 0) path = line.substr(3);  // the v2 hierarchy's line
    }
    std::optional<std::int64_t> tightest;
    for (;;) {
        std::ifstream file(root + path + "/cpu.max");
        std::string line;
        if (file && std::getline(file, line)) {
            const auto n = cpu_quota_processors(line);
            if (n && (!tightest || *n < *tightest)) tightest = n;
        }
        if (path.empty() || path == "/") break;
        const std::size_t slash = path.rfind('/');
        path.resize(slash == std::string::npos ? 0 : slash);
    }
    return tightest;
}
#endif

std::int64_t count_system_processors() {
    std::int64_t n = static_cast<std::int64_t>(std::thread::hardware_concurrency());
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
    if (const auto quota = cgroup_processors()) n = std::min(n, *quota);
#endif
    return std::max<std::int64_t>(n, 1);
}

// Asked once: the stages ask again for every chunk.
std::int64_t system_processors() {
    static const std::int64_t n = count_system_processors();
    return n;
}

}  // namespace

std::int64_t usable_processors() {
    if (const char* setting = std::getenv("DUNAL_THREADS")) {
        if (const auto n = parse_thread_count(setting)) return *n;
    }
    return system_processors();
}

void check_thread_setting() {
    const char* setting = std::getenv("DUNAL_THREADS");
    if (setting == nullptr || parse_thread_count(setting)) return;
    std::string message = "* Error : DUNAL_THREADS=\"";
    message += setting;
    message += "\" is not a positive integer (the number of processors the run may use)";
    numerical_error(message);
}

std::int64_t processor_clock() {
    // The process's clock sums the time of every thread under a lock they share: read by
    // many strand threads at every worker period of every query record, it costs more
    // than what it measures. A thread reads it at most once per tick of the coarse wall
    // clock (a few milliseconds) and repeats that reading within the tick.
#if defined(CLOCK_MONOTONIC_COARSE)
    thread_local std::int64_t tick = -1;
    thread_local std::int64_t reading = 0;
    std::timespec coarse{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &coarse);
    const std::int64_t now = static_cast<std::int64_t>(coarse.tv_sec) * 1000000000 + coarse.tv_nsec;
    if (now == tick) return reading;
    tick = now;
#endif
    std::timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    const std::int64_t value = static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
#if defined(CLOCK_MONOTONIC_COARSE)
    reading = value;
#endif
    return value;
}

}  // namespace dunal
