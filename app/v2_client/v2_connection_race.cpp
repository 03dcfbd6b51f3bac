// V2Connection: racing a QUIC carrier against a WebSocket, adopting the
// winner, and the datagram path of an adopted QUIC carrier.
#include <algorithm>
#include <map>
#include <utility>

#include "base/detached_task.h"
#include "lean/quic/datagram_watchdog.h"
#include "lean/quic/lean_quic_config.h"
#include "lean/quic/quic_client_port.h"
#include "proto_v2/frame.h"
#include "proto_v2/registry.h"
#include "v2_client/quic/quic_v2_socket.h"
#include "v2_client/session_token_service.h"
#include "v2_client/v2_connection.h"
#include "v2_client/v2_connection_internal.h"

namespace qv::v2 {

// One carrier taking part in a race. It owns its socket until adoptCandidate moves it into socket_
// or cancel hands it to closeAndRelease, so a null socket means this candidate can no longer win.
struct V2Connection::Candidate {
  // Set at adoption: from then on the carrier's events go to the connection
  // under this serial. Held by the carrier's handlers, not by the race.
  struct Route {
    // Zero until adoption. The handlers take a nonzero value as the sign to bypass the race.
    uint64_t carrier = 0;
  };
  lean::Carrier carrier = lean::Carrier::quic;
  std::unique_ptr<V2Socket> socket;  // until adopted or cancelled
  // Borrowed pointer to the same object as socket, null for a WebSocket. It owns nothing.
  QuicV2Socket* quic = nullptr;
  std::shared_ptr<Route> route = std::make_shared<Route>();
  // Replayed in order through onData at adoption, so the welcome reaches the connection by the
  // ordinary path.
  std::vector<QByteArray> buffered;  // received before adoption
  bool adopted = false;
  bool welcomeSeen = false;
  // The carrier has ended. If that came before adoption, adoptCandidate passes the end on after
  // the replay.
  bool done = false;
  bool cancelled = false;
};

// One opening by race; lives while the opening or a WebSocket still being
// opened needs it. Candidate handlers hold it weakly.
struct V2Connection::Race {
  base::Scheduler* scheduler = nullptr;
  V2Endpoint endpoint;
  QUrl candidate;
  QString credential;
  proto::AuthKind authKind = proto::AuthKind::member;
  V2LinkPlan plan;
  std::string networkKey;
  std::unique_ptr<lean::Racer> racer;
  // helloCompleter_ and the waiting openRaced hold copies for the same result, so completing one
  // of them ends the wait.
  std::optional<base::Completer<proto::SysWelcome>> hello;
  std::map<lean::Carrier, std::shared_ptr<Candidate>> candidates;
  // Set once a winner is adopted or the opening is over. Messages, ends and deadlines that come
  // later no longer reach the racer.
  bool settled = false;
  // Kept apart from Candidate::cancelled because the WebSocket has no candidate until its
  // connector returns.
  bool webSocketCancelled = false;
  bool quicTookPart = false;
  std::optional<V2Failure> webSocketFailure;
  std::optional<V2Failure> quicFailure;
  base::TimerHandle deadline;
  base::TimerHandle helloLimit;
  base::TimerHandle quicFailedLater;

  // Closes a candidate that was not adopted with 1000 "race_lost".
  void cancel(lean::Carrier which) {
    // Recorded even when there is no candidate yet, so that startRaceWebSocket closes a socket
    // that opens afterwards.
    if (which == lean::Carrier::webSocket) webSocketCancelled = true;
    auto it = candidates.find(which);
    if (it == candidates.end()) return;
    Candidate& c = *it->second;
    if (c.adopted || !c.socket) return;
    // Set before the close, so that events of the closing socket are not taken for a welcome or a
    // failure.
    c.cancelled = true;
    c.buffered.clear();
    base::runDetached(detail::closeAndRelease(*scheduler, std::move(c.socket), close_codes::kNormal,
                                              QStringLiteral("race_lost")),
                      "server race loser close");
  }
  void cancelAllButAdopted() {
    // cancel leaves its entry in the map, so the loop stays valid.
    for (auto& [which, c] : candidates) {
      if (!c->adopted) cancel(which);
    }
    webSocketCancelled = true;
  }
};

namespace {

// Looks for a frame of family 0 and type 2 without acting on the message. Bytes that fail to parse
// before one is found count as no welcome, not as an error.
bool containsWelcome(const QByteArray& bytes) {
  try {
    const auto copy = proto::Bytes::copyOf(std::span<const uint8_t>(
        reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size())));
    for (const proto::Frame& f : proto::frames(copy)) {
      if (f.header.family == 0 && f.header.type == 2) return true;
    }
  } catch (...) {
  }
  return false;
}

// An absent code equals none of these, so a carrier that ended without a code is not a refusal.
bool isRefusalCode(std::optional<int> code) {
  return code == close_codes::kUnauthorized || code == close_codes::kForbidden ||
         code == close_codes::kUnsupportedVersion;
}

// A pin failure is told apart as a certificate problem. Anything else is unreachable, with the
// close code if there was one.
V2Failure quicFailureOf(const QuicV2Socket* socket, std::optional<int> code) {
  if (socket && socket->failure() && socket->failure()->kind == lean::QuicFailKind::pin) {
    return V2Failure{V2FailureKind::certificate, {}, {}, {}};
  }
  return V2Failure{V2FailureKind::unreachable, code, "quic", {}};
}

// Makes a deep copy, so the result may outlive the span.
QByteArray toQByteArray(std::span<const uint8_t> bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<qsizetype>(bytes.size()));
}

}  // namespace

// adoptCandidate sets quicSocket_ for a QUIC winner alone and detachDatagrams clears it, which is
// what tells the two kinds apart.
const char* V2Connection::carrierKind() const noexcept {
  if (!socket_) return "none";
  return quicSocket_ ? "quic" : "websocket";
}

// Sets up the race, waits on one completer for its outcome and cleans up. The carriers are driven
// meanwhile by applyRace and the candidate handlers. The local shared pointer keeps the race alive
// during the wait, since timers and handlers hold it weakly.
QCoro::Task<proto::SysWelcome> V2Connection::openRaced(V2Endpoint endpoint, QUrl candidate,
                                                       QString credential, proto::AuthKind authKind,
                                                       V2LinkPlan plan) {
  // The connection may be destroyed during a co_await. The token outlives it and must be checked
  // before members are touched again.
  auto alive = guard_.token();
  std::shared_ptr<V2QuicPolicy> policy = config_.linkPolicy;
  if (auto tokens = policy->tokenService()) {
    // A token first, so that neither carrier goes without one.
    bool unreachable = false;
    try {
      auto fetching = tokens->tokenFor(candidate);
      co_await std::move(fetching);
    } catch (const SessionUnreachable&) {
      // Noted rather than thrown, so that the check for a destroyed or closed connection comes
      // first. Other exceptions of the token service pass through unchanged.
      unreachable = true;
    }
    if (!alive || closed_) throw V2Failure{};
    if (unreachable) throw V2Failure{V2FailureKind::unreachable, {}, "session", {}};
  }

  auto race = std::make_shared<Race>();
  race->scheduler = &scheduler_;
  race->endpoint = std::move(endpoint);
  race->candidate = std::move(candidate);
  race->credential = std::move(credential);
  race->authKind = authKind;
  race->plan = std::move(plan);
  race->networkKey = policy->networkKey();
  race->racer = std::make_unique<lean::Racer>(clock_, policy->cache());
  race->hello.emplace(scheduler_);
  helloCompleter_ = *race->hello;
  base::Completer<proto::SysWelcome> hello = *race->hello;
  channels_.setTxSeq(0, 0);

  std::weak_ptr<Race> weak = race;
  // One limit for the race as a whole: it is not restarted when a second carrier starts or a
  // winner is adopted. The token fetch above is not counted.
  race->helloLimit = scheduler_.after(kHelloTimeout, [this, alive, weak] {
    if (!alive) return;
    if (auto r = weak.lock()) raceHelloLate(r);
  });
  const lean::Racer::Start start = race->racer->start(race->networkKey, policy->lastQuicRtt);
  applyRace(race, start.actions);

  std::optional<proto::SysWelcome> welcome;
  std::exception_ptr error;
  try {
    welcome = co_await hello;
  } catch (...) {
    // Kept for later, so that the cleanup below runs for success and failure alike.
    error = std::current_exception();
  }
  // These steps use only the race and its scheduler, so they also work when the connection is
  // already gone. Members may be used only after the alive check that follows.
  race->settled = true;
  race->deadline.cancel();
  race->helloLimit.cancel();
  race->quicFailedLater.cancel();
  race->cancelAllButAdopted();
  if (!alive) throw V2Failure{};
  if (error) std::rethrow_exception(error);
  co_return proto::SysWelcome(*welcome);
}

// Ends the opening when no welcome has completed it in time. A QUIC carrier that took part is
// recorded as failed for this network, whichever carrier was adopted.
void V2Connection::raceHelloLate(const std::shared_ptr<Race>& race) {
  if (!race->hello->pending()) return;
  const V2Failure late{V2FailureKind::unreachable, {}, "hello", {}};
  if (race->quicTookPart) {
    config_.linkPolicy->cache().recordQuicFailure(race->networkKey);
  }
  // Settled before the closing starts, so that the ends it causes are not reported to the racer as
  // failures.
  race->settled = true;
  race->cancelAllButAdopted();
  for (auto& [which, c] : race->candidates) {
    // An adopted carrier can still lack a completed hello. It is closed here only while it is the
    // current one; a carrier that has since replaced it is left alone.
    if (!c->adopted || c->route->carrier != carrierId_ || carrierId_ == 0) continue;
    // Unhooked before socket_ is given away, because the datagram sink and the channel sender hold
    // raw pointers to that socket.
    detachDatagrams();
    channels_.detach();
    // With no current carrier, datagrams still arriving under the old serial are dropped by
    // onDatagram.
    carrierId_ = 0;
    base::runDetached(
        detail::closeAndRelease(scheduler_, std::move(socket_), close_codes::kNoWelcome, {}),
        "server carrier close");
    if (helloCompleter_ && helloCompleter_->pending()) failOpening(close_codes::kNoWelcome, late);
  }
  // Reached with the hello still pending when, for example, no carrier was adopted, so that
  // openRaced never waits on.
  if (race->hello->pending()) {
    helloCompleter_.reset();
    race->hello->failWith(late);
  }
}

// Carries out what the racer decided, in the order given, then sets a timer for its next deadline.
// The answers of start, tick, welcome and failed all come through here; the racer itself touches
// no socket.
void V2Connection::applyRace(const std::shared_ptr<Race>& race,
                             const std::vector<lean::RaceAction>& actions) {
  for (const lean::RaceAction action : actions) {
    switch (action) {
      case lean::RaceAction::startQuic:
        startRaceQuic(race);
        break;
      case lean::RaceAction::startWebSocket:
        // The coroutine takes the race by value, which keeps it alive while the WebSocket is being
        // opened.
        base::runDetached(startRaceWebSocket(race), "server race WebSocket");
        break;
      case lean::RaceAction::cancelQuic:
        race->cancel(lean::Carrier::quic);
        break;
      case lean::RaceAction::cancelWebSocket:
        race->cancel(lean::Carrier::webSocket);
        break;
      case lean::RaceAction::quicWins:
      case lean::RaceAction::webSocketWins: {
        const lean::Carrier winner =
            action == lean::RaceAction::quicWins ? lean::Carrier::quic : lean::Carrier::webSocket;
        if (auto it = race->candidates.find(winner); it != race->candidates.end()) {
          adoptCandidate(race, it->second);
        }
        break;
      }
      case lean::RaceAction::failed:
        if (race->hello->pending()) {
          // The WebSocket's failure is preferred: if both carriers failed, the caller sees that
          // one, and QUIC's only if the WebSocket left none.
          const V2Failure failure = race->webSocketFailure ? *race->webSocketFailure
                                    : race->quicFailure
                                        ? *race->quicFailure
                                        : V2Failure{V2FailureKind::unreachable, {}, {}, {}};
          helloCompleter_.reset();
          race->hello->failWith(failure);
        }
        break;
    }
  }
  // The actions may have moved the racer's deadline, so the old timer is dropped and the deadline
  // asked for anew.
  race->deadline.cancel();
  if (race->settled) return;
  const auto due = race->racer->deadline();
  if (!due) return;
  // A deadline of 5000 at clock 4800 waits 200 ms. At clock 5030 it would be -30 and becomes 0.
  const int64_t left = std::max<int64_t>(0, *due - clock_.monotonicMs());
  auto alive = guard_.token();
  std::weak_ptr<Race> weak = race;
  race->deadline = scheduler_.after(base::Millis(left), [this, alive, weak] {
    if (!alive) return;
    auto r = weak.lock();
    if (r && !r->settled) applyRace(r, r->racer->tick());
  });
}

// Builds the QUIC client and enters it in the race. No hello is sent from here, unlike for the
// WebSocket: credential, kind, client id and token go into the client's configuration.
void V2Connection::startRaceQuic(const std::shared_ptr<Race>& race) {
  try {
    std::optional<std::string> clientId;
    if (config_.clientId) {
      const std::string id = config_.clientId().toStdString();
      // The limit counts UTF-8 bytes, not characters: 100 letters of two bytes each make 200. An
      // id that is too long is left out, not cut.
      if (!id.empty() && id.size() <= 128) clientId = id;  // as the hello would carry it
    }
    std::optional<std::string> token;
    if (const auto& tokens = config_.linkPolicy->tokenService()) {
      if (auto t = tokens->currentToken(race->candidate); t && !t->isEmpty()) {
        token = t->toStdString();
      }
    }
    std::optional<std::string> pin;
    if (race->endpoint.pin) pin = race->endpoint.pin->toStdString();
    const lean::LeanQuicConfig config(
        race->candidate.host().toStdString(), race->plan.port, race->credential.toStdString(),
        std::move(pin), std::move(clientId),
        race->authKind == proto::AuthKind::account ? lean::QuicAuthKind::account
                                                   : lean::QuicAuthKind::member,
        std::move(token));
    std::unique_ptr<lean::QuicClientPort> client = config_.linkPolicy->createClient(config);
    // Thrown into the catch below, so that a missing client is handled like any other failed
    // start.
    if (!client) throw std::runtime_error("no QUIC client");
    auto socket = std::make_unique<QuicV2Socket>(std::move(client), scheduler_);
    QuicV2Socket* quic = socket.get();
    registerCandidate(race, lean::Carrier::quic, std::move(socket), quic);
  } catch (...) {
    race->quicFailure = V2Failure{V2FailureKind::unreachable, {}, "quic", {}};
    auto alive = guard_.token();
    std::weak_ptr<Race> weak = race;
    // Reported a turn later because this method is called from the loop in applyRace. Telling the
    // racer at once would enter applyRace again before the remaining actions have run.
    race->quicFailedLater = scheduler_.after(base::Millis(0), [this, alive, weak] {
      if (!alive) return;
      if (auto r = weak.lock()) applyRace(r, r->racer->failed(lean::Carrier::quic));
    });
  }
}

// Opens the WebSocket, then looks at what happened during the wait: connection gone, opening
// failed, race decided, or race still open. Only in the last case is the socket registered and the
// hello sent.
QCoro::Task<> V2Connection::startRaceWebSocket(std::shared_ptr<Race> race) {
  auto alive = guard_.token();
  // Taken before the wait, so that a socket that opens late can be closed even when the connection
  // is gone. The scheduler must therefore outlive the connection.
  base::Scheduler& scheduler = *race->scheduler;
  V2OpenedCarrier opened;
  std::exception_ptr error;
  try {
    std::optional<std::string> pin;
    if (race->endpoint.pin) pin = race->endpoint.pin->toStdString();
    auto connecting = config_.connector(race->endpoint.wsUrl(race->candidate), std::move(pin));
    opened = co_await std::move(connecting);
  } catch (...) {
    error = std::current_exception();
  }
  const QString lost = QStringLiteral("race_lost");
  if (!alive) {
    if (opened.socket) {
      base::runDetached(
          detail::closeAndRelease(scheduler, std::move(opened.socket), close_codes::kNormal, lost),
          "server race loser close");
    }
    co_return;
  }
  if (error) {
    // Stored even when it comes late, but the racer hears of it only while the race is open and
    // the WebSocket was not cancelled.
    race->webSocketFailure = detail::upgradeFailure(error);
    if (!race->settled && !race->webSocketCancelled) {
      applyRace(race, race->racer->failed(lean::Carrier::webSocket));
    }
    co_return;
  }
  // Noted before the race is checked, so that a WebSocket that lost still passes on what the
  // server announced.
  config_.linkPolicy->noteAltSvc(race->plan.serverKey, opened.altSvc);
  if (race->settled || race->webSocketCancelled || closed_) {
    base::runDetached(
        detail::closeAndRelease(scheduler, std::move(opened.socket), close_codes::kNormal, lost),
        "server race loser close");
    co_return;
  }
  registerCandidate(race, lean::Carrier::webSocket, std::move(opened.socket), nullptr);
  // The hello takes sequence 1 of channel 0 on this carrier alone.
  auto it = race->candidates.find(lean::Carrier::webSocket);
  // Registering starts the listening, and an event delivered during it may already have ended this
  // candidate or taken its socket.
  if (it == race->candidates.end() || !it->second->socket || it->second->done) co_return;
  // Encoded directly with number 1 instead of through channels_, which is attached to the adopted
  // carrier only.
  const auto hello = proto::encodeFrame(helloMessage(race->credential, race->authKind), 1);
  it->second->socket->send(toQByteArray(hello));
}

// Enters the carrier in the race and installs handlers that serve it for its whole life: before
// adoption they lead to the race, afterwards to onData and onSocketDone.
void V2Connection::registerCandidate(const std::shared_ptr<Race>& race, lean::Carrier carrier,
                                     std::unique_ptr<V2Socket> socket, QuicV2Socket* quic) {
  auto c = std::make_shared<Candidate>();
  c->carrier = carrier;
  c->socket = std::move(socket);
  c->quic = quic;
  // Entered before listen, so that an event arriving at once finds the candidate in the map.
  race->candidates[carrier] = c;
  if (carrier == lean::Carrier::quic) race->quicTookPart = true;
  auto alive = guard_.token();
  std::weak_ptr<Race> weakRace = race;
  std::weak_ptr<Candidate> weakCandidate = c;
  // Held strongly, unlike race and candidate: after adoption the handlers still need the serial
  // when both of those are gone.
  std::shared_ptr<Candidate::Route> route = c->route;
  auto ended = [this, alive, weakRace, weakCandidate, route] {
    if (!alive) return;
    if (route->carrier != 0) {
      onSocketDone(route->carrier);
      return;
    }
    auto r = weakRace.lock();
    auto cand = weakCandidate.lock();
    if (r && cand) onCandidateEnd(r, cand);
  };
  c->socket->listen(V2SocketEvents{
      [this, alive, weakRace, weakCandidate, route](const QByteArray& bytes) {
        if (!alive) return;
        if (route->carrier != 0) {
          onData(route->carrier, bytes);
          return;
        }
        auto r = weakRace.lock();
        auto cand = weakCandidate.lock();
        if (r && cand) onCandidateMessage(r, cand, bytes);
      },
      [ended](const std::string&) { ended(); },
      ended,
  });
}

void V2Connection::onCandidateMessage(const std::shared_ptr<Race>& race,
                                      const std::shared_ptr<Candidate>& c,
                                      const QByteArray& bytes) {
  if (c->adopted || c->cancelled || race->settled) return;
  // Stored before the racer hears of the welcome, because applyRace may adopt this candidate at
  // once and replay the buffer, which must hold this message.
  c->buffered.push_back(bytes);
  // The flag lets the racer hear of a carrier's welcome once only.
  if (!c->welcomeSeen && containsWelcome(bytes)) {
    c->welcomeSeen = true;
    applyRace(race, race->racer->welcome(c->carrier));
  }
}

void V2Connection::onCandidateEnd(const std::shared_ptr<Race>& race,
                                  const std::shared_ptr<Candidate>& c) {
  // Set before anything else, since adoptCandidate below reads it to pass the end on to the
  // connection.
  c->done = true;
  if (c->adopted || c->cancelled || race->settled || !c->socket) return;
  const std::optional<int> code = c->socket->closeCode();
  if (isRefusalCode(code)) {
    // The server refused us: that ends the whole opening, whatever the
    // other carrier would still do.
    for (auto& [which, other] : race->candidates) {
      if (other != c) race->cancel(which);
    }
    race->webSocketCancelled = true;
    // Adopted although it has ended: its buffered messages are replayed, then onSocketDone handles
    // the refusal as the end of a current carrier.
    adoptCandidate(race, c);
    return;
  }
  if (c->carrier == lean::Carrier::quic) {
    race->quicFailure = quicFailureOf(c->quic, code);
    applyRace(race, race->racer->failed(lean::Carrier::quic));
  } else {
    race->webSocketFailure = failureForClose(code, closeReason());
    applyRace(race, race->racer->failed(lean::Carrier::webSocket));
  }
}

// Makes the candidate the current carrier. The old one is let go first, then socket, serial and
// sender are put in place, and only then are the buffered messages replayed, because they run
// through the connection's ordinary handlers.
void V2Connection::adoptCandidate(const std::shared_ptr<Race>& race,
                                  const std::shared_ptr<Candidate>& c) {
  if (race->settled || !c->socket) return;
  race->settled = true;
  race->deadline.cancel();
  {
    // Letting go of a previous carrier must not end this opening.
    auto hello = std::move(helloCompleter_);
    helloCompleter_.reset();
    detach();
    helloCompleter_ = std::move(hello);
  }
  socket_ = std::move(c->socket);
  const uint64_t id = nextCarrierId_++;
  carrierId_ = id;
  c->route->carrier = id;
  c->adopted = true;
  uri_ = race->candidate;
  serverKey_ = race->plan.serverKey;
  linkInfo_ = true;
  if (c->quic) {
    QuicV2Socket* quic = c->quic;
    // The raw pointer stays valid only while socket_ holds this carrier, so the channels must be
    // detached before the socket is released.
    channels_.attach([quic](std::span<const uint8_t> bytes) { quic->send(bytes); });
  } else {
    V2Socket* raw = socket_.get();
    channels_.attach([raw](std::span<const uint8_t> bytes) { raw->send(toQByteArray(bytes)); });
  }
  // Both carriers have used sequence 1 of channel 0 for their hello.
  channels_.setTxSeq(0, 1);
  if (c->quic) {
    quicSocket_ = c->quic;
    attachDatagrams(*c->quic);
  }
  // Moved out of the candidate, so that nothing done during the replay can change the list being
  // walked.
  auto buffered = std::exchange(c->buffered, {});
  for (const QByteArray& bytes : buffered) {
    // A replayed message may end or replace this carrier. The remaining ones must then not be
    // delivered.
    if (carrierId_ != id) return;
    onData(id, bytes);
  }
  // The end came while the route was still zero, so the connection has not heard of it yet.
  if (c->done) onSocketDone(id);
}

// ---- The datagram path ----------------------------------------------------

void V2Connection::attachDatagrams(QuicV2Socket& socket) {
  expander_.emplace();
  expander_->stream = roomSlot_;
  watchdog_ = std::make_unique<lean::DatagramWatchdog>(clock_);
  const uint64_t id = carrierId_;
  auto alive = guard_.token();
  bool accepted = false;
  try {
    accepted = socket.setDatagramViewSink([this, alive, id](std::span<const uint8_t> view) {
      if (alive) onDatagram(id, view);
    });
  } catch (...) {
    accepted = false;
  }
  if (accepted) {
    viewSinkSocket_ = &socket;
    return;
  }
  datagramSubscription_ =
      socket.datagrams().subscribe([this, alive, id](const std::vector<uint8_t>& bytes) {
        if (alive) onDatagram(id, bytes);
      });
}

// Must run while the QUIC socket still exists, since it reads from that socket and takes the sink
// back. Without a QUIC carrier it merely clears what is already empty.
void V2Connection::detachDatagrams() {
  if (quicSocket_) {
    // Kept for the next openRaced, which hands it to the racer at the start.
    if (auto rtt = quicSocket_->rtt()) config_.linkPolicy->lastQuicRtt = rtt;
  }
  datagramSubscription_.cancel();
  if (viewSinkSocket_) {
    // An error here must not stop the rest of the teardown.
    try {
      viewSinkSocket_->setDatagramViewSink(nullptr);
    } catch (...) {
    }
    viewSinkSocket_ = nullptr;
  }
  watchdogPoll_.cancel();
  watchdog_.reset();
  expander_.reset();
  quicSocket_ = nullptr;
}

// Turns a compact datagram back into an audio frame and emits it. Datagrams of an earlier carrier
// are dropped by their serial.
void V2Connection::onDatagram(uint64_t carrier, std::span<const uint8_t> bytes) {
  if (carrier == 0 || carrier != carrierId_) return;
  // Done before the expansion, so that even a datagram that cannot be expanded proves the path.
  if (watchdog_) watchdog_->disarm();  // the datagram path works
  if (!expander_) return;
  // Refreshed for each datagram, as roomSlot_ may have changed since the attachment.
  expander_->stream = roomSlot_;
  auto expanded = expander_->expandRange(bytes);
  if (!expanded || streamsClosed_) return;
  audioFrames_.emit(
      V2InboundAudio{std::move(expanded->frame), static_cast<uint32_t>(expanded->number)});
}

// Stops its own polling once the given carrier is no longer current or the watchdog is gone. While
// the watchdog has not expired, the polling goes on.
void V2Connection::checkWatchdog(uint64_t carrier) {
  if (carrier == 0 || carrier != carrierId_ || !watchdog_) {
    watchdogPoll_.cancel();
    return;
  }
  if (!watchdog_->expired()) return;
  watchdogPoll_.cancel();
  // Announced audio never came as datagrams: QUIC stays out of plans here.
  config_.linkPolicy->cache().recordQuicFailure(config_.linkPolicy->networkKey());
  dropSocket(close_codes::kSequenceGap, "datagram_path", close_codes::kNormal);
}

// An empty result means the frame was not tried as a datagram, because the path is not ready or no
// datagram could be built. A value is the answer of sendDatagram. quicSocket_ must not be null.
std::optional<bool> V2Connection::audioDatagram(const proto::AudioFrame& frame) {
  if (!quicSocket_->datagramsReady()) return std::nullopt;
  size_t largest = quicSocket_->maxDatagramSize();
  // A reported size of 0 is replaced by the same cap as one that is too large.
  if (largest < 1 || largest >= kMaxAudioDatagram) largest = kMaxAudioDatagram;
  // The timing anchor once every 50 frames, once a second for 20 ms frames.
  const bool withAnchor = (frame.position / kSamplesPerFrame) % 50 == 0;
  // Frame index 100 carries the anchor, as 100 % 50 is 0; index 101 does not. A negative length
  // means that nothing was built to send.
  const int length = compactAudioDatagramInto(frame, datagramBuffer_, largest, withAnchor);
  if (length < 0) return std::nullopt;
  return quicSocket_->sendDatagram(
      std::span<const uint8_t>(datagramBuffer_.data(), static_cast<size_t>(length)));
}

}  // namespace qv::v2
