// The two-player games of a friend call: capability probe, invitations,
// host-authoritative play with the guest's outbox and the host's state
// broadcasts, the call lifecycle, and the sound and stage cues of every
// change. Nothing here raises to its callers.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QCoroTask>

#include "base/broadcast.h"
#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "games_core/game_definition.h"
#include "games_core/game_envelope.h"
#include "games_core/game_lifecycle.h"
#include "games_core/game_session.h"
#include "games_core/realtime_link.h"
#include "games_core/score_tally.h"
#include "games_ui/session/game_signaling.h"
#include "games_ui/sounds/game_sounds.h"
#include "games_ui/stage/model/stage_event_bus.h"
#include "games_ui/stage/model/stage_source.h"

namespace qv::base {
class Clock;
}
namespace qv::feature {
class BackgroundSuspendGate;
class StageCover;
class FeatureHostApi;
class LinkStatsHub;
}  // namespace qv::feature
namespace qv::stage {
class StyleSettings;
}
namespace qv::feature {
struct GameServerSession;
}
namespace qv::v2 {
class GamesClient;
struct GameEndedEvent;
struct GameHostMovedEvent;
}  // namespace qv::v2

namespace qv::games {

class RealtimeSessionRunner;
class SignalingRealtimeChannel;
enum class RealtimeEnd;

enum class GamesStatus {
  idle,
  checking,
  inviting,
  invited,
  playing,
  finished,
  peerUnsupported,
  unavailable
};

class GamesController final : public stage::StageSource {
 public:
  static constexpr base::Millis kHelloTimeout{3000};
  static constexpr base::Millis kInviteTimeout{30000};
  static constexpr base::Millis kPump{100};
  static constexpr std::int64_t kPassMs = 1200;
  static constexpr base::Millis kResyncDelay{80};
  static constexpr std::int64_t kTurnSlackMs = 50;
  static constexpr std::size_t kMaxActionChars = 2048;
  static constexpr std::int64_t kAheadWindow = 256;
  // The friend call's peer link drops control texts longer than this
  // (UTF-16 units of the signal's JSON text).
  static constexpr std::size_t kFriendLinkMaxUnits = 8192;
  // Limit of each server request of the opening, and the commit retry.
  static constexpr base::Millis kServerLimit{4000};
  static constexpr base::Millis kCommitRetry{4000};
  static constexpr base::Millis kProbeWindow{2000};
  static constexpr base::Millis kProbePing{100};
  // A refused pause or resume is sent again this often, this many times
  // (the kind allows four a second).
  static constexpr base::Millis kRtPauseRetry{300};
  static constexpr int kRtPauseRetries = 10;
  static constexpr base::Millis kRealtimeStartLimit{12000};
  static constexpr double kRefuseRttMs = 700;
  // Self-play: one person plays both seats on this device.
  static constexpr const char* kSeatA = "selfplay-a";
  static constexpr const char* kSeatB = "selfplay-b";
  // The shooter sees the shot land before the device passes to the defender.
  static constexpr base::Millis kBattleshipFollow{800};

  struct SelfPlay {
    // The seat the device plays and shows.
    std::string seat = kSeatA;
    // The other seat's view as of the last update.
    std::optional<Json> otherView;
    // Switched by hand: following waits until the turn reaches this seat.
    bool manual = false;
    bool followPending = false;
    bool followNow = false;
    std::optional<Json> heldView;
  };

  struct Services {
    feature::FeatureHostApi& host;
    const base::Clock& clock;
    base::Scheduler& scheduler;
    feature::LinkStatsHub& linkStats;
    feature::BackgroundSuspendGate& suspendGate;
    SystemSounds& systemSounds;
    stage::StyleSettings& styleSettings;
    // Told while the expanded dock covers the call's stage; none tells nobody.
    feature::StageCover* stageCover = nullptr;
  };
  struct FollowUp {
    base::Millis delay;
    std::function<void()> run;
  };
  using FollowUpProvider = std::function<std::optional<FollowUp>(GameSession&)>;

  GamesController(std::vector<GameDefinition> definitions, Services services);
  ~GamesController() override;
  GamesController(const GamesController&) = delete;
  GamesController& operator=(const GamesController&) = delete;

  // Set by the owner.
  bool soundMuted = false;
  std::function<std::optional<std::string>(const std::string& gameId)> packFor;
  std::function<bool(const std::string& gameId)> pinsPack;
  std::vector<FollowUpProvider> followUps;

  // Read by the views.
  GamesStatus status() const;
  GamePhase phase() const;
  bool gamesAllowed() const;
  bool wantsFullStage() const;
  std::string peerId() const;
  std::string selfId() const;
  std::string peerName() const;
  bool isMyTurn() const;
  const GameDefinition* definition() const;
  std::vector<const GameDefinition*> availableGames() const;
  const std::optional<std::string>& gameId() const noexcept { return gameId_; }
  const std::optional<std::string>& sessionId() const noexcept { return sessionId_; }
  bool isHost() const noexcept { return isHost_; }
  const std::vector<std::string>& players() const noexcept { return players_; }
  const Json& setup() const noexcept { return setup_; }
  const Json& view() const noexcept { return *view_; }
  const std::optional<std::string>& turn() const noexcept { return turn_; }
  bool finished() const noexcept { return finished_; }
  const std::optional<std::string>& winner() const noexcept { return winner_; }
  const Json& timerView() const noexcept { return timerView_; }
  // Counts every new timer map, equal or not to the one before: a view that
  // counts down starts again from each.
  std::uint64_t timerViewSerial() const noexcept { return timerSerial_; }
  std::optional<GameEndReason> endNotice() const noexcept { return endNotice_; }
  // Why this player's last move was refused, by the rules (the host's own
  // or the host's answer to the guest's) or by the board (a tap on a place
  // that takes none); the serial counts refusals, so two equal ones are two.
  // Cleared by the next accepted move of either player.
  struct Refusal {
    std::string reason;
    std::uint64_t serial = 0;
  };
  const std::optional<Refusal>& refusal() const noexcept { return refusal_; }
  void noteRefusal(const std::string& reason);
  // The turn clock ran out (the host's rules moved on by themselves): whose
  // turn it was, or none when the clock was everyone's. Counted with the
  // refusals, so the newer of the two is the one to say; cleared by the
  // next accepted move.
  struct TimeUp {
    std::optional<std::string> player;
    std::uint64_t serial = 0;
  };
  const std::optional<TimeUp>& timeUp() const noexcept { return timeUp_; }
  const std::string& stylePack() const noexcept { return stylePack_; }
  std::int64_t styleSeed() const noexcept { return styleSeed_; }
  std::int64_t gameSeed() const noexcept { return gameSeed_; }
  bool packFixed() const noexcept { return packFixed_; }
  bool peerReady() const noexcept { return peerReady_; }
  const Json& peerExtras() const noexcept { return peerHelloExtras_; }
  const ScoreTally& tally() const noexcept { return tally_; }
  bool consentHeld() const noexcept { return consentHeld_; }
  GameSounds& sounds() noexcept { return sounds_; }
  stage::StageEventBus& stageEvents() noexcept { return bus_; }
  std::size_t outboxSize() const noexcept { return outbox_.size(); }
  // The rules object (host only).
  GameSession* session() noexcept { return session_.get(); }

  // Hooks of the games module.
  void sync();
  void onAppBackgrounded();
  void onAppResumed();
  void onCallEnded();
  void onPeerGone();
  void onConsentRevoked();
  bool takeCallEndedNotice();

  // Commands of the user interface.
  bool invite(const std::string& gameId, bool rematch = false,
              std::optional<Json> setup = std::nullopt);
  void accept();
  void decline();
  bool rematch();
  void leave();
  void play(const GameAction& action);
  void clearEndNotice();
  // Each dock says whether it shows the full-screen game; the game is shown
  // while any does (a rebuilt call screen builds its new dock before the old
  // one goes, and the old one's last word must not hide the new one's game).
  void setDockExpanded(bool expanded, const void* dock = nullptr);
  // Whether a dock shows the full-screen game over the call.
  bool dockExpanded() const noexcept { return dockExpanded_; }
  void dispose();
  bool disposed() const noexcept { return disposed_; }
  bool resuming() const noexcept { return resuming_; }

  // Self-play, only with the developer options of the build.
  bool developerOptions() const;
  bool startSelfPlay(const std::string& gameId, std::optional<Json> setup = std::nullopt,
                     bool rematch = false);
  void endSelfPlay();
  void selfPlaySwitchSeat();
  static std::string selfPlaySeatLabel(const std::string& playerId);
  const SelfPlay* selfPlay() const noexcept { return selfPlay_.get(); }

  // What the views time their own redraws with.
  base::Scheduler& scheduler() const noexcept { return scheduler_; }
  const base::Clock& clock() const noexcept { return clock_; }

  // The server mirror, as the host commits it or the guest follows it.
  bool mirrored() const noexcept { return mirrored_; }
  const std::optional<std::string>& serverSessionId() const noexcept { return serverSessionId_; }
  std::int64_t serverSeq() const noexcept { return serverSeq_; }
  std::int64_t leaseEpoch() const noexcept { return epoch_; }
  std::int64_t guestEpoch() const noexcept { return guestEpoch_; }
  // The session lives on the server: the call's end suspends it.
  bool persisted() const;

  // The realtime game.
  // The text that refuses a realtime game while the call link is too slow.
  std::optional<std::string> realtimeRefusal(const GameDefinition& definition) const;
  // `why` tells the peer what holds the game ("ready": this side is still
  // reading the controls); empty for a plain pause.
  void setRealtimePaused(bool paused, const std::string& why = {});
  std::optional<RealtimeStats> realtimeStats();
  // The peer's HELLO extras for one game, or {}.
  Json peerExtras(const std::string& gameId) const;
  RealtimeSessionRunner* realtimeRunner() noexcept { return rtRunner_.get(); }
  const std::optional<Json>& realtimeResult() const noexcept { return rtResult_; }
  // The start gate: whether measured round trips and losses (ms, 0..1) let
  // the game start; fallbackRtt is the call link's own round trip.
  static bool gatePasses(std::optional<double> ownRtt, std::optional<double> peerRtt, bool reprobed,
                         double ownLoss, double peerLoss, std::optional<double> fallbackRtt);

  // A lifecycle for a server record: invited while pending, else playing,
  // and on to the result when finished.
  static GameLifecycle lifecycleFor(const feature::GameServerSession& record);
  // The guest's picture from a server record.
  void applyGuestRecord(const feature::GameServerSession& record);

  base::Subscription listen(std::function<void()> fn) { return changed_.subscribe(std::move(fn)); }
  // The owner changed what it set (the sound mute): the views follow.
  void notifyListeners() { notify(); }

  // StageSource
  bool stageFinished() const override { return status() == GamesStatus::finished; }
  bool stagePlaying() const override { return status() == GamesStatus::playing; }
  Json stageTimerView() const override { return timerView_; }
  std::optional<std::string> stageSessionId() const override { return sessionId_; }
  Json stageGameView() const override { return *view_; }
  std::string stagePeerName() const override { return peerName(); }
  std::optional<std::string> stageTurnHolder() const override { return turn_; }
  std::string stageSelfId() const override { return selfId(); }
  std::optional<std::string> stageWinner() const override { return winner_; }
  stage::StageEventBus& stageBus() override { return bus_; }
  GameSounds* stageSounds() override { return &sounds_; }
  std::optional<std::string> stageGameId() const override;
  std::string stagePackId() const override { return stylePack_; }
  std::int64_t stageStyleSeed() const override { return styleSeed_; }
  bool stagePackFixed() const override { return packFixed_; }
  base::Subscription listenStage(std::function<void()> fn) override {
    return listen(std::move(fn));
  }

 private:
  GameEnvelope env(const std::string& type, std::optional<std::string> gameId = std::nullopt,
                   std::optional<std::string> sessionId = std::nullopt, std::int64_t seq = 0,
                   Json payload = Json::object()) const;
  void send(const GameEnvelope& envelope, std::function<void(bool)> done = {});
  void notify();
  void syncGate();
  void diag(const std::string& key, const std::string& text);
  bool matches(const GameEnvelope& e) const;

  void openTransport();
  void closeTransport();
  void suspendOrClose(GameEndReason reason);
  void closeSession(GameEndReason reason, bool notifyPeer = true, bool quiet = false,
                    bool revoke = true);
  void resetSession();
  void grantConsent();
  void revokeConsent();
  void noteCutGame();
  void suspend();
  void maybeResume();
  QCoro::Task<> resume();
  bool stale(std::uint64_t attempt) const;

  void onEnvelope(const GameEnvelope& e);
  void sendHello(bool reply = false);
  void onHello(const GameEnvelope& e);
  void onInvite(const GameEnvelope& e);
  void onAccept(const GameEnvelope& e);
  void declineInvitation(const GameEnvelope& e, const char* reason);
  // After the peer link came back: what the peer may have missed meanwhile.
  void resyncPeer();
  void rememberClosed(GameEndReason reason);
  bool answerClosed(const std::string& gameId, const std::string& sessionId);

  bool tooLarge(const GameAction& action) const;
  bool tooLargeJson(const Json& action) const;
  void hostApply(const GameAction& action, const std::string& actor);
  void onAction(const GameEnvelope& e);
  void applyGuestAction(const GameEnvelope& e);
  void finishHost(const std::optional<std::string>& winner);
  void broadcastState(bool resync = false);
  void armStateRetry();
  void onState(const GameEnvelope& e);
  void followHostEpoch(std::int64_t epoch);
  void onAck(std::int64_t ack);
  void pumpOutbox();
  void scheduleHost();
  std::optional<FollowUp> duckFollowUp(GameSession& session);
  void cueSounds();

  std::int64_t secureInt31() const;
  std::string newSessionId() const;
  std::int64_t nowMs() const;

  // Server mirror.
  bool mirrorable() const;
  void bindStore();
  QCoro::Task<> openThenInvite(std::string sessionId, GameEnvelope invitation);
  QCoro::Task<> openOnServer(std::string sessionId);
  QCoro::Task<> acceptOnServer(std::string sessionId);
  void declineOnServer();
  void endOnServer(GameEndReason reason);
  void scheduleCommit();
  QCoro::Task<> pumpCommit();
  void retryCommitLater();
  QCoro::Task<bool> adoptServerSeq(v2::GamesClient* client, std::string sessionId);
  QCoro::Task<> adopt(v2::GamesClient* client, feature::GameServerSession record,
                      std::uint64_t attempt);
  void onServerState(const feature::GameServerSession& record);
  // Realtime.
  bool isRealtime() const;
  void startRealtime();
  bool buildRealtime(const Json& setup);
  void stopRealtime();
  void beginProbe(std::function<void()> then);
  void guestProbe();
  void tryGo();
  void onRtCtrl(const GameEnvelope& e);
  void sendRtCtrl(Json payload);
  void sendRtPauseState(int attempt);
  void onRtFinished(const Json& result);
  void onRtEnd(RealtimeEnd end);
  void creditRtTally(const Json& result);
  std::vector<std::string> rtPlayers() const;
  void onServerEnded(const v2::GameEndedEvent& event);
  void onHostMoved(const v2::GameHostMovedEvent& event);
  void onLostLease(const std::string& serverSessionId);
  // Self-play.
  void publishSelfPlay();
  void followStep();
  std::string otherSeat() const;

  std::vector<GameDefinition> definitions_;
  std::map<std::string, std::size_t> byId_;
  feature::FeatureHostApi& host_;
  const base::Clock& clock_;
  base::Scheduler& scheduler_;
  feature::LinkStatsHub& linkStats_;
  feature::BackgroundSuspendGate& gate_;
  feature::StageCover* stageCover_;
  stage::StyleSettings& styleSettings_;
  HostGameCallContext callContext_;
  GameSounds sounds_;
  stage::StageEventBus bus_;
  ScoreTally tally_;
  base::Broadcast<> changed_;

  bool dockExpanded_ = false;
  std::set<const void*> dockShownBy_;
  std::unique_ptr<SignalingGameTransport> transport_;
  base::Subscription incomingSub_;
  base::Subscription readySub_;
  base::TimerHandle helloTimer_;
  bool peerReady_ = false;
  bool peerUnsupported_ = false;
  std::set<std::string> peerGames_;
  bool peerRealtime_ = false;
  Json peerHelloExtras_ = Json::object();
  bool consentHeld_ = false;
  bool backgrounded_ = false;
  bool disposed_ = false;
  bool callEndedNotice_ = false;

  v2::GamesClient* boundClient_ = nullptr;
  std::vector<base::Subscription> clientSubs_;
  // Server sessions whose lease passed elsewhere during this call.
  std::set<std::string> lostLeases_;
  // Transports are numbered, so a new one never passes for an old one.
  std::uint64_t transportSerial_ = 0;
  std::uint64_t resumingTransport_ = 0;
  std::uint64_t resumeGeneration_ = 0;
  bool resuming_ = false;

  std::optional<GameLifecycle> lifecycle_;
  std::unique_ptr<GameSession> session_;
  // Bumped on every reset: completions and timers of an earlier session do
  // nothing.
  std::uint64_t generation_ = 0;
  std::optional<std::string> gameId_;
  std::optional<std::string> sessionId_;
  bool isHost_ = false;
  // The host's invitation as sent, sent again to a peer that comes back.
  std::optional<GameEnvelope> invitation_;
  // Sessions this side ended lately, so a peer that missed the end hears it.
  std::deque<std::pair<std::string, GameEndReason>> closedSessions_;
  std::vector<std::string> players_;
  Json setup_ = Json::object();
  std::int64_t gameSeed_ = 0;
  std::string stylePack_ = "flat";
  std::int64_t styleSeed_ = 0;
  bool packFixed_ = false;
  std::shared_ptr<const Json> view_;
  std::optional<std::string> turn_;
  bool finished_ = false;
  std::optional<std::string> winner_;
  Json timerView_ = Json::object();
  std::uint64_t timerSerial_ = 0;
  std::optional<GameEndReason> endNotice_;
  std::optional<Refusal> refusal_;
  std::uint64_t refusals_ = 0;
  std::int64_t refusalAck_ = 0;  // the guest's last action whose answer was read
  std::optional<TimeUp> timeUp_;
  std::int64_t timeUpSeen_ = 0;  // the host's count of the expiry last read
  base::TimerHandle inviteTimer_;
  base::TimerHandle turnTimer_;
  base::TimerHandle followUpTimer_;
  std::unique_ptr<SelfPlay> selfPlay_;
  base::TimerHandle seatFollowTimer_;

  // Realtime (torn down with the session).
  std::unique_ptr<SignalingRealtimeChannel> rtChannel_;
  std::unique_ptr<RealtimeGame> rtSim_;
  std::unique_ptr<RealtimeSessionRunner> rtRunner_;
  base::TimerHandle probeTimer_;
  base::TimerHandle probePingTimer_;
  base::TimerHandle rtStartTimer_;
  base::TimerHandle rtRetire_;
  base::TimerHandle rtPauseRetry_;
  std::string rtPauseWhy_;
  bool probeDone_ = false;
  std::optional<Json> peerProbe_;
  std::optional<double> probeRtt_;
  double probeLoss_ = 1.0;
  std::string probeSummary_;
  bool reprobed_ = false;
  std::optional<Json> rtResult_;

  // Server mirror (reset with the session).
  std::optional<std::string> serverSessionId_;
  std::int64_t epoch_ = 0;
  std::int64_t serverSeq_ = 0;
  bool mirrored_ = false;
  bool committing_ = false;
  bool commitDirty_ = false;
  base::TimerHandle commitRetryTimer_;

  // Host.
  std::int64_t stateSeq_ = 0;
  std::int64_t ackSeq_ = 0;
  std::map<std::int64_t, GameEnvelope> pendingActions_;
  std::optional<std::string> ackError_;
  base::TimerHandle dupResyncTimer_;
  base::TimerHandle stateRetryTimer_;
  std::optional<std::string> lastActor_;
  // Guest.
  std::int64_t actionSeq_ = 0;
  std::deque<GameEnvelope> outbox_;
  std::size_t outboxNext_ = 0;
  std::int64_t lastSendAt_;
  std::int64_t passStartedAt_;
  base::TimerHandle outboxTimer_;
  std::int64_t lastStateSeq_ = 0;
  std::int64_t guestEpoch_ = 0;
  bool numberAfterHostAck_ = false;

  // Cue memory.
  bool cuePlaying_ = false;
  std::shared_ptr<const Json> cueView_;
  std::optional<std::string> cueTurn_;
  std::optional<std::string> cueSession_;
  bool cueInvited_ = false;
  bool cueMyTurn_ = false;
  bool cueFinished_ = false;

  base::LifetimeGuard guard_;
};

}  // namespace qv::games
