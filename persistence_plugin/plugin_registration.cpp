/*
 * Forwards plug-in registration to the plug-in class and turns any exception into a diagnostic
 * message, so that none reaches the caller.
 */
#include "persistence_plugin/quorvanta_persistence_plugin.h"
#include "persistence_plugin/quorvanta_persistence_plugin_c_api.h"

void QuorvantaPersistencePluginRegisterWithRegistrar(qv::engine::PluginRegistrar* registrar) {
  try {
    quorvanta_persistence::QuorvantaPersistencePlugin::RegisterWithRegistrar(registrar);
  } catch (...) {
    qv::engine::reportEngineDiagnostic("quorvanta_persistence_plugin: registration failed");
  }
}
