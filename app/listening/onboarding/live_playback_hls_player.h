#pragma once
// How onboarding and recovery start, restart and stop HLS playback on the
// listening service. Remembers what it last started, so a restart with a
// fresh authorization goes back to the same playlist, window and place.
// Main loop only.
#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "listening/discovery/hls_source.h"

namespace qv::listening {

class LivePlaybackService;

class HlsPlayerPort {
 public:
  virtual ~HlsPlayerPort() = default;
  virtual QCoro::Task<> startLive(std::string playlistUrl) = 0;
  virtual QCoro::Task<> startFromBeginning(std::string playlistUrl,
                                           std::optional<std::chrono::microseconds> offset) = 0;
  virtual QCoro::Task<> stop() = 0;
};

class LivePlaybackHlsPlayer final : public HlsPlayerPort {
 public:
  static constexpr base::Millis kBufferWait{10'000};
  using SourceFn =
      std::function<QCoro::Task<HlsSource>(std::string playlistUrl, DvrWindowOption window)>;
  using StartCallback = std::function<void(bool beginning)>;

  LivePlaybackHlsPlayer(LivePlaybackService& service, SourceFn source, SourceFn freshSource,
                        StartCallback onStarted, base::Scheduler& scheduler,
                        base::Millis bufferWait = kBufferWait);

  QCoro::Task<> startLive(std::string playlistUrl) override;
  QCoro::Task<> startFromBeginning(std::string playlistUrl,
                                   std::optional<std::chrono::microseconds> offset) override;
  QCoro::Task<> stop() override;
  // Freshly authorized each call; none before anything was started.
  QCoro::Task<std::optional<HlsSource>> currentSource();
  QCoro::Task<> restartWithFreshToken();

  bool running() const { return running_; }

 private:
  QCoro::Task<> waitForBuffer();

  LivePlaybackService& service_;
  SourceFn source_;
  SourceFn freshSource_;
  StartCallback onStarted_;
  base::Scheduler& scheduler_;
  base::Millis bufferWait_;
  bool running_ = false;
  std::optional<std::string> playlist_;
  DvrWindowOption window_ = DvrWindowOption::minutes30;
  bool fromBeginning_ = false;
  base::LifetimeGuard guard_;
};

}  // namespace qv::listening
