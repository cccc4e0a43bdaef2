// tests/support/banded_reference.hpp: plain transcriptions of the banded programme and of
// the ungapped quick walks, cell by cell and letter by letter, with every check made
// where it applies. The production kernels are tuned (values carried in registers,
// walk ranges fixed in advance); these are the yardstick they must equal bit for bit,
// including where the band narrows, the X-drop stops a walk and ties are broken.
#pragma once

#include <cstdint>

namespace dunal::testing {

struct BandedResult {
    std::int64_t connect = 0;  // ConnectTuples' value (connect mode)
    std::int64_t best = 0;     // extension: best, and the ends it set
    std::int64_t end_q = 0;
    std::int64_t end_t = 0;
};

// ConnectTuples over the region after (a, b) with this bound.
std::int64_t reference_connect(const std::uint8_t* query, std::int64_t a, std::int64_t Lq,
                               const std::uint8_t* text, std::int64_t b, std::int64_t Lt, std::int64_t bound);

// ExtendRight (left = false) or ExtendLeft; best and the ends start as given.
BandedResult reference_extend(const std::uint8_t* query, std::int64_t a, std::int64_t Lq,
                              const std::uint8_t* text, std::int64_t b, std::int64_t Lt, std::int64_t xdrop,
                              bool left, std::int64_t best, std::int64_t end_q, std::int64_t end_t);

// QuickExtendRight (left = false) or QuickExtendLeft; best and the ends start as given.
BandedResult reference_quick(const std::uint8_t* query, std::int64_t a, std::int64_t Lq,
                             const std::uint8_t* text, std::int64_t b, std::int64_t Lt,
                             std::int64_t text_length, std::int64_t xdrop, bool left, std::int64_t best,
                             std::int64_t end_q, std::int64_t end_t);

}  // namespace dunal::testing
