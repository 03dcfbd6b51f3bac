#pragma once
// The media engine of one call, or of one live room in which the user
// speaks: joins through the room signalling, turns the roster into direct
// peer pairs (at most six members link), carries encoded audio between the
// audio port and the pairs, and reports the call as a stream of events.
// Used once. Main loop only; every handler tests the stopped flag first,
// since start, stop, timers and callbacks interleave at awaits.
#include <QCoroTask>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/broadcast.h"
#include "base/clock.h"
#include "base/completer.h"
#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "base/subscription.h"
#include "room_core/mesh_events.h"
#include "room_core/room_signal_port.h"
#include "room_lean/group/group_migration.h"
#include "room_lean/lean_control_bus.h"
#include "room_lean/lean_pair.h"
#include "room_lean/mesh_audio_port.h"
#include "room_media/lean/audio_tier_ladder.h"
#include "room_media/lean/lean_audio_codec.h"
#include "room_media/lean/lean_envelope.h"

namespace qv::app {
struct GroupSeat;
}
namespace qv::group {
struct LeanGroupHost;
class GroupPlayback;
class LeanGroupMedia;
}  // namespace qv::group

namespace qv::room_lean {

// The call cannot use the realtime transport.
class LeanCallUnavailable : public std::runtime_error {
 public:
  explicit LeanCallUnavailable(std::string message);
  const std::string& message() const noexcept { return message_; }
  // "LeanCallUnavailable(<message>)"
  std::string toString() const;

 private:
  std::string message_;
};

// An operation the engine's state does not allow.
class StateError : public std::logic_error {
 public:
  explicit StateError(const std::string& message) : std::logic_error(message) {}
};

// The status of one pair as the owner shows it.
struct LeanPairStatus {
  LeanPairState state = LeanPairState::signalling;
  bool relayed = false;
  bool operator==(const LeanPairStatus&) const = default;
};

struct LeanCallMediaDeps {
  room::RoomSignalPort* signal = nullptr;
  MeshAudioPort* audio = nullptr;
  LeanPairHost* host = nullptr;
  room_media::LeanCallBinding binding;  // the engine keeps its own copy
  // None: no server-forwarded groups.
  std::shared_ptr<qv::group::LeanGroupHost> groupHost;
  std::function<bool(const std::string& id, const std::string& name)> isBlocked;
  bool live = false;
  std::function<void(const room::MeshJoined&)> onJoined;
  // 180 s for calls, zero (off) for live rooms.
  base::Millis connectTimeout{180000};
  base::Scheduler* scheduler = nullptr;
  // Monotonic time of every engine decision.
  base::Clock* clock = nullptr;
};

class LeanCallMedia {
 public:
  static constexpr std::size_t kMeshSize = 6;
  static constexpr base::Millis kJoinWait{8000};
  static constexpr base::Millis kTickPeriod{250};
  static constexpr base::Millis kHeartbeatPeriod{2000};
  static constexpr std::int64_t kAbsentKeepMs = 180000;
  static constexpr std::size_t kMaxPendingGk = 64;
  static constexpr std::int64_t kNewRunGap = 25;
  static constexpr std::int64_t kReceivingMs = 1000;
  static constexpr int kSamplesPerFrame = 960;
  static constexpr std::int64_t kDecisionEveryMs = 1000;
  static constexpr std::size_t kLossWindow = 9;
  static constexpr std::int64_t kLossMinPackets = 40;
  static constexpr std::int64_t kLivenessMs = 1500;
  static constexpr std::int64_t kHoldLogEveryMs = 10000;
  static constexpr std::int64_t kProfileGapWatchMs = 3000;
  static constexpr std::uint32_t kGroupKbps = 64;
  static constexpr base::Millis kRebindRegroup{800};
  static constexpr base::Millis kFullRegroup{5000};
  static constexpr base::Millis kMismatchRegroup{1500};
  static constexpr int kMaxRegroups = 10;
  static constexpr std::int64_t kSeatWaitMs = 5999;
  static constexpr std::int64_t kSilentGroupMs = 20000;

  explicit LeanCallMedia(LeanCallMediaDeps deps);
  ~LeanCallMedia();
  LeanCallMedia(const LeanCallMedia&) = delete;
  LeanCallMedia& operator=(const LeanCallMedia&) = delete;

  // The host's runtime is ready and it has a device key.
  static bool supported(const LeanPairHost& host);

  // Throws StateError, LeanCallUnavailable, or what the join threw.
  QCoro::Task<> start(std::string displayName, std::string roomId);
  // Idempotent.
  QCoro::Task<> stop(room::MeshEndReason reason = room::MeshEndReason::left,
                     std::string message = {});

  base::Broadcast<room::MeshCallEvent>& events() noexcept { return events_; }
  // The group's phase, message and speakers, published when they change.
  base::Broadcast<qv::group::LeanGroupStatus>& groupEvents() noexcept { return groupEvents_; }
  qv::group::LeanGroupStatus groupStatus() const;
  LeanControlBus& control() noexcept { return *control_; }

  void refreshBlocks();
  void updateAllowedKeys(std::vector<std::vector<std::uint8_t>> keys);
  void retryConnections();
  void emergencyStop();
  // Every pair's link when none, else that peer's link if it has one.
  std::vector<LeanPairLink*> linksOf(const std::optional<std::string>& peer) const;
  // The own device key or one the binding allows; compared without an
  // early exit.
  bool isAllowedKey(std::span<const std::uint8_t> key) const;

  // Participants and status.
  std::vector<room::MeshParticipant> participants() const;
  std::set<std::string> connectedPeers() const;
  std::map<std::string, LeanPairStatus> pairStatuses() const;
  bool adminMutedSelf() const;
  bool announceRecording(const std::string& kind, bool active);

  // The engine's playout as the group media sees it: frames of group
  // senders, and senders that left.
  std::unique_ptr<qv::group::GroupPlayback> groupPlayback();

  // Frames. The lane calls this for every captured range (wire on).
  void sendLeanRange(std::int64_t frame, std::span<const std::uint8_t> buffer, std::size_t offset,
                     std::size_t length, int frameMs, bool marker);

  room::MeshCallPhase phase() const noexcept { return phase_; }
  bool stopped() const noexcept { return stopped_; }
  bool meshExcluded() const noexcept { return meshExcluded_; }
  bool wireOn() const noexcept { return wireOn_; }
  const std::string& ownId() const noexcept { return ownId_; }
  const room_media::LeanCallBinding& binding() const noexcept { return *binding_; }
  const qv::group::GroupMigration& migration() const noexcept { return mig_; }
  LeanPair* pairOf(const std::string& peer) const;
  std::vector<std::string> pairIds() const;
  std::size_t pendingGroupKeyMessages() const noexcept { return pendingGk_.size(); }
  // Frames accepted by a link, received and counted, refused by a ready link.
  std::int64_t sentCount() const noexcept { return sent_; }
  std::int64_t receivedCount() const noexcept { return received_; }
  std::int64_t shedCount() const noexcept { return shed_; }
  bool hasGroup() const noexcept { return group_ != nullptr; }
  qv::group::LeanGroupMedia* groupMedia() const noexcept { return group_.get(); }
  int regroupAttempts() const noexcept { return regroupAttempts_; }
  const std::optional<room::MeshLiveProfile>& liveProfile() const noexcept { return liveProfile_; }
  const room_media::AudioTierLadder& tierLadder() const noexcept { return ladder_; }
  // Opens a 3 s receive-gap watch whose result goes to the call log.
  void watchProfileGap(const std::string& label);
  // Ends the seat without leaving it and asks for one again shortly.
  QCoro::Task<> reseat(std::string reason);

 private:
  struct Peer {
    std::unique_ptr<LeanPair> pair;
    room_media::LeanSeqMapper mapper;
    std::optional<std::int64_t> absentSince;
    std::optional<std::int64_t> highestHeard;
    std::int64_t lastHeard = -1'000'000'000;
    double loss = 0;
    bool inSilence = false;
    std::int64_t lastFrameTime = -1'000'000'000;
    std::deque<std::pair<std::int64_t, std::int64_t>> lossWindow;
    bool livenessLost = false;

    double recentLossPct(std::int64_t received, std::int64_t lost, double fallback);
    double silenceAdjustedLoss(double loss, std::int64_t now);
  };
  using Job = std::function<QCoro::Task<>()>;

  std::int64_t now() const { return clock_.monotonicMs(); }
  void setPhase(room::MeshCallPhase phase, std::string message = {});
  void emit(const room::MeshCallEvent& event);

  void queue(const room::MeshSignalEvent& event);
  void enqueue(Job job);
  QCoro::Task<> runChain();
  QCoro::Task<> onSignalEvent(room::MeshSignalEvent event);
  QCoro::Task<> onJoined(room::MeshJoined joined);

  bool isMeshMember(const room::MeshPeerInfo& peer) const;
  bool blocked(const room::MeshPeerInfo& peer) const;
  const room::MeshPeerInfo* rosterEntry(const std::string& id) const;
  std::set<std::string> linkable();
  QCoro::Task<> applyRoster();
  void syncLiveKeys();
  void createPair(const room::MeshPeerInfo& candidate);
  QCoro::Task<> closePair(std::string id, bool announce = true);
  void dropBlocked(const std::string& id);
  void release(std::unique_ptr<Peer> peer, bool block);
  void onPairChanged(LeanPair& pair);
  QCoro::Task<> route(room::MeshPeerSignal signal);
  QCoro::Task<> connectUnblocked();
  void kickAfterRejoin();
  // Every pair, or only those not up.
  void retryPairs(bool downOnly);
  void allow(const std::vector<std::uint8_t>& key);
  void allowDenied();
  Peer* peerOfPair(const LeanPair& pair) const;
  bool isUp(const Peer& peer) const { return peer.pair->connected(); }
  void onTick();
  void onHeartbeat();
  void decisionTick();
  void tierTick(const std::optional<lean::EncoderDecision>& merged, std::int64_t t);
  lean::EncoderDecision tierDecision(const lean::EncoderDecision& decision) const;
  void applyEncoder(const lean::EncoderDecision& decision);
  void noteRx();
  bool grouped() const;

  // The server-forwarded group.
  void maybeJoinGroup();
  QCoro::Task<> fetchHint();
  QCoro::Task<> joinGroup();
  QCoro::Task<> rebindThenRegroup();
  void limitedRegroup(base::Millis delay);
  void scheduleRegroup(base::Millis delay);
  QCoro::Task<> dropGroup(std::string reason, bool retry = true, bool announce = true);
  void groupTick();
  void noteLinkRecovery();
  void watchSilentGroup();
  QCoro::Task<> rejoinGroupForProfile();
  void refreshGroupBlocks();
  void emitGroup();
  std::vector<std::string> groupRosterIds() const;
  QCoro::Task<bool> sendGk(std::string to, std::string text);
  void leaveSeat(std::int64_t groupId);
  std::int64_t spread(std::int64_t base, std::int64_t range) const;
  QCoro::Task<> onLeanBound(room::MeshLiveProfile profile);
  QCoro::Task<> onLeanMaster(room::MeshLeanMaster master);
  void onLeanChanged(const room::MeshLeanChanged& changed);
  void profileChangedHot(const std::string& source, const room::MeshLiveProfile& old,
                         room::MeshAudioClass audioClass, room::MeshSelection selection,
                         std::uint32_t revision);
  void applyAudioClass();

  void onCaptured(const MeshOpusFrame& frame);
  void sendGroup(std::int64_t frame, std::span<const std::uint8_t> buffer, std::size_t offset,
                 std::size_t length, int frameMs, bool marker);
  void onLeanFrame(LeanPair& pair, const std::string& id, const room_media::LeanInboundFrame& f);
  void playGroup(const std::string& sender, const room_media::LeanInboundFrame& f);
  void groupGone(const std::string& sender);
  class GroupPlaybackAdapter;

  void emitRoster();
  void onAdminState(const room::MeshAdminState& state);
  void onLinkReady(LeanPair& pair, LeanPairLink& link);
  void onPeerRecording(LeanPair& pair, bool active, std::uint32_t mask);
  void noteNotice(const room::MeshRecordingChanged& change);

  room::RoomSignalPort& signal_;
  MeshAudioPort& audio_;
  LeanPairHost& host_;
  std::shared_ptr<room_media::LeanCallBinding> binding_;
  std::shared_ptr<qv::group::LeanGroupHost> groupHost_;
  std::function<bool(const std::string&, const std::string&)> isBlocked_;
  bool live_;
  std::function<void(const room::MeshJoined&)> onJoined_;
  base::Millis connectTimeout_;
  base::Scheduler& scheduler_;
  base::Clock& clock_;

  room::MeshCallPhase phase_ = room::MeshCallPhase::idle;
  bool stopped_ = false;
  std::string ownId_, displayName_, roomId_;
  std::vector<room::MeshPeerInfo> roster_;
  std::optional<std::uint32_t> generation_;
  std::vector<room::MeshPeerInfo> candidates_;
  std::map<std::string, std::unique_ptr<Peer>> peers_;
  std::set<std::string> serverBlocks_;
  std::map<std::string, std::vector<std::uint8_t>> deniedKeys_;
  bool meshExcluded_ = false;
  std::optional<room::MeshLiveProfile> liveProfile_;
  room::MeshAdminState admin_;
  bool joinedOnce_ = false;
  std::optional<base::Completer<bool>> joinWait_;
  base::TimerHandle joinTimer_;
  std::deque<Job> chain_;
  bool chainRunning_ = false;
  MeshAudioPort* wirePort_ = nullptr;
  bool wireOn_ = false, wirePending_ = false;
  std::deque<std::pair<std::string, std::string>> pendingGk_;
  // The server-forwarded group, when the call uses one.
  std::unique_ptr<qv::group::LeanGroupMedia> group_;
  std::map<std::string, room_media::LeanSeqMapper> groupMappers_;
  std::set<std::string> recordingKinds_;
  std::map<std::string, bool> recordingStates_;
  std::optional<std::int64_t> peersSince_;
  std::int64_t lastConnected_ = 0;
  std::int64_t sent_ = 0, received_ = 0, shed_ = 0;

  // Health and tiers.
  int heartbeats_ = 0;
  std::int64_t lastDecision_ = -1'000'000'000;
  room_media::AudioTierLadder ladder_;
  std::optional<std::string> lastCeiling_;
  std::int64_t lastShedTotal_ = 0;
  std::int64_t lastHoldLog_ = -1'000'000'000;
  std::int64_t holdMaxShed_ = 0;
  double holdMaxLoss_ = 0;
  int holdStressed_ = 0;
  std::int64_t gapWatchEnd_ = 0;
  std::optional<std::int64_t> gapLastRx_;
  std::int64_t gapMax_ = 0, gapSent_ = 0, gapReceived_ = 0;
  base::TimerHandle gapTimer_;

  // The group's seat and its retries.
  std::unique_ptr<app::GroupSeat> seat_;
  std::shared_ptr<lean::LeanDeviceKey> groupKey_;  // outlives the key agent
  std::set<std::string> groupBlocks_;
  bool hintFetched_ = false;
  std::optional<bool> forwarderAvailable_;
  int regroupAttempts_ = 0;
  bool rebinding_ = false, reseating_ = false, replayingGk_ = false;
  base::TimerHandle regroupTimer_;
  std::int64_t seatWaitStart_ = -1;
  std::int64_t seatTime_ = 0;
  int lastLoggedRebind_ = 0;
  std::int64_t silentCount_ = -1, silentSince_ = 0, silentRev_ = -1;
  qv::group::GroupPhase lastGroupPhase_ = qv::group::GroupPhase::mesh;
  std::string lastGroupText_;
  base::Broadcast<qv::group::LeanGroupStatus> groupEvents_;
  bool groupEventsClosed_ = false;

  std::unique_ptr<LeanControlBusImpl> control_;
  qv::group::GroupMigration mig_;
  base::Broadcast<room::MeshCallEvent> events_;
  bool eventsClosed_ = false;
  base::Subscription signalSub_, capturedSub_;
  base::TimerHandle tickTimer_, heartbeatTimer_;
  base::LifetimeGuard guard_;
};

}  // namespace qv::room_lean
