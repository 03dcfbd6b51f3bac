#pragma once
// A camera bridge and a tracker engine for tests on virtual time. Both write
// what they are asked into one shared log, so tests can check the order of
// camera stops and tracker disposals.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/platform_channel_error.h"
#include "base/scheduler.h"
#include "vision/camera_bridge.h"
#include "vision/tracker_engine.h"

namespace qv::tracking::testing {

using CallLog = std::shared_ptr<std::vector<std::string>>;

class FakeCameraBridge final : public CameraBridge {
 public:
  FakeCameraBridge(base::Scheduler& scheduler, CallLog log)
      : scheduler_(scheduler), log_(std::move(log)) {}

  // Script.
  std::vector<CameraDevice> cameras = {CameraDevice{"cam-0", "Camera", "front"}};
  bool listFails = false;
  bool permission = true;
  std::optional<base::PlatformChannelError> startFailure;
  base::Millis startDelay{0};
  base::Millis stopDelay{0};
  int stopFailures = 0;  // that many stops fail; negative: every one
  std::optional<std::string> faultText;
  bool faultFails = false;

  // What was asked.
  std::optional<CameraStartRequest> lastStart;
  int starts = 0;
  int stops = 0;
  bool indicator = false;

  QCoro::Task<std::vector<CameraDevice>> list() override;
  QCoro::Task<bool> requestPermission() override;
  QCoro::Task<CameraStarted> start(CameraStartRequest request) override;
  QCoro::Task<> stop() override;
  QCoro::Task<bool> lockAuto(bool locked) override;
  QCoro::Task<> setIndicator(bool on) override;
  QCoro::Task<std::optional<std::string>> fault() override;
  base::Broadcast<>& stopRequests() override { return stopRequests_; }

  void requestStop() { stopRequests_.emit(); }

 private:
  base::Scheduler& scheduler_;
  CallLog log_;
  base::Broadcast<> stopRequests_;
};

// The script and record of one fake tracker; it outlives the engine, which
// the service releases when it is done with it.
struct FakeTrackerState {
  // Script.
  AutotuneStatus status;
  std::optional<Json> report;
  bool reportFails = false;

  // What was asked.
  std::vector<BallParams> params;
  int autotuneStarts = 0;
  int autotuneCancels = 0;
  bool disposed = false;
  bool destroyed = false;

  // A result as the tracker would publish it, while the engine lives.
  void publish(const BallPacket& packet);
  class FakeTrackerEngine* engine = nullptr;
};

class FakeTrackerEngine final : public TrackerEngine {
 public:
  FakeTrackerEngine(CallLog log, std::int64_t handle, std::shared_ptr<FakeTrackerState> state);
  ~FakeTrackerEngine() override;

  base::Broadcast<TrackerResult>& results() override { return results_; }
  void setParams(const BallParams& p) override { state_->params.push_back(p); }
  std::optional<SmallImage> readSmall() override;
  void startAutotune(int windowMs) override;
  void cancelAutotune() override { ++state_->autotuneCancels; }
  AutotuneStatus autotuneStatus() override { return state_->status; }
  std::optional<Json> takeAutotuneReport() override;
  QCoro::Task<> dispose() override;
  std::int64_t trackerHandle() const override { return handle_; }

 private:
  CallLog log_;
  std::int64_t handle_;
  std::shared_ptr<FakeTrackerState> state_;
  base::Broadcast<TrackerResult> results_;
};

}  // namespace qv::tracking::testing
