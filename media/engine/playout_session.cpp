/*
 * Moves playout between stopped, live and DVR by changing one atomic state together with the
 * mixer's source and epoch, which the render side reads. A rewind takes two steps: beginDvr marks
 * DVR pending and raises the epoch, then startDvr, called with that epoch, turns the mixer to the
 * DVR. Another seek in between raises the epoch again, so a startDvr still holding the earlier
 * number returns false. returnToLive raises it too, which makes DVR blocks left in the queue stale
 * for the mixer.
 */
#include "engine/playout_session.h"

namespace quorvanta::media {

bool PlatformPcmHlsDecoder::start(const std::string& playlistUrl, const std::string& tokenQuery) {
  if (playlistUrl.empty() || tokenQuery.empty()) return false;
  // Cleared before running_ is published, so a thread that sees running() true also sees that
  // first audio is still due.
  firstAudioSent_.store(false, std::memory_order_release);
  running_.store(true, std::memory_order_release);
  return true;
}

bool PlayoutSession::transition(uint8_t from, uint8_t to) {
  return state_.compare_exchange_strong(from, to, std::memory_order_acq_rel);
}

uint64_t PlayoutSession::nextEpoch() {
  // fetch_add returns the old value: with the counter at 4 it yields 4, and 5 is both published
  // and returned.
  const uint64_t e = epochCounter_.fetch_add(1, std::memory_order_acq_rel) + 1;
  mixer.epoch.store(e, std::memory_order_release);
  return e;
}

bool PlayoutSession::start(const std::string& playlistUrl, const std::string& tokenQuery) {
  // Only idle may start, so a failed session needs stop() before it can be started again.
  if (!transition(kStateIdle, kStateStarting)) return false;
  state_.store(kStateConnecting, std::memory_order_release);
  if (decoder_ == nullptr || !decoder_->start(playlistUrl, tokenQuery)) {
    state_.store(kStateFailed, std::memory_order_release);
    return false;
  }
  mixer.source.store(kSourceLive, std::memory_order_release);
  return true;
}

void PlayoutSession::stop() {
  mixer.source.store(kSourceNone, std::memory_order_release);
  mixer.mixerPaused.store(false, std::memory_order_release);
  if (decoder_ != nullptr) decoder_->stop();
  state_.store(kStateIdle, std::memory_order_release);
}

bool PlayoutSession::beginDvr() {
  uint8_t s = state_.load(std::memory_order_acquire);
  for (;;) {
    if (s != kStateLive && s != kStateStalled && s != kStateDvrPending && s != kStateRewound) {
      return false;
    }
    // A failed exchange reloads s, so the loop checks the newer state against the allowed ones
    // before it tries again.
    if (state_.compare_exchange_weak(s, kStateDvrPending, std::memory_order_acq_rel)) break;
  }
  nextEpoch();
  return true;
}

bool PlayoutSession::startDvr(uint64_t epoch) {
  if (epochCounter() != epoch || state() != kStateDvrPending) return false;
  // The mixer turns to the rewound audio before the state says so: whoever
  // reads "rewound" hears it from then on.
  const uint8_t before = mixer.source.exchange(kSourceDvr, std::memory_order_acq_rel);
  if (transition(kStateDvrPending, kStateRewound)) return true;
  // Another thread moved the state first; what it set for the mixer stays.
  uint8_t ours = kSourceDvr;
  mixer.source.compare_exchange_strong(ours, before, std::memory_order_acq_rel);
  return false;
}

bool PlayoutSession::returnToLive() {
  if (!transition(kStateDvrPending, kStateReturning) &&
      !transition(kStateRewound, kStateReturning)) {
    return false;
  }
  nextEpoch();
  mixer.source.store(kSourceLive, std::memory_order_release);
  state_.store(kStateLive, std::memory_order_release);
  return true;
}

void PlayoutSession::fail() {
  mixer.source.store(kSourceNone, std::memory_order_release);
  state_.store(kStateFailed, std::memory_order_release);
}

}  // namespace quorvanta::media
