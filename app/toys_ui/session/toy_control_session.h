// Remote haptic control for one call. p2p (friend and peer calls): one
// call-wide consent; every participant who allows control is driven by
// every other in the on-screen and pattern modes, through one shared
// source, player and receiver. liveRoom: only the host drives members who
// consented ("remote:" + peer per peer). The session runs the grant
// handshakes, delivers what must arrive (hello, grant, pattern, stop)
// reliably, sends the local user's wishes for peers' toys on every pump
// tick and applies peers' control to the local toys. Main loop only; peer
// input never throws out of it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>

#include "base/broadcast.h"
#include "base/lifetime_guard.h"
#include "base/subscription.h"
#include "toys/core/consent.h"
#include "toys/core/toy_clock.h"
#include "toys/engine/remote_control_receiver.h"
#include "toys_ui/controller/toy_ui_enums.h"
#include "toys_ui/session/remote_pattern_player.h"
#include "toys_ui/wire/control_wire.h"
#include "toys_ui/wire/target_blender.h"

namespace qv::toys_ui {

class ToyController;

struct ToyPeerControl {
  std::string id;
  std::string name;
  toys::ConsentState* consent = nullptr;
  std::shared_ptr<toys::RemoteControlReceiver> receiver;
  std::shared_ptr<toys::RemoteSource> source;
  std::shared_ptr<RemotePatternPlayer> player;
  TargetBlender blender;
  PauseReason pause = PauseReason::none;
  toys::Micros lastHello{0};

  // What the local user drives on this peer's toys.
  std::optional<PatternParams> outgoingPattern;
  toys::Micros lastPatternSent{0};
  std::int64_t patternSeq = 0;
  std::map<std::string, SentSample> sentSamples;

  // Ball samples from this peer.
  std::int64_t lastBallSeq = -1;
  std::optional<toys::Micros> lastBallAt;
  std::int64_t ballCommandSeq = 0;
};

class ToyControlSession {
 public:
  using Send = std::function<QCoro::Task<bool>(std::string kind, WireJson body,
                                               std::optional<std::string> to)>;

  static constexpr int kMaxRetries = 40;
  static constexpr toys::Micros kPatternRefresh = std::chrono::microseconds(499'999);
  static constexpr toys::Micros kPatternStale = std::chrono::seconds(2);
  static constexpr toys::Micros kHelloEvery = std::chrono::microseconds(999'999);
  static constexpr toys::Micros kHeartbeat = std::chrono::microseconds(9'999'999);
  static constexpr toys::Micros kRepeatAbove0 = std::chrono::milliseconds(200);
  static constexpr double kChangeThreshold = 0.004;

  ToyControlSession(bool callWide, ToyController& controller, std::optional<std::string> hostId,
                    SessionKind kind, std::string localId, std::string roomId, Send send,
                    toys::Clock clock);
  ~ToyControlSession();
  ToyControlSession(const ToyControlSession&) = delete;
  ToyControlSession& operator=(const ToyControlSession&) = delete;

  // ---- Callbacks the module sets.
  std::function<void(bool)> onCallHapticAllowed;
  std::function<void(bool)> onActiveChanged;
  std::function<void()> onStatusAll;
  std::function<void(const std::string&)> onStatusTo;
  // Something may have given the pump work: the owner pumps again soon.
  std::function<void()> onWork;

  base::Broadcast<>& changes() noexcept { return changes_; }

  // ---- Queries.
  SessionKind kind() const noexcept { return kind_; }
  bool callWide() const noexcept { return callWide_; }
  const std::string& roomId() const noexcept { return roomId_; }
  const std::string& localId() const noexcept { return localId_; }
  const std::optional<std::string>& hostId() const noexcept { return hostId_; }
  std::vector<const ToyPeerControl*> peers() const;
  const ToyPeerControl* peer(const std::string& id) const;
  bool localIsHost() const;
  bool hostPresent() const;
  bool hostMayControlMe() const;
  bool allowHapticControl() const;
  std::vector<toys::ControlMode> allowedModes(const std::string& peerId) const;
  std::vector<const ToyPeerControl*> controllablePeers() const;
  bool videoGranted() const;
  bool liveSensorsShared() const;
  bool shareRequested() const noexcept { return shareRequested_; }
  bool consentGiven() const noexcept { return consentGiven_; }
  bool active() const noexcept { return active_; }
  bool disposed() const noexcept { return disposed_; }
  const std::optional<std::string>& lastControllerName() const noexcept {
    return lastControllerName_;
  }
  const std::optional<std::string>& patternDriver() const noexcept { return patternDriver_; }
  std::size_t outboxSize() const noexcept { return outbox_.size(); }
  // The pump has work on every tick: a delivery to retry, a pattern to
  // refresh, wishes to send, a peer's pattern to watch for staleness.
  bool pumpBusy() const;
  // Without such work, how long until the pump next has something to do (a
  // hello, the heartbeat).
  toys::Micros untilDue() const;

  // ---- Operations.
  void peerJoined(const std::string& id, const std::string& name, bool isHost);
  void peerLeft(const std::string& id);
  void attachEngine();
  void setAllowHapticControl(bool allow);
  void reconsentLive(bool withSensors);
  void consentLive();
  void setShareToyControl(bool share);
  void revokeLive();
  void revokeAll();
  void stopEverything();
  void resumeLocalPauses();
  void clearRemoteOutput();
  void transportReady();
  void handle(const std::string& from, const std::string& kind, const WireJson& body);
  void onPeerStatus(const std::string& from, const std::vector<toys::ToyStatusEntry>& list);
  void pump();
  void dispose();

  // ---- Driving peers' toys.
  std::vector<toys::ActuatorRef> refsFor(const std::string& peerId) const;
  void driveOnScreen(const std::string& peerId, const toys::ActuatorRef& actuator,
                     std::optional<double> level, bool clockwise = true,
                     std::int64_t durationMs = 500);
  void startPattern(const std::string& peerId, ToyPatternKind kind, double speed, double level);
  void stopPattern(const std::string& peerId);

 private:
  struct Delivery {
    std::string kind;
    WireJson payload;
    std::string to;
    int tries = 0;
  };

  toys::Micros now() const { return clock_(); }
  ToyPeerControl* find(const std::string& id);
  const ToyPeerControl* find(const std::string& id) const;
  void notify();
  void work();
  bool helloWanted(const ToyPeerControl& p) const;
  bool syncEngine();
  void releaseAllReceivers();
  toys::CallWideConsent& wide();
  toys::LiveRoomConsent& live();
  void ensureConsent(ToyPeerControl& p);
  void attachReceiver(ToyPeerControl& p);
  void disposeReceiver(ToyPeerControl& p);
  void setHost(const std::string& id);
  void recomputeActive();
  void syncSensors();
  void resendOffers(ToyPeerControl& p);
  void repeatAccept();
  void onGrant(ToyPeerControl& p, const toys::RemoteCommand& command);
  void onHello(ToyPeerControl& p);
  void onWideConsent(const toys::ConsentChange& change);
  void onLiveConsent(const toys::ConsentChange& change);
  void afterRevoke(ToyPeerControl& p, const std::vector<toys::ControlMode>& modes);
  bool canControlMe(const ToyPeerControl& p, toys::ControlMode mode) const;
  void stopPlayerAndSource(ToyPeerControl& p);

  void reliable(std::string kind, WireJson body, std::string to, int tries = 0,
                bool urgent = false);
  QCoro::Task<> deliver(Delivery delivery);
  void flushOutbox();

  void pumpSend(ToyPeerControl& p, toys::Micros now);
  QCoro::Task<> sendControl(std::string peerId, WireJson body,
                            std::vector<std::pair<std::string, std::optional<SentSample>>> previous,
                            toys::Micros at);
  void sendPattern(ToyPeerControl& p);
  void onControl(ToyPeerControl& p, const std::vector<toys::ControlCommand>& commands);
  void onPattern(ToyPeerControl& p, const PatternParams& params);
  void onPeerStop(ToyPeerControl& p);
  void onBall(ToyPeerControl& p, const BallSample& sample);

  bool callWide_;
  ToyController& controller_;
  std::optional<std::string> hostId_;
  SessionKind kind_;
  std::string localId_;
  std::string roomId_;
  Send send_;
  toys::Clock clock_;

  std::vector<std::unique_ptr<ToyPeerControl>> peers_;
  std::unique_ptr<toys::CallWideConsent> wideConsent_;
  std::unique_ptr<toys::LiveRoomConsent> liveConsent_;
  std::vector<base::Subscription> consentSubs_;
  base::Subscription wideSub_;
  base::Subscription liveSub_;

  // Call-wide: shared by every peer.
  std::shared_ptr<toys::RemoteSource> callSource_;
  std::shared_ptr<RemotePatternPlayer> callPlayer_;
  std::shared_ptr<toys::RemoteControlReceiver> callReceiver_;
  std::optional<std::string> patternDriver_;
  std::optional<std::string> lastControllerName_;
  // The engine the receivers above were built over.
  toys::Hapticore* engine_ = nullptr;
  std::uint64_t engineGeneration_ = 0;

  bool shareRequested_ = false;
  bool consentGiven_ = false;
  bool shareSensors_ = false;
  bool active_ = false;
  bool disposed_ = false;

  std::vector<Delivery> outbox_;
  toys::Micros lastHeartbeat_;
  std::int64_t controlSeq_ = 0;

  base::Broadcast<> changes_;
  base::LifetimeGuard guard_;
};

// What the simple call controls drive.
class SimpleHapticTarget {
 public:
  virtual ~SimpleHapticTarget() = default;
  // Someone may be driven now.
  virtual bool canDrive() const = 0;
  virtual void drive(std::optional<double> level) = 0;
  virtual void releaseManual() = 0;
  // Kind off stops the pattern everywhere.
  virtual void startPattern(ToyPatternKind kind, double speed, double level) = 0;
  virtual void stopPattern() = 0;
  // Stops patterns, drives 0 and releases.
  virtual void zero() = 0;
};

// The simple call controls' target: every controllable peer at once.
class CallSimpleTarget final : public SimpleHapticTarget {
 public:
  explicit CallSimpleTarget(ToyControlSession& session) : session_(session) {}
  bool canDrive() const override;
  void drive(std::optional<double> level) override;
  void releaseManual() override;
  void startPattern(ToyPatternKind kind, double speed, double level) override;
  void stopPattern() override;
  void zero() override;

 private:
  std::vector<const ToyPeerControl*> drivable() const;
  ToyControlSession& session_;
};

}  // namespace qv::toys_ui
