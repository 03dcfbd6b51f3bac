/*
 * Carries a peer's traffic in two directions: outgoing envelopes leave through the callback in
 * Params, incoming ones enter by onEnvelope(), and results come back as three broadcasts, one
 * audio sink and a state snapshot. Control starts at begin(), which hands back the selector's
 * actions, and startConnection() runs the asynchronous part. Timers, a generation count and a
 * lifetime guard are shared by the private coroutines and callbacks, so work that resumes late can
 * find that its attempt is over. End a link by awaiting dispose(), since a destructor cannot
 * await.
 */
#pragma once
// One call's media and control between this device and one peer over one
// native lean connection: signalling envelopes, the transport selector with
// its 100 ms tick, keep-alive, path-down grace, the relay allocation, link
// class changes with network migration, audio and tactile sends, and the
// delivery of inbound audio and control.
#include <QCoroTask>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "base/broadcast.h"
#include "base/completer.h"
#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "lean/signalling/transport_selector.h"
#include "room_media/lean/lean_envelope.h"
#include "room_media/lean/lean_inbound_frame.h"
#include "room_media/lean/lean_link_connection.h"
#include "room_media/lean/lean_tactile_mapper.h"
#include "room_media/lean/lean_transport_host.h"

namespace qv::room_media {

enum class LeanLinkPhase { idle, trying, active, fellBack, failed, closed };
const char* leanLinkPhaseName(LeanLinkPhase phase) noexcept;

// A plain value: copy it before an operation and compare afterwards to see whether anything
// changed. The defaulted comparison takes in new fields without further edits, peerIdentity's
// bytes included.
struct LeanPeerLinkState {
  LeanLinkPhase phase = LeanLinkPhase::idle;
  bool established = false;
  bool relayed = false;
  // No value is distinct from an empty vector, and the two compare unequal.
  std::optional<std::vector<std::uint8_t>> peerIdentity;
  bool remoteTactile = false;
  bool operator==(const LeanPeerLinkState&) const = default;
};

// Events are told apart by type, so the ones without data are empty structs. A new event must also
// be added to the LeanLinkEvent variant, and visitors that list the alternatives then need a case
// for it.
struct LeanLinkEstablished {};
struct LeanLinkProven {};
struct LeanLinkPathChanged {
  bool up = false;
};
struct LeanLinkLost {
  std::string reason;
};
struct LeanLinkGaveUp {
  std::string reason;
};
struct LeanLinkPeerDenied {};
struct LeanLinkPeerStop {};
struct LeanLinkRecordingRefused {
  std::uint64_t value = 0;
};
struct LeanLinkPeerRecording {
  bool active = false;
  std::uint32_t kinds = 0;
};
using LeanLinkEvent =
    std::variant<LeanLinkEstablished, LeanLinkProven, LeanLinkPathChanged, LeanLinkLost,
                 LeanLinkGaveUp, LeanLinkPeerDenied, LeanLinkPeerStop, LeanLinkRecordingRefused,
                 LeanLinkPeerRecording>;

// Must be owned by a std::shared_ptr: shared_from_this() throws without one, and it cannot be used
// inside the constructor because ownership is not set up yet.
class LeanPeerLink : public std::enable_shared_from_this<LeanPeerLink> {
 public:
  static constexpr base::Millis kTick{100};
  static constexpr base::Millis kKeepAlive{200};
  static constexpr base::Millis kGrace{35000};
  static constexpr base::Millis kRelayArm{1500};
  static constexpr base::Millis kRelayTimeout{2500};
  static constexpr base::Millis kReleaseTimeout{3000};
  static constexpr base::Millis kAddressPoll{1000};
  static constexpr base::Millis kAddressDebounce{500};
  static constexpr base::Millis kMigrationCheck{4000};
  static constexpr base::Millis kStreamArm{3500};
  static constexpr base::Millis kStreamRetry{1000};
  // Plain integer milliseconds, the same type as Params::leanDeadlineMs and elapsedMs(), so it
  // combines with them without a duration conversion.
  static constexpr std::int64_t kStreamDeadlineExtensionMs = 4000;
  // The stream relay's virtual UDP addresses, one per role.
  static constexpr const char* kInitiatorStreamAddress = "198.18.0.1";
  // Must differ from the initiator's address so that the two roles stay distinct. Both lie in the
  // block reserved for network benchmarking, away from ordinary public addresses.
  static constexpr const char* kResponderStreamAddress = "198.18.0.2";
  static constexpr std::int64_t kMaxTickJump = 16384;
  static constexpr std::int64_t kFirstAudioWindowMs = 3000;
  // Counts bytes, not characters: 500 two-byte UTF-8 characters already make 1000.
  static constexpr std::size_t kMaxLossyBytes = 1000;

  // Moved or copied into the link and kept in p_ for its whole life. The defaults describe a
  // non-initiator with a deadline of 0, so callers set both deliberately.
  struct Params {
    LeanRoomContext context;
    bool initiator = false;
    std::int64_t leanDeadlineMs = 0;
    std::string peerId;
    std::vector<std::uint8_t> psk;
    // Invoking an empty std::function throws, so set this before anything is sent. A callback that
    // captures a shared_ptr to the link forms a cycle through p_ and keeps the link alive.
    std::function<void(const nlohmann::ordered_json&)> envelope;
    std::vector<std::uint8_t> sessionId;
    std::string callId;
    bool responderWaitsForRelay = false;
    std::string linkKey;
  };
  using AudioSink = std::function<void(const LeanInboundFrame&)>;

  // The host is held by reference and not owned, so it must outlive the link.
  LeanPeerLink(LeanTransportHost& host, Params params);
  ~LeanPeerLink();

  lean::SelectorActions begin();
  QCoro::Task<void> startConnection();
  // The selector's deadline is being watched (only while lean is tried).
  bool ticking() const noexcept { return tickTimer_.active(); }
  bool ready() const;

  base::Broadcast<LeanLinkEvent>& events() noexcept { return events_; }
  base::Broadcast<std::string>& controlIn() noexcept { return controlIn_; }
  base::Broadcast<nlohmann::json>& tactileWires() noexcept { return tactileWires_; }
  // Returns a live reference, so later changes show through it; copy it to keep an earlier state.
  const LeanPeerLinkState& state() const noexcept { return state_; }
  // A borrowed pointer, null until a connection has been created. Ownership stays with
  // connection_.
  LeanLinkConnection* connection() const noexcept { return connection_.get(); }
  // There is one sink, so a second call replaces the first, unlike the broadcasts. The frame is
  // passed by reference; copy what must last beyond the call.
  void setAudioSink(AudioSink sink) { audioSink_ = std::move(sink); }

  bool sendControlText(const std::string& text);
  bool sendLossyText(const std::string& text);
  bool sendTactileWire(const nlohmann::json& message);
  void emergencyStop();
  bool sendAudioFrame(int frameMs, std::span<const std::uint8_t> payload, bool voiced,
                      std::optional<std::int64_t> tick = std::nullopt);
  // Length comes before offset and both are std::size_t, so swapped arguments still compile. A
  // length of 80 at offset 160 means bytes 160 to 239.
  bool sendAudioRange(std::span<const std::uint8_t> bytes, int frameMs, std::size_t length,
                      std::size_t offset, bool voiced, std::int64_t frameNumber);
  // Static, so it has no link of its own to act on and its effect is not confined to one peer.
  static void setEncoderFecAll(std::uint32_t value);
  bool announceRecording(std::uint32_t id, std::uint8_t kinds, bool active);
  std::optional<lean::EncoderDecision> decision() const;
  QCoro::Task<std::optional<std::string>> currentSignal();
  // Taken by value so that the envelope lives in the coroutine frame; a reference could dangle
  // once the coroutine suspends.
  QCoro::Task<void> onEnvelope(LeanEnvelope envelope);
  // Microseconds, unlike the millisecond counts elsewhere here: 2,000,000 is 2000 ms.
  void onResume(std::chrono::microseconds duration);
  void block();
  QCoro::Task<void> dispose();
  void setLinkClass(lean::LeanLinkClass linkClass, bool constrained, bool expensive);
  // Just stores the flag and starts no network-change handling.
  void setExpensive(bool expensive) { expensive_ = expensive; }

  const std::string& peerId() const noexcept { return p_.peerId; }
  bool finished() const noexcept { return finished_; }
  bool blocked() const noexcept { return blocked_; }
  std::optional<lean::LeanLinkClass> linkClassOverride() const noexcept { return classOverride_; }
  bool expensive() const noexcept { return expensive_; }
  const std::optional<LeanRemoteCaps>& remoteCaps() const noexcept { return remoteCaps_; }
  const std::optional<std::string>& relayAddress() const noexcept { return relayAddress_; }
  bool onStream() const noexcept { return onStream_; }
  lean::SelectorPhase selectorPhase() const noexcept { return selector_.phase(); }
  LeanDeviceDirectory& devices() noexcept { return devices_; }

 private:
  // Coroutines carry the generation they started with and pass it here after a suspension, so that
  // a superseded run can stop before touching newer state.
  bool gone(std::uint64_t generation) const;
  QCoro::Task<void> runStart(std::uint64_t generation);
  void earlyFailure();
  void handleActions(const lean::SelectorActions& actions);
  void onEvent(const lean::LeanEvent& event);
  void onInboundView(const lean::LeanIncomingView& view);
  void onFirstAudio();
  void pathDown();
  void pathUp();
  void lost(const std::string& reason);
  void keepAlive();
  // Not const, since the running count is kept in elapsed_ beside the last clock reading in
  // lastMono_.
  std::int64_t elapsedMs();
  std::int64_t nextTick(std::optional<std::int64_t> frameNumber);
  void noteSent(std::int64_t tick, int frameMs, bool numbered);
  void sendEnvelope(const std::string& signal);
  QCoro::Task<void> applyRemoteSignal(std::string text);
  void announceAudioCaps();
  void afterEstablished();
  void handleControl(std::span<const std::uint8_t> bytes);
  QCoro::Task<void> teardown();
  void finish();
  lean::LeanLinkClass currentClass() const;
  std::string streamHint(const std::string& signal) const;
  void handOverNote(const std::string& text);
  // Relays and migration.
  void ensureRelay();
  QCoro::Task<void> ensureRelayRun();
  QCoro::Task<std::optional<lean::LeanRelayAllocation>> allocate();
  void release();
  void onPairSelected(bool relayed);
  void onIceDisconnected();
  void streamAdvertisement();
  void armStream(base::Millis after);
  QCoro::Task<void> ensureStream();
  QCoro::Task<void> awaitRelay();
  QCoro::Task<void> dropStaleInterfaces();
  void pollAddresses();
  QCoro::Task<void> pollAddressesRun();
  QCoro::Task<void> debounceFired();
  void softNetworkChange(lean::LeanLinkClass from, lean::LeanLinkClass to,
                         const std::string& reason);
  QCoro::Task<void> migrate(std::uint64_t generation);
  void migrationCheck(std::uint64_t generation);
  void emit(LeanLinkEvent event);
  void diag(const std::string& line) const;

  LeanTransportHost& host_;
  Params p_;
  lean::TransportSelector selector_;
  LeanDeviceDirectory devices_;
  AudioSink audioSink_;
  LeanInboundFrame inbound_;
  LeanPeerLinkState state_;
  base::Broadcast<LeanLinkEvent> events_;
  base::Broadcast<std::string> controlIn_;
  base::Broadcast<nlohmann::json> tactileWires_;
  // Declared before the subscriptions, which are therefore destroyed first and cannot outlive the
  // connection.
  std::unique_ptr<LeanLinkConnection> connection_;
  base::Subscription eventSub_, signalSub_;
  std::uint64_t generation_ = 0;
  bool starting_ = false, finished_ = false, blocked_ = false, streamsClosed_ = false;
  // First in, first out, so queued signals keep their order.
  std::deque<std::string> queuedSignals_;
  bool firstSignalSent_ = false;
  // Tick clock.
  std::int64_t lastTick_ = -1;
  // No value means that no offset has been set, which is different from an offset of 0.
  std::optional<std::int64_t> tickOffset_;
  // Starts at -1, as lastTick_ does, so that a first tick of 0 still counts as greater.
  std::int64_t lastNumberedTick_ = -1;
  std::int64_t lastNumberedElapsed_ = 0;
  std::optional<std::int64_t> lastSendElapsed_;
  std::int64_t elapsed_ = 0;
  std::optional<std::int64_t> lastMono_;
  std::int64_t watchdogReports_ = 0;
  base::TimerHandle tickTimer_, keepAliveTimer_, graceTimer_, relayTimer_, pollTimer_,
      debounceTimer_, migrationTimer_, streamTimer_;
  // Capabilities.
  std::optional<LeanRemoteCaps> remoteCaps_;
  bool answeredCaps_ = false;
  // Relay, stream, migration.
  bool relayAttempted_ = false;
  std::optional<std::int64_t> allocId_;
  std::optional<std::string> relayAddress_;
  bool pairSelected_ = false;
  bool onStream_ = false;
  bool streamAttempted_ = false;
  bool relayRunning_ = false;
  // Waiters for the relay request in flight; shared so a waiter outlives the link.
  std::shared_ptr<std::vector<base::Completer<bool>>> relayWaiters_ =
      std::make_shared<std::vector<base::Completer<bool>>>();
  bool peerAdvertisedStream_ = false;
  std::vector<std::string> knownAddresses_;
  // No value means no snapshot has been taken; an empty set is a snapshot without addresses. Being
  // sorted and unique, two sets compare equal whatever order the interfaces were listed in.
  std::optional<std::set<std::string>> addressSnapshot_;
  // The host's address notifications, where it has them (else pollTimer_).
  base::Subscription addressSub_;
  std::optional<std::int64_t> changeStartMs_;
  // A baseline that has meaning together with changeStartMs_: with 4,200 here and a counter at
  // 5,000, 800 bytes have passed since the change.
  std::uint64_t bytesAtChange_ = 0;
  std::optional<lean::LeanLinkClass> classOverride_;
  bool expensive_ = false;
  // Keep this last: members are destroyed in reverse order, so the guard goes first, while the
  // state that pending callbacks use still exists.
  base::LifetimeGuard guard_;
};

}  // namespace qv::room_media
