// util/threads.cpp: starting a POSIX thread with an explicit stack size, joining it, and
// the test switch that refuses starts.
#include "util/threads.hpp"

namespace dunal {

namespace {

// Counts rather than flags, so refusals of one role may nest: with two alive the count is 2, and
// starts succeed again only when both are gone.
std::atomic<int> refused_needed{0};
std::atomic<int> refused_helpers{0};

std::atomic<int>& refusals(ThreadRole role) { return role == ThreadRole::needed ? refused_needed : refused_helpers; }

}  // namespace

void* Thread::trampoline(void* task) {
    std::unique_ptr<Task> owned(static_cast<Task*>(task));
    owned->run();
    return nullptr;
}

bool Thread::launch(ThreadRole role, std::unique_ptr<Task> task) {
    if (ThreadStartRefusal::refuses(role)) return false;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    // The task is still owned here during the call, so a failed start frees it on return; the
    // trampoline takes it over only once the thread exists.
    bool started = pthread_attr_setstacksize(&attr, kThreadStackSize) == 0 &&
                   pthread_create(&handle_, &attr, &Thread::trampoline, task.get()) == 0;
    pthread_attr_destroy(&attr);
    if (started) {
        (void)task.release();  // the new thread owns it
        running_ = true;
    }
    return started;
}

void Thread::join() {
    if (!running_) return;
    pthread_join(handle_, nullptr);
    running_ = false;
}

bool JobThread::start(ThreadRole role) {
    if (thread_.joinable()) return true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Clears what an earlier stop() left behind; otherwise a restarted loop() would return at
        // once.
        stopping_ = false;
        pending_ = false;
    }
    return thread_.start(role, [this] { loop(); });
}

void JobThread::loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return pending_ || stopping_; });
        // Tested before stopping_, so a job posted ahead of stop() still runs.
        if (pending_) {
            std::function<void()> job = std::move(job_);
            // The job runs unlocked, while pending_ stays true to hold back post() and wait()
            // until it has finished.
            lock.unlock();
            job();
            lock.lock();
            pending_ = false;
            done_.notify_all();
            continue;
        }
        return;  // stopping, with no job left
    }
}

void JobThread::post(std::function<void()> job) {
    std::unique_lock<std::mutex> lock(mutex_);
    // There is one job slot: of two posters woken together, the second finds pending_ set again
    // and sleeps on.
    done_.wait(lock, [&] { return !pending_; });
    job_ = std::move(job);
    pending_ = true;
    wake_.notify_one();
}

void JobThread::wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return !pending_; });
}

void JobThread::stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex, so the change cannot fall between the worker's test and its sleep,
        // which would lose the wake-up.
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

ThreadStartRefusal::ThreadStartRefusal(ThreadRole role) : role_(role) { refusals(role_).fetch_add(1); }
ThreadStartRefusal::~ThreadStartRefusal() { refusals(role_).fetch_sub(1); }
bool ThreadStartRefusal::refuses(ThreadRole role) { return refusals(role).load() > 0; }

}  // namespace dunal
