// output/listing_source.hpp: what the formatters read of a run, handed in by the driver.
//
// Owns:     ListingSource.
// Uses:     run/settings (format, -O, -S, lambda and K, the region costs),
//           sequence/sequence_data (the files).
// Threads:  read-only while the listing is formatted, by any number of threads.
#pragma once

#include <cstdint>
#include <span>

#include "run/settings.hpp"
#include "sequence/sequence_data.hpp"

namespace dunal {

// The run's settings, its two files (the same one twice when a file is compared with
// itself) and the reverse complement of every query chunk, each in its chunk's own slot
// (the letters of reverse-strand records; empty when only the forward strand is searched).
struct ListingSource {
    const Settings& settings;
    const SequenceData& query;
    const SequenceData& text;
    std::span<const std::uint8_t> query_reverse;
};

}  // namespace dunal
