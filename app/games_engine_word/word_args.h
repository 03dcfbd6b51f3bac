#pragma once
// The word games read action data with the rules' shared typed reads.
#include "games_core/action_args.h"

namespace qv::games::word {
using games::refuseZeroRng;
using games::textArg;
}  // namespace qv::games::word
