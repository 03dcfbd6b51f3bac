#pragma once
// Restores the stored voice settings once per process (platform voice
// processing, input channels, drive mode, in this order), then installs
// their save hooks and binds the echo-canceller route policy.
#include <QCoroTask>

#include <coroutine>
#include <memory>
#include <vector>

namespace qv::persistence {
class AppPersistence;
}

namespace qv::audio {

class AecRoutePolicy;
class DriveModeSettings;
class InputChannelSettings;
class PlatformVoiceProcessing;

class PlatformVoiceLoader {
 public:
  struct Targets {
    PlatformVoiceProcessing& platformVoice;
    InputChannelSettings& inputChannels;
    DriveModeSettings& driveMode;
    AecRoutePolicy& aecRoute;
  };
  // The process-wide objects.
  static Targets processWide();

  explicit PlatformVoiceLoader(Targets targets) : targets_(targets) {}
  // The first call loads from `store`; every call completes when that load
  // has. A key that cannot be read or restored is skipped.
  QCoro::Task<void> ensureLoaded(std::shared_ptr<persistence::AppPersistence> store);
  bool loaded() const { return state_->done; }

 private:
  struct State {
    bool started = false;
    bool done = false;
    std::vector<std::coroutine_handle<>> waiters;
  };
  static QCoro::Task<void> load(Targets targets, std::shared_ptr<persistence::AppPersistence> store,
                                std::shared_ptr<State> state);

  Targets targets_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The process's loader over the process-wide objects.
QCoro::Task<void> ensurePlatformVoiceLoaded(std::shared_ptr<persistence::AppPersistence> store);

}  // namespace qv::audio
