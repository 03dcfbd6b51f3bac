#pragma once

#include <cstdint>

#include "engine/export.h"
#include "engine/plugin_registrar.h"

// Registers the visualizer's plug-in ("native_visualizer/texture") with the
// registrar, which owns it from then on.
QV_PLUGIN_EXPORT void LumastagePluginRegisterWithRegistrar(qv::engine::PluginRegistrar* registrar);

// How the render thread of each texture runs, for tests that reach the
// plug-in as the program does. The runner never passes these.
struct LumastageTestOptions {
  std::uint32_t size;  // sizeof(LumastageTestOptions); a smaller record is refused
  // Non-zero: the thread's pacing sleeps return at once and move its clock
  // on by what they would have waited (qvv::UnpacedRenderClock), so frames
  // follow each other as fast as the machine draws them.
  std::uint32_t unpaced;
  // The most of one core the stage may take (0: no limit); negative: the
  // default (a quarter on a software rasteriser).
  double cpuShare;
};

// As LumastagePluginRegisterWithRegistrar, each texture run with the
// options. Null or a short record registers nothing and says so in the
// engine's diagnostics.
QV_PLUGIN_EXPORT void LumastagePluginRegisterForTests(qv::engine::PluginRegistrar* registrar,
                                                      const LumastageTestOptions* options);
