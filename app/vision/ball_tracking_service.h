#pragma once
// The working half of the vision feature: holds and stores the tracking
// settings, starts and stops the camera and the tracker, turns each tracker
// result into the latest result, a six-second history, an OSC datagram and
// a packet on `packets`, watches the camera for faults, and never releases
// a tracker while a camera may still feed it.

#include <QCoroTask>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async_result.h"
#include "base/broadcast.h"
#include "base/clock.h"
#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "base/value_notifier.h"
#include "vision/camera_bridge.h"
#include "vision/osc_output.h"
#include "vision/tracker_engine.h"
#include "vision/vision_store.h"

namespace qv::tracking {

enum class TrackingState { off, starting, running, error };

struct AutotuneView {
  std::vector<std::string> notes;
  double progress = 0;
  AutotuneState state = AutotuneState::idle;
};

struct HistoryEntry {
  bool active = false;
  double pos = 0;
  double t = 0;
};

inline constexpr const char* kNotAllowedDefault = "The camera needs permission from someone first.";
inline constexpr const char* kNotAvailable = "Camera tracking is not available on this device.";
inline constexpr const char* kPermissionRefused = "Camera permission was not granted.";
inline constexpr const char* kLastSessionHeld =
    "The camera from the last session did not stop. Close other apps using it or restart the "
    "app, then try again.";
inline constexpr const char* kDidNotStopPrefix = "The camera did not stop: ";
inline constexpr const char* kAutotuneCancelled =
    "Auto-tune cancelled; the settings did not change.";
inline constexpr const char* kAutotuneRestored = "Restored the previous settings.";

class BallTrackingService {
 public:
  struct Dependencies {
    base::Clock& clock;
    base::Scheduler& scheduler;
    CameraBridge& camera;
    TrackerEngineFactory engineFactory;
    HostResolver oscResolver = {};  // empty: the system resolver
  };

  // Without a store the settings live in memory until useStore().
  explicit BallTrackingService(Dependencies deps, std::shared_ptr<VisionStore> store = nullptr);
  ~BallTrackingService();
  BallTrackingService(const BallTrackingService&) = delete;
  BallTrackingService& operator=(const BallTrackingService&) = delete;

  // Change notifications (state, settings, auto-tune, ...).
  base::Subscription listen(std::function<void()> listener) {
    return changed_.subscribe(std::move(listener));
  }

  TrackingState state() const { return state_; }
  const std::optional<std::string>& error() const { return error_; }
  const BallParams& params() const { return params_; }
  const CameraSettings& camera() const { return camera_; }
  const std::vector<CameraDevice>& cameras() const { return cameras_; }
  // Whether the cameras were listed at least once (an empty list before is
  // no news).
  bool camerasListed() const { return camerasListed_; }
  const std::optional<CameraStarted>& started() const { return started_; }
  base::ValueNotifier<std::optional<TrackerResult>>& result() { return result_; }
  // Every emitted packet, delivered inside the emitting call.
  base::Broadcast<BallPacket>& packets() { return packets_; }
  const BallPacket& lastPacket() const { return lastPacket_; }
  const std::deque<HistoryEntry>& history() const { return history_; }
  bool oscOn() const { return oscOn_; }
  const std::string& oscHost() const { return oscHost_; }
  int oscPort() const { return oscPort_; }
  const OscOutput* oscOutput() const { return osc_.get(); }
  bool oscMuted() const { return oscMuted_; }
  const std::optional<AutotuneView>& autotune() const { return autotune_; }
  const std::optional<BallParams>& autotuneUndo() const { return autotuneUndo_; }
  bool holdsEngineAwaitingRelease() const { return awaitingRelease_ != nullptr; }

  // The tracking gate and the text shown while it is closed.
  void setCanTrack(std::function<bool()> canTrack) { canTrack_ = std::move(canTrack); }
  void setNotAllowedMessage(std::string text) { notAllowedMessage_ = std::move(text); }
  const std::string& notAllowedMessage() const { return notAllowedMessage_; }
  // The gate's answer now; false without a gate.
  bool allowedToTrack() const { return canTrack_ && canTrack_(); }

  // Adopted only while no store was given; the settings then load again.
  void useStore(std::shared_ptr<VisionStore> store);
  QCoro::Task<> load();
  // start and stop take turns: a stop during a start waits for it.
  QCoro::Task<> start();
  QCoro::Task<> stop();
  // Writes a save still waiting for its delay at once (at exit).
  QCoro::Task<> flushSave();
  void setParams(BallParams params);
  QCoro::Task<> setCameraSettings(CameraSettings settings);
  QCoro::Task<> refreshCameras();
  void setOsc(std::optional<bool> on, std::optional<std::string> host = std::nullopt,
              std::optional<int> port = std::nullopt);
  void muteOsc();
  void unmuteOsc();
  bool startAutotune();
  void cancelAutotune();
  void undoAutotune();
  std::optional<SmallImage> readSmall();
  bool mirrorPreview() const;

 private:
  QCoro::Task<> startInTurn();
  QCoro::Task<> loadOnce(std::shared_ptr<VisionStore> store);
  QCoro::Task<bool> teardown();
  QCoro::Task<bool> release();
  QCoro::Task<> retryRelease();
  void scheduleRelease();
  void checkFault();
  QCoro::Task<> checkFaultNow();
  void onResult(const TrackerResult& result);
  void emitPacket(const BallPacket& packet);
  BallPacket inactivePacket() const;
  void save();
  std::string settingsText() const;
  void pollAutotune();
  void showIndicator(bool on);
  void replaceOsc();
  void notify() { changed_.emit(); }

  base::Clock& clock_;
  base::Scheduler& scheduler_;
  CameraBridge& bridge_;
  TrackerEngineFactory engineFactory_;
  HostResolver oscResolver_;

  TrackingState state_ = TrackingState::off;
  std::optional<std::string> error_;
  BallParams params_;
  CameraSettings camera_;
  std::vector<CameraDevice> cameras_;
  std::optional<CameraStarted> started_;
  base::ValueNotifier<std::optional<TrackerResult>> result_;
  base::Broadcast<BallPacket> packets_;
  BallPacket lastPacket_;
  std::deque<HistoryEntry> history_;
  bool oscOn_ = false;
  std::string oscHost_ = "127.0.0.1";
  int oscPort_ = 9000;
  std::unique_ptr<OscOutput> osc_;
  bool oscMuted_ = false;
  std::optional<AutotuneView> autotune_;
  std::optional<BallParams> autotuneUndo_;
  std::function<bool()> canTrack_;
  std::string notAllowedMessage_ = kNotAllowedDefault;
  bool camerasListed_ = false;

  std::shared_ptr<VisionStore> store_;
  bool storeGiven_;
  bool loaded_ = false;
  std::optional<base::SharedResult<>> loading_;

  std::unique_ptr<TrackerEngine> engine_;
  std::unique_ptr<TrackerEngine> awaitingRelease_;
  int releaseAttempts_ = 0;
  // Added to each tracker's packet numbers so they keep rising across runs.
  std::int64_t seqOffset_ = 0;
  bool startPending_ = false;
  bool faultCheckBusy_ = false;

  base::TimerHandle faultTimer_;
  base::TimerHandle releaseTimer_;
  base::TimerHandle saveTimer_;
  base::TimerHandle autotunePoll_;
  base::Subscription resultsSub_;
  base::Subscription stopRequestsSub_;
  base::Broadcast<> changed_;
  base::SerialChain chain_;
  base::LifetimeGuard guard_;
};

}  // namespace qv::tracking
