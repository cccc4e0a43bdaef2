// sequence/reverse_complement.cpp: the reverse complement of every query chunk and the
// progress share of each chunk.
#include "sequence/reverse_complement.hpp"

#include "run/fatal.hpp"
#include "sequence/alphabet.hpp"

namespace dunal {

int CreateDataReverseComplement(const SequenceData& query, std::vector<std::uint8_t>& data_rev) {
    data_rev = {};
    resize_or_die(data_rev, static_cast<std::size_t>(query.datasize),
                  {"data_rev", "CreateDataReverseComplement()"});
    const std::uint8_t* const in = query.data.data();
    std::uint8_t* const out = data_rev.data();
    for (std::int64_t i = 0; i < query.nbchunks; ++i) {
        const std::int64_t s = query.chunkstart[static_cast<std::size_t>(i)];
        const std::int64_t L = query.chunksize[static_cast<std::size_t>(i)];
        // data_rev[s + L - 1 - k] = complement(data[s + k])
        for (std::int64_t k = 0; k < L; ++k) out[s + L - 1 - k] = kComplement[in[s + k]];
    }
    return 0;
}

std::vector<std::int64_t> ComputeDotsTable(std::int64_t nbchunks, const std::vector<std::int64_t>& chunksize,
                                           std::int64_t budget) {
    std::vector<std::int64_t> dots;
    assign_or_die(dots, static_cast<std::size_t>(nbchunks), std::int64_t{0}, {"dots", "ComputeDotsTable()"});
    std::int64_t total = 0;
    for (std::int64_t i = 0; i < nbchunks; ++i) total += chunksize[static_cast<std::size_t>(i)];
    // After chunk i the dots handed out are ceil(budget * d / total), d the length so far.
    std::int64_t c = 0, d = 0;
    for (std::int64_t i = 0; i < nbchunks; ++i) {
        d += chunksize[static_cast<std::size_t>(i)];
        while (c * total < budget * d) {
            ++dots[static_cast<std::size_t>(i)];
            ++c;
        }
    }
    return dots;
}

}  // namespace dunal
