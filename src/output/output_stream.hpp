// output/output_stream.hpp: the result listing's stream, with every write checked, and
// the printf-style append that the formatters use to build their text.
//
// Owns:     OutputStream, append_printf.
// Uses:     run/fatal (the exit).
// Threads:  a stream is written by one thread (the main thread's listing); append_printf
//           touches only the string it is given, so any thread may format into a buffer
//           of its own.
// Failure:  a write, flush or close that fails prints
//           "* Error : unable to write \"NAME\": REASON\n" (NAME is the -o file or
//           "standard output") and ends the process with status 1.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

namespace dunal {

// The -o file with its name, or standard output. The stream does not close the file on
// destruction: finish() does, once the listing is written.
class OutputStream {
public:
    OutputStream() = default;  // standard output
    // file: the -o file, or null for standard output; name: as given to -o.
    OutputStream(std::FILE* file, std::string name) : file_(file), name_(std::move(name)) {}

    void write(std::string_view text);
    // Final flush (and close of the -o file), checked.
    void finish();
    // Empties the -o file (a regular file), checked like a write; nothing on standard output.
    void truncate();

private:
    [[noreturn]] void write_failure(int error_number) const;
    std::FILE* stream() const { return file_ ? file_ : stdout; }

    std::FILE* file_ = nullptr;
    std::string name_;
};

// Appends the printf-formatted text to out. Throws std::bad_alloc when out cannot grow (or
// the piece is too long to format).
void append_printf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace dunal
