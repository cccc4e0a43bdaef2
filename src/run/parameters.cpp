// run/parameters.cpp: the global parameter block.
#include "run/parameters.hpp"

namespace dunal {

Parameters params;

}  // namespace dunal
