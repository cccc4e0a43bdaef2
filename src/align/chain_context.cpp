// align/chain_context.cpp: making the chain context of a strand or of a crew member.
#include "align/chain_context.hpp"

#include "run/fatal.hpp"

namespace dunal {

void initialise_aligment(std::int64_t n, ChainContext& c) {
    c.buffer01 = make_buffer_or_die<std::int64_t>(static_cast<std::size_t>(n) + 1,
                                                  {"feature->buffer01", "initialise_aligment()"});
}

std::unique_ptr<ChainContext> InitChainContext(const Settings* settings) {
    std::unique_ptr<ChainContext> c;
    try {
        c = std::make_unique<ChainContext>();
    } catch (const std::bad_alloc&) {
        allocation_error({"feature", "InitFeature()"});
    }
    c->settings = settings;
    initialise_aligment(kBuffer01Size, *c);
    c->MAcount.fill(0);
    return c;
}

}  // namespace dunal
