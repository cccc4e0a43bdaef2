// sequence/sequence_data.hpp: one loaded multi-FASTA file.
//
// Owns:     SequenceData (letter codes of all chunks back to back, names, sizes, starts).
// Threads:  created once by the driver, read-only afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dunal {

struct SequenceData {
    std::vector<std::uint8_t> data;       // letter codes, datasize bytes, no separators
    std::int64_t datasize = 0;
    std::int64_t nbchunks = 0;
    std::vector<std::string> chunkname;   // nbchunks names (blanks turned into '_')
    std::vector<std::int64_t> chunksize;  // letters of each chunk, at least 1
    std::vector<std::int64_t> chunkstart; // offset in data of each chunk's first letter
};

}  // namespace dunal
