// The fast call session over a fake call media engine, on virtual time.
#include "session/lean_call_session.h"

#include <gtest/gtest.h>

#include "session/tests/task_outcome.h"

#include <QCoroTask>

#include <string>
#include <vector>

#include "audio/drive_mode.h"
#include "audio/voice_signals.h"
#include "base/virtual_scheduler.h"
#include "feature_api/hubs.h"
#include "feature_api/live_extension_channel.h"
#include "persistence/app_persistence.h"
#include "proto_v2/families/toy.h"
#include "room_core/mesh_types.h"
#include "room_media/core/call_diag_log.h"
#include "room_media/core/call_tuning.h"
#include "room_media/core/connection_fix_controller.h"
#include "safety/block_service.h"
#include "safety/recording_notice_service.h"
#include "safety/safety_api.h"
#include "session/lantern_call_audio_port.h"
#include "session/lean_call_media_connector.h"
#include "session/lean_call_rules.h"
#include "session/toy_v2_wire.h"

namespace qv::session {
namespace {

using testing::Outcome;
using testing::runCatching;

using Millis = std::chrono::milliseconds;
using room_media::SessionEvent;

// Stands in for the media engine: tests set what it reports and read back what the session asked
// of it. Changing people or connected sends no event; a test emits one itself or lets the session
// look.
class FakeEngine final : public CallMediaEngine {
 public:
  QCoro::Task<> start(std::string, std::string) override {
    // Set failure before open() to make the join fail; it is thrown out of start() as a
    // MeshJoinFailure.
    if (failure) throw *failure;
    co_return;
  }
  QCoro::Task<> stop() override {
    // Written to the log shared with the live port, so a test can see what was sent before the
    // engine stopped. log must be set by then.
    log->push_back("engine.stop");
    co_return;
  }
  base::Broadcast<MeshCallEvent>& events() override { return events_; }
  base::Broadcast<LeanGroupStatus>& groupEvents() override { return groups_; }
  const LeanGroupStatus& groupStatus() const override { return group; }
  base::Broadcast<ControlIn>& incoming() override { return incoming_; }
  std::vector<MeshParticipant> participants() const override { return people; }
  std::set<std::string> connectedPeers() const override { return connected; }
  bool anyConnectedPairRelayed() const override { return false; }
  bool musicProfile() const override { return false; }
  void emergencyStop() override { ++emergencyStops; }
  void retryConnections() override { ++retries; }
  QCoro::Task<> sendReliableText(std::optional<std::string>, std::string text) override {
    reliable.push_back(text);
    co_return;
  }
  void sendLossy(std::optional<std::string>, std::vector<std::uint8_t> bytes) override {
    lossy.push_back(bytes.size());
  }
  bool sendTactile(const std::string&, const feature::Json&) override { return false; }
  std::string selfId() const override { return "me"; }
  bool announceRecording(const std::string& kind, bool active) override {
    announced.push_back(kind + (active ? "+" : "-"));
    return true;
  }
  void refreshBlocks() override { ++blockRefreshes; }
  int blockRefreshes = 0;
  void updateAllowedKeys(std::vector<std::vector<std::uint8_t>> keys) override {
    allowed.push_back(std::move(keys));
  }
  std::vector<std::string> announced;
  std::vector<std::vector<std::vector<std::uint8_t>>> allowed;

  std::optional<room::MeshJoinFailure> failure;
  std::vector<MeshParticipant> people{{"me", "Ann", "speaker", true, false, false}};
  std::set<std::string> connected;
  LeanGroupStatus group;
  int emergencyStops = 0, retries = 0;
  std::vector<std::string> reliable;
  std::vector<std::size_t> lossy;
  std::vector<std::string>* log = nullptr;
  base::Broadcast<MeshCallEvent> events_;
  base::Broadcast<LeanGroupStatus> groups_;
  base::Broadcast<ControlIn> incoming_;
};

class FakeLivePort final : public LiveRoomPort {
 public:
  bool joined() const override { return true; }
  std::uint16_t roomRef() const override { return 4; }
  bool ready() const override { return up; }
  // A port that is down returns false and logs nothing. Of the messages it accepts, just toy
  // messages are logged, with their type name and flags.
  bool send(const proto::AnyMessage& message, std::uint16_t flags) override {
    if (!up) return false;
    if (const auto* toy = message.as<proto::ToyMsg>())
      log->push_back(std::string(ToyV2Wire::typeOf(toy->kind)) + " flags=" + std::to_string(flags));
    return true;
  }
  base::Broadcast<proto::AnyMessage>& messages() override { return messages_; }
  bool up = true;
  std::vector<std::string>* log = nullptr;
  base::Broadcast<proto::AnyMessage> messages_;
};

// Holds one session with the objects it refers to. The engine stays reachable through a plain
// pointer after the session has taken it over. session and sub are declared after the objects they
// use and so are destroyed before them.
struct CallFixture {
  // live picks both the room id and whether the session gets a live port. tweak runs last on the
  // collaborators, so it can add to or replace the defaults.
  explicit CallFixture(bool live, std::function<void(LeanCallCollaborators&)> tweak = {}) {
    auto e = std::make_unique<FakeEngine>();
    engine = e.get();
    engine->log = &log;
    port.log = &log;
    extensions.setAcceptedKinds({"TOY_STOP", "TOY_CTRL"});
    LeanCallCollaborators c;
    c.extensions = &extensions;
    c.scheduler = &scheduler;
    c.clock = &scheduler.clock();
    if (tweak) tweak(c);
    MurmurlinkMediaJoin join;
    join.identity = {live ? "quorvanta-live" : "call-0123456789abcdef0123456789abcdef", "Ann",
                     room_media::SessionRole::publisher};
    session = std::make_shared<LeanCallSession>(join, std::move(e), live ? &port : nullptr, c);
    // Subscribed before open(), so the events sent while opening are recorded too.
    sub = session->subscribeEvents([this](const SessionEvent& ev) { events.push_back(ev); });
  }
  // advance(0) runs what is already due without moving the time, which is enough for the fake
  // engine's start.
  Outcome open() {
    Outcome out;
    runCatching(session->open(), out);
    scheduler.advance(Millis(0));
    return out;
  }
  // The newest state event wins, so the search runs backwards; empty when there has been none.
  std::string status() const {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (const auto* s = std::get_if<room_media::SessionStateChanged>(&*it))
        return s->snapshot.status;
    return {};
  }
  std::size_t shownParticipants() const {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (const auto* p = std::get_if<room_media::SessionParticipantsChanged>(&*it))
        return p->participants.size();
    return 0;
  }
  // Closing may wait on timers, so virtual time moves in 10 ms steps until it is done, for at most
  // 200 steps or 2 seconds.
  void close() {
    Outcome out;
    runCatching(session->close(), out);
    for (int i = 0; i < 200 && !out.done; ++i) scheduler.advance(Millis(10));
  }

  base::VirtualScheduler scheduler;
  feature::LiveExtensionChannel extensions;
  FakeEngine* engine = nullptr;
  FakeLivePort port;
  std::vector<std::string> log;
  std::shared_ptr<LeanCallSession> session;
  std::vector<SessionEvent> events;
  base::Subscription sub;
};

TEST(LeanCallSession, AStaleRosterIsDropped) {
  CallFixture f(false);
  ASSERT_TRUE(f.open().done);
  EXPECT_EQ(f.status(), "Connected");
  // The log is shared by the whole process; without clearing, a line from an earlier test could
  // satisfy the search below.
  room_media::CallDiagLog::instance().clear();
  const MeshParticipant bob{"bob", "Bob", "speaker", false, false, false};
  const MeshParticipant cy{"cy", "Cy", "speaker", false, false, false};
  f.engine->events().emit(MeshRosterChanged{{f.engine->people[0], bob, cy}, 5});
  EXPECT_EQ(f.shownParticipants(), 3u);
  // Generation 3 arrives after 5 and names one person. Had it been taken, the count would fall
  // from 3 to 1.
  f.engine->events().emit(MeshRosterChanged{{f.engine->people[0]}, 3});
  EXPECT_EQ(f.shownParticipants(), 3u);
  bool logged = false;
  for (const auto& line : room_media::CallDiagLog::instance().lines())
    logged =
        logged || line.find("roster.stale generation 3 dropped (shown 5)") != std::string::npos;
  EXPECT_TRUE(logged);
  f.close();
}

// Modules send their first message once a peer is connected; they learn
// of it from the channel, once per change of the connected set.
TEST(LeanCallSession, ChangesOfTheConnectedPeersAreAnnouncedToTheModules) {
  CallFixture f(false);
  int announced = 0;
  // Subscribed before open(), so the first step's 0 also shows that opening with no links
  // announces nothing.
  auto sub = f.extensions.connectionChanges().subscribe([&] { ++announced; });
  ASSERT_TRUE(f.open().done);
  const MeshParticipant bob{"bob", "Bob", "speaker", false, false, false};
  const MeshParticipant cy{"cy", "Cy", "speaker", false, false, false};
  struct Step {
    std::set<std::string> connected;
    int announcedAfter;
  };
  const Step steps[] = {
      {{}, 0},             // in the roster, no link yet
      {{"bob"}, 1},        // the link is up
      {{"bob"}, 1},        // the same set again
      {{"bob", "cy"}, 2},  // one more
      {{"cy"}, 3},         // one lost
  };
  // Grows with each roster, because one older than the shown roster is dropped and the step would
  // test nothing.
  std::int64_t generation = 1;
  for (const Step& step : steps) {
    // The roster is the same in each step; the links are read from connectedPeers(), so the set
    // has to change before the event goes out.
    f.engine->connected = step.connected;
    f.engine->events().emit(MeshRosterChanged{{f.engine->people[0], bob, cy}, generation++});
    EXPECT_EQ(announced, step.announcedAfter) << step.connected.size();
  }
  f.close();
}

TEST(LeanCallSession, LiveSpeakerStuckWithoutLinksAfterTwentySeconds) {
  CallFixture f(true);
  // Makes two on stage with the local speaker; connected stays empty, so there is no link.
  f.engine->people.push_back({"bob", "Bob", "speaker", false, false, false});
  ASSERT_TRUE(f.open().done);
  EXPECT_EQ(f.status(), "Speaking live · 2 on stage · waiting for the others");
  f.scheduler.advance(Millis(20000));
  EXPECT_EQ(f.status(), "Speaking live · 2 on stage · waiting for the others");
  // At 20 s the text has not changed yet, at 24 s it has: the test leaves the exact moment of the
  // switch open between the two.
  f.scheduler.advance(Millis(4000));
  EXPECT_EQ(f.status(), "Speaking live · 2 on stage · could not connect, retrying");
  // The retry reaches the engine once and takes the text back to waiting, although there is still
  // no link.
  EXPECT_TRUE(QCoro::waitFor(f.session->retryLiveSlot()));
  EXPECT_EQ(f.engine->retries, 1);
  f.scheduler.advance(Millis(2000));
  EXPECT_EQ(f.status(), "Speaking live · 2 on stage · waiting for the others");
  // No event is emitted here: the session finds the new link by itself within 2 s. It reads direct
  // because the fake reports no relayed pair.
  f.engine->connected = {"bob"};
  f.scheduler.advance(Millis(2000));
  EXPECT_EQ(f.status(), "Speaking live · 2 on stage · direct");
  f.close();
}

TEST(LeanCallSession, ModuleMessageLimits) {
  CallFixture f(false);
  f.engine->connected = {"bob"};
  ASSERT_TRUE(f.open().done);
  // {"type":"TOY_CTRL","k":"…"} is 26 bytes + the text.
  const auto ctrl = [](std::size_t text) {
    return feature::Json{{"type", "TOY_CTRL"}, {"k", std::string(text, 'x')}, {"_lossy", true}};
  };
  // 974 characters give exactly 1000 bytes, which shows that _lossy is taken out before the
  // message is sent; it would add 14 bytes. 1001 bytes is one too many, and that message is
  // dropped and not sent reliably instead, as the exact lists below show.
  QCoro::waitFor(f.extensions.send(ctrl(1000 - 26)));
  QCoro::waitFor(f.extensions.send(ctrl(1001 - 26)));
  EXPECT_EQ(f.engine->lossy, std::vector<std::size_t>{1000});
  // A stop goes reliably even when marked lossy, and stops the toys here.
  QCoro::waitFor(f.extensions.send(feature::Json{{"type", "TOY_STOP"}, {"_lossy", true}}));
  EXPECT_EQ(f.engine->reliable, std::vector<std::string>{R"({"type":"TOY_STOP"})"});
  EXPECT_EQ(f.engine->emergencyStops, 1);
  // Control text over 8,192 characters never reaches the modules.
  std::vector<std::string> delivered;
  auto sub = f.extensions.incoming().subscribe(
      [&](const feature::LiveExtensionMessage& m) { delivered.push_back(m.from); });
  f.engine->incoming().emit(ControlMessage{"bob", R"({"type":"TOY_CTRL","a":1})"});
  // 8,200 characters and the 26 around them make 8,226. The message after this one is valid JSON
  // but an array, not an object, and is dropped as well.
  f.engine->incoming().emit(
      ControlMessage{"bob", R"({"type":"TOY_CTRL","k":")" + std::string(8200, 'x') + "\"}"});
  f.engine->incoming().emit(ControlMessage{"bob", "[1]"});
  EXPECT_EQ(delivered, std::vector<std::string>{"bob"});
  f.close();
}

TEST(LeanCallSession, ALiveSpeakerDrainsHeldStopsBeforeTheEngineStops) {
  CallFixture f(true);
  ASSERT_TRUE(f.open().done);
  // With the port down the stop cannot go out and is held by the session.
  f.port.up = false;
  QCoro::waitFor(f.extensions.send(feature::Json{{"type", "TOY_STOP"}, {"to", "bob"}}));
  EXPECT_EQ(f.session->heldStops(), 1u);
  // Written out instead of calling f.close(), because the port has to come back while the close is
  // running. The close must neither give up within these 300 ms nor stop the engine first.
  Outcome out;
  runCatching(f.session->close(), out);
  f.scheduler.advance(Millis(300));
  f.port.up = true;
  for (int i = 0; i < 200 && !out.done; ++i) f.scheduler.advance(Millis(10));
  ASSERT_TRUE(out.done);
  // One stop, then the engine: a stop that was lost, sent twice or sent after the engine had ended
  // would change this list.
  EXPECT_EQ(f.log, (std::vector<std::string>{"TOY_STOP flags=2", "engine.stop"}));
}

TEST(LeanCallSession, OpenFailuresAndGains) {
  {
    CallFixture f(true);
    // For a live room the refusal is turned into the user's sentence and keeps the reason as its
    // code; the engine's own text "full" is not shown.
    f.engine->failure = room::MeshJoinFailure("full", "room_full", 4290);
    const auto out = f.open();
    EXPECT_EQ(out.refusedCode, "room_full");
    EXPECT_EQ(out.failure, "The stage is full. You are listening.");
    EXPECT_TRUE(f.session->closed());
  }
  {
    CallFixture f(false);
    // In a friend call the engine's text passes through unchanged and there is no refusal code.
    f.engine->failure = room::MeshJoinFailure("Nobody answered.", "x", 4500);
    const auto out = f.open();
    EXPECT_EQ(out.refusedCode, "");
    EXPECT_EQ(out.failure, "Nobody answered.");
  }
  CallFixture f(false);
  ASSERT_TRUE(f.open().done);
  for (const double bad : {1.5, -0.1, std::numeric_limits<double>::infinity()}) {
    Outcome out;
    runCatching(f.session->setParticipantGain("bob", bad), out);
    EXPECT_EQ(out.failure, "gain: not in range 0..1") << bad;
  }
  f.close();
  Outcome out;
  // 0.5 would be in range, so the closed session is the only reason left for the failure.
  runCatching(f.session->setParticipantGain("bob", 0.5), out);
  EXPECT_EQ(out.failure, "Session is closed");
}

TEST(LeanCallSession, OwnRecordingsGoThroughTheEngine) {
  base::VirtualScheduler scheduler;
  safety::RecordingNoticeService notices([] {}, [] { return std::string("me"); }, scheduler);
  auto engine = std::make_unique<FakeEngine>();
  FakeEngine* e = engine.get();
  std::vector<std::string> log;
  e->log = &log;
  LeanCallCollaborators c;
  c.recordings = &notices;
  c.scheduler = &scheduler;
  c.clock = &scheduler.clock();
  MurmurlinkMediaJoin join;
  join.identity = {"call-0123456789abcdef0123456789abcdef", "Ann",
                   room_media::SessionRole::publisher};
  auto session = std::make_shared<LeanCallSession>(join, std::move(engine), nullptr, c);
  Outcome out;
  runCatching(session->open(), out);
  scheduler.advance(Millis(0));
  // Opening binds the notice service to the session; closing releases it again, as the last check
  // shows.
  ASSERT_TRUE(notices.isBound());
  runCatching(notices.announceStart(safety::RecordingKind::screen), out);
  runCatching(notices.announceStopAll(), out);
  scheduler.advance(Millis(0));
  ASSERT_FALSE(e->announced.empty());
  EXPECT_EQ(e->announced.front(), "screen+");
  runCatching(session->close(), out);
  scheduler.advance(Millis(0));
  EXPECT_FALSE(notices.isBound());
}

TEST(LeanCallSession, LinkStatisticsAndConnectionFixingFollowTheCall) {
  // Separate from the scheduler inside the fixture. Like fix and hub it is declared before f,
  // because the session is given pointers to them and must go first.
  base::VirtualScheduler clockSource;
  room_media::CallTuning tuning;
  room_media::ConnectionFixController fix(
      tuning, clockSource, clockSource.clock(), [](std::uint32_t) { return 0u; },
      [](std::string_view, std::string_view) {});
  feature::LinkStatsHub hub(clockSource.clock());
  CallFixture f(false, [&](LeanCallCollaborators& c) {
    c.fix = &fix;
    c.linkStats = &hub;
  });
  ASSERT_TRUE(f.open().done);
  EXPECT_TRUE(fix.inCall());
  EXPECT_TRUE(fix.hasPeerChannel());

  f.engine->events_.emit(MeshCallEvent{MeshLinkStats{"bob", 2.0, true, 80.0, 100, 200}});
  const room_media::SessionTransportStats* stats = nullptr;
  // Leaves the last match. stats points into f.events, so it may be read just until the next event
  // is added; the group event below comes after its last use.
  for (const auto& e : f.events)
    if (const auto* s = std::get_if<room_media::SessionTransportStatsChanged>(&e))
      stats = &s->stats;
  ASSERT_NE(stats, nullptr);
  EXPECT_EQ(stats->participantId, "bob");
  EXPECT_EQ(stats->roundTripTimeMs, 80.0);
  EXPECT_EQ(stats->bytesSent, 100);
  EXPECT_EQ(stats->bytesReceived, 200);
  EXPECT_EQ(stats->backlogBytes, 0);
  EXPECT_TRUE(hub.relayed());
  EXPECT_EQ(hub.rttMs(), 80.0);

  // Through the server-forwarded group fixing stays on this side.
  f.engine->groups_.emit(LeanGroupStatus{GroupPhase::dual, "", {}});
  EXPECT_FALSE(fix.hasPeerChannel());

  f.close();
  EXPECT_FALSE(fix.inCall());
  // The hub outlives the call, and a request made to it after the close is answered with false.
  EXPECT_FALSE(hub.fixConnection());
}

TEST(LeanCallSession, PeerVoiceSignalsAndTheDriveModeSwitch) {
  // Both settings are shared by the whole process, so what this test changes is put back at the
  // end for the tests after it.
  auto& drive = audio::DriveModeSettings::instance();
  auto& fx = audio::VoiceFxCallFlag::instance();
  CallFixture f(false);
  ASSERT_TRUE(f.open().done);
  f.engine->incoming_.emit(
      ControlIn{ControlMessage{"bob", audio::DriveModeSettings::signalJson(true)}});
  f.engine->incoming_.emit(
      ControlIn{ControlMessage{"bob", R"({"type":"VOICE_FX","voice_fx":"tonal"})"}});
  EXPECT_TRUE(drive.remoteMic("bob"));
  EXPECT_EQ(fx.remote("bob"), audio::VoiceFxKind::tonal);

  // Switching drive mode here must send the peers the same text that was received from bob above.
  drive.setMic(true);
  ASSERT_FALSE(f.engine->reliable.empty());
  EXPECT_EQ(f.engine->reliable.back(), audio::DriveModeSettings::signalJson(true));
  // Set by hand, so that the close has something to clear.
  fx.setInCall(true);
  f.close();
  EXPECT_FALSE(fx.inCall());
  drive.setMic(false);
  drive.setRemoteMic("bob", false);
  fx.reset();
}

TEST(LeanCallSession, AllowedKeysReachTheEngineUntilClosed) {
  CallFixture f(false);
  ASSERT_TRUE(f.open().done);
  f.session->updateAllowedKeys({{1, 2}, {3}});
  f.close();
  // Comes after the close and must not reach the engine: one entry remains, and it is the first
  // list.
  f.session->updateAllowedKeys({{9}});
  ASSERT_EQ(f.engine->allowed.size(), 1u);
  EXPECT_EQ(f.engine->allowed[0], (std::vector<std::vector<std::uint8_t>>{{1, 2}, {3}}));
}

// Keeps the values in memory and finishes each call without waiting; a key that is not present
// reads as nullopt.
class MemoryStore final : public persistence::AppPersistence {
 public:
  QCoro::Task<std::optional<std::string>> read(std::string key) override {
    auto it = values.find(key);
    co_return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  QCoro::Task<void> write(std::string key, std::string value) override {
    values[key] = std::move(value);
    co_return;
  }
  QCoro::Task<void> remove(std::string key) override {
    values.erase(key);
    co_return;
  }
  std::map<std::string, std::string> values;
};

// The id is taken by value because the coroutine keeps it across its waits; blocks is a reference
// and has to outlive the task.
QCoro::Task<> setBlocked(v2::BlockService& blocks, std::string id, bool on) {
  if (on)
    co_await blocks.block(id, "Bob", false);
  else
    co_await blocks.unblock(id);
}

TEST(LeanCallSession, BlockChangesRefreshTheEnginesPairsUntilClosed) {
  base::VirtualScheduler scheduler;
  // Blocks kept on this device: no server is asked.
  v2::V2SafetyApi safetyApi{[]() -> v2::V2Port* { return nullptr; }, {}};
  MemoryStore store;
  v2::BlockService blocks{safetyApi, store, [] { return std::optional<std::string>(); }, scheduler,
                          scheduler.clock()};
  auto engine = std::make_unique<FakeEngine>();
  FakeEngine* e = engine.get();
  std::vector<std::string> log;
  e->log = &log;
  LeanCallCollaborators c;
  c.blocks = &blocks;
  c.scheduler = &scheduler;
  c.clock = &scheduler.clock();
  MurmurlinkMediaJoin join;
  join.identity = {"call-0123456789abcdef0123456789abcdef", "Ann",
                   room_media::SessionRole::publisher};
  auto session = std::make_shared<LeanCallSession>(join, std::move(engine), nullptr, c);
  Outcome out;
  runCatching(session->open(), out);
  scheduler.advance(Millis(0));
  ASSERT_TRUE(out.done);
  Outcome blocking;
  runCatching(setBlocked(blocks, "bob", true), blocking);
  scheduler.advance(Millis(0));
  ASSERT_TRUE(blocking.done);
  // One change gives one refresh; opening by itself gave none.
  EXPECT_EQ(e->blockRefreshes, 1);
  Outcome closing;
  runCatching(session->close(), closing);
  scheduler.advance(Millis(0));
  Outcome unblocking;
  // A real change, but the closed session no longer passes it on, so the count stays at 1.
  runCatching(setBlocked(blocks, "bob", false), unblocking);
  scheduler.advance(Millis(0));
  EXPECT_EQ(e->blockRefreshes, 1);
}

class NoControl final : public CallAudioControl {
 public:
  QCoro::Task<bool> requestMicrophonePermission() override { co_return true; }
  QCoro::Task<> startCapture() override { co_return; }
  QCoro::Task<> stopCapture() override { co_return; }
};

TEST(LeanCallMediaConnector, FriendAndLiveJoins) {
  base::VirtualScheduler scheduler;
  NoControl control;
  LeanJoinFacts facts;
  facts.runtimeReady = true;
  facts.hasDeviceKey = true;
  facts.hasBinding = true;
  facts.bindingHasPeerKeys = true;
  facts.publisher = true;
  std::vector<std::string> log;
  int engines = 0;
  LeanCallConnectorDeps deps;
  // Reads facts anew on each query, so the test can change them below without making a new
  // connector. The room id comes from the join.
  deps.facts = [&](const MurmurlinkMediaJoin& j) {
    auto f = facts;
    f.roomId = j.identity.roomId;
    return f;
  };
  deps.audioPort = [&] {
    return std::make_unique<LanternCallAudioPort>(control, nullptr, nullptr, nullptr, scheduler,
                                                  scheduler.clock());
  };
  deps.livePort = [&](const MurmurlinkMediaJoin&, const std::string&) {
    auto port = std::make_unique<FakeLivePort>();
    port->log = &log;
    return port;
  };
  // Counts the engines made, which tells at the end whether a refused join got as far as building
  // one.
  deps.engine = [&](const MurmurlinkMediaJoin&, LanternCallAudioPort&, LiveRoomPort*) {
    ++engines;
    auto engine = std::make_unique<FakeEngine>();
    engine->log = &log;
    return engine;
  };
  deps.collaborators.scheduler = &scheduler;
  deps.collaborators.clock = &scheduler.clock();
  LeanCallMediaConnector connector(deps);

  MurmurlinkMediaJoin join;
  join.identity = {"call-0123456789abcdef0123456789abcdef", "Ann",
                   room_media::SessionRole::publisher};
  EXPECT_TRUE(connector.supports(join));
  auto session = QCoro::waitFor(connector.connect(join));
  ASSERT_TRUE(session);
  EXPECT_EQ(connector.active(), std::dynamic_pointer_cast<LeanCallSession>(session));
  QCoro::waitFor(session->close());
  EXPECT_EQ(connector.active(), nullptr);
  EXPECT_EQ(log, std::vector<std::string>{"engine.stop"});

  // Without a binding there is no friend call.
  facts.hasBinding = false;
  EXPECT_EQ(connector.unsupportedReason(join), "peerNotRegistered");
  Outcome out;
  // Wraps the connect in a task without a result, since just its failure is of interest.
  runCatching(
      [&]() -> QCoro::Task<> {
        auto c = connector.connect(join);
        co_await std::move(c);
      }(),
      out);
  scheduler.advance(Millis(0));
  EXPECT_EQ(out.failure, "This call has no lean binding.");

  // A live speaker without a device key is refused and listens instead.
  facts.hasDeviceKey = false;
  join.identity.roomId = "quorvanta-live";
  Outcome live;
  runCatching(
      [&]() -> QCoro::Task<> {
        auto c = connector.connectLive(join, "client-1");
        co_await std::move(c);
      }(),
      live);
  scheduler.advance(Millis(0));
  // The binding is still missing here too, but the live join is refused over the device key.
  EXPECT_EQ(live.refusedCode, "unsupported");
  EXPECT_EQ(live.failure,
            "Speaking in live rooms needs this device to be set up first. Sign in and try again.");
  // Just the first, successful join built an engine; both refusals came before that step.
  EXPECT_EQ(engines, 1);
}

}  // namespace
}  // namespace qv::session
