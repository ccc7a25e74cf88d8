// How RunAction's own process runs: elevated or not, from its token.
#pragma once

#include "RunPermission.h"

namespace runaction {

// TokenElevation of the process's token (before Vista, which has none:
// membership in Administrators); Unknown with the error when the token
// cannot be opened or read.
ElevationReading ProcessElevation();

}  // namespace runaction
