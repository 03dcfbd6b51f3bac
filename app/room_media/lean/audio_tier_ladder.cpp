/*
 * Decides a call's audio rung from state kept between ticks, with the time passed in by the
 * caller. Each update works out the cap through tierCap, then tests in a fixed order: changed
 * preference, first eligibility, lowered cap, trouble, clean stretch. A branch that changes the
 * rung returns or ends the tick, so the rung moves at most once per update. holdReason reads the
 * same state without changing it and words why an automatic climb is waiting.
 */
#include "room_media/lean/audio_tier_ladder.h"

#include <algorithm>
#include <cstdio>

namespace qv::room_media {

int audioRungLevel(AudioRung rung) noexcept {
  // The enum's declaration order is the quality order, so caps and steps can compare and add plain
  // integers.
  return static_cast<int>(rung);
}

AudioRung audioRungOfLevel(int level) noexcept {
  return static_cast<AudioRung>(std::clamp(level, 0, 2));
}

const char* audioRungName(AudioRung rung) noexcept {
  switch (rung) {
    case AudioRung::high:
      return "high";
    case AudioRung::studio:
      return "studio";
    case AudioRung::standard64:
      break;
  }
  return "standard64";
}

const char* audioRungLabel(AudioRung rung) noexcept {
  switch (rung) {
    case AudioRung::high:
      return "High";
    case AudioRung::studio:
      return "Studio";
    case AudioRung::standard64:
      break;
  }
  return "Standard";
}

namespace {

// Order matters: eligibility lifts a standard64 ceiling to high even in manual mode, and the two
// permission checks come after it so they can still take that back. Manual studio without
// studioAllowed gives high, then standard64 if aboveStandardAllowed is false too.
AudioRung tierCap(const AudioTierInput& in) {
  AudioRung cap =
      in.automatic ? (in.pairEligible ? AudioRung::high : AudioRung::standard64) : in.ceiling;
  if (audioRungLevel(cap) < 1 && in.pairEligible) cap = AudioRung::high;
  if (cap == AudioRung::studio && !in.studioAllowed) cap = AudioRung::high;
  if (audioRungLevel(cap) > 0 && !in.aboveStandardAllowed) cap = AudioRung::standard64;
  return cap;
}

std::string tierFixed(double value, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

}  // namespace

AudioRung AudioTierLadder::update(std::int64_t now, const AudioTierInput& in) {
  lastMessage_.reset();
  const AudioRung cap = tierCap(in);
  const int key = in.automatic ? -1 : audioRungLevel(in.ceiling);
  // The key is empty before the first update, so the first tick and each preference change start
  // straight at the cap, without a climb.
  if (ceilingKey_ != key) {
    ceilingKey_ = key;
    rung_ = cap;
    startLow_ = audioRungLevel(cap) < 1;
    boost_ = false;
    cleanSince_ = holdUntil_ = now;
    backoff_ = kMinBackoffMs;
    lastMessage_ = std::string("start ") + audioRungName(rung_);
    return rung_;
  }
  // One-time jump that skips the clean wait; with startLow_ cleared, later climbs must earn their
  // 30 s.
  if (startLow_ && cap == AudioRung::high && audioRungLevel(rung_) < 1) {
    startLow_ = false;
    rung_ = AudioRung::high;
    cleanSince_ = now;
    lastMessage_ = "music: up to high (pair eligible)";
    return rung_;
  }
  if (audioRungLevel(cap) < audioRungLevel(rung_)) {
    rung_ = cap;
    boost_ = false;
    cleanSince_ = now;
    lastMessage_ = std::string("capped to ") + audioRungName(rung_);
    return rung_;
  }
  const bool heavyShed = in.shed > 25;
  // Loss must reach 4% on two ticks in a row outside the settle window; a lower tick returns the
  // count to 0. Heavy shed ignores the window.
  lossTicks_ = (in.lossPct >= 4.0 && now >= settleUntil_) ? lossTicks_ + 1 : 0;
  if (audioRungLevel(rung_) >= 1 &&
      (heavyShed || lossTicks_ >= 2 || (in.stressed && now >= settleUntil_))) {
    // A drop within 60 s of the last climb doubles the wait: climb at 100000, drop at 140000,
    // backoff 30000 becomes 60000 and holds until 200000.
    backoff_ = (now - lastClimb_ < 60000) ? std::clamp(backoff_ * 2, kMinBackoffMs, kMaxBackoffMs)
                                          : kMinBackoffMs;
    std::string reason = heavyShed        ? "shed " + std::to_string(in.shed)
                         : lossTicks_ < 2 ? std::string("controller stressed")
                                          : "loss " + tierFixed(in.lossPct, 1) + "%";
    startLow_ = false;
    rung_ = audioRungOfLevel(audioRungLevel(rung_) - 1);
    boost_ = false;
    cleanSince_ = now;
    holdUntil_ = now + backoff_;
    settleUntil_ = now + kSettleMs;
    lossTicks_ = 0;
    lastMessage_ = std::string("down to ") + audioRungName(rung_) + " (" + reason +
                   "), next climb in " + std::to_string(backoff_ / 1000) + " s";
    return rung_;
  }
  if (in.shed <= 2 && in.lossPct < 1.0 && !in.stressed) {
    if (now - cleanSince_ >= kCleanMs && now >= holdUntil_) {
      if (audioRungLevel(rung_) < audioRungLevel(cap)) {
        rung_ = audioRungOfLevel(audioRungLevel(rung_) + 1);
        lastClimb_ = now;
        cleanSince_ = now;
        settleUntil_ = now + kSettleMs;
        lastMessage_ = std::string("up to ") + audioRungName(rung_) + " after " +
                       std::to_string(kCleanMs / 1000) + " s clean";
        if (now - holdUntil_ > 300000) backoff_ = kMinBackoffMs;
      } else if (rung_ == AudioRung::high && !boost_ && in.directPair) {
        // At the cap, the same clean wait earns the boost instead of a rung.
        boost_ = true;
        lastMessage_ = "boost 128 kbps (clean direct pair)";
      }
    }
    if (!(rung_ == AudioRung::high && in.directPair)) boost_ = false;
    return rung_;
  }
  // Not clean, yet no step down: the rung stays but the clean stretch starts again.
  cleanSince_ = now;
  if (in.lossPct >= 1.0) boost_ = false;
  return rung_;
}

std::optional<std::string> AudioTierLadder::holdReason(std::int64_t now,
                                                       const AudioTierInput& in) const {
  const AudioRung cap = tierCap(in);
  if (!in.automatic || audioRungLevel(rung_) >= audioRungLevel(cap)) return std::nullopt;
  const std::int64_t cleanFor = now - cleanSince_;
  const std::int64_t holdFor = holdUntil_ - now;
  std::string reasons;
  auto addReason = [&](const std::string& r) {
    if (!reasons.empty()) reasons += ", ";
    reasons += r;
  };
  // These tests are the opposites of the climb conditions in update and must change with them.
  if (in.shed > 2) addReason("shed=" + std::to_string(in.shed));
  if (in.lossPct >= 1) addReason("lossPct=" + tierFixed(in.lossPct, 2));
  if (in.stressed) addReason("stressed=true");
  if (cleanFor < kCleanMs) addReason("cleanForMs=" + std::to_string(cleanFor));
  if (now < holdUntil_) addReason("holdUntil=+" + std::to_string(holdFor) + "ms");
  if (reasons.empty()) reasons = "none false (climbs on this tick)";
  return reasons + " rung=" + audioRungName(rung_) + " cap=" + audioRungName(cap) +
         " shed=" + std::to_string(in.shed) + " lossPct=" + tierFixed(in.lossPct, 2) +
         " stressed=" + (in.stressed ? "true" : "false") +
         " cleanForMs=" + std::to_string(cleanFor) + " holdUntil=" + (holdFor >= 0 ? "+" : "") +
         std::to_string(holdFor) + "ms ceiling=" + audioRungName(in.ceiling);
}

}  // namespace qv::room_media
