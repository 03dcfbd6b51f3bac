/*
 * Keeps a countdown as a total, the time banked by earlier runs and the start of the current run.
 * What is left is derived on each call, so nothing has to tick. A start mark that stays set
 * through a pause is what tells a paused timer from a stopped one.
 */
#include "games_core/turn_timer.h"

#include "games_core/game_clock.h"
#include "games_core/json_read.h"

namespace qv::games {

const base::Clock& systemGameClock() noexcept {
  static const base::RealClock clock;
  return clock;
}

void TurnTimer::start(Duration total) noexcept {
  total_ = total;
  banked_ = Duration::zero();
  startedAt_ = nowUs();
  running_ = true;
}

void TurnTimer::stop() noexcept {
  startedAt_.reset();
  running_ = false;
  banked_ = Duration::zero();
  total_ = Duration::zero();
}

void TurnTimer::pause() noexcept {
  if (!running_) return;
  // elapsed() must be read while running_ is still true; afterwards it returns the old banked_
  // without the current run.
  banked_ = elapsed();
  running_ = false;
}

void TurnTimer::resume() noexcept {
  if (running_ || !active()) return;
  // The new mark leaves out the paused stretch, while banked_ still holds the time before it.
  startedAt_ = nowUs();
  running_ = true;
}

TurnTimer::Duration TurnTimer::elapsed() const noexcept {
  if (!running_ || !startedAt_) return banked_;
  return banked_ + Duration(nowUs() - *startedAt_);
}

TurnTimer::Duration TurnTimer::remaining() const noexcept {
  Duration left = total_ - elapsed();
  return left < Duration::zero() ? Duration::zero() : left;
}

Json TurnTimer::toJson() const {
  Json j = Json::object();
  j["totalMs"] = total_.count() / 1000;
  j["remainingMs"] = remaining().count() / 1000;
  j["running"] = running_;
  j["active"] = active();
  return j;
}

void TurnTimer::restore(const Json& m) {
  if (!isTrue(m, "active")) {
    stop();
    return;
  }
  std::int64_t totalMs = readNumberOr(m, "totalMs", 0);
  std::int64_t remainingMs = readNumberOr(m, "remainingMs", 0);
  // Stored values are small; clamp so the microsecond products cannot
  // overflow on a hostile snapshot.
  constexpr std::int64_t kMaxMs = std::int64_t{1} << 40;
  auto clampMs = [](std::int64_t v) { return v < -kMaxMs ? -kMaxMs : (v > kMaxMs ? kMaxMs : v); };
  totalMs = clampMs(totalMs);
  remainingMs = clampMs(remainingMs);
  total_ = std::chrono::milliseconds(totalMs);
  // Stores the time used, from which remaining() follows: 15000 less 4000 banks 11000 ms.
  banked_ = std::chrono::milliseconds(totalMs - remainingMs);
  startedAt_ = nowUs();
  running_ = isTrue(m, "running");
}

}  // namespace qv::games
