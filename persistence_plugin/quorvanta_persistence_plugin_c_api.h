#pragma once

#include "engine/export.h"
#include "engine/plugin_registrar.h"

// Registers the persistence channels on the registrar's messenger.
QV_PLUGIN_EXPORT void QuorvantaPersistencePluginRegisterWithRegistrar(
    qv::engine::PluginRegistrar* registrar);
