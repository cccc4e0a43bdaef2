// sequence/reverse_complement.hpp: tables derived from the query data.
//
// Owns:     CreateDataReverseComplement, ComputeDotsTable.
// Uses:     sequence/alphabet.
#pragma once

#include <cstdint>
#include <vector>

#include "sequence/sequence_data.hpp"

namespace dunal {

// data_rev gets datasize bytes; each chunk's slot holds its reverse complement.
int CreateDataReverseComplement(const SequenceData& query, std::vector<std::uint8_t>& data_rev);

// Progress shares of the query chunks; they add up to budget (40 with both strands, else 80).
std::vector<std::int64_t> ComputeDotsTable(std::int64_t nbchunks, const std::vector<std::int64_t>& chunksize,
                                           std::int64_t budget);

}  // namespace dunal
