/*
 * Keeps a process-wide set of live renderer addresses behind one mutex, so that a handle from
 * outside is compared as a plain number and becomes a pointer only after a match.
 */
#include "visualizer_plugin/renderer/live_renderers.h"

#include <mutex>
#include <unordered_set>

namespace qvv {

namespace {

// Function-local statics are built at first use, so a call from another file's static initialiser
// finds them ready.
std::mutex& liveMutex() {
  static std::mutex mutex;
  return mutex;
}

std::unordered_set<std::uintptr_t>& liveSet() {
  static std::unordered_set<std::uintptr_t> set;
  return set;
}

std::uintptr_t address(Renderer* renderer) {
  return reinterpret_cast<std::uintptr_t>(renderer);
}

}  // namespace

void addLiveRenderer(Renderer* renderer) {
  if (!renderer) return;
  std::lock_guard lock(liveMutex());
  liveSet().insert(address(renderer));
}

void removeLiveRenderer(Renderer* renderer) {
  std::lock_guard lock(liveMutex());
  liveSet().erase(address(renderer));
}

RendererRef findLiveRenderer(std::uintptr_t handle) {
  std::lock_guard lock(liveMutex());
  if (handle == 0 || !liveSet().count(handle)) return {};
  return RendererRef(reinterpret_cast<Renderer*>(handle));
}

}  // namespace qvv
