#pragma once

#include "engine/export.h"
#include "engine/plugin_registrar.h"

// Registers the camera plug-in ("quorvanta_vision/camera") with the
// registrar, which owns it from then on.
QV_PLUGIN_EXPORT void QuorvantaVisionPluginCApiRegisterWithRegistrar(
    qv::engine::PluginRegistrar* registrar);
