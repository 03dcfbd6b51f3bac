/*
 * Runs one player's side of a realtime match over a link, as host or as guest. A repeating poll
 * turns elapsed clock time into fixed ticks: the host feeds both players' inputs to the simulation
 * and sends snapshots, while the guest predicts with its own input, sends that input and is
 * corrected by the snapshots. The same poll watches the link first, and from loss, silence and
 * audio trouble it thins snapshots, pauses, resumes or ends the session. Pause, cover and finish
 * flags meet in halted(), which decides whether ticks run. start() comes first; stop() or
 * dispose() ends polling and frame delivery.
 */
#include "games_ui/realtime/realtime_session_runner.h"

#include <exception>

#include "base/clock.h"
#include "feature_api/hubs.h"
#include "games_core/realtime_link.h"
#include "games_ui/realtime/realtime_sim.h"

namespace qv::games {

// The map is built on the first call, so code that registers a driver during static initialisation
// finds it ready.
std::map<std::string, AutopilotDriverFactory>& autopilotRealtimeDrivers() {
  static std::map<std::string, AutopilotDriverFactory> drivers;
  return drivers;
}

RealtimeSessionRunner::RealtimeSessionRunner(Params p)
    : link_(p.link),
      diag_(std::move(p.diag)),
      isHost_(p.isHost),
      stats_(p.stats),
      peer_(std::move(p.peerId)),
      own_(std::move(p.ownId)),
      sim_(p.sim),
      scheduler_(p.scheduler),
      clock_(p.clock) {
  // Exactly one of host_ and guest_ is set for the runner's life; later code tests these pointers
  // to learn its role.
  if (isHost_) {
    host_ = std::make_unique<rt::HostFrames>(diag_);
  } else {
    guest_ = std::make_unique<rt::GuestFrames>(sim_, own_, diag_);
  }
}

RealtimeSessionRunner::~RealtimeSessionRunner() {
  dispose();
}

std::int64_t RealtimeSessionRunner::nowUs() const {
  return startUs_ ? clock_.monotonicUs() - *startUs_ : 0;
}

void RealtimeSessionRunner::diag(std::string_view key, const std::string& text) const {
  if (diag_) diag_(key, text);
}

void RealtimeSessionRunner::notify() {
  if (!disposed_) changed_.emit();
}

void RealtimeSessionRunner::start() {
  if (started() || disposed_) return;
  startUs_ = clock_.monotonicUs();
  lastPollUs_ = 0;
  lastFrameMs_ = 0;
  lastSnapshotMs_ = 0;
  // The link's counters may already stand above zero, so their present values become the baseline;
  // otherwise old traffic would count as fresh.
  lastRecv_ = link_.stats().recv;
  const RealtimeStats s = link_.stats();
  supLost_ = s.lost;
  supRecv_ = s.recv;
  nextSuperviseMs_ = kSuperviseMs;
  nextPingMs_ = 0;
  frames_ = link_.frames().subscribe([this](const Bytes& payload) { onFrame(payload); });
  poll_ = scheduler_.every(kPoll, [this] { poll(); });
}

void RealtimeSessionRunner::stop() {
  poll_.cancel();
  frames_ = {};
}

// Can be called again, as the destructor does. Afterwards start() refuses and notify() stays
// silent.
void RealtimeSessionRunner::dispose() {
  if (disposed_) return;
  stop();
  disposed_ = true;
}

// A cover playing for the peer lifts the peer's pause and silence, but not this side's own pause,
// an automatic pause or the finish.
bool RealtimeSessionRunner::halted() const noexcept {
  if (finished_ || paused_ || autoPaused_) return true;
  return !peerCover_ && (peerPaused_ || stale_);
}

void RealtimeSessionRunner::holdChange() {
  if (held()) {
    // Only the first hold sets the time, so a second pause on top of it does not restart the
    // countdown to abandonment.
    if (heldSinceMs_ == -1) heldSinceMs_ = nowMs();
  } else {
    heldSinceMs_ = -1;
    lastFrameMs_ = nowMs();  // a long pause is not silence
    if (host_) host_->requestFull();
  }
  // Time gathered before the change is dropped, so it does not come back as a burst of ticks.
  accUs_ = 0;
  notify();
}

void RealtimeSessionRunner::setPaused(bool paused) {
  if (paused == paused_) return;
  paused_ = paused;
  holdChange();
}

void RealtimeSessionRunner::setPeerPaused(bool paused, const std::string& why) {
  if (paused == peerPaused_ && why == peerWhy_) return;
  peerPaused_ = paused;
  peerWhy_ = paused ? why : std::string();
  holdChange();
}

// Host only. An empty function takes the cover away, and the peer's pause or silence counts again.
void RealtimeSessionRunner::setPeerCover(InputFn cover) {
  if (!isHost_) return;
  peerCover_ = std::move(cover);
  accUs_ = 0;
  notify();
}

void RealtimeSessionRunner::markFinished() {
  if (finished_) return;
  finished_ = true;
  notify();
}

std::optional<Json> RealtimeSessionRunner::checkpointJson() {
  if (!host_) return std::nullopt;
  try {
    auto cp = host_->checkpoint(tick_, sim_.snapshot());
    if (!cp) return std::nullopt;
    return cp->toJson();
  } catch (...) {
    return std::nullopt;
  }
}

void RealtimeSessionRunner::applyCheckpoint(const Json& payload) {
  if (!guest_) return;
  if (guest_->applyCheckpoint(payload) == rt::GuestFrames::Outcome::applied) {
    lastSnapshotMs_ = nowMs();
    // The guest's own tick count ran ahead by prediction; it goes back to the tick of the state
    // just taken.
    tick_ = guest_->lastApplied().value_or(0);
    notify();
  }
}

RealtimeLinkMode RealtimeSessionRunner::mode() const {
  return stats_.carrier() == feature::LinkCarrier::lean && stats_.relayed()
             ? RealtimeLinkMode::relayed
             : RealtimeLinkMode::lean;
}

// A link with nothing counted yet passes as clean, but 20 also needs a known round trip below 80
// ms. Shedding replaces the rate with 10, and degrading halves it rounded up: 15 becomes 8, 10
// becomes 5.
int RealtimeSessionRunner::snapshotHz() const {
  int hz = 15;
  if (relayed()) {
    hz = 12;
  } else {
    const RealtimeStats s = link_.stats();
    const std::int64_t counted = s.recv + s.lost;
    const bool clean = counted == 0 || static_cast<double>(s.lost) / counted < 0.02;
    if (s.rttMs && *s.rttMs < 80 && clean) hz = 20;
  }
  if (shedLevel_ >= 2) hz = 10;
  if (degraded_) hz = (hz + 1) / 2;
  return hz;
}

RealtimeSessionRunner::Bytes RealtimeSessionRunner::callInput(const InputFn& fn) const {
  return fn ? fn() : Bytes{};
}

void RealtimeSessionRunner::poll() {
  if (disposed_) return;
  const std::int64_t now = nowUs();
  const std::int64_t dt = now - lastPollUs_;
  lastPollUs_ = now;
  // Runs before the halt check, so pings, time limits and the lifting of a pause go on while no
  // ticks run.
  if (!housekeeping()) return;
  if (halted()) {
    accUs_ = 0;
    return;
  }
  accUs_ += dt;
  int ran = 0;
  // Both conditions are asked again after each step, because a step can finish the match and its
  // callbacks can pause or stop the runner.
  while (accUs_ >= kTickUs && ran < kCatchUp && !halted()) {
    accUs_ -= kTickUs;
    ++ran;
    if (isHost_) {
      hostStep();
    } else {
      guestStep();
    }
    if (!started()) return;
  }
  // A runner that fell behind does not catch up more than five ticks.
  if (ran == kCatchUp && accUs_ >= kTickUs) accUs_ = 0;
  // Sent once per poll, after all its ticks. If the link refuses, the flag stays set and a later
  // poll tries again.
  if (guest_ && inputPending_) {
    guest_->encodeInputs(shedLevel_ >= 3, inputBuf_);
    if (!inputBuf_.empty() && link_.sendInput(inputBuf_)) inputPending_ = false;
  }
}

void RealtimeSessionRunner::hostStep() {
  ++tick_;
  try {
    sim_.applyInput(own_, callInput(inputSource));
    // One queued input is used per tick. When none has come, the last one is repeated for up to
    // kStaleTicksMax ticks, then the idle input takes over. The queue is drained under a cover
    // too.
    if (auto queued = host_->takeInput()) {
      heldPeerInput_ = std::move(queued->bytes);
      heldReuse_ = 0;
    } else if (heldPeerInput_) {
      if (heldReuse_ < kStaleTicksMax) {
        ++heldReuse_;
      } else {
        heldPeerInput_.reset();
      }
    }
    Bytes peerInput;
    if (peerCover_) {
      peerInput = peerCover_();
    } else if (heldPeerInput_) {
      peerInput = *heldPeerInput_;
    } else {
      peerInput = callInput(idleInput);
    }
    sim_.applyInput(peer_, peerInput);
    sim_.tick();
  } catch (...) {
    // A failing simulation or input source costs this tick only.
  }
  // Spreads snapshots over ticks: a rate of 15 adds 500, so every second tick sends; 12 adds 400,
  // so two ticks in five do.
  snapshotAcc_ += snapshotHz() * 1000 / 30;
  if (snapshotAcc_ >= 1000) {
    snapshotAcc_ -= 1000;
    sendSnapshot(false);
  }
  bool done = false;
  try {
    done = sim_.finished();
  } catch (...) {
    done = false;
  }
  // The flag is set first so the result is reported once, and the full final state goes out before
  // onFinish, which may stop the runner.
  if (done && !finished_) {
    finished_ = true;
    sendSnapshot(true);
    Json result = Json::object();
    try {
      result = sim_.resultJson();
    } catch (...) {
      result = Json::object();
    }
    if (onFinish) onFinish(result);
  }
  notify();
}

void RealtimeSessionRunner::guestStep() {
  ++tick_;
  guest_->countPredicted();
  Bytes input;
  try {
    input = callInput(inputSource);
  } catch (...) {
    input.clear();
  }
  try {
    sim_.predictStep(own_, input);
  } catch (...) {
    // The next snapshot puts the guest right.
  }
  // Queued even when the prediction failed or the input is empty, since the host runs the
  // simulation that counts.
  guest_->addInput(std::move(input));
  inputPending_ = true;
  notify();
}

void RealtimeSessionRunner::sendSnapshot(bool full) {
  if (!host_) return;
  try {
    if (auto payload = host_->buildSnapshot(tick_, sim_.snapshot(), full)) {
      link_.sendSnapshot(*payload);
    }
  } catch (...) {
    // No snapshot this time.
  }
}

// A local pause drops frames, an automatic one does not. The host ignores input after the finish,
// while the guest still takes snapshots, so the final state can reach it.
void RealtimeSessionRunner::onFrame(const Bytes& payload) {
  if (disposed_ || paused_) return;
  if (host_) {
    if (finished_) return;
    if (!host_->onInputPayload(payload)) ++bad_;
    return;
  }
  if (guest_->onSnapshotPayload(payload) == rt::GuestFrames::Outcome::applied) {
    lastSnapshotMs_ = nowMs();
    tick_ = guest_->lastApplied().value_or(0);
    notify();
  }
}

bool RealtimeSessionRunner::housekeeping() {
  const std::int64_t now = nowMs();
  if (now >= nextPingMs_) {
    nextPingMs_ = now + kPingMs;
    link_.sendPing();
  }
  // Silence is measured by the link's receive counter, not by onFrame(), so frames dropped there
  // still show that the peer is alive.
  const std::int64_t recv = link_.stats().recv;
  if (recv != lastRecv_) {
    lastRecv_ = recv;
    lastFrameMs_ = now;
    if (stale_) {
      stale_ = false;
      if (host_) host_->requestFull();
      notify();
    }
  }
  if (!held() && !finished_) {
    const std::int64_t silence = now - lastFrameMs_;
    if (silence > kStaleMs && !stale_) {
      stale_ = true;
      diag("rt.freeze", "no frames for " + std::to_string(silence) + "ms");
      notify();
    }
    // Under a cover the host plays on without the peer, so neither silence nor a long hold ends
    // the match.
    if (silence > kLostMs && !peerCover_) {
      end(RealtimeEnd::lost);
      return false;
    }
  }
  if (heldSinceMs_ >= 0 && now - heldSinceMs_ > kAbandonMs && !peerCover_) {
    end(RealtimeEnd::abandoned);
    return false;
  }
  if (now >= nextSuperviseMs_) {
    nextSuperviseMs_ = now + kSuperviseMs;
    supervise();
  }
  return started();
}

void RealtimeSessionRunner::supervise() {
  const std::int64_t now = nowMs();
  // 1. Loss of the last second.
  const RealtimeStats s = link_.stats();
  const std::int64_t lost = s.lost - supLost_;
  const std::int64_t received = s.recv - supRecv_;
  supLost_ = s.lost;
  supRecv_ = s.recv;
  lossWindow_.emplace_back(lost, received);
  while (lossWindow_.size() > kLossWindow) lossWindow_.pop_front();
  const double ratio =
      lost + received > 0 ? static_cast<double>(lost) / static_cast<double>(lost + received) : 0.0;

  // 2. Bad and good seconds.
  if (ratio > kBadLoss) {
    ++badSeconds_;
    goodSeconds_ = 0;
  } else {
    ++goodSeconds_;
    if (goodSeconds_ >= 3) {
      badSeconds_ = 0;
      if (degraded_) {
        degraded_ = false;
        notify();
      }
    }
  }
  if (badSeconds_ >= 3 && !degraded_) {
    degraded_ = true;
    notify();
  }
  if (badSeconds_ >= 10 && !autoPaused_ && !paused_ && !finished_) autoPause("slow");

  // 3. Voice protection.
  const bool pressure = stats_.audioUnderruns() >= 1 || stats_.fixConnection();
  if (pressure) {
    ++pressureSeconds_;
    calmSeconds_ = 0;
    // Unbroken pressure raises the level at seconds 3, 6, 9 and 12, the last one pausing the
    // match. One calm second restarts that count but keeps the level, which falls by one per ten
    // calm seconds.
    if (pressureSeconds_ % 3 == 0 && shedLevel_ < 4) {
      ++shedLevel_;
      diag("rt.shed", "level=" + std::to_string(shedLevel_));
      if (shedLevel_ == 4 && !autoPaused_ && !finished_) autoPause("voice");
      notify();
    }
  } else {
    pressureSeconds_ = 0;
    ++calmSeconds_;
    if (calmSeconds_ % 10 == 0 && shedLevel_ > 0) {
      --shedLevel_;
      diag("rt.shed", "level=" + std::to_string(shedLevel_));
      notify();
    }
  }

  // 4. Lifting the automatic pause.
  if (autoPaused_) {
    bool lift = false;
    if (autoWhy_ == "voice") {
      lift = !pressure && calmSeconds_ >= 10;
    } else if (autoWhy_ == "slow" && lossWindow_.size() == kLossWindow) {
      std::int64_t l = 0, total = 0;
      for (const auto& [wl, wr] : lossWindow_) {
        l += wl;
        total += wl + wr;
      }
      // At most a tenth may be lost: 1 of 10 lifts the pause, 1 of 9 does not. The minimum of 6
      // keeps a nearly idle link from passing as healthy.
      lift = total >= 6 && l * 10 <= total;
    }
    if (lift) liftAutoPause();
  }

  // 5. Guest resync.
  if (guest_ && !halted() && now - lastSnapshotMs_ > 1000 && now - lastResyncMs_ > 2000) {
    lastResyncMs_ = now;
    diag("rt.resync", "no snapshot for " + std::to_string(now - lastSnapshotMs_) + "ms");
    if (control) control("resync", Json::object());
  }

  // 6. The final state, surely seen.
  if (host_ && finished_ && fullsAfterFinish_ < 4) {
    ++fullsAfterFinish_;
    sendSnapshot(true);
  }
}

void RealtimeSessionRunner::autoPause(const std::string& why) {
  autoPaused_ = true;
  autoWhy_ = why;
  if (control) control("pause", Json{{"why", why}});
  holdChange();
}

void RealtimeSessionRunner::liftAutoPause() {
  autoPaused_ = false;
  autoWhy_.clear();
  // Without this reset the old count of ten would pause the match again at the next supervision.
  badSeconds_ = 0;
  lossWindow_.clear();
  // A "slow" pause can lift while the level is still 4; at 3, renewed pressure can reach 4 and
  // pause again.
  if (shedLevel_ > 3) shedLevel_ = 3;
  if (control) control("resume", Json::object());
  holdChange();
}

void RealtimeSessionRunner::end(RealtimeEnd reason) {
  // Polling and frames stop before the callback, so nothing more arrives while the owner handles
  // the end.
  stop();
  if (onEnd) onEnd(reason);
}

}  // namespace qv::games
