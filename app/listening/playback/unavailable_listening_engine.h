#pragma once
// The engine when the native one cannot be built: playback fails with the
// reason, nothing is ever announced, and stopping or seeking does nothing.
#include <string>

#include "listening/playback/listening_engine.h"
#include "listening/playback/listening_errors.h"

namespace qv::listening {

class UnavailableListeningEngine final : public ListeningEngine {
 public:
  explicit UnavailableListeningEngine(std::string reason) : reason_(std::move(reason)) {}

  const std::string& reason() const { return reason_; }
  std::string failureMessage() const { return "Native HLS playback is unavailable: " + reason_; }

  QCoro::Task<> startHls(HlsSource) override {
    throw ListeningStateError(failureMessage());
    co_return;
  }
  QCoro::Task<> pause() override {
    throw ListeningStateError(failureMessage());
    co_return;
  }
  // Listening never starts here, so there is nothing to stop or move.
  QCoro::Task<> stop() override { co_return; }
  QCoro::Task<> seekBehindLive(std::chrono::microseconds) override { co_return; }
  QCoro::Task<> returnToLive() override { co_return; }
  QCoro::Task<> dispose() override { co_return; }
  base::Broadcast<PlaybackPhase>& states() override { return states_; }
  base::Broadcast<PlaybackTelemetry>& telemetry() override { return telemetry_; }

 private:
  std::string reason_;
  base::Broadcast<PlaybackPhase> states_;
  base::Broadcast<PlaybackTelemetry> telemetry_;
};

}  // namespace qv::listening
