#include "output/output_stream.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "run/fatal.hpp"
#include "run/parameters.hpp"

namespace dunal {

namespace {

std::FILE* stream() { return params.output_file ? params.output_file : stdout; }

thread_local std::string* capture = nullptr;

void append_to_capture(std::string_view text) {
    try {
        capture->append(text);
    } catch (const std::bad_alloc&) {
        allocation_error({"output", "write_result_listing()"});
    }
}

[[noreturn]] void write_failure(int error_number) {
    const std::string name = params.output_file ? params.output_file_name : std::string("standard output");
    std::fprintf(stderr, "* Error : unable to write \"%s\": %s\n", name.c_str(), std::strerror(error_number));
    exit_process(1);
}

}  // namespace

std::string* set_output_capture(std::string* sink) { return std::exchange(capture, sink); }

void out_truncate() {
    if (params.output_file && ::ftruncate(::fileno(params.output_file), 0) != 0) write_failure(errno);
}

void out_write(std::string_view text) {
    if (text.empty()) return;
    if (capture != nullptr) {
        append_to_capture(text);
        return;
    }
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stream()) != text.size()) write_failure(errno ? errno : EIO);
}

void out_printf(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    if (capture != nullptr) {
        // Most records fit the buffer on the stack; a longer one is formatted again.
        char line[512];
        std::va_list again;
        va_copy(again, args);
        const int n = std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        if (n < 0) {
            va_end(again);
            write_failure(errno ? errno : EINVAL);
        }
        if (static_cast<std::size_t>(n) < sizeof line) {
            append_to_capture(std::string_view(line, static_cast<std::size_t>(n)));
        } else {
            std::string longer;
            try {
                longer.resize(static_cast<std::size_t>(n) + 1);
            } catch (const std::bad_alloc&) {
                allocation_error({"output", "write_result_listing()"});
            }
            std::vsnprintf(longer.data(), longer.size(), format, again);
            append_to_capture(std::string_view(longer.data(), static_cast<std::size_t>(n)));
        }
        va_end(again);
        return;
    }
    errno = 0;
    const int n = std::vfprintf(stream(), format, args);
    va_end(args);
    if (n < 0) write_failure(errno ? errno : EIO);
}

void out_finish() {
    std::FILE* f = stream();
    errno = 0;
    if (std::fflush(f) != 0 || std::ferror(f)) write_failure(errno ? errno : EIO);
    if (params.output_file) {
        errno = 0;
        if (std::fclose(params.output_file) != 0) write_failure(errno ? errno : EIO);
        params.output_file = nullptr;
    }
}

}  // namespace dunal
