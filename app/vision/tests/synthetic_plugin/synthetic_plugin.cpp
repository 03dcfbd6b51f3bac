// The vision plug-in's library as the runner loads it (tracker exports and
// camera plug-in in one shared object), with a synthetic camera in place of
// the machine's: its capture thread feeds the trackers the application
// makes through the same library.

#include <memory>
#include <string>

#include "capture/in_process_capture.h"
#include "capture/testing/synthetic_camera.h"
#include "plugin/quorvanta_vision_plugin.h"

extern "C" __attribute__((visibility("default"))) void vision_synthetic_register(
    qv::engine::PluginRegistrar* registrar, const char* sessionBusAddress, int frameIntervalMs) {
  using qv::vision::testing::SyntheticCamera;
  using qv::vision::testing::SyntheticFormat;
  auto devices = std::make_shared<qv::vision::testing::SyntheticCameraDevices>();
  SyntheticCamera camera;
  camera.id = "synthetic-0";
  camera.name = "Synthetic";
  camera.modes = {qv::vision::testing::syntheticMode(SyntheticFormat::bgrx, 320, 240, 30)};
  camera.frameIntervalMs = frameIntervalMs;
  devices->setCameras({camera});
  quorvanta_vision::VisionPluginConfig config;
  config.makeCapture = qv::vision::inProcessCapture(devices);
  config.sessionBusAddress = sessionBusAddress;
  quorvanta_vision::QuorvantaVisionPlugin::RegisterWithRegistrar(registrar, config);
}
