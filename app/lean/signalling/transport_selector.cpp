/*
 * Runs one lean attempt as a state machine: begin starts it or gives up, events move it on, and
 * tick enforces the current deadline. A single deadline field serves two stages, first for
 * establishing and then for the first audio. Each method returns its actions for the caller to
 * carry out, so tick has to be called repeatedly for a timeout to be noticed.
 */
#include "lean/signalling/transport_selector.h"

namespace qv::lean {

std::string selectorPhaseText(SelectorPhase phase) {
  // Indexed by the enum's value, so the names must keep the order of SelectorPhase.
  static const char* names[] = {"idle",        "tryingLean", "leanActive",
                                "fallingBack", "dcActive",   "failed"};
  return std::string("SelectorPhase.") + names[static_cast<int>(phase)];
}

std::string leanFailureName(LeanFailure failure) {
  // The order must match LeanFailure, as the value is the index.
  static const char* names[] = {"deadline", "handshakeRejected", "iceFailed",
                                "noAudio",  "remoteGone",        "backlogOverflow"};
  return names[static_cast<int>(failure)];
}

TransportSelector::TransportSelector(TransportLeanFlag flag, NegativeCache& cache,
                                     std::string peerKey, std::string network,
                                     int64_t leanDeadlineMs, int64_t commitWaitMs,
                                     SystemClock clock)
    : flag_(flag),
      cache_(cache),
      peerKey_(std::move(peerKey)),
      network_(std::move(network)),
      leanDeadlineMs_(leanDeadlineMs),
      commitWaitMs_(commitWaitMs),
      clock_(clock) {}

SelectorActions TransportSelector::begin(const TransportOffer& local,
                                         const TransportOffer& remote) {
  // Only an idle selector can begin; a failed or running one stays as it is.
  if (phase_ != SelectorPhase::idle) return {NoAction{}};
  if (local.supportsLean() && remote.supportsLean()) {
    phase_ = SelectorPhase::tryingLean;
    deadline_ = clock_.now() + leanDeadlineMs_;
    return {StartLean{}};
  }
  phase_ = SelectorPhase::failed;
  return {GiveUp{"transport.lean=force but the peer does not offer lean1", std::nullopt}};
}

SelectorActions TransportSelector::tick() {
  // The same deadline means different failures: before establishment it is a plain timeout,
  // afterwards the audio did not come.
  if (deadline_ && phase_ == SelectorPhase::tryingLean && clock_.now() >= *deadline_)
    return failLean(established_ ? LeanFailure::noAudio : LeanFailure::deadline);
  return {NoAction{}};
}

SelectorActions TransportSelector::onLeanEstablished() {
  if (phase_ == SelectorPhase::tryingLean) {
    established_ = true;
    // Counts afresh from now, whatever was left of the first deadline: with a 3000 ms wait,
    // establishing at 5 s moves it to 8 s.
    deadline_ = clock_.now() + commitWaitMs_;
  }
  return {NoAction{}};
}

SelectorActions TransportSelector::onFirstAudio() {
  // Audio before establishment is ignored, so it neither commits the link nor clears the negative
  // cache entry.
  if (phase_ == SelectorPhase::tryingLean && established_) {
    phase_ = SelectorPhase::leanActive;
    deadline_.reset();
    cache_.clear(peerKey_, network_);
  }
  return {NoAction{}};
}

SelectorActions TransportSelector::onLeanFailed(LeanFailure failure) {
  if (phase_ == SelectorPhase::tryingLean) return failLean(failure);
  return {NoAction{}};
}

void TransportSelector::extendLeanDeadline(int64_t ms) {
  // The wait for audio cannot be extended, only the time to establish.
  if (phase_ == SelectorPhase::tryingLean && !established_ && deadline_) *deadline_ += ms;
}

// The common end for timeouts and reported failures. Leaving tryingLean makes later ticks and
// failure events return NoAction, and the teardown is listed before giving up.
SelectorActions TransportSelector::failLean(LeanFailure failure) {
  lastFailure_ = failure;
  deadline_.reset();
  phase_ = SelectorPhase::failed;
  (void)flag_;  // only "force" exists for peer links: nothing falls back
  return {TearDownLean{failure}, GiveUp{"lean failed (" + leanFailureName(failure) +
                                            ") and transport.lean=force does not fall back",
                                        failure}};
}

}  // namespace qv::lean
