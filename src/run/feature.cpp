// run/feature.cpp: making the context of a strand worker.
#include "run/feature.hpp"

#include "run/fatal.hpp"

namespace dunal {

std::unique_ptr<Feature> InitFeature(const Settings* settings) {
    std::unique_ptr<Feature> f;
    try {
        f = std::make_unique<Feature>();
    } catch (const std::bad_alloc&) {
        allocation_error({"feature", "InitFeature()"});
    }
    f->settings = settings;
    f->dots_printed = 1;
    initialise_aligment(kBuffer01Size, *f);
    f->MAcount.fill(0);
    InitStatsScratch(*f);
    return f;
}

}  // namespace dunal
