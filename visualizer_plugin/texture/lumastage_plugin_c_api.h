#pragma once

#include "engine/export.h"
#include "engine/plugin_registrar.h"

// Registers the visualizer's plug-in ("native_visualizer/texture") with the
// registrar, which owns it from then on.
QV_PLUGIN_EXPORT void LumastagePluginRegisterWithRegistrar(qv::engine::PluginRegistrar* registrar);
