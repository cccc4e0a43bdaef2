#include "run/run_data.hpp"

namespace dunal {

RunData run_data;

}  // namespace dunal
