#pragma once
#include "base/clock.h"

namespace qv::games {

// The process's real clocks, for sessions built without an injected clock
// (tools and benchmarks). The application passes its own.
const base::Clock& systemGameClock() noexcept;

}  // namespace qv::games
