#include "runner/plugin_registration.h"

#include <array>
#include <string>

#include "engine/engine.h"
#include "exports/quorvanta_audio_plugin_c_api.h"
#include "persistence_plugin/quorvanta_persistence_plugin_c_api.h"
#include "plugin/quorvanta_vision_plugin_c_api.h"
#include "runner/deep_links.h"
#include "updater_plugin/quorvanta_updater_plugin_c_api.h"
#include "visualizer_plugin/texture/lumastage_plugin_c_api.h"

namespace qv::runner {

std::span<const PluginEntry> pluginTable() {
  // Each plug-in library is linked into the executable at load time and
  // fills its own row; the order is fixed (the updater starts its first
  // check when it registers, the audio plug-in owns the desktop calls).
  static constexpr std::array<PluginEntry, 9> kTable{{
      {"deep links", "DeepLinksPlugin", &registerDeepLinksPlugin},
      {"visualizer renderer", "LumastagePlugin", &LumastagePluginRegisterWithRegistrar},
      {"permission requests", "PermissionRequestsPlugin", nullptr},
      {"share sheet", "ShareSheetPlugin", nullptr},
      {"audio", "QuorvantaAudioPlugin", &QuorvantaAudioPluginRegisterWithRegistrar},
      {"persistence", "QuorvantaPersistencePlugin",
       &QuorvantaPersistencePluginRegisterWithRegistrar},
      {"updater", "QuorvantaUpdaterPlugin", &QuorvantaUpdaterPluginRegisterWithRegistrar},
      {"camera and vision", "QuorvantaVisionPluginCApi",
       &QuorvantaVisionPluginCApiRegisterWithRegistrar},
      {"URL launcher", "UrlLauncherPlugin", nullptr},
  }};
  return kTable;
}

int registerPlugins(engine::Engine& engine, std::span<const PluginEntry> table) {
  int registered = 0;
  for (const PluginEntry& entry : table) {
    if (entry.registerWithRegistrar == nullptr) continue;
    engine::PluginRegistrar* registrar =
        engine.registrarForPlugin(std::string(entry.registrarName));
    if (registrar == nullptr) continue;
    entry.registerWithRegistrar(registrar);
    ++registered;
  }
  return registered;
}

}  // namespace qv::runner
