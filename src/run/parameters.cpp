#include "run/parameters.hpp"

namespace dunal {

Parameters params;

}  // namespace dunal
