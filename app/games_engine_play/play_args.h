#pragma once
// The play games read action data with the rules' shared typed reads.
#include "games_core/action_args.h"

namespace qv::games::play {
using games::boolArg;
using games::intArg;
using games::refuseZeroRng;
}  // namespace qv::games::play
