// run/start_up.hpp: what the process settles before it reads its command line.
//
// Owns:     prepare_process.
// Uses:     the operating system only.
// Threads:  main thread, first thing in a run, before any other thread starts.
#pragma once

namespace dunal {

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed (0 and 1 for
// reading, so that a listing written to a closed standard output still fails as it
// would; 2 for writing), so that no file the run opens takes one of those numbers and
// gets the messages or the listing. Ignores SIGXFSZ, so that a listing that passes the
// file-size limit is a write failure with its message, not a silent kill.
void prepare_process();

}  // namespace dunal
