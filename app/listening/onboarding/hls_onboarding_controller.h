#pragma once
// Onboards a listener onto one session's broadcast: checks the live
// playlist, waits and polls while it has not begun, asks live or beginning
// when it is already under way with history, starts the player. Main loop
// only.
#include <QCoroTask>

#include <memory>
#include <optional>
#include <string>

#include "base/broadcast.h"
#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "listening/onboarding/stream_detection_service.h"
#include "listening/playback/listening_engine.h"

namespace qv::listening {

class HlsManifestProbe;
class HlsPlayerPort;

inline constexpr char kHlsReachError[] = "Could not reach the stream. Retrying...";
inline constexpr char kHlsStartFailure[] = "Playback could not start.";
inline constexpr char kHlsUnsupportedOsFailure[] =
    "Windows HLS playback requires Windows 10 version 1803 or later.";

// One per onboarded session; its identity keys the controller.
struct HlsOnboardingConfig {
  std::string livePlaylistUrl;
  std::string archivePlaylistUrl;
  std::shared_ptr<HlsManifestProbe> probe;
  std::shared_ptr<HlsPlayerPort> player;
  base::Millis pollInterval = StreamDetectionService::kPollInterval;
  base::Millis checkTimeout = StreamDetectionService::kCheckTimeout;
};

enum class HlsOnboardingPhase { idle, checking, waiting, choosing, starting, playing, failed };

struct HlsOnboardingState {
  HlsOnboardingPhase phase = HlsOnboardingPhase::idle;
  bool isPolling = false;
  bool isModalOpen = false;
  std::optional<HlsPlaybackMode> playbackMode;
  std::optional<std::string> error;

  struct Changes {
    std::optional<HlsOnboardingPhase> phase;
    std::optional<bool> isPolling;
    std::optional<bool> isModalOpen;
    std::optional<HlsPlaybackMode> playbackMode;
    std::optional<std::string> error;
    bool clearError = false;
  };
  HlsOnboardingState copyWith(const Changes& c) const;
  bool operator==(const HlsOnboardingState&) const = default;
};

class HlsOnboardingController {
 public:
  HlsOnboardingController(std::shared_ptr<const HlsOnboardingConfig> config,
                          base::Scheduler& scheduler);
  ~HlsOnboardingController();

  const HlsOnboardingState& state() const { return state_; }
  base::Broadcast<HlsOnboardingState>& changes() { return changes_; }
  const std::shared_ptr<const HlsOnboardingConfig>& config() const { return config_; }

  // Only from idle or failed, one at a time.
  QCoro::Task<> open();
  // Only while choosing; none means live.
  QCoro::Task<> chooseMode(std::optional<HlsPlaybackMode> choice);
  // Stops polling and the player; the controller changes nothing after it.
  void dispose();

 private:
  QCoro::Task<> joinInProgress();
  QCoro::Task<> startWith(HlsPlaybackMode mode);
  void onPoll(const ManifestProbeResult& result);
  void set(HlsOnboardingState next);
  bool alive() const { return !disposed_; }

  std::shared_ptr<const HlsOnboardingConfig> config_;
  base::Scheduler& scheduler_;
  StreamDetectionService detection_;
  HlsOnboardingState state_;
  base::Broadcast<HlsOnboardingState> changes_;
  bool opening_ = false;
  bool disposed_ = false;
  base::LifetimeGuard guard_;
};

}  // namespace qv::listening
