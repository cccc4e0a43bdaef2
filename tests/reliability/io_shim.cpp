// A preloaded library (LD_PRELOAD) that makes the run's surroundings misbehave on cue,
// for the whole-run reliability cases. It wraps a few C library calls and does nothing
// unless its variable is set:
//
//   DUNAL_SHIM_SHRINK=PATH:BYTES   the first time a descriptor of PATH seeks back to its
//                                  start (the reader's second pass), PATH is cut to BYTES
//                                  first: a file that shrinks between the two passes.
//   DUNAL_SHIM_GROW=PATH:TEXT      the same, but TEXT is appended to PATH: a file that
//                                  grows between the two passes.
//   DUNAL_SHIM_FAIL_READ=BYTES     reads from a pipe or FIFO fail with EIO once BYTES
//                                  have come through: a stream that breaks part-way.
//   DUNAL_SHIM_SLOW_STDERR=MS      after every write to standard error by a thread other
//                                  than the main one, except a lone progress dot, that
//                                  thread sleeps MS milliseconds: a message written in
//                                  pieces then lets the other strand's dots in between.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

long env_number(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::atol(v) : -1;
}

void after_stderr_write(std::FILE* stream) {
    static const long ms = env_number("DUNAL_SHIM_SLOW_STDERR");
    if (ms <= 0 || stream != stderr || gettid() == getpid()) return;
    const timespec pause{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

std::atomic<bool> changed{false};
std::atomic<long> pipe_bytes{0};

}  // namespace

extern "C" {

off_t lseek(int fd, off_t offset, int whence) {
    static const auto real = next<off_t (*)(int, off_t, int)>("lseek");
    if (offset == 0 && whence == SEEK_SET && !changed.load()) {
        for (const char* variable : {"DUNAL_SHIM_SHRINK", "DUNAL_SHIM_GROW"}) {
            const char* setting = std::getenv(variable);
            if (setting == nullptr) continue;
            const std::string s(setting);
            const bool grow = variable[11] == 'G';
            // The path ends at the first colon for GROW (the text may hold colons), at
            // the last for SHRINK.
            const std::size_t colon = grow ? s.find(':') : s.rfind(':');
            const std::string path = s.substr(0, colon);
            const std::string value = s.substr(colon + 1);
            struct stat a {};
            struct stat b {};
            if (fstat(fd, &a) != 0 || stat(path.c_str(), &b) != 0 || a.st_dev != b.st_dev ||
                a.st_ino != b.st_ino || changed.exchange(true)) {
                continue;
            }
            if (grow) {
                std::FILE* f = std::fopen(path.c_str(), "ab");
                if (f == nullptr || std::fputs(value.c_str(), f) < 0 || std::fclose(f) != 0) std::abort();
            } else if (truncate(path.c_str(), std::atol(value.c_str())) != 0) {
                std::abort();
            }
        }
    }
    return real(fd, offset, whence);
}

ssize_t read(int fd, void* to, size_t size) {
    static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
    static const long limit = env_number("DUNAL_SHIM_FAIL_READ");
    if (limit < 0) return real(fd, to, size);
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return real(fd, to, size);
    if (pipe_bytes.load() >= limit) {
        errno = EIO;
        return -1;
    }
    const ssize_t n = real(fd, to, size);
    if (n > 0) pipe_bytes += n;
    return n;
}

int fputc(int c, std::FILE* stream) {
    static const auto real = next<int (*)(int, std::FILE*)>("fputc");
    const int r = real(c, stream);
    if (c != '.') after_stderr_write(stream);
    return r;
}

int fputs(const char* text, std::FILE* stream) {
    static const auto real = next<int (*)(const char*, std::FILE*)>("fputs");
    const int r = real(text, stream);
    after_stderr_write(stream);
    return r;
}

size_t fwrite(const void* data, size_t size, size_t count, std::FILE* stream) {
    static const auto real = next<size_t (*)(const void*, size_t, size_t, std::FILE*)>("fwrite");
    const size_t r = real(data, size, count, stream);
    after_stderr_write(stream);
    return r;
}

int vfprintf(std::FILE* stream, const char* format, va_list args) {
    static const auto real = next<int (*)(std::FILE*, const char*, va_list)>("vfprintf");
    const int r = real(stream, format, args);
    after_stderr_write(stream);
    return r;
}

int fprintf(std::FILE* stream, const char* format, ...) {
    static const auto real = next<int (*)(std::FILE*, const char*, va_list)>("vfprintf");
    va_list args;
    va_start(args, format);
    const int r = real(stream, format, args);
    va_end(args);
    after_stderr_write(stream);
    return r;
}

}  // extern "C"
