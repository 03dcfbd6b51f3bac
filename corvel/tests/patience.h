#pragma once
// How long a test waits for an event before it gives up. Generous on
// purpose: the bound only matters when the event never comes, and the
// instrumented builds run many times slower on a loaded machine.
#include <chrono>

namespace corvel::testing {
inline constexpr std::chrono::milliseconds kPatience{60000};
}  // namespace corvel::testing
