#pragma once

#include "engine/export.h"
#include "engine/plugin_registrar.h"

// Event the updater posts to the main window to have it destroyed after an
// install's close (the window may have turned the close into hiding). The
// runner's window handles it.
inline constexpr int kQvDestroyWindowEventType = 0xD703;

// Registers "quorvanta/updater" and starts the first background check.
QV_PLUGIN_EXPORT void QuorvantaUpdaterPluginRegisterWithRegistrar(
    qv::engine::PluginRegistrar* registrar);
