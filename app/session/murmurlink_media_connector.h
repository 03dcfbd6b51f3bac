// The room media session: listeners (and speakers the live room refused)
// join a room over a server connection of their own, hear the relay mix in
// receive slot 8 of the voice core and follow the room's control messages.
#pragma once

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/async_result.h"
#include "base/broadcast.h"
#include "base/clock.h"
#include "base/completer.h"
#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "feature_api/json.h"
#include "proto_v2/any_message.h"
#include "session/media_session.h"
#include "v2_client/v2_state.h"

namespace qv::audio {
class AudioCoreV2;
class EncodedAudioFrameQueueBridge;
}  // namespace qv::audio
namespace qv::feature {
class LiveExtensionChannel;
}
namespace qv::room_media {
class LeanTransportHost;
}
namespace qv::safety {
class RecordingNoticeService;
}
namespace qv::v2 {
class BlockService;
class V2Connection;
struct V2Failure;
struct V2RequestError;
}  // namespace qv::v2
namespace qv::proto {
class CtlJoined;
}

namespace qv::session {

// The session's waits; tests shorten them.
struct RoomMediaTimings {
  std::chrono::milliseconds joinTimeout{12000};
  std::chrono::milliseconds joinRetryDelay{500};
  std::chrono::milliseconds joinedWait{5000};
  std::chrono::milliseconds heldStopCloseWait{1500};
};

// What the connector hands every session; all but the factory may be absent.
struct RoomMediaCollaborators {
  // Sits in the struct by value, so each copy of the collaborators carries its own waits.
  RoomMediaTimings timings;
  // Borrowed, like the other raw pointers here: the struct is copied into the connector and its
  // sessions, so no copy may delete them, and what they point to has to outlive the last session.
  // Null stands for absent, so test before use.
  audio::EncodedAudioFrameQueueBridge* frameQueue = nullptr;
  MurmurlinkAudioPlayback* playback = nullptr;
  audio::AudioCoreV2* voiceCore = nullptr;
  feature::LiveExtensionChannel* extensions = nullptr;
  safety::RecordingNoticeService* recordings = nullptr;
  v2::BlockService* blocks = nullptr;
  room_media::LeanTransportHost* leanHost = nullptr;
  // Told each time the application comes back to the foreground.
  base::Broadcast<>* appResumed = nullptr;
  // A new, unstarted connection to the server in use.
  std::function<std::unique_ptr<v2::V2Connection>()> connectionFactory;
  base::Scheduler* scheduler = nullptr;
  const base::Clock* clock = nullptr;
};

class RoomMediaSession;

class MurmurlinkMediaConnector final : public MurmurlinkMediaConnectorApi {
 public:
  // These four equal the defaults of RoomMediaTimings (12000, 500, 1500 and 5000 ms) but are
  // written out separately. Changing one here leaves the timings handed to a session as they were.
  static constexpr std::chrono::milliseconds joinTimeout{12000};
  static constexpr std::chrono::milliseconds joinRetryDelay{500};
  static constexpr std::chrono::milliseconds heldStopCloseWait{1500};
  static constexpr std::chrono::milliseconds joinedWait{5000};

  explicit MurmurlinkMediaConnector(RoomMediaCollaborators collaborators);

  QCoro::Task<std::shared_ptr<MurmurlinkMediaSession>> connect(MurmurlinkMediaJoin join) override;
  // The note follows "Listening live. " (a refused speaker's sentence).
  QCoro::Task<std::shared_ptr<MurmurlinkMediaSession>> connectWithNote(
      MurmurlinkMediaJoin join, std::optional<std::string> note);

 private:
  // A copy of its own, so later changes to the caller's struct do not reach this connector.
  RoomMediaCollaborators collaborators_;
};

// The sentence for a connection that could not be opened.
std::string connectFailureText(const v2::V2Failure& failure);

// MurmurlinkSessionTransport holds this as a MurmurlinkMediaSession and finds the live slot and
// display name abilities by dynamic_cast, so dropping a base turns that feature off without a
// build error. There is no MurmurlinkParticipantGainSession base, so setParticipantGain on the
// transport throws for these sessions. shared_from_this needs a shared_ptr that already owns the
// object, which rules it out in the constructor.
class RoomMediaSession final : public MurmurlinkMediaSession,
                               public MurmurlinkLiveSlotSession,
                               public MurmurlinkDisplayNameSession,
                               public std::enable_shared_from_this<RoomMediaSession> {
 public:
  // Takes over the connection, so a session never shares one with another.
  RoomMediaSession(MurmurlinkMediaJoin join, std::optional<std::string> note,
                   std::unique_ptr<v2::V2Connection> connection,
                   const RoomMediaCollaborators& collaborators);
  // Has to be defined where V2Connection is a complete type, since the unique_ptr member deletes
  // it and this header only declares the class. A destructor cannot co_await either, so an owner
  // that needs an orderly end awaits close() first.
  ~RoomMediaSession() override;

  QCoro::Task<> open();
  // Follows the connection's messages, relay audio and states; open does it
  // first, benchmarks call it alone.
  void subscribeConnection();
  base::Subscription subscribeEvents(SessionEventListener listener,
                                     std::function<void()> ended = {}) override;
  QCoro::Task<> close() override;
  QCoro::Task<bool> retryLiveSlot() override;
  QCoro::Task<> updateDisplayName(std::string name) override;
  // The application came back to the foreground.
  void onAppResumed();

  // For tests and diagnostics.
  room_media::SessionPhase phase() const noexcept { return phase_; }
  bool joined() const noexcept { return joined_; }
  bool failed() const noexcept { return failed_; }
  bool closed() const noexcept { return closed_; }
  std::uint16_t roomRef() const noexcept { return roomRef_; }
  const std::string& publisherId() const noexcept { return publisherId_; }
  // True exactly while a notice is stored, so clearing liveFull_ is all it takes to reset this.
  bool liveFull() const noexcept { return liveFull_.has_value(); }
  std::size_t heldStops() const noexcept { return heldStops_.size(); }
  std::size_t stagingSize() const noexcept { return stagingSize_; }
  // Refers to the live list, not a snapshot: copy it before anything that may change the roster or
  // end the session.
  const std::vector<room_media::SessionParticipant>& participants() const { return participants_; }
  // Borrowed from the session, which keeps ownership; null if connection_ holds nothing.
  v2::V2Connection* connection() const noexcept { return connection_.get(); }

 private:
  struct Peer {
    std::string id;
    std::string generation;  // lower-case hex
    std::string name;
    std::string role;  // "listener", "speaker", "performer", ...
    bool relay = false;
    // Optional, like backlog, so that a peer with no figure yet differs from one that reported 0.
    std::optional<double> rtt;
    std::optional<std::int64_t> backlog;
  };
  // Only declared here, so its definition can change without touching this header.
  class RecordingSender;

  QCoro::Task<> connectAndJoin();
  QCoro::Task<> join(bool initial, bool attachAudio, int timeoutRetries);
  // Takes the same three settings as join, so the refusal is judged by the attempt that met it.
  // The error is a reference, and a coroutine does not copy what a reference points to: the caller
  // must keep the object until this task has finished.
  QCoro::Task<> onJoinRefused(const v2::V2RequestError& error, bool initial, bool attachAudio,
                              int timeoutRetries);
  QCoro::Task<> rejoin();
  void enterLiveFull(room_media::LiveFullNotice notice);
  void terminalError(const std::string& sentence);
  void failAndClose(const std::string& sentence);

  // By value, because the message waits in inbox_ after the delivering call has returned.
  void queueMessage(proto::AnyMessage message);
  QCoro::Task<> drainMessages();
  // A coroutine holding a reference: the message must stay in place until the task ends, so it may
  // not be an inbox_ element that is popped meanwhile. The same goes for onJoined and its
  // argument.
  QCoro::Task<> onMessage(const proto::AnyMessage& message);
  bool forRoom(std::uint16_t ref) const;
  QCoro::Task<> onJoined(const proto::CtlJoined& joined);
  void onConnectionState(const v2::V2State& state);
  void onRelayAudio(const v2::V2InboundAudio& audio);

  void applyRoster();
  void emitRoster();
  void markFrame(const std::string& participantId);
  void startHeartbeat();
  void refreshReceiving();
  void syncMixGuard();
  void emitPeerStats(const Peer& peer);

  void bindExtensions();
  QCoro::Task<> sendExtension(feature::Json message);
  void flushPendingStops();
  bool canSend() const;
  bool sendSafety(const proto::AnyMessage& message);
  void bindRecordingSender();

  void setStatus(room_media::SessionPhase phase, const std::string& status);
  void emit(const room_media::SessionEvent& event);
  void selectAnalysis(std::optional<int> slot);
  std::string localId() const;
  std::int64_t monotonicMs() const;
  std::string joinName() const;
  QCoro::Task<> doClose();

  MurmurlinkMediaJoin join_;
  std::optional<std::string> note_;
  std::unique_ptr<v2::V2Connection> connection_;
  // The session's own copy of the collaborators, so it does not depend on the connector staying
  // alive.
  RoomMediaCollaborators c_;
  // A reference cannot be null or rebound, while the scheduler and clock in RoomMediaCollaborators
  // are pointers. The constructor must therefore settle on real objects for both, and they must
  // outlive the session.
  base::Scheduler& scheduler_;
  const base::Clock& clock_;
  std::string displayName_;

  base::Broadcast<room_media::SessionEvent> events_;
  base::Broadcast<> eventsEnded_;
  bool eventsClosed_ = false;
  // Each slot keeps at most the latest event of its kind, not a history, and is empty until one is
  // stored. The transport subscribes after connect has returned, too late to hear live what was
  // emitted during the join.
  std::optional<room_media::SessionEvent> lastState_, lastAdmin_, lastParticipants_;

  room_media::SessionPhase phase_ = room_media::SessionPhase::joining;
  bool joined_ = false;
  // The 0 is a starting value, so read it together with joined_.
  std::uint16_t roomRef_ = 0;
  std::string selfId_;
  // Holds "relay" until another id is assigned, so publisherId() is not empty at the start.
  std::string publisherId_ = "relay";
  bool host_ = false;
  bool opened_ = false, closed_ = false, failed_ = false;
  std::optional<room_media::LiveFullNotice> liveFull_, pendingLiveFull_;
  std::shared_ptr<base::Completer<bool>> joinCompleter_;
  base::TimerHandle joinWaitTimer_;
  std::deque<proto::AnyMessage> inbox_;
  bool draining_ = false;
  std::vector<feature::Json> heldStops_;
  // A bare array does not know its length, so stagingSize_ must change in the same step; they
  // start as null and 0.
  std::unique_ptr<std::uint8_t[]> staging_;
  std::size_t stagingSize_ = 0;
  bool retryRunning_ = false;
  bool rejoining_ = false;
  // Declared after connection_ and events_, and members are destroyed in reverse order, so these
  // handles go before the objects they may be tied to. Keep that order when moving members.
  base::Subscription messagesSub_, audioSub_, statesSub_, blocksSub_, resumeSub_;
  bool subscribed_ = false;

  std::vector<Peer> peers_;  // insertion order
  std::vector<room_media::SessionParticipant> participants_;
  std::map<std::string, std::int64_t> lastHeard_;
  std::set<std::string> receiving_;
  std::vector<std::pair<std::string, std::string>> blockedInMix_;  // id, shown name
  base::TimerHandle heartbeat_;

  std::optional<base::SharedResult<>> closing_;
  // Keep this last: it is destroyed first, so work that holds its token can tell the session is
  // going before the other members do.
  base::LifetimeGuard guard_;
};

}  // namespace qv::session
