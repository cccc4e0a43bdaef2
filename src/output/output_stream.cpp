#include "output/output_stream.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "run/fatal.hpp"
#include "run/parameters.hpp"

namespace dunal {

namespace {

std::FILE* stream() { return params.output_file ? params.output_file : stdout; }

[[noreturn]] void write_failure(int error_number) {
    const std::string name = params.output_file ? params.output_file_name : std::string("standard output");
    std::fprintf(stderr, "* Error : unable to write \"%s\": %s\n", name.c_str(), std::strerror(error_number));
    exit_process(1);
}

}  // namespace

void out_write(std::string_view text) {
    if (text.empty()) return;
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stream()) != text.size()) write_failure(errno ? errno : EIO);
}

void out_printf(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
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
