// run/parameters.hpp: the global parameter block that the command line fills.
//
// Owns:     `params`, the one instance of Parameters (run/settings.hpp).
// Written:  by the command-line reader and by the run driver, on the main thread, before
//           the driver copies it into the run's Settings; the stages read the Settings.
#pragma once

#include <cstdint>

#include "run/settings.hpp"

namespace dunal {

extern Parameters params;

}  // namespace dunal
