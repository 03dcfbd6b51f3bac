// The fast call session: one running call media engine presented to the
// session transport, for friend calls and for speakers in live rooms.
#pragma once

#include <QCoroTask>

#include <chrono>
#include <cstdint>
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
#include "session/call_media_engine.h"
#include "session/media_session.h"

namespace qv::feature {
class LiveExtensionChannel;
}
namespace qv::room_media {
class ConnectionFixController;
class LeanTransportHost;
}  // namespace qv::room_media
namespace qv::feature {
class LinkStatsHub;
}
namespace qv::v2 {
class BlockService;
}
namespace qv::safety {
class RecordingNoticeService;
}

namespace qv::session {

class LanternCallAudioPort;

struct LeanCallCollaborators {
  LanternCallAudioPort* audioPort = nullptr;
  feature::LiveExtensionChannel* extensions = nullptr;
  v2::BlockService* blocks = nullptr;
  safety::RecordingNoticeService* recordings = nullptr;
  room_media::LeanTransportHost* leanHost = nullptr;
  // Connection fixing and the games' link statistics; none leaves them out.
  room_media::ConnectionFixController* fix = nullptr;
  feature::LinkStatsHub* linkStats = nullptr;
  base::Scheduler* scheduler = nullptr;
  const base::Clock* clock = nullptr;
  std::chrono::milliseconds heldStopCloseWait{1500};
  // What the session keeps alive for the engine (its audio and live ports).
  std::shared_ptr<void> resources;
};

class LeanCallSession final : public MurmurlinkMediaSession,
                              public MurmurlinkLiveSlotSession,
                              public MurmurlinkParticipantGainSession,
                              public std::enable_shared_from_this<LeanCallSession> {
 public:
  static constexpr std::size_t kMaxModuleText = 8192;
  static constexpr std::size_t kMaxLossyBytes = 1000;
  static constexpr std::int64_t kStuckAfterMs = 20000;
  static constexpr std::chrono::milliseconds kLiveStatusPeriod{2000};

  // `livePort` is given for a live speaker slot, none for a friend call.
  LeanCallSession(MurmurlinkMediaJoin join, std::unique_ptr<CallMediaEngine> engine,
                  LiveRoomPort* livePort, LeanCallCollaborators collaborators);
  ~LeanCallSession() override;

  // Throws MurmurlinkMediaFailure, LiveSpeakingRefused (live) or the
  // engine's error, after closing itself.
  QCoro::Task<> open();
  base::Subscription subscribeEvents(SessionEventListener listener,
                                     std::function<void()> ended = {}) override;
  QCoro::Task<> close() override;
  QCoro::Task<bool> retryLiveSlot() override;
  // The friend call's peers changed: the engine allows these device keys
  // from now on and retries every pair. Ignored once closed.
  void updateAllowedKeys(std::vector<std::vector<std::uint8_t>> keys);
  // Throws std::logic_error when closed, std::out_of_range for a gain
  // outside 0..1 or not finite.
  QCoro::Task<> setParticipantGain(std::string participantId, double gain) override;

  // The live status line; public for tests.
  std::string liveStatus() const;
  bool closed() const noexcept { return closed_; }
  room_media::SessionPhase phase() const noexcept { return phase_; }
  std::size_t heldStops() const noexcept { return heldStops_.size(); }

 private:
  bool live() const noexcept { return livePort_ != nullptr; }
  void onEngineEvent(const MeshCallEvent& event);
  void onGroupStatus(const LeanGroupStatus& status);
  // Connection fixing, drive mode, voice peer control and voice effects, in
  // that order; true when one took the text.
  bool takeControlSignal(const std::string& sender, const std::string& text);
  void onControl(const ControlIn& in);
  void onLiveMessage(const proto::AnyMessage& message);
  void emitRoster(const std::vector<MeshParticipant>& participants);
  void refreshLiveStatus();
  bool othersWithoutLink() const;
  void bindExtensions();
  QCoro::Task<> sendToy(feature::Json message);
  void sendLiveToy(const feature::Json& message);
  void flushPendingStops();
  void setStatus(room_media::SessionPhase phase, const std::string& status);
  void emit(const room_media::SessionEvent& event);
  QCoro::Task<> doClose();
  class RecordingSender;

  MurmurlinkMediaJoin join_;
  std::unique_ptr<CallMediaEngine> engine_;
  LiveRoomPort* livePort_;
  LeanCallCollaborators c_;
  base::Scheduler& scheduler_;
  const base::Clock& clock_;

  base::Broadcast<room_media::SessionEvent> events_;
  base::Broadcast<> eventsEnded_;
  bool eventsClosed_ = false;
  std::optional<room_media::SessionEvent> lastState_, lastParticipants_;
  room_media::SessionPhase phase_ = room_media::SessionPhase::joining;
  bool opened_ = false, closed_ = false;
  room_media::StaleCountGuard countGuard_;
  std::int64_t stuckSince_ = -1;
  std::string lastLiveStatus_;
  // The connected peers of the last accepted roster: modules hear of changes.
  std::set<std::string> announcedPeers_;
  base::TimerHandle liveTimer_;
  std::vector<feature::Json> heldStops_;
  base::Subscription engineSub_, groupSub_, controlSub_, liveSub_, blocksSub_, fixSub_;
  bool groupNoted_ = false;

  std::optional<base::SharedResult<>> closing_;
};

}  // namespace qv::session
