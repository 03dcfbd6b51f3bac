#pragma once
// The camera bridge over the plug-in's channel "quorvanta_vision/camera".

#include <memory>

#include "vision/camera_bridge.h"

namespace qv::engine {
class BinaryMessenger;
class MethodChannel;
class EncodableValue;
}  // namespace qv::engine

namespace qv::tracking {

inline constexpr const char* kCameraChannel = "quorvanta_vision/camera";

class ChannelCameraBridge final : public CameraBridge {
 public:
  explicit ChannelCameraBridge(engine::BinaryMessenger& messenger);
  ~ChannelCameraBridge() override;
  ChannelCameraBridge(const ChannelCameraBridge&) = delete;
  ChannelCameraBridge& operator=(const ChannelCameraBridge&) = delete;

  QCoro::Task<std::vector<CameraDevice>> list() override;
  QCoro::Task<bool> requestPermission() override;
  QCoro::Task<CameraStarted> start(CameraStartRequest request) override;
  QCoro::Task<> stop() override;
  QCoro::Task<bool> lockAuto(bool locked) override;
  QCoro::Task<> setIndicator(bool on) override;
  QCoro::Task<std::optional<std::string>> fault() override;
  // The first access installs the handler for the plug-in's calls.
  base::Broadcast<>& stopRequests() override;

 private:
  std::unique_ptr<engine::MethodChannel> channel_;
  base::Broadcast<> stopRequests_;
  bool handlerInstalled_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Reply readers, shared with the tests and the fuzzer.
std::vector<CameraDevice> readCameraList(const engine::EncodableValue& reply);
// Throws the "camera did not start" channel error for a reply without an
// integer "textureId".
CameraStarted readCameraStarted(const engine::EncodableValue& reply, int requestedWidth,
                                int requestedHeight);

}  // namespace qv::tracking
