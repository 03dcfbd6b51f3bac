/*
 * Switches device playback on and off through the owner's steps, with optional hooks that run
 * while the device is on: after the start and before the stop.
 */
#include "session/media_session.h"

namespace qv::session {

MurmurlinkAudioPlayback::MurmurlinkAudioPlayback(Step startPlayback, Step stopPlayback)
    : startPlayback_(std::move(startPlayback)), stopPlayback_(std::move(stopPlayback)) {}

void MurmurlinkAudioPlayback::setHooks(Step onStart, Step onStop) {
  onStart_ = std::move(onStart);
  onStop_ = std::move(onStop);
}

QCoro::Task<> MurmurlinkAudioPlayback::start() {
  if (started_) co_return;
  // Its owner may let it go while the channel answers.
  const auto alive = guard_.token();
  if (startPlayback_) {
    auto starting = startPlayback_();
    co_await std::move(starting);
    if (!alive) co_return;
  }
  // Set once the channel has answered, so a start that throws can be tried again.
  started_ = true;
  if (onStart_) {
    try {
      auto hook = onStart_();
      co_await std::move(hook);
    } catch (...) {
    }
  }
}

QCoro::Task<> MurmurlinkAudioPlayback::stop() {
  if (!started_) co_return;
  const auto alive = guard_.token();
  if (onStop_) {
    // A hook's error is swallowed, so the device is still stopped.
    try {
      auto hook = onStop_();
      co_await std::move(hook);
    } catch (...) {
    }
    if (!alive) co_return;
  }
  if (stopPlayback_) {
    auto stopping = stopPlayback_();
    co_await std::move(stopping);
    if (!alive) co_return;
  }
  started_ = false;
}

}  // namespace qv::session
