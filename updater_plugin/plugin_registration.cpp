/*
 * Registers the updater plug-in with options made from build-time macros: the exported entry point
 * asks builtInOptions() for them and passes them on with the registrar.
 */
#include "updater_plugin/quorvanta_updater_plugin.h"
#include "updater_plugin/quorvanta_updater_plugin_c_api.h"
#include "updater_plugin/updater_config.h"

namespace quorvanta_updater {

std::string applicationVersion() {
  return applicationVersionOf(QV_APP_VERSION);
}

UpdaterPluginOptions builtInOptions() {
  UpdateFrameworkConfig config;
  std::string host = QV_UPDATE_HOST;
  if (!host.empty())
    config.feedUrl = "https://" + host + "/downloads/lantern/linux/update-feed.json";
  // Text that does not decode, or decodes to other than 32 bytes, leaves publicKey at its default.
  if (auto key = decodeBase64(QV_UPDATE_PUBLIC_KEY); key && key->size() == 32) {
    config.publicKey = *key;
  }
  return programOptions(std::move(config), applicationVersion());
}

}  // namespace quorvanta_updater

void QuorvantaUpdaterPluginRegisterWithRegistrar(qv::engine::PluginRegistrar* registrar) {
  try {
    quorvanta_updater::QuorvantaUpdaterPlugin::RegisterWithRegistrar(
        registrar, quorvanta_updater::builtInOptions());
  } catch (...) {
    // Exceptions end here as a diagnostic instead of reaching the caller.
    qv::engine::reportEngineDiagnostic("quorvanta_updater_plugin: registration failed");
  }
}
