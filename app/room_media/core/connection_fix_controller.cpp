/*
 * Runs the connection fix of a call. onLink and onPlayout collect samples; fix() has them
 * diagnosed, lays the preset over the tuning, sends the peer a hint and waits for its answer. A
 * hint from the peer goes through the same applyLocally, and a timer, the end of the call or a
 * manual change ends the fix. pending_ joins the waiting coroutine to handleAck and finishPending;
 * alive_ and callSerial_ tell it after a suspension whether the controller and the call are still
 * the same. Nothing is locked, so calls, timers and resumptions must not run concurrently.
 */
#include "room_media/core/connection_fix_controller.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "base/clock.h"
#include "base/detached_task.h"
#include "base/qt_scheduler.h"
#include "room_media/core/call_diag_log.h"

namespace qv::room_media {

namespace {

using namespace std::chrono_literals;

// Digits come out lowest first and go in at the front: 71 is 1*36+35, so "1z". The do-while makes
// 0 give "0" instead of an empty text.
std::string base36(std::uint64_t v) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[v % 36]);
    v /= 36;
  } while (v != 0);
  return out;
}

std::string wholePercent(double v) {
  return std::to_string(static_cast<long long>(std::llround(v)));
}

}  // namespace

ConnectionFixController::ConnectionFixController(CallTuning& tuning, base::Scheduler& scheduler,
                                                 const base::Clock& clock, Random random,
                                                 DiagSink diag)
    : tuning_(tuning),
      scheduler_(scheduler),
      clock_(clock),
      random_(std::move(random)),
      diag_(std::move(diag)),
      startedMs_(clock.monotonicMs()) {
  if (!random_) {
    // The engine is shared because std::function copies its target; copies then draw from one
    // sequence. The bound must be at least 1, since 0 - 1 would wrap.
    auto engine = std::make_shared<std::mt19937>(std::random_device{}());
    random_ = [engine](std::uint32_t bound) {
      return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(*engine);
    };
  }
  if (!diag_)
    diag_ = [](std::string_view key, std::string_view details) { callDiag(key, details); };
  tuningChanges_ = tuning_.listen([this] { onTuningChanged(); });
}

ConnectionFixController::~ConnectionFixController() = default;

ConnectionFixController& ConnectionFixController::instance() {
  // The controller keeps references to the scheduler and clock, so they are declared first and
  // thereby destroyed after it.
  static base::QtScheduler scheduler;
  static base::RealClock clock;
  static ConnectionFixController controller(CallTuning::instance(), scheduler, clock);
  return controller;
}

std::int64_t ConnectionFixController::nowMs() const {
  return clock_.monotonicMs() - startedMs_;
}

void ConnectionFixController::log(std::string_view key, std::string_view details) const {
  diag_(key, details);
}

void ConnectionFixController::showBanner(std::string text, base::Millis duration) {
  // The old timer has to go first, or it would clear the new banner too early.
  bannerTimer_.cancel();
  banner_ = std::move(text);
  bannerChanged_.emit();
  bannerTimer_ = scheduler_.after(duration, [this] { clearBanner(); });
}

void ConnectionFixController::clearBanner() {
  bannerTimer_.cancel();
  if (!banner_) return;
  banner_.reset();
  bannerChanged_.emit();
}

// No answer at all reads in fix() as silence from the peer, while an answer with applied false
// reads as a refusal.
void ConnectionFixController::finishPending(std::optional<PeerAnswer> answer) {
  if (!pending_) return;
  pending_->answer.complete(std::move(answer));
  pending_.reset();
}

void ConnectionFixController::reset() {
  revertTimer_.cancel();
  bannerTimer_.cancel();
  // A waiting fix of the call that ends stops without a banner.
  ++callSerial_;
  // The serial has already moved, so the fix resumed by this finds another call and returns.
  finishPending(PeerAnswer{false, std::nullopt});
  inCall_ = false;
  // A fix of an earlier call never carries over into this one.
  if (fixActive_) {
    // Cleared before the overlay, so a change notice from clearFixOverlay finds no active fix and
    // is not logged as a manual change.
    fixActive_ = false;
    tuning_.clearFixOverlay();
  }
  channel_ = nullptr;
  ownId_.clear();
  samples_.clear();
  lastHintMs_.clear();
  lossPct_.reset();
  rttMs_.reset();
  relayed_ = false;
  clearBanner();
}

void ConnectionFixController::callStarted(std::string ownId, PeerChannel channel) {
  reset();
  inCall_ = true;
  carrier_ = "lean";
  ownId_ = std::move(ownId);
  channel_ = std::move(channel);
  log("fix.call", "carrier=lean peerHint=true local=true");
  changed_.emit();
}

void ConnectionFixController::callEnded() {
  if (!inCall_ && !fixActive_) return;
  // Goes before reset, which would drop the overlay without logging why the fix ended.
  revert("call ended");
  reset();
  carrier_.clear();
  changed_.emit();
}

void ConnectionFixController::setLocalOnly() {
  if (!inCall_) return;
  channel_ = nullptr;
  // The serial stays as it is, so a waiting fix still reports that it was applied on this side
  // only. The overlay stays in force too.
  finishPending(std::nullopt);
  carrier_ = "group";
  log("fix.carrier", "carrier=group peerHint=false");
  changed_.emit();
}

void ConnectionFixController::onPlayout(std::optional<double> jitterMs, int underruns) {
  if (!inCall_) return;
  // Loss, round trip and relay state are the latest from onLink, repeated in each sample until the
  // next report.
  samples_.push_back(ConnectionSample{nowMs(), underruns, jitterMs, lossPct_, rttMs_, relayed_});
  while (samples_.size() > kMaxSamples) samples_.pop_front();
  maybeSuggest();
}

void ConnectionFixController::onLink(bool relayed, std::optional<double> rttMs,
                                     std::optional<double> lossPct) {
  if (!inCall_) return;
  // Loss is overwritten even when missing, whereas a missing round trip keeps the last known one.
  lossPct_ = lossPct;
  relayed_ = relayed;
  if (rttMs) rttMs_ = rttMs;
}

void ConnectionFixController::maybeSuggest() {
  const std::int64_t now = nowMs();
  // The start value of lastSuggestionMs_ lies far in the past, so the first suggestion of the
  // process need not wait for the spacing.
  if (fixActive_ || banner_ || now - lastSuggestionMs_ < kSuggestSpacingMs) return;
  long sum = 0;
  for (const auto& s : samples_) {
    if (s.t >= now - kSuggestWindowMs) sum += s.underruns;
  }
  // Five underruns within the 20 s window are needed; four are not enough.
  if (sum <= 4) return;
  lastSuggestionMs_ = now;
  log("fix.suggest", "underruns20s=" + std::to_string(sum));
  showBanner(kSuggestion, 12s);
  changed_.emit();
}

ConnectionPreset ConnectionFixController::cappedForUser(const ConnectionPreset& preset) const {
  // The frame length in force is the fix's own, else the user's, else 20. It has to be read before
  // applyLocally replaces the overlay.
  const int baseFrame = tuning_.fixFrameMs().value_or(tuning_.frameMs().value_or(20));
  return preset.capped(tuning_.jitter(), baseFrame);
}

void ConnectionFixController::applyLocally(const ConnectionPreset& preset, int seconds,
                                           const std::string& source) {
  // The order here is fec, frame, jitter, bitrate, unlike the field order of ConnectionPreset.
  tuning_.setFixOverlay(preset.fec, preset.frameMs, preset.jitter, preset.kbps);
  fixActive_ = true;
  revertTimer_ = scheduler_.after(std::chrono::seconds(seconds), [this, seconds] {
    // Whole minutes: 600 s is logged as 10, 90 s as 1.
    revert("timer " + std::to_string(seconds / 60) + " min");
  });
  log("fix.apply", source + " " + preset.text() +
                       " added=" + std::to_string(preset.addedLatencyMs(tuning_.jitter(), 20)) +
                       "ms for " + std::to_string(seconds) + "s");
  changed_.emit();
}

void ConnectionFixController::revert(const std::string& reason) {
  revertTimer_.cancel();
  if (!fixActive_) return;
  fixActive_ = false;
  tuning_.clearFixOverlay();
  log("fix.revert", reason);
  // Still in a call, the user is told; outside one there is nobody to tell.
  if (inCall_) showBanner("Connection settings are back to normal.", 8s);
  changed_.emit();
}

void ConnectionFixController::onTuningChanged() {
  // A user change clears the overlay: the fix is over.
  if (!fixActive_ || tuning_.fixActive()) return;
  revertTimer_.cancel();
  fixActive_ = false;
  log("fix.revert", "manual change of a setting");
  changed_.emit();
}

// Milliseconds since construction followed by a random part. At 36000 ms with a draw of 71 the id
// is "rs0" + "1z".
std::string ConnectionFixController::requestId() {
  return base36(static_cast<std::uint64_t>(std::max<std::int64_t>(0, nowMs()))) +
         base36(random_(1048576));
}

// Applies the preset here before asking the peer, so this side is helped even if no answer comes.
// Each suspension can outlast the call or the controller, hence the checks after both.
QCoro::Task<void> ConnectionFixController::fix() {
  if (!inCall_) co_return;
  // diagnose takes a span, which needs contiguous memory; a deque does not offer that.
  const std::vector<ConnectionSample> samples(samples_.begin(), samples_.end());
  const ConnectionVerdict verdict = ConnectionDoctor::diagnose(samples);
  log("fix.diagnosis", std::string(causeName(verdict.cause)) + " " + verdict.detail);
  if (!verdict.preset) {
    showBanner(verdict.message, 10s);
    co_return;
  }
  const ConnectionPreset preset = cappedForUser(*verdict.preset);
  applyLocally(preset, kRevertSeconds, "local");
  if (!channel_) {
    log("fix.result", "local only (carrier " + carrier_ + " has no peer channel) applied=true");
    showBanner(verdict.message + " (this device only)", 12s);
    co_return;
  }
  const std::string id = requestId();
  // Registered before the send, so an answer that arrives while the send is suspended still finds
  // its request.
  pending_.emplace(Pending{id, base::Completer<std::optional<PeerAnswer>>(scheduler_)});
  base::Completer<std::optional<PeerAnswer>> answer = pending_->answer;
  QualityHint hint;
  hint.id = id;
  hint.ttl = kRevertSeconds;
  hint.frameMs = preset.frameMs;
  hint.kbps = preset.kbps;
  hint.fec = preset.fec;
  if (preset.jitter) hint.jitMs = jitterInfo(*preset.jitter).targetMs;
  log("fix.hint.send", "id=" + id + " " + preset.text());

  const auto alive = alive_.token();
  const std::uint64_t serial = callSerial_;
  const std::string onlyHere = verdict.message + " Applied on your side only.";
  bool sent = false;
  try {
    // A local copy keeps the callable alive during the send, as reset or setLocalOnly may empty
    // channel_ meanwhile.
    PeerChannel channel = channel_;
    auto sending = channel(hint.toJson());
    sent = co_await std::move(sending);
  } catch (...) {
    sent = false;
  }
  // alive is tested first because callSerial_ is a member and must not be read once the controller
  // is gone.
  if (!alive || serial != callSerial_) co_return;
  if (!sent) {
    // The id is compared because a second press may have put a newer request in pending_.
    if (pending_ && pending_->id == id) pending_.reset();
    log("fix.result", "no path to the peer");
    showBanner(onlyHere, 12s);
    co_return;
  }

  // The timer and the peer's answer complete the same request; whichever comes first decides what
  // the wait returns.
  base::TimerHandle timeout =
      scheduler_.after(kAnswerWait, [answer]() mutable { answer.complete(std::nullopt); });
  auto waiting = answer.operator co_await();  // named: g++ 12 and co_await
  const std::optional<PeerAnswer> got = co_await waiting;
  if (!alive) co_return;
  if (pending_ && pending_->id == id) pending_.reset();
  if (serial != callSerial_) co_return;
  if (!got) {
    log("fix.ack", "none id=" + id);
    showBanner(onlyHere, 12s);
  } else if (got->applied) {
    log("fix.ack", "applied id=" + id + " applied");
    std::string text = "Fixed on both sides.";
    // The peer's loss is shown only if our own is at most 3, with an unmeasured one counted as 0.
    // A peer loss of 7.6 is shown as 8%.
    if (got->lossPct && *got->lossPct > 3 && lossPct_.value_or(0) <= 3) {
      text += " Your uplink lost " + wholePercent(*got->lossPct) + "%.";
    }
    showBanner(std::move(text), 12s);
  } else {
    log("fix.ack", "not applied id=" + id + " declined");
    // After yielding, the peer's fix is in force on both sides and its
    // banner says so.
    if (!got->yielded) showBanner(onlyHere, 12s);
  }
}

bool ConnectionFixController::onPeerMessage(const std::string& peerId, std::string_view text) {
  FixText message = classifyFixText(text);
  switch (message.kind) {
    case FixText::Kind::other:
      return false;
    case FixText::Kind::hint:
      // A hint without usable content is still reported as handled, so the caller does not treat
      // it as ordinary text.
      if (message.hint) handleHint(peerId, *message.hint);
      return true;
    case FixText::Kind::ack:
      if (message.ack) handleAck(*message.ack);
      return true;
  }
  return false;
}

void ConnectionFixController::handleHint(const std::string& peerId, const QualityHint& hint) {
  if (!inCall_) return;
  const std::int64_t now = nowMs();
  const auto last = lastHintMs_.find(peerId);
  // A gap of 4999 ms is ignored and 5000 ms passes. Ignored hints do not restart the gap.
  if (last != lastHintMs_.end() && now - last->second <= kHintSpacingMs) {
    log("fix.hint.ignored", "rate limit");
    return;
  }
  lastHintMs_[peerId] = now;
  // With own id "a" and peer "b" we decline and keep waiting; the peer, comparing the other way
  // round, yields. An empty own id also declines.
  if (pending_) {
    // Both pressed at once: the lower id keeps its request.
    if (ownId_.empty() || peerId >= ownId_) {
      log("fix.hint.ignored", "we lead id=" + hint.id);
      answerHint(hint.id, false, "leader");
      return;
    }
    log("fix.hint.yield", "peer leads id=" + hint.id);
    finishPending(PeerAnswer{false, std::nullopt, true});
  }
  ConnectionPreset preset;
  if (hint.jitMs && *hint.jitMs >= 110) {
    // The last mode whose target fits the request wins, so the list has to run from small to large
    // targets.
    for (const JitterMode mode :
         {JitterMode::autoRoomy, JitterMode::fixed150, JitterMode::fixed250}) {
      if (jitterInfo(mode).targetMs <= *hint.jitMs) preset.jitter = mode;
    }
  }
  preset.kbps = hint.kbps;
  preset.frameMs = hint.frameMs;
  preset.fec = hint.fec;
  preset = cappedForUser(preset);
  // Happens when the hint asked for nothing or the caps left nothing; the peer then gets a
  // refusal.
  if (preset.empty()) {
    answerHint(hint.id, false, "empty");
    return;
  }
  // The peer may shorten the fix but not stretch it: a ttl of 900 becomes 600.
  applyLocally(preset, std::min(hint.ttl, kRevertSeconds), "peer id=" + hint.id);
  showBanner("Your friend adjusted the connection settings for this call.", 10s);
  answerHint(hint.id, true, preset.text());
}

void ConnectionFixController::handleAck(const QualityHintAck& ack) {
  // The id check drops late answers to an earlier request. pending_ itself is cleared by fix()
  // when it resumes.
  if (!pending_ || ack.id != pending_->id) return;
  // A second answer to the same request finds it finished.
  pending_->answer.complete(PeerAnswer{ack.applied, ack.lossPct});
}

void ConnectionFixController::answerHint(std::string id, bool applied, std::string note) {
  if (!channel_) return;
  base::runDetached(sendAnswer(std::move(id), applied, std::move(note)), "fix answer");
}

QCoro::Task<void> ConnectionFixController::sendAnswer(std::string id, bool applied,
                                                      std::string note) {
  const auto alive = alive_.token();
  // Carries the loss measured on this side, which is what the peer words as its uplink loss.
  QualityHintAck ack{id, applied, lossPct_};
  try {
    PeerChannel channel = channel_;
    auto sending = channel(ack.toJson());
    co_await std::move(sending);
  } catch (...) {
    // Nothing is retried: the peer's own wait ends the request.
  }
  // log uses a member, so it must not run after the controller is gone.
  if (!alive) co_return;
  log("fix.ack.send", "id=" + id + " applied=" + (applied ? "true" : "false") + " " + note);
}

}  // namespace qv::room_media
