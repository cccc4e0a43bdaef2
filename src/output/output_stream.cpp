// The listing's stream and the formatted append into a caller's buffer.
#include "output/output_stream.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "run/fatal.hpp"

namespace dunal {

void OutputStream::write_failure(int error_number) const {
    const std::string name = file_ ? name_ : std::string("standard output");
    std::fprintf(stderr, "* Error : unable to write \"%s\": %s\n", name.c_str(), std::strerror(error_number));
    exit_process(1);
}

void OutputStream::truncate() {
    if (file_ && ::ftruncate(::fileno(file_), 0) != 0) write_failure(errno);
}

void OutputStream::write(std::string_view text) {
    if (text.empty()) return;
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stream()) != text.size()) write_failure(errno ? errno : EIO);
}

void append_printf(std::string& out, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    // Most pieces fit the buffer on the stack; a longer one is formatted again in place.
    char piece[512];
    std::va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    if (n < 0) {
        // Only a piece longer than INT_MAX bytes fails to format: the buffer cannot take it.
        va_end(again);
        throw std::bad_alloc();
    }
    const auto length = static_cast<std::size_t>(n);
    if (length < sizeof piece) {
        out.append(piece, length);
    } else {
        const std::size_t from = out.size();
        out.resize(from + length + 1);
        std::vsnprintf(out.data() + from, length + 1, format, again);
        out.resize(from + length);
    }
    va_end(again);
}

void OutputStream::finish() {
    std::FILE* f = stream();
    errno = 0;
    if (std::fflush(f) != 0 || std::ferror(f)) write_failure(errno ? errno : EIO);
    if (file_) {
        errno = 0;
        if (std::fclose(file_) != 0) write_failure(errno ? errno : EIO);
        file_ = nullptr;
    }
}

}  // namespace dunal
