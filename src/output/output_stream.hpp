// output/output_stream.hpp: the result listing's stream, with every write checked.
//
// Owns:     out_write, out_printf, out_finish, out_truncate, set_output_capture.
// Uses:     params.output_file (standard output when none), params.output_file_name.
// Threads:  the stream is written by the main thread only; a thread that captures its
//           output (set_output_capture) formats into a buffer of its own, which the
//           main thread writes out later.
// Failure:  a write, flush or close that fails prints
//           "* Error : unable to write \"NAME\": REASON\n" (NAME is the -o file or
//           "standard output") and ends the process with status 1.
#pragma once

#include <string>
#include <string_view>

namespace dunal {

void out_write(std::string_view text);
void out_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The calling thread's out_write and out_printf append to sink from now on (none: to
// the stream again); returns the sink in place before.
std::string* set_output_capture(std::string* sink);
// Final flush (and close of the -o file), checked.
void out_finish();
// Empties the -o file (a regular file), checked like a write.
void out_truncate();

}  // namespace dunal
