// output/output_stream.hpp: the result listing's stream, with every write checked.
//
// Owns:     out_write, out_printf, out_finish.
// Uses:     params.output_file (standard output when none), params.output_file_name.
// Threads:  main thread only.
// Failure:  a write, flush or close that fails prints
//           "* Error : unable to write \"NAME\": REASON\n" (NAME is the -o file or
//           "standard output") and ends the process with status 1.
#pragma once

#include <string_view>

namespace dunal {

void out_write(std::string_view text);
void out_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Final flush (and close of the -o file), checked.
void out_finish();

}  // namespace dunal
