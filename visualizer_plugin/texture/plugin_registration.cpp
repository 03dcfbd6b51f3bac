/*
 * Exposes the two registration entry points and turns exceptions into a diagnostic, so none
 * reaches the caller.
 */
#include <memory>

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

void LumastagePluginRegisterForTests(qv::engine::PluginRegistrar* registrar,
                                     const LumastageTestOptions* options) {
  try {
    // The size is checked before other fields are read, as a shorter record may not contain them.
    if (options == nullptr || options->size < sizeof(LumastageTestOptions)) {
      qv::engine::reportEngineDiagnostic("lumastage_plugin: test options refused (size)");
      return;
    }
    // Copied because the factory runs at later attaches, when the caller's record may be gone.
    const LumastageTestOptions given = *options;
    qvv::LumastagePlugin::RegisterWithRegistrar(registrar, [given] {
      qvv::TextureOptions texture;
      if (given.unpaced != 0) texture.clock = std::make_shared<qvv::UnpacedRenderClock>();
      // A negative share leaves the default of TextureOptions in place.
      if (given.cpuShare >= 0) texture.cpuShare = given.cpuShare;
      return texture;
    });
  } catch (...) {
    qv::engine::reportEngineDiagnostic("lumastage_plugin: registration failed");
  }
}
