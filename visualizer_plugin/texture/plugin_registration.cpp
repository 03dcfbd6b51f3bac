#include "engine/binary_messenger.h"
#include "visualizer_plugin/texture/lumastage_plugin.h"
#include "visualizer_plugin/texture/lumastage_plugin_c_api.h"

void LumastagePluginRegisterWithRegistrar(qv::engine::PluginRegistrar* registrar) {
  try {
    qvv::LumastagePlugin::RegisterWithRegistrar(registrar);
  } catch (...) {
    qv::engine::reportEngineDiagnostic("lumastage_plugin: registration failed");
  }
}
