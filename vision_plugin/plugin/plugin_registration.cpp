/*
 * Registers the plugin through a plain function and turns an exception into a diagnostic instead
 * of passing it to the caller.
 */
#include "engine/binary_messenger.h"
#include "plugin/quorvanta_vision_plugin.h"
#include "plugin/quorvanta_vision_plugin_c_api.h"

void QuorvantaVisionPluginCApiRegisterWithRegistrar(qv::engine::PluginRegistrar* registrar) {
  try {
    quorvanta_vision::QuorvantaVisionPlugin::RegisterWithRegistrar(registrar);
  } catch (...) {
    qv::engine::reportEngineDiagnostic("quorvanta_vision_plugin: registration failed");
  }
}
