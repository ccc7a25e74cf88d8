// How RunAction's own process runs: elevated or not, from its token.
#pragma once

#include "RunPermission.h"

namespace runaction {

// TokenElevation of the process's token; Unknown with the error in `error`
// when the token cannot be opened or read.
Elevation ProcessElevation(unsigned long& error);

}  // namespace runaction
