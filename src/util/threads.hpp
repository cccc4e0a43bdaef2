// util/threads.hpp: the threads of a run, each with a stack of its own size, and the
// parallel loop that shares independent pieces of work among a few of them.
//
// Owns:     Thread, JobThread, ThreadRole, kThreadStackSize, parallel_for,
//           ThreadStartRefusal.
// Uses:     POSIX threads only (nothing of dunal).
// Threads:  a Thread is started and joined by one owner thread; parallel_for may be
//           called from any thread, also from inside another parallel_for.
//
// Stacks: every thread gets kThreadStackSize whatever the stack limit of the shell
// (ulimit -s), which would otherwise set the size of every new thread's stack: a run
// under a 32 KiB limit must not crash in the first deep call. Large scratch tables never
// live on a stack: they are members of heap records.
//
// Roles: a thread the design needs (a strand thread, a chain worker) ends the run with the
// thread message when the system refuses it (see run/fatal, start_thread_or_die); a helper
// thread that cannot start leaves its share to the threads already running, which gives
// the same result because every share a helper may take can be taken by any thread.
#pragma once

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace dunal {

inline constexpr std::size_t kThreadStackSize = std::size_t{8} << 20;

enum class ThreadRole { needed, helper };

class Thread {
public:
    Thread() = default;
    Thread(Thread&& o) noexcept : handle_(o.handle_), running_(std::exchange(o.running_, false)) {}
    Thread& operator=(Thread&& o) noexcept {
        if (this != &o) {
            if (running_) join();
            handle_ = o.handle_;
            running_ = std::exchange(o.running_, false);
        }
        return *this;
    }
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread() {
        if (running_) join();
    }

    // Runs body() on a new thread; false, with nothing started, when the system refuses
    // the thread or its memory (or a ThreadStartRefusal covers the role).
    template <class F>
    bool start(ThreadRole role, F&& body) {
        if (running_) return false;
        std::unique_ptr<Task> task;
        try {
            task = std::make_unique<TaskOf<std::decay_t<F>>>(std::forward<F>(body));
        } catch (...) {
            return false;
        }
        return launch(role, std::move(task));
    }

    bool joinable() const { return running_; }
    void join();

private:
    struct Task {
        virtual ~Task() = default;
        virtual void run() = 0;
    };
    template <class F>
    struct TaskOf final : Task {
        explicit TaskOf(F&& g) : f(std::move(g)) {}
        explicit TaskOf(const F& g) : f(g) {}
        void run() override { f(); }
        F f;
    };
    static void* trampoline(void* task);
    bool launch(ThreadRole role, std::unique_ptr<Task> task);

    pthread_t handle_{};
    bool running_ = false;
};

// A thread that runs the jobs it is posted, one at a time, for as long as it lives (a
// chain worker for the whole of a scan, in place of a thread per batch). A job posted
// while the previous one runs waits for it. wait() returns once the posted job is done;
// everything the job wrote is then visible to the caller.
class JobThread {
public:
    JobThread() = default;
    JobThread(const JobThread&) = delete;
    JobThread& operator=(const JobThread&) = delete;
    ~JobThread() { stop(); }

    // Starts the thread (true at once when it runs already); false when it cannot start.
    bool start(ThreadRole role);
    bool running() const { return thread_.joinable(); }
    void post(std::function<void()> job);
    void wait();
    // Waits for the posted job, then ends and joins the thread.
    void stop();

private:
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::function<void()> job_;
    bool pending_ = false;
    bool stopping_ = false;
    Thread thread_;
};

// Tests: while one is alive, every start of a thread of the given role is refused, as a
// system out of threads would refuse it.
class ThreadStartRefusal {
public:
    explicit ThreadStartRefusal(ThreadRole role = ThreadRole::helper);
    ~ThreadStartRefusal();
    ThreadStartRefusal(const ThreadStartRefusal&) = delete;
    ThreadStartRefusal& operator=(const ThreadStartRefusal&) = delete;
    static bool refuses(ThreadRole role);

private:
    ThreadRole role_;
};

// body(i) for every i in [0, shares), on the calling thread and up to threads - 1 helper
// threads, which claim the shares in turn; returns once every share is done. Shares must
// not depend on one another or on the thread that runs them; a helper that cannot start
// leaves its shares to the others.
template <class Body>
void parallel_for(std::int64_t shares, std::int64_t threads, Body&& body) {
    if (shares <= 0) return;
    const std::int64_t n = std::clamp<std::int64_t>(threads, 1, shares);
    if (n == 1) {
        for (std::int64_t i = 0; i < shares; ++i) body(i);
        return;
    }
    std::atomic<std::int64_t> next{0};
    auto work = [&] {
        for (std::int64_t i = next.fetch_add(1); i < shares; i = next.fetch_add(1)) body(i);
    };
    std::vector<Thread> helpers;
    try {
        helpers.resize(static_cast<std::size_t>(n - 1));
    } catch (...) {
        helpers.clear();  // no room for the handles: the caller does it all
    }
    for (Thread& h : helpers) {
        if (!h.start(ThreadRole::helper, work)) break;
    }
    work();
    for (Thread& h : helpers) {
        if (h.joinable()) h.join();
    }
}

}  // namespace dunal
