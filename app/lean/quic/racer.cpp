/*
 * Decides a race between a QUIC and a WebSocket carrier as a small state machine. start() consults
 * the winner cache and opens the race; after that tick(), failed() and welcome() each return the
 * actions the caller must carry out. Outside the racing state they return nothing and leave the
 * cache alone, so late events do no harm.
 */
#include "lean/quic/racer.h"

#include <algorithm>

namespace qv::lean {

using std::chrono::milliseconds;

const char* toString(RaceAction action) noexcept {
  switch (action) {
    case RaceAction::startQuic:
      return "startQuic";
    case RaceAction::startWebSocket:
      return "startWebSocket";
    case RaceAction::cancelQuic:
      return "cancelQuic";
    case RaceAction::cancelWebSocket:
      return "cancelWebSocket";
    case RaceAction::quicWins:
      return "quicWins";
    case RaceAction::webSocketWins:
      return "webSocketWins";
    case RaceAction::failed:
      return "failed";
  }
  return "?";
}

milliseconds webSocketDelay(std::optional<std::chrono::microseconds> quicRtt) {
  if (!quicRtt) return milliseconds(300);
  // The cast drops fractions: 150.4 ms times three is 451.2 ms and gives 451.
  const auto three = std::chrono::duration_cast<milliseconds>(*quicRtt * 3);
  return std::clamp(three, milliseconds(300), milliseconds(1000));
}

Racer::Start Racer::start(std::string key, std::optional<std::chrono::microseconds> quicRtt) {
  state_ = State::racing;
  key_ = std::move(key);
  startedAt_ = clock_.monotonicMs();
  wsDelay_ = webSocketDelay(quicRtt);
  // Clears the flags of an earlier race, so one racer can be started again.
  quicRunning_ = wsStarted_ = wsFailed_ = false;
  if (cache_.verdict(key_) == Verdict::webSocketOnly) {
    wsStarted_ = true;
    return {RacePlan::webSocketOnly, {RaceAction::startWebSocket}};
  }
  quicRunning_ = true;
  return {RacePlan::race, {RaceAction::startQuic}};
}

// Empty once the WebSocket has started or failed, or QUIC no longer runs, so tick() cannot start
// the WebSocket twice.
std::optional<int64_t> Racer::deadline() const {
  if (state_ != State::racing || !quicRunning_ || wsStarted_ || wsFailed_) return std::nullopt;
  return startedAt_ + wsDelay_.count();
}

Racer::Actions Racer::tick() {
  const auto due = deadline();
  if (!due || clock_.monotonicMs() < *due) return {};
  wsStarted_ = true;
  return {RaceAction::startWebSocket};
}

Racer::Actions Racer::failed(Carrier carrier) {
  if (state_ != State::racing) return {};
  Actions actions;
  if (carrier == Carrier::quic) {
    quicRunning_ = false;
    cache_.recordQuicFailure(key_);
    if (!wsStarted_ && !wsFailed_) {
      // QUIC's failure ends the head start at once.
      wsStarted_ = true;
      actions.push_back(RaceAction::startWebSocket);
    }
  } else {
    wsStarted_ = false;
    // Remembered so that a later QUIC failure does not start the WebSocket again but ends the
    // race.
    wsFailed_ = true;
  }
  // One carrier is still in play, so the race goes on.
  if (quicRunning_ || wsStarted_) return actions;
  state_ = State::failed;
  actions.push_back(RaceAction::failed);
  return actions;
}

Racer::Actions Racer::welcome(Carrier carrier) {
  if (state_ != State::racing) return {};
  state_ = State::decided;
  cache_.recordWin(key_, carrier);
  // Must be read before the next line clears both flags; it decides whether the loser needs a
  // cancel.
  const bool otherInPlay = carrier == Carrier::quic ? wsStarted_ : quicRunning_;
  quicRunning_ = wsStarted_ = false;
  if (carrier == Carrier::quic) {
    if (otherInPlay) return {RaceAction::quicWins, RaceAction::cancelWebSocket};
    return {RaceAction::quicWins};
  }
  if (otherInPlay) return {RaceAction::webSocketWins, RaceAction::cancelQuic};
  return {RaceAction::webSocketWins};
}

}  // namespace qv::lean
