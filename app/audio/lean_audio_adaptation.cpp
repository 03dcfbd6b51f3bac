#include "audio/lean_audio_adaptation.h"

namespace qv::audio {

QCoro::Task<void> LeanAudioAdaptation::start() {
  if (running_) co_return;
  running_ = true;
  // Link changes do not alter the decisions; the subscription keeps the
  // source's readings flowing for the lane's host.
  linkChanges_ = linkSource_.changes([](const AudioLinkInfo&) {});
  co_await linkSource_.start();
}

QCoro::Task<void> LeanAudioAdaptation::stop() {
  if (!running_) co_return;
  running_ = false;
  linkChanges_.cancel();
  co_await linkSource_.stop();
}

bool LeanAudioAdaptation::onTransportDecision(const AudioControllerDecision& decision) {
  return running_ && applier_.apply(decision);
}

ExternalCallGuard& ExternalCallGuard::instance() {
  static ExternalCallGuard guard;
  return guard;
}

QCoro::Task<bool> ExternalCallGuard::query() {
  source_.clear();
  if (active_) {
    active_ = false;
    notify();
  }
  co_return false;
}

std::function<void()> ExternalCallGuard::watch(std::function<void()> /*onChange*/) {
  return [] {};
}

}  // namespace qv::audio
