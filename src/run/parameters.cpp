// run/parameters.cpp: the global parameter block and the processors of one strand.
#include "run/parameters.hpp"

#include "run/fatal.hpp"

namespace dunal {

Parameters params;

std::int64_t processors_per_strand() {
    static const std::int64_t processors = usable_processors();
    return processors / (params.strands == 2 ? 2 : 1);
}

}  // namespace dunal
