#pragma once

#include "engine/export.h"
#include "engine/plugin_registrar.h"

// Registers the audio plug-in (control and status channels, the audio host
// and its voice core) on the registrar.
QV_PLUGIN_EXPORT void QuorvantaAudioPluginRegisterWithRegistrar(
    qv::engine::PluginRegistrar* registrar);
