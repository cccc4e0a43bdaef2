// output/output_stream.hpp: the result listing's stream, with every write checked, and
// the printf-style append that the formatters use to build their text.
//
// Owns:     out_write, out_finish, out_truncate, append_printf.
// Uses:     params.output_file (standard output when none), params.output_file_name.
// Threads:  the stream is written by the main thread only; append_printf touches only
//           the string it is given, so any thread may format into a buffer of its own.
// Failure:  a write, flush or close that fails prints
//           "* Error : unable to write \"NAME\": REASON\n" (NAME is the -o file or
//           "standard output") and ends the process with status 1.
#pragma once

#include <string>
#include <string_view>

namespace dunal {

void out_write(std::string_view text);
// Final flush (and close of the -o file), checked.
void out_finish();
// Empties the -o file (a regular file), checked like a write.
void out_truncate();

// Appends the printf-formatted text to out. Throws std::bad_alloc when out cannot grow.
void append_printf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace dunal
