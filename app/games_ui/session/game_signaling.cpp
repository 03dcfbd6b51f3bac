/*
 * Describes the games' message kinds to the signalling service and carries game envelopes between
 * this side and one peer. An outgoing envelope is wrapped as {"e": ...} and sent by a detached
 * coroutine that reports success or failure through a callback. An incoming signal must name the
 * games module, the right sender and a matching type before it is emitted to subscribers. The call
 * context answers who is who from the host's participant list, and two process-wide maps let a
 * game add to the hello and the lobby.
 */
#include "games_ui/session/game_signaling.h"

#include <QCoroTask>

#include <utility>

#include "base/detached_task.h"
#include "feature_api/feature_host_api.h"

namespace qv::games {

namespace {

feature::SignalingKind spec(const std::string& name, std::size_t maxBytes, double rate,
                            bool always = false, bool consent = true) {
  feature::SignalingKind k;
  k.name = name;
  k.maxBytes = maxBytes;
  k.ratePerSecond = rate;
  k.burst = 1;
  k.consent = consent;
  k.always = always;
  k.lossy = false;
  // The validator holds its own copy of the name, since it is called long after spec() has
  // returned.
  k.validate = [name](const feature::Json& payload) { return validGameSignal(name, payload); };
  return k;
}

std::optional<GameEnvelope> envelopeIn(const feature::Json& payload) {
  if (!payload.is_object()) return std::nullopt;
  const auto it = payload.find("e");
  if (it == payload.end()) return std::nullopt;
  return GameEnvelope::tryParse(*it);
}

// The strings and the payload are taken by value because the coroutine outlives the caller's
// frame; the service is a reference and must outlive the send. `done` runs outside the try block,
// so an exception from the callback is not mistaken for a failed send.
QCoro::Task<> sendReporting(feature::SignalingService& signaling, std::string kind,
                            feature::Json payload, std::string to, std::function<void(bool)> done) {
  bool ok = false;
  try {
    ok = co_await signaling.send(std::move(kind), std::move(payload), std::move(to));
  } catch (...) {
    ok = false;
  }
  if (done) done(ok);
}

}  // namespace

std::vector<feature::SignalingKind> gameSignalingKinds() {
  // Hello and invitation are exempt from consent because they come before the peer has agreed to
  // anything. Decline, end and leave are flagged `always`, so that a match can still be closed
  // once its consent is gone.
  std::vector<feature::SignalingKind> kinds = {
      spec("GAME_HELLO", 2048, 2, false, false),
      spec("GAME_INVITE", 2048, 2, false, false),
      spec("GAME_ACCEPT", 1024, 2),
      spec("GAME_DECLINE", 1024, 2, true),
      spec("GAME_ACTION", 4096, 20),
      spec("GAME_STATE", 16384, 15),
      spec("GAME_END", 1024, 2, true),
      spec("GAME_RESYNC", 1024, 1),
      spec("GAME_LEAVE", 1024, 2, true),
      spec("GAME_RT_CTRL", 2048, 4),
  };
  feature::SignalingKind rt;
  rt.name = "GAME_RT";
  rt.ratePerSecond = 150;
  rt.burst = 64;
  rt.maxBytes = 1100;
  rt.consent = true;
  rt.lossy = true;
  rt.always = false;
  // GAME_RT carries no envelope, so validGameSignal would refuse it. Only the shape is checked
  // here: a string "d" of at most 1000 bytes, which stays under the 1100 allowed for the whole
  // payload.
  rt.validate = [](const feature::Json& payload) {
    if (!payload.is_object()) return false;
    const auto it = payload.find("d");
    return it != payload.end() && it->is_string() &&
           it->get_ref<const std::string&>().size() <= 1000;
  };
  kinds.push_back(std::move(rt));
  return kinds;
}

bool validGameSignal(const std::string& kind, const feature::Json& payload) {
  const auto envelope = envelopeIn(payload);
  return envelope && envelope->type == kind;
}

SignalingGameTransport::SignalingGameTransport(std::string peerId,
                                               feature::SignalingService& signaling)
    : peerId_(std::move(peerId)), signaling_(signaling) {
  inboundSub_ =
      signaling_.incoming().subscribe([this](const feature::InboundSignal& s) { onSignal(s); });
  readySub_ = signaling_.readyChanges().subscribe([this] {
    if (!disposed_) readyChanges_.emit(signaling_.ready());
  });
}

SignalingGameTransport::~SignalingGameTransport() {
  dispose();
}

void SignalingGameTransport::onSignal(const feature::InboundSignal& signal) {
  if (disposed_) return;
  if (signal.moduleId != kGamesModuleId) return;
  if (signal.from != peerId_) return;
  std::optional<GameEnvelope> envelope;
  try {
    envelope = envelopeIn(signal.payload);
  } catch (...) {
    return;
  }
  // The envelope repeats its type inside the payload. If the two differ it is dropped, or a
  // message could travel under the limits of one kind and be handled as another.
  if (!envelope || envelope->type != signal.type) return;
  incoming_.emit(*envelope);
}

// Each path reports to `done` once, if it is given: at once when the envelope can't be encoded or
// the transport is disposed, otherwise when the detached send ends.
void SignalingGameTransport::send(const GameEnvelope& envelope, std::function<void(bool)> done) {
  feature::Json payload;
  try {
    payload = feature::Json::object();
    payload["e"] = envelope.toJson();
  } catch (...) {
    if (done) done(false);
    return;
  }
  if (disposed_) {
    if (done) done(false);
    return;
  }
  base::runDetached(
      sendReporting(signaling_, envelope.type, std::move(payload), peerId_, std::move(done)),
      "game signal send");
}

void SignalingGameTransport::dispose() {
  if (disposed_) return;
  disposed_ = true;
  inboundSub_ = {};
  readySub_ = {};
}

// The result points to an entry of the host's list, so use it before the participants can change
// and don't store it.
const feature::ParticipantRef* HostGameCallContext::peer() const {
  for (const auto& p : host_.participants()) {
    if (!p.isLocal) return &p;
  }
  return nullptr;
}

std::string HostGameCallContext::peerId() const {
  const auto* p = peer();
  return p == nullptr ? std::string() : p->id;
}

std::string HostGameCallContext::selfId() const {
  for (const auto& p : host_.participants()) {
    if (p.isLocal) return p.id;
  }
  return {};
}

bool HostGameCallContext::isBlocked(const std::string& participantId) const {
  for (const auto& p : host_.participants()) {
    if (p.id == participantId) return false;
  }
  return true;
}

// A static inside a function is built on first use, so games may register from their own start-up
// code in whatever order that runs.
std::map<std::string, GameExtensions::HelloExtra>& GameExtensions::helloExtras() {
  static std::map<std::string, HelloExtra> m;
  return m;
}

std::map<std::string, GameExtensions::LobbyBuilder>& GameExtensions::lobbies() {
  static std::map<std::string, LobbyBuilder> m;
  return m;
}

}  // namespace qv::games
