#include "run/feature.hpp"

namespace dunal {

std::unique_ptr<Feature> InitFeature() {
    std::unique_ptr<Feature> f;
    try {
        f = std::make_unique<Feature>();
    } catch (const std::bad_alloc&) {
        allocation_error({"feature", "InitFeature()"});
    }
    f->dots_printed = 1;
    f->buffer01 = make_buffer_or_die<std::int64_t>(static_cast<std::size_t>(kBuffer01Size) + 1,
                                                   {"feature->buffer01", "initialise_aligment()"});
    f->MAcount.fill(0);
    f->trinucleotide_pair_counts = Table2D<std::int64_t>(64, 64);
    return f;
}

}  // namespace dunal
