/*
 * Registers the audio plug-in and then the desktop calls plug-in on one registrar, each in its own
 * try block.
 */
#include "desktop_calls/desktop_calls.h"
#include "exports/quorvanta_audio_plugin_c_api.h"
#include "host/quorvanta_audio_plugin.h"

void QuorvantaAudioPluginRegisterWithRegistrar(qv::engine::PluginRegistrar* registrar) {
  try {
    quorvanta_audio::QuorvantaAudioPlugin::registerWithRegistrar(
        registrar, quorvanta_audio::defaultAudioPluginConfig());
  } catch (...) {
    // The exception ends here, so the desktop calls are still set up when the audio plug-in fails.
    qv::engine::reportEngineDiagnostic("quorvanta_audio_plugin: registration failed");
  }
  // The second plug-in of this library, right after the audio plug-in.
  try {
    qv::desktop_calls::createDesktopCalls(registrar);
  } catch (...) {
    qv::engine::reportEngineDiagnostic("quorvanta_audio_plugin: desktop calls failed");
  }
}
