// run/fatal.hpp: every way the process ends early, with its message and status,
// and the warning printer shared by all modules.
//
// Owns:     allocation_error, numerical_error, thread_error, input_error, warn,
//           exit_process, resize_or_die, start_thread_or_die, the diagnostic sink,
//           processor_clock, usable_processors and the DUNAL_THREADS setting it honours.
// Uses:     the C standard streams, util/threads (start_thread_or_die); the environment,
//           the processor affinity and the cgroup files for the processor count.
// Threads:  safe to call from any thread; an exit flushes stdio and ends the process
//           with std::_Exit, so no destructor runs while strand threads are alive.
//           When two threads fail at once, the first one's message is the only one
//           written; the other waits for the process to end.
//
// Exit statuses: 0 only for a normal run, -h and -v; every failure ends with 1.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "util/threads.hpp"

namespace dunal {

// Flushes every stdio stream and ends the process at once with the given status.
// Fuzz builds (DUNAL_FUZZ_EXIT_THROWS) throw ProcessExit instead, so that one process
// can read input after input; nothing else catches it.
[[noreturn]] void exit_process(int status);

struct ProcessExit {
    int status;
};

// Where an allocation failed: the variable and the function named in the message,
// "* Allocation Error :\"data\", function \"CreateData()\"\n" for {"data", "CreateData()"}.
struct AllocSite {
    std::string_view variable;
    std::string_view function;
};
[[noreturn]] void allocation_error(AllocSite site);

// Writes the whole error text (it starts with "* Error : "), then " \n", and exits with 1.
[[noreturn]] void numerical_error(std::string_view message);

// "ERROR :  cant create thread\n" then "please use mono-threaded dunal\n", exit 1.
[[noreturn]] void thread_error();

// Writes an input-file message exactly as given (it carries its own line end), exit 1.
[[noreturn]] void input_error(std::string_view message);

// "* Warning : \"" text "\" \n" on standard error; the run goes on.
void warn(std::string_view text);

// While a thread has a sink, warn() and write_diagnostic() append their text to it in
// place of standard error (the chain crew writes each batch's text in list order).
std::string* set_diagnostic_sink(std::string* sink);  // returns the sink it replaces
// The text a thread holds back for the whole of its task, used while it has no sink: the
// chunk loop gives a strand thread and its chain worker the strand's notes, written in
// strand order when the record is taken. Threads that take turns may share it: appends
// to a sink or held text are made under a lock.
std::string* set_held_diagnostics(std::string* notes);  // returns the text it replaces
// Writes text to the thread's sink, else its held text, else standard error.
void write_diagnostic(std::string_view text);

template <class T, class A>
void resize_or_die(std::vector<T, A>& v, std::size_t n, AllocSite site) {
    try {
        v.resize(n);
    } catch (const std::bad_alloc&) {
        allocation_error(site);
    } catch (const std::length_error&) {
        allocation_error(site);
    }
}

template <class T, class A>
void assign_or_die(std::vector<T, A>& v, std::size_t n, const T& value, AllocSite site) {
    try {
        v.assign(n, value);
    } catch (const std::bad_alloc&) {
        allocation_error(site);
    } catch (const std::length_error&) {
        allocation_error(site);
    }
}

// An array of n cells left uninitialised (untouched pages cost no memory).
template <class T>
std::unique_ptr<T[]> make_buffer_or_die(std::size_t n, AllocSite site) {
    try {
        return std::make_unique_for_overwrite<T[]>(n);
    } catch (const std::bad_alloc&) {
        allocation_error(site);
    } catch (const std::length_error&) {
        allocation_error(site);
    }
}

// Starts a thread the design needs (a strand thread, a chain worker) with an explicit
// stack size; when the system refuses it, the run ends with the thread message.
template <class F, class... Args>
Thread start_thread_or_die(F&& f, Args&&... args) {
    Thread t;
    const bool started = t.start(
        ThreadRole::needed,
        [g = std::forward<F>(f), ... a = std::forward<Args>(args)]() mutable { std::invoke(g, a...); });
    if (!started) thread_error();
    return t;
}

// False when bytes exceed the machine's memory (RAM and swap): an allocation that size
// could only be overcommitted, and touching it would end the process from outside.
bool fits_in_memory(double bytes);

// Processor time of the whole process in ticks of one million per second, read by a thread
// at most once per tick of the coarse wall clock (the same value within a tick).
std::int64_t processor_clock();

// The processors a run may use, from which every stage takes its thread count:
// DUNAL_THREADS when it is set; otherwise the processors of the affinity mask (which
// taskset and cpusets narrow, else the machine's count), and no more than the cgroup
// CPU quota allows. Always at least 1.
std::int64_t usable_processors();

// The value of DUNAL_THREADS when it is a positive integer, written in decimal digits
// alone and within 64 bits; no value otherwise (empty, a sign, blanks, 0, overflow).
std::optional<std::int64_t> parse_thread_count(std::string_view text);

// The processors a cgroup v2 "cpu.max" line allows: quota over period, rounded up;
// no value for "max" (no quota) or a line that is not two positive integers.
std::optional<std::int64_t> cpu_quota_processors(std::string_view cpu_max);

// The start-up check: a DUNAL_THREADS that is set but not a positive integer ends the
// run with "* Error : DUNAL_THREADS=\"VALUE\" is not a positive integer (the number of
// processors the run may use) \n", status 1.
void check_thread_setting();

}  // namespace dunal
