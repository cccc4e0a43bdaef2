// sequence/fasta_reader.hpp: loading a multi-FASTA file, plain or gzip-compressed, from
// a file or a stream, whole into memory.
//
// Owns:     CreateData.
// Uses:     sequence/alphabet, run/fatal, zlib (inflate).
#pragma once

#include <cstdint>
#include <string>

#include "sequence/sequence_data.hpp"

namespace dunal {

// Loads file_name into out and adds its base counts (A, C, G, T/U; 4 cells) and
// trinucleotide counts (64 cells) to the caller's tables. fd is the file already open
// for reading (the reader takes it over and closes it), or -1 to open file_name. A
// pipe, a FIFO or a terminal is read once, as it comes. Returns 0; every failure ends
// the process with its message.
int CreateData(const std::string& file_name, SequenceData& out, std::int64_t* base_counts,
               std::int64_t* trinucleotide_counts, int fd = -1);

}  // namespace dunal
