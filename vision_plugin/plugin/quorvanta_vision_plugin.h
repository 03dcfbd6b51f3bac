#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "capture/capture_port.h"
#include "engine/main_thread_poster.h"
#include "engine/plugin_registrar.h"

namespace qv::engine {
class MethodChannel;
class MethodResult;
struct MethodCall;
}  // namespace qv::engine

namespace quorvanta_vision {

inline constexpr const char* kCameraChannel = "quorvanta_vision/camera";

class PreviewTexture;
class TaskbarIndicator;
class CameraWorker;

struct VisionPluginConfig {
  // Null: the capture module's (the machine's V4L2 cameras), opened at the
  // first start or listing.
  std::function<std::unique_ptr<qv::vision::CapturePort>()> makeCapture;
  // Empty: the session bus (for the indicator's notification-area item).
  std::string sessionBusAddress;
};

// Serves "quorvanta_vision/camera": cameras, start and stop with a preview
// texture, the capture's fault, auto lock, and the "Camera on" indicator.
// Starts, stops and listings wait for the capture thread on a worker of
// their own and run one after another in call order; the main thread never
// blocks on them.
class QuorvantaVisionPlugin : public qv::engine::Plugin {
 public:
  static void RegisterWithRegistrar(qv::engine::PluginRegistrar* registrar,
                                    VisionPluginConfig config = {});

  QuorvantaVisionPlugin(qv::engine::PluginRegistrar* registrar, VisionPluginConfig config);
  ~QuorvantaVisionPlugin() override;

 private:
  using Step = std::function<void(std::function<void()> done)>;

  void handle(const qv::engine::MethodCall& call, std::unique_ptr<qv::engine::MethodResult> result);
  void enqueue(Step step);
  void runNext();
  // `work` on the worker, then `then` back on the main thread.
  void onWorker(std::function<void()> work, std::function<void()> then);
  void start(qv::vision::CaptureRequest request, uint64_t tracker,
             std::shared_ptr<qv::engine::MethodResult> result, std::function<void()> done);
  void releaseTexture();

  qv::engine::PluginRegistrar* registrar_;
  qv::engine::MainThreadPoster poster_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::unique_ptr<qv::engine::MethodChannel> channel_;
  std::unique_ptr<qv::vision::CapturePort> capture_;
  std::unique_ptr<TaskbarIndicator> indicator_;
  std::shared_ptr<PreviewTexture> texture_;
  std::unique_ptr<CameraWorker> worker_;
  std::deque<Step> pending_;
  bool busy_ = false;
};

}  // namespace quorvanta_vision
