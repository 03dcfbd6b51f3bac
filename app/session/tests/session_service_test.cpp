/*
 * Drives SessionService against a fake transport and a fake playback backend, and checks the
 * snapshots it publishes, the calls it makes on the fakes and the errors its callers get. A test
 * hands a service task to Rig::run, which stores the result in an Outcome and lets the virtual
 * scheduler work. Input from the other side is emitted on the fakes' broadcasts, and the service
 * folds it into its current snapshot. Published snapshots collect in Rig::seen, so a test clears
 * that list before a step whose phases it compares exactly.
 */
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "base/completer.h"
#include "base/virtual_scheduler.h"
#include "session/murmurlink_session_failure.h"
#include "session/session_service.h"

namespace qv::session {
namespace {

using room_media::SessionIdentity;
using room_media::SessionParticipant;
using room_media::SessionPhase;
using room_media::SessionRole;
using room_media::SessionSnapshot;

// Calls are logged as text in one list, so a test can compare their order as well as their number.
// Gains go to a list of their own and leave no entry in calls.
class FakeTransport final : public room_media::SessionTransport {
 public:
  explicit FakeTransport(base::Scheduler& s) : scheduler(s) {}
  base::Scheduler& scheduler;
  base::Broadcast<room_media::SessionEvent> events;
  std::vector<std::string> calls;
  std::vector<std::pair<std::string, double>> gains;
  std::shared_ptr<base::Completer<bool>> pendingJoin;  // set: joins wait for it
  std::function<void()> joinFails;
  bool gainIsStateError = false;

  base::Subscription subscribeEvents(
      std::function<void(const room_media::SessionEvent&)> l) override {
    return events.subscribe(std::move(l));
  }
  QCoro::Task<> join(SessionIdentity identity) override {
    calls.push_back("join " + identity.roomId);
    // The call is logged before this wait, so a join that is held back or fails still shows up in
    // calls. joinFails runs after the wait, and what it throws surfaces where the returned task is
    // awaited.
    if (pendingJoin) co_await *pendingJoin;
    if (joinFails) joinFails();
  }
  QCoro::Task<> leave() override {
    calls.push_back("leave");
    co_return;
  }
  QCoro::Task<> setParticipantGain(std::string id, double gain) override {
    // Thrown before the gain is recorded, so a refused gain leaves gains unchanged.
    if (gainIsStateError) throw std::logic_error("no local gain");
    gains.emplace_back(id, gain);
    co_return;
  }
  QCoro::Task<> updateDisplayName(std::string name) override {
    calls.push_back("name " + name);
    co_return;
  }
  // Answers true each time, so a false from the service's own retryLiveSlot can't have come from
  // here.
  QCoro::Task<bool> retryLiveSlot() override {
    calls.push_back("retry");
    co_return true;
  }
  QCoro::Task<> dispose() override {
    calls.push_back("dispose");
    co_return;
  }
};

class FakePlayback final : public PlaybackBackend {
 public:
  base::Broadcast<listening::PlaybackPhase> phases;
  std::vector<std::string> calls;
  base::Subscription subscribePhases(std::function<void(listening::PlaybackPhase)> l) override {
    return phases.subscribe(std::move(l));
  }
  QCoro::Task<> startListener(SessionIdentity) override {
    calls.push_back("start");
    co_return;
  }
  QCoro::Task<> stop() override {
    calls.push_back("stop");
    co_return;
  }
  QCoro::Task<> dispose() override {
    calls.push_back("dispose");
    co_return;
  }
};

// done tells a task that has ended from one still waiting. A failed task is done too, so success
// means done with an empty error.
struct Outcome {
  bool done = false;
  std::string error;
};

// Takes both arguments by value because the coroutine can outlive the call that started it: its
// frame owns the task and shares the Outcome with the test. Exceptions are turned into text here
// since nobody awaits this coroutine.
QCoro::Task<> record(QCoro::Task<> task, std::shared_ptr<Outcome> out) {
  try {
    co_await std::move(task);
  } catch (const std::exception& e) {
    out->error = e.what();
  }
  out->done = true;
}

// Members are built top to bottom and destroyed in reverse, so their order matters: the service is
// given the transport, playback and scheduler declared above it, and sub goes away before the seen
// vector its callback fills.
struct Rig {
  base::VirtualClock clock;
  base::VirtualScheduler scheduler{clock};
  FakeTransport transport{scheduler};
  FakePlayback playback;
  SessionService service{transport, playback, scheduler};
  std::vector<SessionSnapshot> seen;
  base::Subscription sub =
      service.changes().subscribe([this](const SessionSnapshot& s) { seen.push_back(s); });

  // Advancing by zero gives ready work a turn without moving virtual time. The Outcome is returned
  // even if the task still waits, and a later advance can complete it.
  std::shared_ptr<Outcome> run(QCoro::Task<> task) {
    auto out = std::make_shared<Outcome>();
    record(std::move(task), out);
    scheduler.advance(base::Millis(0));
    return out;
  }
  std::vector<SessionPhase> phases() const {
    std::vector<SessionPhase> p;
    for (const auto& s : seen) p.push_back(s.phase);
    return p;
  }
  // Sends a full roster whose rows set nothing but the id. A gain, mute or round-trip time seen on
  // a row afterwards comes from what the service remembered, not from this event.
  void participants(std::vector<std::string> ids) {
    std::vector<SessionParticipant> list;
    for (auto& id : ids) list.push_back(SessionParticipant{.participantId = id});
    transport.events.emit(room_media::SessionParticipantsChanged{list});
  }
};

// One identity per role, since the role decides whether a join starts playback.
const SessionIdentity kLobby{"lobby", "Ana", SessionRole::publisher};
const SessionIdentity kStage{"stage", "Ana", SessionRole::listener};

TEST(SessionService, JoinsLeavesAndSwitchesRooms) {
  Rig rig;
  auto first = rig.run(rig.service.join(kLobby));
  ASSERT_TRUE(first->done);
  EXPECT_EQ(first->error, "");
  EXPECT_EQ(rig.phases(),
            (std::vector{SessionPhase::preparing, SessionPhase::joining, SessionPhase::connected}));
  EXPECT_EQ(rig.service.current().status, "Connected");
  EXPECT_TRUE(rig.playback.calls.empty());  // a publisher starts no playback

  rig.seen.clear();
  // Joining the room already joined succeeds without publishing a snapshot. The transport log
  // below holds a single "join lobby", so the repeat isn't passed on either.
  EXPECT_TRUE(rig.run(rig.service.join(kLobby))->done);
  EXPECT_TRUE(rig.seen.empty());

  // A join for another room first leaves the present one, giving two phases for leaving lobby and
  // three for joining stage. Playback gets a stop during the leave although the publisher never
  // started it, then a start because kStage is a listener.
  EXPECT_TRUE(rig.run(rig.service.join(kStage))->done);
  EXPECT_EQ(rig.phases(),
            (std::vector{SessionPhase::stopping, SessionPhase::idle, SessionPhase::preparing,
                         SessionPhase::joining, SessionPhase::connected}));
  EXPECT_EQ(rig.playback.calls, (std::vector<std::string>{"stop", "start"}));
  EXPECT_EQ(rig.transport.calls, (std::vector<std::string>{"join lobby", "leave", "join stage"}));

  rig.seen.clear();
  EXPECT_TRUE(rig.run(rig.service.leave())->done);
  EXPECT_EQ(rig.phases(), (std::vector{SessionPhase::stopping, SessionPhase::idle}));
  EXPECT_EQ(rig.service.current(), SessionSnapshot{});
}

TEST(SessionService, ConcurrentJoinsShareOneOutcome) {
  Rig rig;
  // The open Completer holds the first join inside the transport. The second call has the same
  // identity and shares its result, while the third names another room and fails at once without
  // disturbing the other two.
  rig.transport.pendingJoin = std::make_shared<base::Completer<bool>>(rig.scheduler);
  auto a = rig.run(rig.service.join(kLobby));
  auto b = rig.run(rig.service.join(kLobby));
  auto c = rig.run(rig.service.join(kStage));
  EXPECT_EQ(c->error, "A different session join is already in progress");
  EXPECT_FALSE(a->done);
  rig.transport.pendingJoin->complete(true);
  rig.scheduler.advance(base::Millis(0));
  // The result passes from the transport through the service to both callers, so this second pass
  // picks up work that the first may have queued.
  rig.scheduler.advance(base::Millis(0));
  EXPECT_TRUE(a->done) << a->error;
  EXPECT_TRUE(b->done) << b->error;
  EXPECT_EQ(rig.service.current().phase, SessionPhase::connected);
  EXPECT_EQ(rig.transport.calls, std::vector<std::string>{"join lobby"});
}

TEST(SessionService, FailedJoinPublishesErrorAndKeepsCause) {
  Rig rig;
  // The caller gets the full 250 characters, while lastFailureCause keeps the type name and the
  // first 200 of the message: 15 + 200 = 215 characters.
  rig.transport.joinFails = [] { throw std::runtime_error(std::string(250, 'x')); };
  auto out = rig.run(rig.service.join(kLobby));
  EXPECT_EQ(out->error, std::string(250, 'x'));
  EXPECT_EQ(rig.service.lastFailureCause(), "runtime_error: " + std::string(200, 'x'));
  const SessionSnapshot& s = rig.service.current();
  EXPECT_EQ(s.phase, SessionPhase::error);
  EXPECT_FALSE(s.identity);
  EXPECT_EQ(s.status, "Connection failed");
  EXPECT_EQ(s.failure, (room_media::AppFailure{"join_failed", kJoinFailedMessage, true}));
  // Cleanup runs even though the join never completed: the transport is told to leave and playback
  // to stop.
  EXPECT_EQ(rig.transport.calls.back(), "leave");
  EXPECT_EQ(rig.playback.calls, std::vector<std::string>{"stop"});

  // The text of a MurmurlinkSessionFailure reaches the snapshot unchanged, where the runtime_error
  // above was replaced by kJoinFailedMessage. The error phase doesn't block a new attempt.
  rig.transport.joinFails = [] { throw MurmurlinkSessionFailure("Connection failed (x)."); };
  rig.run(rig.service.join(kLobby));
  EXPECT_EQ(rig.service.current().failure->message, "Connection failed (x).");
  EXPECT_EQ(rig.service.lastFailureCause(), "MurmurlinkSessionFailure: Connection failed (x).");
}

TEST(SessionService, FoldsTransportEvents) {
  Rig rig;
  rig.run(rig.service.join(kLobby));
  rig.participants({"a", "b"});
  ASSERT_EQ(rig.service.current().participantCount, 2);
  rig.run(rig.service.setParticipantGain("a", 0.25));

  // A state event without participants keeps the roster of a live session.
  SessionSnapshot reported;
  reported.phase = SessionPhase::reconnecting;
  reported.identity = kLobby;
  rig.transport.events.emit(room_media::SessionStateChanged{reported});
  EXPECT_EQ(rig.service.current().participants.size(), 2u);

  // The first list holds the moderator-muted ids, the second the soloed ones. The next roster puts
  // the rows in the order b, a, c and the flags follow the ids: b at index 0 is muted, a at index
  // 1 is soloed.
  rig.transport.events.emit(room_media::SessionAdminStateChanged{{"b"}, {"a"}});
  rig.participants({"b", "a", "c"});
  const auto& ps = rig.service.current().participants;
  ASSERT_EQ(ps.size(), 3u);
  EXPECT_TRUE(ps[0].moderatorMuted);
  EXPECT_TRUE(ps[1].soloed);
  EXPECT_EQ(ps[1].playbackGain, 0.25);  // kept across roster updates

  room_media::SessionTransportStats stats;
  stats.participantId = "c";
  stats.roundTripTimeMs = 40;
  rig.transport.events.emit(room_media::SessionTransportStatsChanged{stats});
  EXPECT_EQ(rig.service.current().participants[2].rttMs, 40);
  // c moves from index 2 to index 0 and keeps its 40 ms, so stats are tied to the id and not to
  // the position.
  rig.participants({"c"});
  EXPECT_EQ(rig.service.current().participants[0].rttMs, 40);

  rig.transport.events.emit(room_media::SessionRoomInfoChanged{"Lobby", true});
  rig.transport.events.emit(room_media::SessionMixBlockedChanged{{"Bo"}});
  EXPECT_EQ(rig.service.current().roomName, "Lobby");
  EXPECT_TRUE(rig.service.current().roomIsPrivate);
  EXPECT_EQ(rig.service.current().mixBlockedNames, std::vector<std::string>{"Bo"});

  std::vector<std::string> removed;
  auto sub =
      rig.service.removedByHost().subscribe([&](const std::string& m) { removed.push_back(m); });
  rig.transport.events.emit(room_media::SessionRemovedByHost{"Removed."});
  EXPECT_EQ(removed, std::vector<std::string>{"Removed."});

  // An empty roster event clears the list, unlike the state event above, whose empty participants
  // left it as it was.
  rig.participants({});
  EXPECT_TRUE(rig.service.current().participants.empty());

  // A transport error is published, cleaned up, then published again.
  rig.seen.clear();
  SessionSnapshot failed;
  failed.phase = SessionPhase::error;
  rig.transport.events.emit(room_media::SessionStateChanged{failed});
  rig.scheduler.advance(base::Millis(0));
  EXPECT_EQ(rig.phases(), (std::vector{SessionPhase::error, SessionPhase::error}));
  EXPECT_EQ(rig.transport.calls.back(), "leave");
  // The failed snapshot set neither a room name nor blocked names, so both are carried over from
  // the earlier events.
  EXPECT_EQ(rig.service.current().roomName, "Lobby");
  EXPECT_FALSE(rig.service.current().mixBlockedNames.empty());
}

TEST(SessionService, GainMuteAndName) {
  Rig rig;
  EXPECT_EQ(rig.run(rig.service.setParticipantGain("a", 0.5))->error,
            "Participant gain requires a connected session");
  rig.run(rig.service.join(kLobby));
  rig.participants({"a"});
  // Refused because 1.5 is out of range, and the next call because zz isn't in the roster. Neither
  // reaches the transport: the gains compared below have no entry for them.
  EXPECT_NE(rig.run(rig.service.setParticipantGain("a", 1.5))->error, "");
  EXPECT_NE(rig.run(rig.service.setParticipantGain("zz", 0.5))->error, "");

  // Muting sends gain 0.0. The 0.5 set while muted then reaches the transport once in total;
  // sending it both when set and on unmute would add a third entry.
  rig.run(rig.service.setParticipantMuted("a", true));
  rig.run(rig.service.setParticipantGain("a", 0.5));
  rig.run(rig.service.setParticipantMuted("a", false));
  EXPECT_EQ(rig.transport.gains,
            (std::vector<std::pair<std::string, double>>{{"a", 0.0}, {"a", 0.5}}));
  EXPECT_FALSE(rig.service.current().participants[0].localMuted);

  // A logic_error from the transport's gain call doesn't fail the mute: the caller sees no error
  // and localMuted still turns true.
  rig.transport.gainIsStateError = true;
  EXPECT_EQ(rig.run(rig.service.setParticipantMuted("a", true))->error, "");
  EXPECT_TRUE(rig.service.current().participants[0].localMuted);

  rig.run(rig.service.updateDisplayName("  Ana  "));
  // Padding is trimmed before the name is used, so "  Mira " arrives as "name Mira" and the
  // identity in the snapshot takes the same text.
  rig.run(rig.service.updateDisplayName("  Mira "));
  EXPECT_EQ(rig.transport.calls.back(), "name Mira");
  EXPECT_EQ(rig.service.current().identity->displayName, "Mira");
}

TEST(SessionService, PlaybackStatusRetryAndDispose) {
  Rig rig;
  rig.run(rig.service.join(kStage));
  rig.playback.phases.emit(listening::PlaybackPhase::waiting);
  EXPECT_EQ(rig.service.current().status, "Waiting for the host to begin the stream");
  // The stopped phase leaves the status text from the waiting phase in place.
  rig.playback.phases.emit(listening::PlaybackPhase::stopped);
  EXPECT_EQ(rig.service.current().status, "Waiting for the host to begin the stream");

  // Starts as true so that the false below must come from the awaited result. The lambda captures
  // nothing because its closure is gone after the statement, whereas coroutine parameters live in
  // the frame.
  bool retried = true;
  [](SessionService& s, bool& r) -> QCoro::Task<> { r = co_await s.retryLiveSlot(); }(rig.service,
                                                                                      retried);
  EXPECT_FALSE(retried);
  EXPECT_EQ(std::count(rig.transport.calls.begin(), rig.transport.calls.end(), "retry"), 0);
  // Before this notice the service answers false by itself and no retry is logged; after it the
  // call goes through and returns the fake's true.
  rig.transport.events.emit(room_media::SessionLiveSlotChanged{room_media::LiveFullNotice{}});
  [](SessionService& s, bool& r) -> QCoro::Task<> { r = co_await s.retryLiveSlot(); }(rig.service,
                                                                                      retried);
  EXPECT_TRUE(retried);

  rig.run(rig.service.dispose());
  rig.run(rig.service.dispose());
  EXPECT_EQ(std::count(rig.transport.calls.begin(), rig.transport.calls.end(), "dispose"), 1);
  rig.seen.clear();
  // After dispose, events from either fake and a new join leave seen empty.
  rig.transport.events.emit(room_media::SessionParticipantsChanged{});
  rig.playback.phases.emit(listening::PlaybackPhase::live);
  EXPECT_EQ(rig.run(rig.service.join(kLobby))->error, "SessionService disposed");
  EXPECT_TRUE(rig.seen.empty());
}

TEST(SessionService, JsonForm) {
  SessionSnapshot s;
  s.phase = SessionPhase::connected;
  s.identity = kStage;
  s.participantCount = 1;
  s.participants = {SessionParticipant{.participantId = "p", .displayName = "Bo", .isLocal = true}};
  // Compares the exact text, so key order counts. Unset top-level values such as status and
  // roomName are left out, while a participant's false flags, gain of 1.0 and default publisher
  // role are written.
  EXPECT_EQ(
      sessionSnapshotJson(s).dump(),
      R"({"phase":"connected","identity":{"roomId":"stage","displayName":"Ana","role":"listener"},)"
      R"("participantCount":1,"participants":[{"participantId":"p","displayName":"Bo","role":"publisher",)"
      R"("moderatorMuted":false,"soloed":false,"playbackGain":1.0,"isHost":false,"receiving":false,)"
      R"("localMuted":false,"isLocal":true}]})");
}

}  // namespace
}  // namespace qv::session
