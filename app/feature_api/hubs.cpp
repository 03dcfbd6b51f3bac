/*
 * Holds small shared states that some callers write and others read or watch through a broadcast.
 * Link and audio reports are stamped on arrival and their age is checked on reading, so a value
 * going stale emits nothing. The two claim classes keep a set of owner pointers: repeated claims
 * by one owner count once, and listeners hear only of a flip between empty and not empty.
 */
#include "feature_api/hubs.h"

#include <algorithm>
#include <cmath>

#include "base/clock.h"

namespace qv::feature {

LinkStatsHub::LinkStatsHub(const base::Clock& clock) : clock_(clock) {}

LinkStatsHub& LinkStatsHub::instance() {
  // Declared before the hub, which keeps a reference to it, so it is destroyed after the hub.
  static const base::RealClock clock;
  static LinkStatsHub hub(clock);
  return hub;
}

std::int64_t LinkStatsHub::now() const {
  const std::int64_t us = clock_.nowUs();
  // Rounds down below zero too, where plain division would round up: -1 us gives -1 ms, -1001 us
  // gives -2 ms.
  return us >= 0 ? us / 1000 : -((-us + 999) / 1000);
}

void LinkStatsHub::reportLink(bool relayed, std::optional<double> rttMs) {
  carrier_ = LinkCarrier::lean;
  relayed_ = relayed;
  rttMs_ = rttMs;
  linkAt_ = now();
  changes_.emit();
}

void LinkStatsHub::reportAudio(int underruns) {
  audioUnderruns_ = underruns;
  audioAt_ = now();
  changes_.emit();
}

void LinkStatsHub::reportFixConnection(bool fixing) {
  if (fixing == fixConnection_) return;
  fixConnection_ = fixing;
  changes_.emit();
}

LinkCarrier LinkStatsHub::carrier() const {
  // An age of exactly 5000 ms still counts as fresh; 5001 gives unknown.
  return now() - linkAt_ <= kLinkFreshMs ? carrier_ : LinkCarrier::unknown;
}

std::optional<double> LinkStatsHub::rttMs() const {
  return now() - linkAt_ <= kLinkFreshMs ? rttMs_ : std::nullopt;
}

int LinkStatsHub::audioUnderruns() const {
  return now() - audioAt_ <= kAudioFreshMs ? audioUnderruns_ : 0;
}

std::string toString(AudioAnalysisSource) {
  return "AudioAnalysisSource.microphone";
}

AudioAnalysisFrame AudioAnalysisFrame::normalized() const {
  return {AudioAnalysisSource::microphone, timeUs,
          std::isnan(level) ? 0 : std::clamp(level, 0.0, 1.0)};
}

void AudioAnalysisHub::publish(const AudioAnalysisFrame& frame) {
  if (!hasListeners()) return;
  frames_.emit(frame.normalized());
}

BackgroundSuspendGate& BackgroundSuspendGate::instance() {
  static BackgroundSuspendGate gate;
  return gate;
}

void BackgroundSuspendGate::setFrameSource(AddNextFrame addNextFrame, RequestFrame requestFrame) {
  addNextFrame_ = std::move(addNextFrame);
  requestFrame_ = std::move(requestFrame);
}

void BackgroundSuspendGate::claim(const void* owner, bool claimed) {
  const bool changed = claimed ? owners_.insert(owner).second : owners_.erase(owner) > 0;
  if (!changed) return;
  if (!addNextFrame_) {
    apply();
    return;
  }
  // The callback reads the owners when it runs, so a claim released before that frame announces
  // nothing.
  addNextFrame_([this] { apply(); });
  if (!owners_.empty() != suspended_ && requestFrame_) requestFrame_();
}

void BackgroundSuspendGate::apply() {
  const bool next = !owners_.empty();
  if (next == suspended_) return;
  suspended_ = next;
  suspendedChanges_.emit(suspended_);
}

StageCover& StageCover::instance() {
  static StageCover cover;
  return cover;
}

void StageCover::claim(const void* owner, bool covers) {
  const bool was = covered();
  if (covers) {
    owners_.insert(owner);
  } else {
    owners_.erase(owner);
  }
  if (covered() != was) changes_.emit(covered());
}

}  // namespace qv::feature
