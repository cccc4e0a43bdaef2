// run/run_data.cpp: the run's loaded files, derived tables, Features and result list.
#include "run/run_data.hpp"

namespace dunal {

RunData run_data;

}  // namespace dunal
