// The realtime game in the session controller: the start, the link probe
// and gate, the control operations, pausing, the finish and the end.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "feature_api/feature_host_api.h"
#include "feature_api/hubs.h"
#include "feature_api/room_consent_registry.h"
#include "games_ui/realtime/realtime_session_runner.h"
#include "games_ui/realtime/realtime_sim.h"
#include "games_ui/realtime/signaling_realtime_channel.h"
#include "games_ui/session/games_controller.h"

namespace qv::games {

namespace realtime_detail {

// The text realtimeRefusal returns. startRealtime tests only whether there is one and closes with
// a reason instead.
constexpr const char* kTooSlow =
    "The connection is too slow for this game live. Try Fix connection, or play alone.";

// Returns a reference either into `j` or to a shared null, so `j` must outlive the result. A
// missing key or a payload that is not an object gives null instead of throwing.
const Json& field(const Json& j, const char* key) {
  static const Json kNull;
  if (!j.is_object()) return kNull;
  const auto it = j.find(key);
  return it == j.end() ? kNull : *it;
}

// Integers and fractions both count. A number sent as a string does not, and the caller's default
// then applies.
std::optional<double> numberOf(const Json& j) {
  if (j.is_number()) return j.get<double>();
  return std::nullopt;
}

// Bytes that are not valid UTF-8 are replaced instead of throwing, because the values logged with
// this come from the peer.
std::string dumpOrNull(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace realtime_detail

std::optional<std::string> GamesController::realtimeRefusal(const GameDefinition& def) const {
  if (def.kind != GameKind::realtime) return std::nullopt;
  const auto rtt = linkStats_.rttMs();
  // An unknown round trip does not refuse the game: the probe after the start decides then.
  if (rtt && *rtt > kRefuseRttMs) return std::string(realtime_detail::kTooSlow);
  return std::nullopt;
}

bool GamesController::isRealtime() const {
  const GameDefinition* def = definition();
  return def != nullptr && def->kind == GameKind::realtime;
}

// Gives an empty object when the peer sent nothing usable for this game, so callers can look up
// keys directly.
Json GamesController::peerExtras(const std::string& gameId) const {
  const auto it = peerHelloExtras_.find(gameId);
  if (it == peerHelloExtras_.end() || !it->is_object()) return Json::object();
  return *it;
}

std::optional<RealtimeStats> GamesController::realtimeStats() {
  if (!rtChannel_) return std::nullopt;
  return rtChannel_->link().stats();
}

void GamesController::setRealtimePaused(bool paused, const std::string& why) {
  // Without a runner, or when nothing changes, no message is sent.
  if (!rtRunner_ || rtRunner_->paused() == paused) return;
  rtPauseWhy_ = paused ? why : std::string();
  // Must come before sendRtPauseState, which reads the state to send from the runner.
  rtRunner_->setPaused(paused);
  sendRtPauseState(0);
  notify();
}

// The kind's rate gate refuses a resume sent right after a pause; the peer
// would stay paused until the session is abandoned. A refused pause or
// resume is sent again while it is still this side's state.
void GamesController::sendRtPauseState(int attempt) {
  // A retry left from an earlier change must not run after this newer one.
  rtPauseRetry_.cancel();
  if (!rtRunner_) return;
  const bool paused = rtRunner_->paused();
  const std::uint64_t gen = generation_;
  auto alive = guard_.token();
  Json ctrl = {{"op", paused ? "pause" : "resume"}};
  if (paused && !rtPauseWhy_.empty()) ctrl["why"] = rtPauseWhy_;
  send(env("GAME_RT_CTRL", std::nullopt, std::nullopt, 0, ctrl),
       [this, alive, gen, paused, attempt](bool ok) {
         // The first send is attempt 0, so at most kRtPauseRetries repeats follow it.
         if (ok || !alive || disposed_ || gen != generation_ || attempt >= kRtPauseRetries) return;
         rtPauseRetry_ = scheduler_.after(kRtPauseRetry, [this, paused, attempt] {
           // Checked again when the timer fires: if the player has resumed meanwhile, the old
           // pause is not repeated.
           if (rtRunner_ && rtRunner_->paused() == paused) sendRtPauseState(attempt + 1);
         });
       });
}

std::vector<std::string> GamesController::rtPlayers() const {
  if (players_.size() == 2) return players_;
  return {selfId(), peerId()};
}

void GamesController::sendRtCtrl(Json payload) {
  send(env("GAME_RT_CTRL", std::nullopt, std::nullopt, 0, std::move(payload)));
}

// On success the channel, simulation and runner are in place and the probe state is fresh. On
// false the caller must not go on to use rtSim_ or rtRunner_.
bool GamesController::buildRealtime(const Json& setup) {
  const GameDefinition* def = definition();
  if (def == nullptr || !def->createRealtime || !transport_ || !sessionId_) return false;
  // Comes after the precondition check, so a call that cannot build leaves a running game alone. A
  // failure further down leaves none.
  stopRealtime();
  const std::vector<std::string> players = rtPlayers();
  const std::string peer = peerId();
  // Handed to the channel as a function so that consent, blocking and the current room are read at
  // each call, not fixed when the game is built.
  auto gate = [this, peer] {
    const auto& call = host_.currentCall();
    const std::string room = call ? call->roomId : std::string();
    return consentHeld_ && !callContext_.isBlocked(peer) &&
           host_.consents().isGranted(room, kGamesModuleId);
  };
  std::unique_ptr<RealtimeGame> game;
  try {
    game = def->createRealtime(SessionParams{*sessionId_, players, gameSeed_, &clock_}, setup);
  } catch (...) {
    game.reset();
  }
  // A factory that threw left `game` null, and the cast of null is null, so both failures end in
  // the same return.
  auto* sim = dynamic_cast<rt::RealtimeSim*>(game.get());
  if (sim == nullptr) return false;
  auto channel = std::make_unique<SignalingRealtimeChannel>(std::move(gate), peer,
                                                            host_.signalingService(), clock_);
  // The runner refers to the simulation and the link by reference. Moving the owning pointers into
  // the members below does not move those objects, so the references stay good.
  auto runner = std::make_unique<RealtimeSessionRunner>(RealtimeSessionRunner::Params{
      channel->link(),
      [this](std::string_view k, const std::string& t) { diag(std::string(k), t); }, isHost_,
      linkStats_, peer, selfId(), *sim, scheduler_, clock_});
  const std::uint64_t gen = generation_;
  // All three handlers compare the generation, so a runner of an earlier session cannot send for
  // or end the present one.
  runner->control = [this, gen](const std::string& op, const Json& members) {
    if (disposed_ || gen != generation_) return;
    // A resync travels as its own envelope kind and not as an operation of GAME_RT_CTRL.
    if (op == "resync") {
      send(env("GAME_RESYNC"));
      return;
    }
    Json payload = {{"op", op}};
    for (auto& [k, v] : members.items()) payload[k] = v;
    sendRtCtrl(std::move(payload));
  };
  runner->onEnd = [this, gen](RealtimeEnd end) {
    if (!disposed_ && gen == generation_) onRtEnd(end);
  };
  runner->onFinish = [this, gen](const Json& result) {
    if (!disposed_ && gen == generation_) onRtFinished(result);
  };
  // The members are set only once every part has been built.
  rtChannel_ = std::move(channel);
  rtSim_ = std::move(game);
  rtRunner_ = std::move(runner);
  rtResult_.reset();
  probeDone_ = false;
  reprobed_ = false;
  peerProbe_.reset();
  return true;
}

void GamesController::stopRealtime() {
  // The timers are cancelled before the early return, so they stop even when no runner or channel
  // exists.
  probeTimer_.cancel();
  probePingTimer_.cancel();
  rtStartTimer_.cancel();
  if (!rtRunner_ && !rtChannel_) return;
  // Both are shut down at once, and only their destruction waits for the next turn.
  if (rtRunner_) rtRunner_->dispose();
  if (rtChannel_) rtChannel_->dispose();
  // The runner may be the one calling (its end or finish handler): the
  // objects go on the next turn, not under its feet.
  // Members go in reverse: the runner first, then its link, then the sim.
  struct Retired {
    std::unique_ptr<RealtimeGame> sim;
    std::unique_ptr<SignalingRealtimeChannel> channel;
    std::unique_ptr<RealtimeSessionRunner> runner;
  };
  // The shared pointer lets a copyable callback hold members that can only be moved. Moving also
  // leaves rtRunner_ and rtChannel_ null, so a second stop returns early.
  auto retired = std::make_shared<Retired>(
      Retired{std::move(rtSim_), std::move(rtChannel_), std::move(rtRunner_)});
  rtRetire_ = scheduler_.after(base::Millis(0), [retired]() mutable { retired.reset(); });
}

void GamesController::startRealtime() {
  const GameDefinition* def = definition();
  if (def == nullptr) return;
  if (realtimeRefusal(*def)) {
    closeSession(GameEndReason::tooSlow);
    return;
  }
  if (!buildRealtime(setup_)) return;
  // Seed and setup let the guest build the same game. An empty setup is left out, and the guest
  // reads its absence as an empty object.
  Json payload = {{"op", "start"}, {"seed", gameSeed_}};
  if (!setup_.empty()) payload["setup"] = setup_;
  payload["hash"] = dynamic_cast<rt::RealtimeSim*>(rtSim_.get())->contentHash();
  sendRtCtrl(std::move(payload));
  // The guest begins its own probe when the start message arrives. The go needs both results,
  // which may come in either order, so tryGo runs after each.
  beginProbe([this] {
    probeDone_ = true;
    tryGo();
  });
  const std::uint64_t gen = generation_;
  // One limit for everything from the start to the go, a second probe included. tryGo cancels it
  // when the game begins.
  rtStartTimer_ = scheduler_.after(kRealtimeStartLimit, [this, gen] {
    if (disposed_ || gen != generation_ || !rtRunner_ || rtRunner_->started()) return;
    closeSession(GameEndReason::timeout);
    notify();
  });
}

void GamesController::beginProbe(std::function<void()> then) {
  // The link's counters keep running, so the state at the beginning is kept and subtracted at the
  // end to get this window alone.
  std::optional<RealtimeStats> baseline = realtimeStats();
  probePingTimer_ = scheduler_.every(kProbePing, [this] {
    if (rtChannel_) rtChannel_->link().sendPing();
  });
  const std::uint64_t gen = generation_;
  probeTimer_ = scheduler_.after(kProbeWindow, [this, gen, baseline, then = std::move(then)] {
    if (disposed_ || gen != generation_) return;
    probePingTimer_.cancel();
    const std::optional<RealtimeStats> now = realtimeStats();
    // With no channel at either end nothing was measured, and the loss counts as total.
    if (!baseline || !now) {
      probeRtt_.reset();
      probeLoss_ = 1.0;
    } else {
      const std::int64_t r = now->recv - baseline->recv;
      const std::int64_t l = now->lost - baseline->lost;
      const std::int64_t p = now->pongs - baseline->pongs;
      // Frames received going from 100 to 148 and lost from 10 to 12 give 2 / (48 + 2) = 0.04. A
      // window without any frames counts as 1.0, since silence says nothing good about the link.
      probeLoss_ = r + l > 0 ? static_cast<double>(l) / static_cast<double>(r + l) : 1.0;
      probeSummary_ = "window recv=" + std::to_string(r) + " lost=" + std::to_string(l) +
                      " old=" + std::to_string(now->old - baseline->old) +
                      " sent=" + std::to_string(now->sent - baseline->sent) +
                      " rateDrop=" + std::to_string(now->rate - baseline->rate) +
                      " pongs=" + std::to_string(p) +
                      " (loss = lost/(recv+lost) over frames from the peer in the 2 s window)";
      const auto& samples = now->rttSamples;
      // Takes the newest samples, one for each pong of the window: 5 new pongs with 8 stored
      // samples use the last 5. The bounds cover a negative difference and more pongs than samples
      // kept.
      const std::size_t take = std::min<std::size_t>(std::max<std::int64_t>(p, 0), samples.size());
      std::vector<double> last(samples.end() - static_cast<std::ptrdiff_t>(take), samples.end());
      std::sort(last.begin(), last.end());
      if (last.empty()) {
        probeRtt_.reset();
      } else if (last.size() % 2 == 1) {
        // The median, so one slow answer does not decide: 40, 60, 90 give 60, and 40, 60, 80, 200
        // give 70.
        probeRtt_ = last[last.size() / 2];
      } else {
        probeRtt_ = (last[last.size() / 2 - 1] + last[last.size() / 2]) / 2;
      }
    }
    // Runs last, because the callbacks read probeRtt_ and probeLoss_.
    then();
  });
}

// The guest only reports and the host decides. Without a measured round trip it sends null, which
// the host's numberOf turns into "unknown".
void GamesController::guestProbe() {
  beginProbe([this] {
    sendRtCtrl(Json{
        {"op", "ready"}, {"rtt", probeRtt_ ? Json(*probeRtt_) : Json()}, {"loss", probeLoss_}});
  });
}

bool GamesController::gatePasses(std::optional<double> ownRtt, std::optional<double> peerRtt,
                                 bool reprobed, double ownLoss, double peerLoss,
                                 std::optional<double> fallbackRtt) {
  if (!ownRtt) ownRtt = fallbackRtt;
  if (!peerRtt) peerRtt = fallbackRtt;
  // With no round trip known from either source, the first round fails, which makes tryGo probe
  // again, and the second passes without looking at the loss.
  if (!ownRtt || !peerRtt) return reprobed;
  // The worse side counts. With 200 ms here, 400 ms at the peer and 5% loss, the first round fails
  // at 350 and the second passes at 700. The limits themselves still pass.
  const double rtt = std::max(*ownRtt, *peerRtt);
  const double loss = std::max(ownLoss, peerLoss);
  if (!reprobed) return rtt <= 350 && loss <= 0.15;
  return rtt <= 700 && loss <= 0.40;
}

void GamesController::tryGo() {
  // Returns quietly until both results are in, and again once the game has started, so a repeated
  // report does no harm.
  if (!isHost_ || !rtRunner_ || rtRunner_->started() || !probeDone_ || !peerProbe_) return;
  const Json& reportRtt = realtime_detail::field(*peerProbe_, "rtt");
  const Json& reportLoss = realtime_detail::field(*peerProbe_, "loss");
  const std::optional<double> peerRtt = realtime_detail::numberOf(reportRtt);
  // A report without a usable loss counts as total loss.
  const double peerLoss = realtime_detail::numberOf(reportLoss).value_or(1.0);
  const bool go =
      gatePasses(probeRtt_, peerRtt, reprobed_, probeLoss_, peerLoss, linkStats_.rttMs());
  const std::string carrier =
      linkStats_.carrier() == feature::LinkCarrier::lean ? "lean" : "unknown";
  diag("rt.gate", std::string("rtt=") +
                      (probeRtt_ ? std::to_string(std::llround(*probeRtt_)) : std::string("null")) +
                      " loss=" + std::to_string(std::llround(probeLoss_ * 100)) +
                      "% peerRtt=" + realtime_detail::dumpOrNull(reportRtt) + " peerLoss=" +
                      realtime_detail::dumpOrNull(reportLoss) + " carrier=" + carrier +
                      " relayed=" + (linkStats_.relayed() ? "true" : "false") + " " +
                      probeSummary_ + " -> " + (go ? "go" : "refuse"));
  if (go) {
    rtStartTimer_.cancel();
    sendRtCtrl(Json{{"op", "go"}});
    rtRunner_->start();
    notify();
    return;
  }
  if (!reprobed_) {
    // One second chance. Both results are cleared before the request goes out, so that a new
    // result is not paired with one from the first round.
    reprobed_ = true;
    probeDone_ = false;
    peerProbe_.reset();
    sendRtCtrl(Json{{"op", "reprobe"}});
    beginProbe([this] {
      probeDone_ = true;
      tryGo();
    });
    return;
  }
  closeSession(GameEndReason::tooSlow);
  notify();
}

void GamesController::onRtCtrl(const GameEnvelope& e) {
  // Each operation below also checks its side: start, reprobe, go, checkpoint and result act on
  // the guest, ready on the host, and pause and resume on both.
  if (!matches(e) || !isRealtime()) return;
  const Json& op = realtime_detail::field(e.payload, "op");
  if (!op.is_string()) return;
  const std::string name = op.get<std::string>();
  if (name == "start") {
    // A repeated start is dropped, because the first one moves the lifecycle past accepted.
    if (isHost_ || phase() != GamePhase::accepted) return;
    const Json& seed = realtime_detail::field(e.payload, "seed");
    // A missing or non-integer seed becomes 0 instead of throwing.
    gameSeed_ = seed.is_number_integer() ? seed.get<std::int64_t>() : 0;
    const Json& setup = realtime_detail::field(e.payload, "setup");
    setup_ = setup.is_object() ? setup : Json::object();
    if (!buildRealtime(setup_)) return;
    const Json& hash = realtime_detail::field(e.payload, "hash");
    // The game must be built from the received setup before its hash can be compared. A start
    // without a hash is not treated as a mismatch.
    const std::string own = dynamic_cast<rt::RealtimeSim*>(rtSim_.get())->contentHash();
    if (hash.is_string() && hash.get<std::string>() != own) {
      diag("rt.hash", "content mismatch");
      closeSession(GameEndReason::versionMismatch);
      notify();
      return;
    }
    lifecycle_->step(GameStep::ready);
    // The guest's lifecycle is in play before the go arrives, so whether the game is running is
    // told by the runner's started(), not by the phase.
    lifecycle_->step(GameStep::play);
    guestProbe();
    notify();
  } else if (name == "ready") {
    if (!isHost_) return;
    peerProbe_ = Json{{"rtt", realtime_detail::field(e.payload, "rtt")},
                      {"loss", realtime_detail::field(e.payload, "loss")}};
    tryGo();
  } else if (name == "reprobe") {
    // Ignored once the game runs: measuring again matters only before the go.
    if (!isHost_ && rtRunner_ && !rtRunner_->started()) guestProbe();
  } else if (name == "go") {
    if (isHost_ || !rtRunner_) return;
    rtStartTimer_.cancel();
    rtRunner_->start();
    notify();
  } else if (name == "pause" || name == "resume") {
    if (!rtRunner_) return;
    const Json& why = realtime_detail::field(e.payload, "why");
    // The peer's pause is kept apart from this side's own, which setRealtimePaused controls.
    rtRunner_->setPeerPaused(name == "pause", why.is_string() ? why.get<std::string>() : "");
    notify();
  } else if (name == "checkpoint") {
    if (!isHost_ && rtRunner_) rtRunner_->applyCheckpoint(e.payload);
  } else if (name == "result") {
    // The step to the result phase below makes a repeated result fail this test, so the tally is
    // credited once.
    if (isHost_ || phase() != GamePhase::playing) return;
    const Json& result = realtime_detail::field(e.payload, "result");
    rtResult_ = result.is_object() ? result : Json::object();
    creditRtTally(*rtResult_);
    // The finish was reported by the peer, so this side's runner has to be told.
    if (rtRunner_) rtRunner_->markFinished();
    lifecycle_->step(GameStep::result);
    finished_ = true;
    notify();
  }
}

void GamesController::onRtFinished(const Json& result) {
  // As with a received result, the phase check keeps a second finish from being credited.
  if (phase() != GamePhase::playing) return;
  rtResult_ = result.is_object() ? result : Json::object();
  creditRtTally(*rtResult_);
  lifecycle_->step(GameStep::result);
  finished_ = true;
  // Sends the same object the tally was credited from, so the guest's creditRtTally works on equal
  // data.
  sendRtCtrl(Json{{"op", "result"}, {"result", *rtResult_}});
  notify();
}

void GamesController::creditRtTally(const Json& result) {
  const std::vector<std::string> players = rtPlayers();
  // Recorded without a winner, since the players share the outcome.
  tally_.recordResult(players, std::nullopt);
  const Json& stars = realtime_detail::field(result, "stars");
  // Played together: both gain, or neither.
  if (stars.is_number_integer() && stars.get<std::int64_t>() > 0) {
    // One point each, however many stars: 3 stars add the same as 1, while 0 or a missing count
    // adds nothing.
    for (const auto& p : players) tally_.add(p);
  }
}

void GamesController::onRtEnd(RealtimeEnd end) {
  // A silent peer is a time-out, not the call's end: the call goes on.
  (void)end;
  // Runs inside the runner's own onEnd call, the situation for which stopRealtime puts off
  // destroying the runner.
  closeSession(GameEndReason::timeout);
  notify();
}

}  // namespace qv::games
