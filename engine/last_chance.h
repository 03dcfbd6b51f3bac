#pragma once

// Work that must happen even when the orderly exit hangs, such as stopping
// toys that are still running: the exit watchdog runs every hook from its
// own thread before it ends the process. A hook runs off the main thread,
// so it may touch only what it owns and what is safe from any thread; a
// removal waits for a hook that is running.

#include <chrono>
#include <cstdint>
#include <functional>

#include "engine/export.h"

namespace qv::engine {

QV_ENGINE_EXPORT std::uint64_t addLastChanceHook(std::function<void()> hook);
QV_ENGINE_EXPORT void removeLastChanceHook(std::uint64_t id);
// Runs the hooks in the order they were added; gives up on waiting for the
// hooks' lock (a main thread stuck while holding it) after `wait`.
QV_ENGINE_EXPORT void runLastChanceHooks(std::chrono::milliseconds wait);

}  // namespace qv::engine
