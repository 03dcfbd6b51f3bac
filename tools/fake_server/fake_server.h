#pragma once
// The community server for tests: the WebSocket endpoint (TLS with a
// certificate made at start and its pin, and plain TCP) on 127.0.0.1. It
// does the server side of the upgrade (accept value, subprotocol, session
// token); upgrade faults are scripted per connection. Everything runs on the
// thread of the Qt event loop.
//
// Mode::echo (the default) echoes binary messages. Mode::v2 speaks v2 frames:
//
//   FakeServer server(FakeServer::Mode::v2);
//   server.start();                                 // or start(port, tlsPort)
//   server.welcome().keepAliveMs = 20000;           // every later welcome
//   server.scriptHello(FakeHello::welcome(proto::ResumeMode::soft));  // the next hello
//   server.scriptHello(FakeHello::kicked(600000));  // the one after it
//   server.setAcks(FakeAcks::never());              // keep client frames unacked
//   server.handle<proto::SafetyGetMe>([](FakeRequest&) {
//     proto::SafetyMe me;
//     me.termsAccepted = true;
//     return FakeReply::message(me).after(100);     // its rid is filled in
//   });                                             // unhandled requests: sys.error
//                                                   // 4400 "unknown_request"
//   ... the client connects and says hello ...
//   FakeSession* s = server.session();              // the latest session
//   s->send(proto::CtlRosterGen{...});              // sequenced on channel 1
//   s->skipSeq(1); s->duplicateLast(1); s->drop();  // faults
//   s->received(); server.carriers()[0].received;   // what the client sent
//   FakeServer::waitUntil([&] { return ...; });     // runs the loop meanwhile
//
// Sessions are keyed by their resume token. A hello whose resume block names
// a known token is welcomed with mode replay unless the script says
// otherwise: the welcome's `acked` holds what the session received on each
// channel, and the session's unacknowledged frames (pruned by the hello's
// received list) follow the welcome as first sent. Mode soft keeps the
// session and resets its channels; fresh (and every unknown token) starts a
// new session with a new token.
//
// Server frames on channels 1, 2, 4 to 8 (not lossy) carry per-channel
// sequence numbers and are kept until the client's sys.ack, also while no
// carrier is bound; everything else goes out with sequence 0 and only when a
// carrier is bound. Client frames on the reliable channels are checked:
// duplicates are logged with `duplicate` set and not handled, gaps are
// recorded and the frame is handled.
#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "proto_v2/any_message.h"
#include "proto_v2/enums.h"
#include "proto_v2/families/audio.h"
#include "proto_v2/families/sys.h"
#include "proto_v2/frame.h"

class QTimer;

namespace qv::tools {

class Connection;
class FakeServer;
class FakeSession;

struct FakeUpgrade {
  QByteArray path;
  std::map<QByteArray, QByteArray> headers;  // names in lower case
  bool tls = false;
  QByteArray header(const QByteArray& lowerCaseName) const;
};

// One frame received from a client.
struct FakeFrame {
  proto::Header header;
  proto::AnyMessage message;  // empty when it did not parse
  bool duplicate = false;     // its sequence was at or before the last one
};

struct FakeGap {
  unsigned channel = 0;
  uint32_t expected = 0;
  uint32_t got = 0;  // 0: a reliable frame without a sequence number
  bool operator==(const FakeGap&) const = default;
};

struct FakeError {
  uint16_t code = 4000;
  std::string key;
  std::string message;
  uint32_t retryAfterMs = 0;
};

// sys.close (when sysClose) and then a WebSocket close with the same code.
struct FakeClose {
  uint16_t code = 1000;
  std::string reason;
  uint32_t retryAfterMs = 0;
  bool sysClose = true;
};

// A handler's answer to one request.
struct FakeReply {
  enum class Kind { ok, error, message, none };
  Kind kind = Kind::ok;
  proto::AnyMessage msg;  // message: its `rid` is set to the request's when 0
  FakeError err;
  int delayMs = 0;

  static FakeReply ok() { return {}; }
  static FakeReply error(uint16_t code, std::string key, std::string message = {},
                         uint32_t retryAfterMs = 0);
  // Any message; another type than the request expects is a wrong-type answer.
  static FakeReply message(proto::AnyMessage m);
  static FakeReply none();
  // What a request without a handler gets: sys.error 4400 "unknown_request".
  static FakeReply unknownRequest();
  FakeReply after(int ms) &&;
};

struct FakeRequest {
  FakeSession& session;
  const proto::Header& header;
  const proto::AnyMessage& message;
  uint32_t rid = 0;  // 0 when the message has no `rid`
};
using FakeHandler = std::function<FakeReply(FakeRequest&)>;

// Fields of every welcome; the token, mode, acked list and session number
// come from the session.
struct FakeWelcome {
  uint32_t keepAliveMs = 20000;
  uint32_t features = 0;
  std::string serverId = "fake-server";
  std::string principalId = "member-1";
  std::optional<std::string> primaryHost;
  std::vector<std::string> hosts;  // sent when not empty
  std::optional<std::string> accountUsername;
};

// What one hello gets.
struct FakeHello {
  enum class Kind { welcome, refuse, ignore };
  enum class Carrier { any, webSocket, quic };
  Kind kind = Kind::welcome;
  std::optional<proto::ResumeMode> mode;  // none: replay for a known token, else fresh
  std::optional<FakeError> error;         // sent first, with rid 0
  FakeClose close;                        // refuse
  int delayMs = 0;                        // the answer waits this long
  std::optional<QByteArray> token;        // welcome: sent instead of the session's
  Carrier only = Carrier::any;            // the hello of this kind of carrier only

  static FakeHello welcome(std::optional<proto::ResumeMode> mode = std::nullopt);
  static FakeHello refuse(uint16_t code, std::string reason = {}, bool sysClose = true);
  // sys.error "kicked" with the retry-after, then close 4401 without a reason.
  static FakeHello kicked(uint32_t retryAfterMs);
  static FakeHello ignore();  // no welcome at all
  FakeHello after(int ms) &&;
  // For the next hello that arrives over this kind of carrier; hellos over
  // the other kind pass it by.
  FakeHello onQuic() &&;
  FakeHello onWebSocket() &&;
};

// When the server acknowledges client frames, per channel. every 0 and
// delayMs 0: only on the ack-now flag (or never, without onAckNow).
struct FakeAcks {
  unsigned every = 16;
  int delayMs = 250;
  bool onAckNow = true;
  static FakeAcks never() { return {0, 0, false}; }
  static FakeAcks eachFrame() { return {1, 0, true}; }
};

// One accepted connection; kept after it ends.
struct FakeCarrier {
  int id = 0;  // 1, 2, ... in order of acceptance
  std::optional<proto::SysHello> hello;
  std::vector<FakeFrame> received;  // every frame, before and after the welcome
  int undecodable = 0;              // messages that did not split into frames
  FakeSession* session = nullptr;   // bound by the welcome
  bool welcomed = false;
  bool open = true;
  std::optional<int> clientCloseCode;  // from the client's close frame
  bool quic = false;                   // a QUIC connection, not a WebSocket
};

// A server session: outlives its carriers and resumes on a later one.
class FakeSession {
 public:
  FakeSession(FakeServer& owner, uint64_t number, QByteArray token);
  ~FakeSession();
  FakeSession(const FakeSession&) = delete;
  FakeSession& operator=(const FakeSession&) = delete;

  uint64_t number() const { return number_; }
  const QByteArray& token() const { return token_; }
  // The principal id and server id of the session's latest welcome.
  const std::string& principal() const { return principal_; }
  const std::string& serverId() const { return serverId_; }
  // A carrier is bound and open.
  bool connected() const;
  // Milliseconds since the bound carrier's last frame from the client; -1
  // without a carrier.
  int64_t silentForMs() const;
  int carrierId() const;  // 0 without a carrier

  // Every message after the welcome on any carrier of this session, sys
  // included, in order (the hello is on its carrier); duplicates and frames
  // that did not parse are left out.
  const std::vector<FakeFrame>& received() const { return received_; }
  template <class T>
  std::vector<T> receivedOf() const {
    std::vector<T> out;
    for (const auto& f : received_) {
      if (const T* m = f.message.template as<T>()) out.push_back(*m);
    }
    return out;
  }
  const std::vector<FakeGap>& gaps() const { return gaps_; }
  int duplicates() const { return duplicates_; }
  uint32_t rxSeq(unsigned channel) const { return rx_.at(channel).seq; }
  uint32_t txSeq(unsigned channel) const { return tx_.at(channel).seq; }
  size_t unackedCount(unsigned channel) const { return tx_.at(channel).unacked.size(); }

  // Pushes. True when written, or kept for a later carrier (sequenced).
  bool send(const proto::Message& msg, uint16_t extraFlags = 0);
  void ping(uint64_t value);
  void close(FakeClose close);
  void draining(uint32_t ms, bool resumeOk = true);
  void flow(uint8_t channel, bool pause);
  // sys.token with a new token; the old one no longer resumes.
  QByteArray rotateToken();
  void error(const FakeError& e, uint32_t rid = 0);
  // Acknowledges every channel with frames not yet acknowledged.
  void ackNow();

  // Faults.
  void skipSeq(unsigned channel, uint32_t count = 1);  // the next frame leaves a gap
  bool duplicateLast(unsigned channel);                // the last sequenced frame again
  void sendUnknown(uint8_t family, uint8_t type);      // a type without a message
  void sendMalformed(const proto::MsgMeta& meta);      // a truncated body (needs a field)
  // One frame with the given header fields; sequenced like a message.
  void sendRawFrame(uint8_t family, uint8_t type, const QByteArray& body, uint16_t flags = 0);
  // One WebSocket message as is, such as bytes that do not split into frames.
  void sendBytes(const QByteArray& bytes);
  void setSilent(bool silent);  // the carrier sends nothing more, pongs and acks included
  void drop();                  // TCP abort, no close frame

  // ---- QUIC carriers (FakeServer::startQuic) ----
  // A message on the safety stream, sequenced like send(); false without an
  // open safety stream.
  bool sendSafety(const proto::Message& msg, uint16_t extraFlags = 0);
  bool sendDatagram(const QByteArray& bytes);
  // An audio frame packed as the product packs it (compact audio datagram).
  bool sendAudioDatagram(const proto::AudioFrame& frame, bool withAnchor = false);
  // Audio datagrams every `everyMs`, 20 ms frames counting up from
  // `firstFrame`, until stopAudio(); audio.listening with its datagram field
  // goes first when `announce` names the room slot.
  void streamAudio(int everyMs, uint64_t firstFrame = 0, std::optional<uint16_t> announce = {});
  void stopAudio();
  int audioSent() const { return audioSent_; }
  // Datagrams received from the client, in order.
  const std::vector<QByteArray>& datagrams() const { return datagrams_; }
  bool safetyOpen() const;
  // Faults: the safety stream is reset; half of a frame, then a close.
  void resetSafety();
  void closeMidFrame(const proto::Message& msg, uint16_t code = 4000);

 private:
  friend class Connection;
  friend class FakeServer;
  struct Unacked {
    uint32_t seq;
    QByteArray bytes;
  };
  struct Tx {
    uint32_t seq = 0;
    std::deque<Unacked> unacked;
    QByteArray last;
  };
  struct Rx {
    uint32_t seq = 0;
    unsigned due = 0;
  };
  enum class Verdict { process, duplicate };

  bool write(const QByteArray& bytes);
  void sendSequenced(unsigned channel, const std::function<QByteArray(uint32_t)>& encode);
  Verdict checkInbound(const proto::Header& h);
  void onAck(unsigned channel, uint32_t seq);
  void sendAck(unsigned channel);
  void pruneTo(unsigned channel, uint32_t seq);
  void resetChannels();
  void resendUnacked();

  FakeServer& owner_;
  uint64_t number_;
  QByteArray token_;
  Connection* carrier_ = nullptr;
  std::vector<Tx> tx_;
  std::vector<Rx> rx_;
  std::vector<FakeFrame> received_;
  std::vector<FakeGap> gaps_;
  int duplicates_ = 0;
  std::unique_ptr<QTimer> ackTimer_;
  std::vector<QByteArray> datagrams_;
  std::unique_ptr<QTimer> audioTimer_;
  uint64_t nextAudioFrame_ = 0;
  int audioSent_ = 0;
  bool toSafety_ = false;                           // write() goes to the safety stream
  std::vector<std::function<void()>> heldReplies_;  // answers due while no carrier was up
  std::string principal_;
  std::string serverId_;
};

class FakeServer {
 public:
  enum class Fault {
    none,
    wrongAccept,         // 101 with a wrong "sec-websocket-accept"
    missingSubprotocol,  // 101 without "sec-websocket-protocol"
    unauthorized,        // 401 to the upgrade
    forbidden,           // 403 to the upgrade
    plainOk,             // 200 to the upgrade
    textFrame,           // a text message right after the upgrade
    oversizeMessage,     // a binary message one byte over the cap
    closeWithoutAnswer,  // ignores the client's close frame
    hugeHeaders,         // a 101 whose header block passes 16 KiB
  };
  enum class Mode { echo, v2 };

  explicit FakeServer(Mode mode = Mode::echo);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // Ports 0: ephemeral.
  bool start(quint16 plainPort = 0, quint16 tlsPort = 0);
  QUrl wssUrl(const QString& path = "/v2") const;
  QUrl wsUrl(const QString& path = "/v2") const;
  QString pin() const;

  // Faults for the next connections, one each in order.
  void script(Fault fault) { faults_.push_back(fault); }
  // When not empty, an upgrade without one of these tokens gets 401.
  void setAcceptedTokens(std::function<bool(const QByteArray&)> check) {
    tokenCheck_ = std::move(check);
  }
  void setAltSvc(std::vector<QByteArray> values) { altSvc_ = std::move(values); }
  // While on, WebSocket upgrades go unanswered until a QUIC client has been
  // welcomed: a client racing the two carriers then sees QUIC win however
  // slow the machine is. Turning it off answers the upgrades held.
  void holdUpgradesUntilQuic(bool on);
  // The largest message the fake will send for oversizeMessage is cap + 1.
  void setMessageCap(std::size_t cap) { cap_ = cap; }

  const std::vector<FakeUpgrade>& upgrades() const { return upgrades_; }
  // Messages received from clients (binary payloads) and close codes seen.
  const std::vector<QByteArray>& received() const { return received_; }
  const std::vector<int>& closeCodes() const { return closeCodes_; }
  int pingsAnswered() const { return pongs_; }
  // Sends a ping on every open connection.
  void pingAll(const QByteArray& payload);
  // Sends a binary message in pieces (fragmented) on every open connection.
  void sendFragmented(const QByteArray& payload, int pieces);

  // ---- QUIC ----
  // A QUIC listener on 127.0.0.1 with the identity and pin of the TLS
  // endpoint (start() first): the introduction becomes the session's hello
  // (its session token checked like the upgrade's header, a refusal closes
  // with the code before any welcome); frames, safety frames and datagrams
  // go to and from the same sessions.
  bool startQuic(quint16 port = 0);
  quint16 quicPort() const;
  // The Alt-Svc value that names the QUIC port.
  QByteArray quicAltSvc() const;
  // Fault: the protocols the listener accepts (before startQuic).
  void setQuicAlpn(std::vector<std::string> alpn) { quicAlpn_ = std::move(alpn); }
  // Fault: off, datagrams are neither delivered nor sent.
  void setQuicDatagrams(bool on) { quicDatagrams_ = on; }
  bool quicDatagrams() const { return quicDatagrams_; }

  // ---- v2 ----
  FakeWelcome& welcome() { return welcome_; }
  // Answers for the next hellos, one each in order; then FakeHello::welcome().
  void scriptHello(FakeHello hello) { hellos_.push_back(std::move(hello)); }
  // False: the hello is refused with close 4401.
  void setCredentialCheck(std::function<bool(proto::AuthKind, const std::string&)> check) {
    credentialCheck_ = std::move(check);
  }
  // Adjusts the welcome of one hello (its principal, account name, ...)
  // after the fields every welcome carries were copied.
  void setWelcomeFor(std::function<void(const proto::SysHello&, FakeWelcome&)> hook) {
    welcomeFor_ = std::move(hook);
  }
  void setAcks(FakeAcks acks) { acks_ = acks; }
  // Off: received frames are handled but not kept (a long-running server);
  // received(), receivedOf() and the carriers' lists stay empty.
  void setKeepHistory(bool keep) { keepHistory_ = keep; }
  const FakeAcks& acks() const { return acks_; }
  // Off: client pings get no pong.
  void setAnswerPings(bool answer) { answerPings_ = answer; }
  // The handler of one message type; a later one replaces it.
  void handle(const proto::MsgMeta& meta, FakeHandler handler);
  void handle(uint8_t family, uint8_t type, FakeHandler handler);
  template <class T>
  void handle(FakeHandler handler) {
    handle(T::meta, std::move(handler));
  }
  // Runs after every welcome, once the frames it replays have gone out.
  void setOnWelcome(std::function<void(FakeSession&)> hook) { onWelcome_ = std::move(hook); }
  // Runs when a session's carrier ends (the client closed it, it was
  // dropped or aborted); the session has no carrier then and may resume.
  void setOnCarrierEnded(std::function<void(FakeSession&)> hook) {
    onCarrierEnded_ = std::move(hook);
  }
  // One line per received frame and per hello outcome.
  void setLog(std::function<void(const std::string&)> log) { log_ = std::move(log); }

  // The latest session, or null.
  FakeSession* session() const { return sessions_.empty() ? nullptr : sessions_.back().get(); }
  const std::deque<std::unique_ptr<FakeSession>>& sessions() const { return sessions_; }
  const std::deque<FakeCarrier>& carriers() const { return carriers_; }

  // Runs the event loop until done() holds or the time is up.
  static bool waitUntil(const std::function<bool()>& done, int ms = 5000);
  // Runs the loop until every connection has ended (a client's closing
  // handshake included), then one more short turn.
  bool waitUntilAllClosed(int ms = 3000) const;

  class Impl;

 private:
  friend class Impl;
  friend class Connection;
  friend class FakeSession;

  FakeSession& newSession();
  void releaseHeldUpgrades();
  void deliver(FakeSession& session, FakeReply reply, uint32_t rid);
  bool logging() const noexcept { return static_cast<bool>(log_); }
  void emitLog(const std::string& line) const {
    if (log_) log_(line);
  }

  std::unique_ptr<Impl> impl_;
  Mode mode_;
  std::deque<Fault> faults_;
  std::function<bool(const QByteArray&)> tokenCheck_;
  std::vector<QByteArray> altSvc_;
  std::size_t cap_ = 65536;
  std::vector<FakeUpgrade> upgrades_;
  bool holdForQuic_ = false;
  std::vector<std::function<void()>> heldUpgrades_;
  std::vector<QByteArray> received_;
  std::vector<int> closeCodes_;
  int pongs_ = 0;

  FakeWelcome welcome_;
  std::deque<FakeHello> hellos_;
  std::function<bool(proto::AuthKind, const std::string&)> credentialCheck_;
  std::function<void(const proto::SysHello&, FakeWelcome&)> welcomeFor_;
  FakeAcks acks_;
  bool answerPings_ = true;
  bool keepHistory_ = true;
  std::map<uint16_t, FakeHandler> handlers_;  // family << 8 | type
  std::function<void(const std::string&)> log_;
  std::function<void(FakeSession&)> onWelcome_;
  std::function<void(FakeSession&)> onCarrierEnded_;
  std::deque<std::unique_ptr<FakeSession>> sessions_;
  std::map<QByteArray, FakeSession*> byToken_;
  std::deque<FakeCarrier> carriers_;
  uint64_t nextSession_ = 1;
  std::vector<std::string> quicAlpn_{"qv-v2q/1"};
  bool quicDatagrams_ = true;
};

// One line for a frame: channel, sequence, name and fields; tokens and
// credentials by length only.
std::string describeFrame(const FakeFrame& frame);

}  // namespace qv::tools
