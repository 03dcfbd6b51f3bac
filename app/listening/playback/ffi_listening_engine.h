#pragma once
// HLS listening over the media library's engine: the audio plug-in's HLS
// decoder feeds the library, which keeps a local DVR window and plays live or
// behind live, to its own device or into the voice render path. A 250 ms
// poll turns the library's state and counters into phases and telemetry;
// seeks older than the local DVR go to the server's own window through the
// platform player. Main loop only.
#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/broadcast.h"
#include "base/clock.h"
#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "listening/playback/command_chain.h"
#include "listening/playback/listening_engine.h"
#include "listening/playback/native_listening_bindings.h"

namespace qv::listening {

class FfiListeningEngine final : public VoiceOutputAwareListeningEngine {
 public:
  static constexpr uint32_t kCreateWindowMinutes = 30;
  static constexpr uint64_t kDvrByteBudget = 536'870'912;
  static constexpr base::Millis kPollPeriod{250};
  static constexpr int64_t kStallLimitMs = 20'000;
  static constexpr uint64_t kServerWindowRefreshEvery = 8;
  static constexpr int kServerWindowFailureLimit = 3;
  static constexpr std::chrono::microseconds kMaxLocalSeek{10'800'000'000};
  static constexpr double kSampleRate = 48'000.0;

  // Throws ListeningArgumentError for a blank folder and ListeningStateError
  // when the library gives no engine.
  FfiListeningEngine(std::unique_ptr<NativeListeningBindings> bindings, std::string dvrFolder,
                     base::Scheduler& scheduler, base::Clock& clock);
  ~FfiListeningEngine() override;
  FfiListeningEngine(const FfiListeningEngine&) = delete;
  FfiListeningEngine& operator=(const FfiListeningEngine&) = delete;

  QCoro::Task<> startHls(HlsSource source) override;
  QCoro::Task<> stop() override;
  QCoro::Task<> pause() override;
  QCoro::Task<> seekBehindLive(std::chrono::microseconds offset) override;
  QCoro::Task<> returnToLive() override;
  QCoro::Task<> setVoiceOutputActive(bool active) override;
  QCoro::Task<> dispose() override;
  void configureProgramOutputAttachment(
      std::shared_ptr<ProgramOutputAttachmentPort> attachment) override;
  bool supportsConcurrentVoiceOutput() const override { return attachment_ != nullptr; }
  base::Broadcast<PlaybackPhase>& states() override { return states_; }
  base::Broadcast<PlaybackTelemetry>& telemetry() override { return telemetry_; }

  // One poll, as the timer makes it.
  void poll();

  bool hlsActive() const { return hlsActive_; }
  bool paused() const { return paused_; }
  std::optional<std::chrono::microseconds> serverWindowOffset() const {
    return serverWindowOffset_;
  }
  std::optional<int64_t> attachedOutputToken() const { return attachedOutputToken_; }
  // The library's engine (for diagnostics and benchmarks).
  int64_t nativeHandle() const { return handle_; }

  // The phase of a library state code while not paused.
  static PlaybackPhase phaseForState(int32_t code);

 private:
  QCoro::Task<> runStart(HlsSource source);
  QCoro::Task<> runStop();
  QCoro::Task<> runPause();
  QCoro::Task<> runSeek(std::chrono::microseconds offset);
  QCoro::Task<> runReturnToLive();
  QCoro::Task<> runVoiceOutput(bool active);
  QCoro::Task<> runDisposal();
  // Stop's steps; false when the decoder stop or the detach failed.
  QCoro::Task<bool> stopSteps();
  QCoro::Task<> seekServerWindow(std::chrono::microseconds offset);
  QCoro::Task<> leaveServerWindow();
  QCoro::Task<> attachOutput();
  QCoro::Task<> detachOutput();
  QCoro::Task<> refreshServerWindow();
  void resetServerWindow();
  void announce(PlaybackPhase phase);
  void announce(const PlaybackTelemetry& telemetry);
  int64_t pausedForUs() const;

  std::unique_ptr<NativeListeningBindings> bindings_;
  base::Scheduler& scheduler_;
  base::Clock& clock_;
  int64_t handle_ = 0;
  std::shared_ptr<ProgramOutputAttachmentPort> attachment_;
  bool hlsActive_ = false;
  bool voiceOutputActive_ = false;
  std::optional<int64_t> attachedOutputToken_;
  bool paused_ = false;
  std::optional<int64_t> pauseStartedUs_;
  std::optional<std::chrono::microseconds> serverWindowOffset_;
  double serverWindowSeconds_ = 0;
  int serverWindowFailures_ = 0;
  bool serverWindowRefreshing_ = false;
  bool serverWindowFailed_ = false;
  uint64_t serverWindowGeneration_ = 0;
  uint64_t pollCount_ = 0;
  std::optional<int64_t> stalledSinceMs_;
  std::optional<PlaybackPhase> lastPhase_;
  std::optional<PlaybackTelemetry> lastTelemetry_;
  bool disposed_ = false;
  bool nativeDestroyed_ = false;
  bool streamsClosed_ = false;
  base::Broadcast<PlaybackPhase> states_;
  base::Broadcast<PlaybackTelemetry> telemetry_;
  CommandChain chain_;
  base::TimerHandle pollTimer_;
  base::LifetimeGuard guard_;
};

}  // namespace qv::listening
