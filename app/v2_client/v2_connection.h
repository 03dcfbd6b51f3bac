// The one logical connection between the application and one server. It
// outlives its carriers: when one ends it opens another, says hello again
// and resumes where the server allows. Main event loop only.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/broadcast.h"
#include "base/clock.h"
#include "base/completer.h"
#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "lean/quic/racer.h"
#include "net/member_credentials.h"
#include "v2_client/account_live_auth.h"
#include "v2_client/quic/quic_datagram.h"
#include "v2_client/quic/v2_quic_policy.h"
#include "v2_client/v2_channels.h"
#include "v2_client/v2_endpoint.h"
#include "v2_client/v2_port.h"
#include "v2_client/v2_reconnect_plan.h"
#include "v2_client/v2_requests.h"
#include "v2_client/v2_socket.h"

namespace qv::lean {
class DatagramWatchdog;
}

namespace qv::v2 {

class QuicV2Socket;

// A carrier just opened, with the upgrade's "alt-svc" when it had one.
struct V2OpenedCarrier {
  std::unique_ptr<V2Socket> socket;
  std::optional<std::string> altSvc;
};
// Opens a WebSocket carrier for a ws/wss URL and an optional pin.
using V2CarrierConnector =
    std::function<QCoro::Task<V2OpenedCarrier>(QUrl wsUrl, std::optional<std::string> pin)>;
// The real WebSocket carrier.
V2CarrierConnector ioV2CarrierConnector();

struct V2ConnectionConfig {
  app::MemberCredentials* credentials = nullptr;  // required; outlives the connection
  std::function<QString()> clientId;
  std::function<V2Endpoint()> endpoint;  // asked at the start of every connect cycle
  bool followAccount = false;
  app::AccountLiveAuth* accountAuth = nullptr;  // optional; outlives the connection
  std::function<void(const PrimaryHostNotice&)> onPrimaryHost;
  std::function<void(const V2UnreadableFrame&)> onUnreadable;
  // Plans, offers, the winner cache and the QUIC factory; none: a policy of
  // its own without a QUIC library (WebSocket only).
  std::shared_ptr<V2QuicPolicy> linkPolicy;
  V2CarrierConnector connector;          // none: the real WebSocket carrier
  base::Scheduler* scheduler = nullptr;  // required
  base::Clock* clock = nullptr;          // required
  std::optional<uint32_t> jitterSeed;    // tests: a reproducible back-off
};

class V2Connection final : public V2Port {
 public:
  static constexpr base::Millis kHelloTimeout{10000};
  static constexpr base::Millis kWatchdogPoll{250};

  explicit V2Connection(V2ConnectionConfig config);
  // Without a prior close() the carrier is abandoned and pending requests fail.
  ~V2Connection() override;
  V2Connection(const V2Connection&) = delete;
  V2Connection& operator=(const V2Connection&) = delete;

  // Keep-alive at most every 5 s and a 4 s pong wait (the shared live link).
  bool fastKeepAlive = false;

  // Throws V2Failure.
  QCoro::Task<proto::SysWelcome> connect();
  void start() override;
  QCoro::Task<> whenReady(base::Millis timeout) override;
  // Final: later operations do nothing or fail with closed.
  QCoro::Task<> close();
  // Forgets the server session and connects anew.
  QCoro::Task<> restartFresh();
  // The network changed or the user asked: reconnect or probe at once.
  QCoro::Task<> reconnectNow(bool replaceSocket = false);
  void probeLiveness();

  bool send(const proto::AnyMessage& msg, uint16_t extraFlags = 0) override;
  QCoro::Task<proto::AnyMessage> call(V2Requests::Build build,
                                      base::Millis timeout = kDefaultRequestTimeout,
                                      bool retryOnce = true) override;

  const V2State& state() const override { return state_; }
  bool isReady() const override;
  bool isFlowPaused(unsigned channel) const override { return channels_.isFlowPaused(channel); }
  bool running() const noexcept { return running_; }
  const std::optional<proto::SysWelcome>& lastWelcome() const noexcept { return lastWelcome_; }
  std::optional<std::string> accountUsername() const;

  base::Broadcast<proto::AnyMessage>& messages() override { return messages_; }
  base::Broadcast<V2State>& states() override { return states_; }
  base::Broadcast<V2Refusal>& refusals() override { return refusals_; }
  // Synchronous: listeners run inside the carrier's data handler.
  base::Broadcast<V2InboundAudio>& audioFrames() { return audioFrames_; }
  // Every accepted frame, sys frames included, in arrival order and on a
  // later turn like `messages`; for tools that show the traffic. Nothing is
  // kept for it while nobody listens.
  base::Broadcast<V2InboundFrame>& inbound() { return inbound_; }

  // Runs after every welcome that did not replay the session.
  void addStateReplay(std::function<void(const proto::SysWelcome&)> hook);

  struct Counters {
    std::map<unsigned, int> unreadable;  // by channel
    int unknownFrames = 0;
    int malformedFrames = 0;
    int resyncs = 0;
  };
  const Counters& counters() const noexcept { return counters_; }
  // For diagnostics and tests.
  const V2Channels& channels() const noexcept { return channels_; }
  const V2ReconnectPlan& reconnectPlan() const noexcept { return plan_; }
  bool holdsResumeToken() const noexcept { return resumeToken_.has_value(); }
  uint16_t roomSlot() const noexcept { return roomSlot_; }
  size_t pendingRequests() const noexcept { return requests_.pendingCount(); }
  // Which carrier the connection runs on now: "quic", "websocket" or "none".
  const char* carrierKind() const noexcept;
  V2QuicPolicy& linkPolicy() const noexcept { return *config_.linkPolicy; }

 private:
  struct Cycle;
  struct ReadyWaiter;
  struct Race;
  struct Candidate;

  // Connect cycle and carriers.
  std::shared_ptr<Cycle> ensureCycle(bool background);
  QCoro::Task<> runCycle(std::shared_ptr<Cycle> cycle, bool background);
  QCoro::Task<proto::SysWelcome> connectCycle(bool background);
  QCoro::Task<proto::SysWelcome> openOne(const V2Endpoint& endpoint, const QUrl& candidate);
  QCoro::Task<proto::SysWelcome> openWebSocket(const V2Endpoint& endpoint, const QUrl& candidate,
                                               QString credential, proto::AuthKind authKind,
                                               std::string serverKey);
  // Racing QUIC against a WebSocket.
  QCoro::Task<proto::SysWelcome> openRaced(V2Endpoint endpoint, QUrl candidate, QString credential,
                                           proto::AuthKind authKind, V2LinkPlan plan);
  void applyRace(const std::shared_ptr<Race>& race, const std::vector<lean::RaceAction>& actions);
  void startRaceQuic(const std::shared_ptr<Race>& race);
  QCoro::Task<> startRaceWebSocket(std::shared_ptr<Race> race);
  void registerCandidate(const std::shared_ptr<Race>& race, lean::Carrier carrier,
                         std::unique_ptr<V2Socket> socket, QuicV2Socket* quic);
  void onCandidateMessage(const std::shared_ptr<Race>& race,
                          const std::shared_ptr<Candidate>& candidate, const QByteArray& bytes);
  void onCandidateEnd(const std::shared_ptr<Race>& race,
                      const std::shared_ptr<Candidate>& candidate);
  void cancelCandidate(const std::shared_ptr<Race>& race, lean::Carrier carrier);
  void adoptCandidate(const std::shared_ptr<Race>& race,
                      const std::shared_ptr<Candidate>& candidate);
  void raceHelloLate(const std::shared_ptr<Race>& race);
  proto::SysHello helloMessage(const QString& credential, proto::AuthKind authKind) const;
  static QCoro::Task<proto::SysWelcome> awaitCycle(std::shared_ptr<Cycle> cycle);
  void detach();
  void closeCarrierLater(std::unique_ptr<V2Socket> socket, std::optional<int> code,
                         QString reason = {});
  void setState(V2State next);
  void accountChanged();
  void writeHello(const QString& credential, proto::AuthKind authKind);

  // Inbound.
  void onData(uint64_t carrier, const QByteArray& bytes);
  void onFrame(uint64_t carrier, const proto::Frame& frame);
  void onUnreadable(uint64_t carrier, const proto::Header& header, bool unknown);
  void observe(const proto::AnyMessage& msg);
  void dispatch(proto::AnyMessage msg, const proto::Header& header);
  void onSysError(const proto::SysError& error, const proto::AnyMessage& msg);
  void onWelcome(const proto::SysWelcome& welcome);
  void publish(proto::AnyMessage msg);
  void trace(const proto::Header& header, const proto::AnyMessage& msg, std::string error = {});
  void emitRefusal(V2Refusal refusal);
  void announcePrimary(const std::optional<std::string>& primary,
                       const std::vector<std::string>& hosts);

  // The datagram path of a QUIC carrier.
  void attachDatagrams(QuicV2Socket& socket);
  void detachDatagrams();
  void onDatagram(uint64_t carrier, std::span<const uint8_t> bytes);
  void checkWatchdog(uint64_t carrier);
  // None: not sent as a datagram (the frame goes on the main stream).
  std::optional<bool> audioDatagram(const proto::AudioFrame& frame);

  // Liveness and reconnection.
  void startKeepAlive(uint32_t welcomeMs);
  void pingAndWatch(int64_t waitMs);
  void watchPongs();
  void dropSocket(int code, std::string reason = {}, std::optional<int> wire = std::nullopt);
  void onSocketDone(uint64_t carrier);
  // The carrier being opened ended before its welcome: its connect cycle
  // decides what follows. `instead` replaces the failure of the close.
  void failOpening(std::optional<int> code, std::optional<V2Failure> instead = std::nullopt);
  void handleClosed(std::optional<int> code);
  V2Failure failureForClose(std::optional<int> code, std::string_view reason) const;
  std::string closeReason() const;
  void terminal(const V2Failure& failure);
  void scheduleReconnect(std::optional<int64_t> retryAfterMs);
  QCoro::Task<> reconnectInternal();
  QCoro::Task<> refreshCredential();
  void stopTimers();
  void onDraining(int64_t ms);
  void protocolError(int code);

  // Requests and readiness.
  using ReadyOutcome = std::variant<std::monostate, V2Failure, V2ReadyTimeout, std::exception_ptr>;
  void waitReady(base::Millis limit, std::function<void(ReadyOutcome)> done);
  void finishWaiter(const std::shared_ptr<ReadyWaiter>& waiter, ReadyOutcome outcome);
  void settleWaiters();
  void failAllPending();

  V2ConnectionConfig config_;
  base::Scheduler& scheduler_;
  base::Clock& clock_;

  V2State state_ = V2Closed{};
  std::optional<proto::SysWelcome> lastWelcome_;

  std::unique_ptr<V2Socket> socket_;
  QuicV2Socket* quicSocket_ = nullptr;  // socket_, when it is a QUIC carrier
  uint64_t carrierId_ = 0;              // 0: no carrier
  uint64_t nextCarrierId_ = 1;
  std::optional<QUrl> uri_;
  std::optional<std::string> serverKey_;
  bool linkInfo_ = false;

  bool running_ = false;
  bool closed_ = false;
  std::shared_ptr<Cycle> connecting_;
  std::optional<base::Completer<proto::SysWelcome>> helloCompleter_;
  uint64_t generation_ = 0;

  bool usingAccount_ = false;
  std::optional<QString> accountCredential_;
  bool welcomed_ = false;
  bool everWelcomed_ = false;
  std::string lastErrorKey_;
  int64_t lastErrorRetryMs_ = 0;
  std::optional<int> closeCode_;
  std::string closeReason_;
  std::optional<int64_t> closeRetryAfter_;
  std::optional<int64_t> openingRetryAfter_;  // of the carriers of the cycle in flight
  bool authRetried_ = false;

  std::optional<std::vector<uint8_t>> resumeToken_;
  uint16_t roomSlot_ = 0;
  std::vector<std::function<void(const proto::SysWelcome&)>> stateReplays_;

  V2Channels channels_;
  V2Requests requests_;
  V2ReconnectPlan plan_;
  int64_t lastFrameMs_ = 0;
  base::TimerHandle keepAliveTimer_;
  base::TimerHandle pongTimer_;
  struct UnansweredPing {
    int64_t sentAt;
    int64_t deadline;
  };
  std::vector<UnansweredPing> unansweredPings_;  // of carrier pingCarrier_
  uint64_t pingCarrier_ = 0;
  base::TimerHandle drainTimer_;
  base::TimerHandle reconnectTimer_;
  std::vector<std::shared_ptr<ReadyWaiter>> readyWaiters_;

  // Datagram path, while a QUIC carrier is current.
  std::optional<QuicAudioExpander> expander_;
  std::unique_ptr<lean::DatagramWatchdog> watchdog_;
  base::TimerHandle watchdogPoll_;
  base::Subscription datagramSubscription_;
  QuicV2Socket* viewSinkSocket_ = nullptr;
  // Outgoing audio datagrams are packed here; sending allocates nothing.
  std::array<uint8_t, kMaxAudioDatagram> datagramBuffer_{};

  Counters counters_;
  std::vector<int64_t> recentMalformed_;
  std::optional<int64_t> lastResyncAt_;

  base::Broadcast<proto::AnyMessage> messages_;
  base::Broadcast<V2Refusal> refusals_;
  base::Broadcast<V2State> states_;
  base::Broadcast<V2InboundAudio> audioFrames_;
  base::Broadcast<V2InboundFrame> inbound_;
  bool streamsClosed_ = false;
  base::Subscription accountSubscription_;
  // Asynchronous deliveries, in order, on the next turn of the loop.
  void post(std::function<void()> fn);
  void flushPosted();
  std::vector<std::function<void()>> posted_;
  base::TimerHandle postTimer_;

  base::LifetimeGuard guard_;  // last: goes first
};

}  // namespace qv::v2
