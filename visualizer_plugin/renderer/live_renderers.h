// The renderers the exported interface has handed out and not yet
// destroyed. A handle that arrives from outside (the texture channel's
// integer) is only used once it is found here, and it is found with a
// reference taken under the same lock that destroy takes, so it cannot be
// freed in between.
#pragma once

#include <cstdint>

#include "visualizer_plugin/renderer/renderer.h"

namespace qvv {

void addLiveRenderer(Renderer* renderer);
void removeLiveRenderer(Renderer* renderer);
// A reference to the renderer behind the handle; empty for a handle that
// is not a live renderer.
RendererRef findLiveRenderer(std::uintptr_t handle);

}  // namespace qvv
