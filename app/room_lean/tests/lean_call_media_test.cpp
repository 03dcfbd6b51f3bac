// Call media engine timelines on virtual time: a fake room relays the
// members' signalling, the pairs run over scripted links, and a recording
// audio port stands in for capture and playback.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/completer.h"
#include "base/detached_task.h"
#include "base/virtual_clock.h"
#include "base/virtual_scheduler.h"
#include "lean/lean_device_key.h"
#include "net/relay_types.h"
#include "room_core/room_diag.h"
#include "room_lean/group/gk_codec.h"
#include "room_lean/group/group_key_agent.h"
#include "room_lean/group/lean_group_media.h"
#include "room_lean/group/sr1.h"
#include "room_lean/group/testing/memory_group_socket.h"
#include "room_lean/lean_call_media.h"
#include "room_lean/testing/scripted_pair_link.h"
#include "room_media/core/call_diag_log.h"

namespace qv::room_lean {
namespace {

using room::MeshCallPhase;
using room::MeshEndReason;
using room::MeshPeerInfo;
using testing::ScriptedPairHost;
using testing::ScriptedPairLink;

// Declared ahead because FakeSignal points at the room while Room reaches into each member's
// FakeSignal; sendSignal() is defined once both are complete.
struct Room;

// The signal port of one member. What the engine sends is recorded and, when a room is set,
// relayed; what the server would say is injected with emit(). A join returns without any joined
// notice, so the test decides when that notice comes, or whether it does.
struct FakeSignal final : room::RoomSignalPort {
  base::Broadcast<room::MeshSignalEvent>& events() override { return events_; }
  QCoro::Task<> join(std::string roomId, std::string) override {
    joins.push_back(roomId);
    // The task stores the exception and rethrows it where the join is awaited. The attempt is
    // already listed in joins by then.
    if (joinError) throw room::MeshJoinFailure("no room", "not_found", 404);
    co_return;
  }
  QCoro::Task<> leave() override {
    ++leaves;
    co_return;
  }
  bool sendSignal(const std::string& sid, room::MeshSignalKind kind, const std::string& text,
                  const std::string& peerId) override;
  bool sendRecording(const std::string& kind, bool active) override {
    recordings.emplace_back(kind, active);
    // The attempt is recorded before the answer is given, so refused notices appear in recordings
    // too.
    return acceptRecording;
  }
  bool inRoom() const override { return true; }
  uint16_t roomSlot() const override { return 1; }
  QCoro::Task<> rebind() override {
    ++rebinds;
    co_return;
  }
  void emit(const room::MeshSignalEvent& e) { events_.emit(e); }

  // Null for a member that is not routed: its signals are then recorded in sent and go no further.
  Room* room = nullptr;
  int rebinds = 0;
  std::string self;
  bool joinError = false, acceptRecording = true;
  int leaves = 0;
  std::vector<std::string> joins;
  std::vector<std::pair<std::string, bool>> recordings;
  struct Sent {
    std::string sid, peer, text;
    room::MeshSignalKind kind;
  };
  std::vector<Sent> sent;

 private:
  base::Broadcast<room::MeshSignalEvent> events_;
};

// One object in all three port roles. The wire facet is there in every case and wireAnswer decides
// whether it is taken; the music facet, and with it the tier logic, appears only with hasMusic.
struct FakeAudio final : MeshAudioPort, LeanWireAudioPort, LeanMusicAudioPort {
  QCoro::Task<> start() override {
    // Counted before the throw, so a failed start still shows as an attempt.
    ++starts;
    if (startError) throw std::runtime_error("no device");
    co_return;
  }
  QCoro::Task<> stop() override {
    ++stops;
    co_return;
  }
  base::Broadcast<MeshOpusFrame>& captured() override { return captured_; }
  void setMusicClass(bool music) override { musicClass.push_back(music); }
  void playFrame(const std::string& peer, const MeshOpusFrame& frame) override {
    played.emplace_back(peer, frame);
  }
  void peerGone(const std::string& peer) override { gone.push_back(peer); }
  LeanWireAudioPort* wire() noexcept override { return this; }
  LeanMusicAudioPort* music() noexcept override { return hasMusic ? this : nullptr; }
  void setAudioRung(room_media::AudioRung rung, bool boost, bool directPair) override {
    rungs.push_back({rung, boost, directPair});
  }
  std::string qualityPreference() const override { return preference; }

  QCoro::Task<bool> enableLeanWire(LeanRangeSender send) override {
    // Stored even when the answer will be false, so a sender being present does not prove that the
    // wire is on.
    sender = std::move(send);
    if (wireGate) {
      // The coroutine waits on its own copy of the gate. Completing the member's gate resumes it,
      // as both share one state.
      base::Completer<bool> gate = *wireGate;
      co_return co_await gate;
    }
    co_return wireAnswer;
  }
  void playLeanFrame(const std::string& peer, const room_media::LeanInboundFrame& f) override {
    // Just the number is kept: the frame and its bytes are valid only during the call.
    leanPlayed.emplace_back(peer, f.frameNumber);
  }
  void resetLeanPeer(const std::string& peer) override { resets.push_back(peer); }
  void applyEncoderDecision(const lean::EncoderDecision& d) override { decisions.push_back(d); }

  // The subscribers run within this call, so a test may read the links' audioSent right after it.
  void capture(const MeshOpusFrame& f) { captured_.emit(f); }

  bool hasMusic = false;
  std::string preference = "auto";
  struct Rung {
    room_media::AudioRung rung;
    bool boost = false, direct = false;
  };
  std::vector<Rung> rungs;
  std::vector<lean::EncoderDecision> decisions;

  bool startError = false, wireAnswer = false;
  // Set: enabling the wire waits for it.
  std::optional<base::Completer<bool>> wireGate;
  int starts = 0, stops = 0;
  LeanRangeSender sender;
  std::vector<bool> musicClass;
  std::vector<std::pair<std::string, MeshOpusFrame>> played;
  std::vector<std::pair<std::string, std::int64_t>> leanPlayed;
  std::vector<std::string> gone, resets;

 private:
  base::Broadcast<MeshOpusFrame> captured_;
};

// One member: its key, host, ports and engine.
struct Member {
  Member(base::VirtualClock& clock, base::VirtualScheduler& scheduler, std::string id)
      : id(std::move(id)), host(clock) {
    host.key = key;
    // The parameter of the same name has been moved from by now, so the member has to be named
    // through this.
    signal.self = this->id;
    LeanCallMediaDeps deps;
    deps.signal = &signal;
    deps.audio = &audio;
    deps.host = &host;
    // The same 32 bytes in each member, so that the pairs of one call share a key. remake() does
    // not carry them over.
    deps.binding.preSharedKey.assign(32, 7);
    // Looks into blockedIds on every question, so a test blocks or unblocks a peer by changing
    // that set.
    deps.isBlocked = [this](const std::string& peer, const std::string&) {
      return blockedIds.contains(peer);
    };
    deps.onJoined = [this](const room::MeshJoined&) { ++joinedCalls; };
    deps.scheduler = &scheduler;
    deps.clock = &clock;
    // The callbacks capture this and the deps point at members of this object, so a Member must
    // stay at its address; the fixture holds each one by unique_ptr.
    engine = std::make_unique<LeanCallMedia>(std::move(deps));
    sub = engine->events().subscribe([this](const room::MeshCallEvent& e) { events.push_back(e); });
  }
  // Raising generation gives the same person a new session: sid-b1 becomes sid-b2, while id and
  // key stay.
  std::string sid() const { return "sid-" + id + std::to_string(generation); }
  MeshPeerInfo info(std::string role = "speaker") const {
    MeshPeerInfo p{id, sid(), "Name " + id, std::move(role), false, std::nullopt};
    const auto k = key->publicKey();
    p.leanKey = k;
    return p;
  }
  // Disposed links are included, in the host's order, so back() is the newest one; check for an
  // empty result before using it.
  std::vector<ScriptedPairLink*> linksTo(const std::string& peer) const {
    std::vector<ScriptedPairLink*> out;
    for (const auto& l : host.links)
      if (l->request.peerId == peer) out.push_back(l.get());
    return out;
  }
  template <typename T>
  std::vector<T> eventsOf() const {
    std::vector<T> out;
    for (const auto& e : events)
      if (auto* v = std::get_if<T>(&e)) out.push_back(*v);
    return out;
  }

  std::string id;
  int generation = 1;
  std::shared_ptr<lean::InMemoryLeanDeviceKey> key =
      std::make_shared<lean::InMemoryLeanDeviceKey>();
  ScriptedPairHost host;
  FakeSignal signal;
  FakeAudio audio;
  std::set<std::string> blockedIds;
  int joinedCalls = 0;
  // Declared after host, signal and audio, so it is destroyed before the objects it uses. The
  // subscription below goes earlier still, so that no event is written into a destroyed vector.
  std::unique_ptr<LeanCallMedia> engine;
  std::vector<room::MeshCallEvent> events;
  base::Subscription sub;
  std::optional<std::string> startError;
  bool startDone = false;
};

// The server side of the room: relays peer signals one loop turn later.
struct Room {
  explicit Room(base::VirtualScheduler& s) : scheduler(s) {}
  // The zero delay keeps the receiver's handlers out of the sender's own call: the signal waits
  // for the next turn of the scheduler. The arguments are copied because they are gone by then.
  void deliver(const std::string& from, const std::string& to, room::MeshSignalKind kind,
               const std::string& text) {
    timers.push_back(scheduler.after(base::Millis(0), [this, from, to, kind, text] {
      // Looked up when the timer fires, not when the signal was sent. An id that only stands in a
      // roster has no entry here, and its signal is dropped.
      auto it = members.find(to);
      if (it == members.end()) return;
      // The sender must be in the map as well, since at() throws otherwise; this holds because
      // add() sets a member's room and its map entry together. The sid is read at delivery, so a
      // generation raised in between already shows.
      it->second->signal.emit(room::MeshSignalReceived{
          room::MeshPeerSignal{from, members.at(from)->sid(), kind, text}});
    }));
  }
  base::VirtualScheduler& scheduler;
  // Routed members only, as plain pointers into the fixture's list: a test that clears the list
  // and builds another routed call has to clear this map too.
  std::map<std::string, Member*> members;
  std::vector<base::TimerHandle> timers;
};

bool FakeSignal::sendSignal(const std::string& sid, room::MeshSignalKind kind,
                            const std::string& text, const std::string& peerId) {
  sent.push_back({sid, peerId, text, kind});
  if (room) room->deliver(self, peerId, kind, text);
  // True for an unrouted member as well, so to the engine a signal that goes nowhere looks sent.
  return true;
}

// Turns the outcome of start() into fields a test can read. startError keeps the exception's text,
// and startDone is set on success and failure alike. The task runs detached, so while start()
// waits for the joined notice or the wire, startDone stays false.
QCoro::Task<> recordStart(Member* m) {
  try {
    auto starting = m->engine->start("Name " + m->id, "room-1");
    co_await std::move(starting);
  } catch (const std::exception& e) {
    m->startError = e.what();
  }
  m->startDone = true;
}

class LeanCallMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log is one instance for the whole process, so without this the lines of an earlier test
    // could satisfy logHas() here.
    room_media::CallDiagLog::instance().clear();
    room::resetRoomDiag();
  }
  void TearDown() override { room::resetRoomDiag(); }

  // routed: its peer signals reach the other members.
  Member& add(const std::string& id, bool routed = true) {
    members.push_back(std::make_unique<Member>(clock, scheduler, id));
    Member& m = *members.back();
    if (routed) {
      m.signal.room = &room;
      room.members[id] = &m;
    }
    return m;
  }
  // The member's engine made again with changed inputs.
  void remake(Member& m, const std::function<void(LeanCallMediaDeps&)>& change) {
    // The old engine goes first, as the new one uses the same signal, audio and host objects. The
    // new one gets bare deps: the binding, isBlocked, onJoined and the event subscription made by
    // Member are not carried over, so eventsOf() gains nothing from the new engine unless a test
    // subscribes again.
    m.engine.reset();
    LeanCallMediaDeps deps;
    deps.signal = &m.signal;
    deps.audio = &m.audio;
    deps.host = &m.host;
    deps.scheduler = &scheduler;
    deps.clock = &clock;
    change(deps);
    m.engine = std::make_unique<LeanCallMedia>(std::move(deps));
  }
  // With 0 the clock stands still, but work that is already due runs, such as the room's
  // deliveries.
  void run(std::int64_t ms = 0) { scheduler.advance(base::Millis(ms)); }
  // Returns with start() wherever it first has to wait, which is normally the joined notice; hence
  // the tests call join() next.
  void start(Member& m) {
    // Every member of the test may take part.
    std::vector<std::vector<std::uint8_t>> keys;
    for (const auto& other : members) {
      const auto k = other->key->publicKey();
      keys.emplace_back(k.begin(), k.end());
    }
    // Skipped for an engine that was started before, so that a second start is tried with nothing
    // else changed.
    if (!m.startDone && m.engine->phase() == MeshCallPhase::idle) m.engine->updateAllowedKeys(keys);
    base::runDetached(recordStart(&m), "test start");
    run();
  }
  // The joined notice of m with the given roster (m itself included).
  void join(Member& m, const std::vector<MeshPeerInfo>& roster,
            std::vector<std::string> blocked = {}) {
    m.signal.emit(room::MeshJoined{std::uint32_t{1}, m.id, roster, {}, std::move(blocked)});
    run();
  }
  std::vector<MeshPeerInfo> rosterOf(std::initializer_list<Member*> ms) {
    std::vector<MeshPeerInfo> out;
    for (Member* m : ms) out.push_back(m->info());
    return out;
  }
  // Every member's links answer with their signal and report themselves
  // established, until every pair is up.
  void establish() {
    // Offers sent before the peer joined are repeated after 6 s.
    run(6250);
    // Several rounds, because each side's step depends on a signal from the other. A round sends
    // the local signals, lets them travel, then reports as up the links that are neither disposed
    // of nor blocked. A link created on the way is picked up by the next round.
    for (int round = 0; round < 6; ++round) {
      for (auto& m : members)
        for (const auto& l : m->host.links)
          if (l->disposals == 0) l->emitSignal({{"ufrag", m->id}});
      run();
      for (auto& m : members)
        for (const auto& l : m->host.links)
          if (l->disposals == 0 && !l->isEstablished && !l->blocks) {
            // Set before the event is played, since a handler asking for established() or ready()
            // during it must see the new state.
            l->isEstablished = l->isReady = true;
            l->play(room_media::LeanLinkEstablished{});
          }
      run();
    }
  }
  static bool logHas(const std::string& text) {
    for (const auto& line : room_media::CallDiagLog::instance().lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  // The order of these fields matters: members comes last and is destroyed first, while the room,
  // the scheduler and the clock its engines refer to still exist.
  base::VirtualClock clock;
  base::VirtualScheduler scheduler{clock};
  Room room{scheduler};
  std::vector<std::unique_ptr<Member>> members;
};

// One roster entry per character: "ab" gives the ids a and b with the sids sa and sb. No Member is
// needed behind an entry, and none has a lean key; a pair to such a peer waits for whatever the
// test emits.
std::vector<MeshPeerInfo> speakers(const std::string& ids) {
  std::vector<MeshPeerInfo> out;
  for (char c : ids) out.push_back({std::string(1, c), "s" + std::string(1, c), "", "speaker"});
  return out;
}

// ---- start and stop ----

TEST_F(LeanCallMediaTest, StartJoinsStartsAudioAndConnectsOnTheJoinedNotice) {
  Member& a = add("a");
  start(a);
  EXPECT_EQ(a.signal.joins, std::vector<std::string>{"room-1"});
  EXPECT_EQ(a.engine->phase(), MeshCallPhase::joining);
  EXPECT_EQ(a.audio.starts, 0);  // waits for the joined notice
  EXPECT_TRUE(room::hasRoomDiag());
  join(a, speakers("ab"));
  EXPECT_EQ(a.joinedCalls, 1);
  EXPECT_EQ(a.engine->phase(), MeshCallPhase::connected);
  EXPECT_TRUE(a.startDone);
  EXPECT_FALSE(a.startError);
  EXPECT_EQ(a.audio.starts, 1);
  EXPECT_EQ(a.audio.musicClass, std::vector<bool>{true});
  EXPECT_FALSE(a.engine->wireOn());
  // A second start fails and changes nothing.
  Member* m = &a;
  start(*m);
  EXPECT_EQ(a.startError, "LeanCallMedia is single use");
  // Still one join: a repeated start is turned away before it reaches the room.
  EXPECT_EQ(a.signal.joins.size(), 1u);
}

TEST_F(LeanCallMediaTest, StartWithoutTransportOrKeyFailsWithItsReason) {
  // A reason given by the host becomes the error text as it is; without one the engine has its own
  // wording. The last row has a ready host but no key, which is refused separately. All three fail
  // before the room is joined, and the phase stays idle.
  struct Case {
    bool ready;
    std::optional<std::string> reason;
    bool key;
    std::string error;
  } cases[] = {
      {false, "library missing", true, "library missing"},
      {false, std::nullopt, true, "the lean transport is not available"},
      {true, std::nullopt, false, "this device has no lean signing key"},
  };
  for (const auto& c : cases) {
    // Named after the number of members so far, so the rounds use m0, m1 and m2, each with a fresh
    // engine.
    Member& m = add("m" + std::to_string(members.size()));
    m.host.ready = c.ready;
    m.host.reason = c.reason;
    if (!c.key) m.host.key = nullptr;
    EXPECT_EQ(LeanCallMedia::supported(m.host), false);
    start(m);
    EXPECT_EQ(m.startError, c.error);
    EXPECT_EQ(m.engine->phase(), MeshCallPhase::idle);
    EXPECT_TRUE(m.signal.joins.empty());
  }
  EXPECT_EQ(LeanCallUnavailable("x").toString(), "LeanCallUnavailable(x)");
}

TEST_F(LeanCallMediaTest, TheJoinWaitEndsAfterEightSecondsWithoutANotice) {
  Member& a = add("a");
  start(a);
  // At 7,999 ms the wait still holds and the next millisecond ends it. Audio starts then, but the
  // phase stays joining: connected comes with the notice, not with the timeout.
  run(7999);
  EXPECT_EQ(a.audio.starts, 0);
  run(1);
  EXPECT_EQ(a.audio.starts, 1);
  EXPECT_TRUE(a.startDone);
  EXPECT_EQ(a.engine->phase(), MeshCallPhase::joining);
}

TEST_F(LeanCallMediaTest, AFailedStartStopsTheCallAndRethrowsUnchanged) {
  Member& a = add("a");
  a.signal.joinError = true;
  start(a);
  // The join's own error, not a wrapper.
  EXPECT_EQ(a.startError, "MeshJoinFailure(no room, reason=not_found, code=404)");
  // A start that failed in the join still leaves the room and stops the audio port, although the
  // port had not been started.
  EXPECT_EQ(a.signal.leaves, 1);
  EXPECT_EQ(a.audio.stops, 1);
  const auto ended = a.eventsOf<room::MeshEnded>();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].reason, MeshEndReason::failed);

  Member& b = add("b");
  // This failure lies further on. The port is started only after the joined notice, so join() has
  // to be called before the error can appear.
  b.audio.startError = true;
  start(b);
  join(b, speakers("b"));
  EXPECT_EQ(b.startError, "no device");
  EXPECT_EQ(b.engine->phase(), MeshCallPhase::ended);
}

TEST_F(LeanCallMediaTest, AStopDuringTheJoinWaitEndsStartWithoutAudio) {
  Member& a = add("a");
  start(a);
  // The stop has to wake the pending wait. No notice is coming, so otherwise startDone would stay
  // false until the eight seconds were over.
  base::runDetached(a.engine->stop(), "stop");
  run();
  EXPECT_TRUE(a.startDone);
  EXPECT_EQ(a.audio.starts, 0);
  EXPECT_EQ(a.engine->phase(), MeshCallPhase::ended);
  // Nothing ticks after the stop.
  run(10000);
  EXPECT_TRUE(a.eventsOf<room::MeshRosterChanged>().empty());
}

TEST_F(LeanCallMediaTest, RoomEventsEndTheCallWithTheirReasonAndMessage) {
  // The place of the true flag in MeshRoomEnded decides the outcome: the first gives the reason
  // removed, the second the expired text, the third replaced. A closed signal passes its own text
  // on as the message.
  struct Case {
    room::MeshSignalEvent event;
    MeshEndReason reason;
    std::string message;
  } cases[] = {
      {room::MeshRoomEnded{false, false, false}, MeshEndReason::roomEnded, "The call has ended."},
      {room::MeshRoomEnded{false, true, false}, MeshEndReason::roomEnded, "The call has expired."},
      {room::MeshRoomEnded{true, false, false}, MeshEndReason::removed, "The call has ended."},
      {room::MeshSignalClosed{"gone for good"}, MeshEndReason::connectionLost, "gone for good"},
      {room::MeshRoomEnded{false, false, true}, MeshEndReason::replaced,
       "Call continued on another device"},
  };
  for (const auto& c : cases) {
    Member& m = add("m" + std::to_string(members.size()), false);
    start(m);
    join(m, speakers("a"));
    m.signal.emit(c.event);
    run();
    const auto ended = m.eventsOf<room::MeshEnded>();
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].reason, c.reason);
    EXPECT_EQ(ended[0].message, c.message);
    EXPECT_EQ(m.engine->phase(), MeshCallPhase::ended);
    EXPECT_EQ(m.signal.leaves, 1);
    EXPECT_EQ(m.audio.stops, 1);
    // A stop after the end changes nothing more: the number of MeshEnded events must stay at one.
    base::runDetached(m.engine->stop(), "again");
    run();
    EXPECT_EQ(m.eventsOf<room::MeshEnded>().size(), 1u);
  }
}

TEST_F(LeanCallMediaTest, AReplacementEndsTheCallBeforeTeardownAndAnnouncesNothing) {
  Member& a = add("a");
  Member& b = add("b");
  start(a);
  start(b);
  join(a, rosterOf({&a, &b}));
  join(b, rosterOf({&a, &b}));
  establish();
  ASSERT_TRUE(a.engine->connectedPeers().contains("b"));
  // What the pair still sends when it is disposed.
  const std::size_t sentBefore = a.signal.sent.size();
  // Starts at -1 so that an end which is not reported at all fails as well. Only an event seen
  // before the port was stopped leaves 0.
  int stopsAtEnd = -1;
  auto sub = a.engine->events().subscribe([&](const room::MeshCallEvent& e) {
    if (std::holds_alternative<room::MeshEnded>(e)) stopsAtEnd = a.audio.stops;
  });
  a.signal.emit(room::MeshRoomEnded{false, false, true});
  run();
  EXPECT_EQ(stopsAtEnd, 0);  // before the audio port stopped
  EXPECT_EQ(a.audio.stops, 1);
  EXPECT_EQ(a.signal.sent.size(), sentBefore);  // no bye to the peer
  EXPECT_TRUE(a.engine->pairIds().empty());
  EXPECT_TRUE(logHas("media.stop reason=replaced (Call continued on another device)"));
}

TEST_F(LeanCallMediaTest, EventsQueuedBeforeStopDoNothing) {
  Member& a = add("a", false);
  start(a);
  // While the joined notice is handled, two more events queue behind it,
  // then the owner stops the call.
  bool once = false;
  auto sub = a.engine->events().subscribe([&](const room::MeshCallEvent& e) {
    // Limits the injection to the first roster change; another such event would otherwise queue
    // the same events and stop the call again.
    if (once || !std::holds_alternative<room::MeshRosterChanged>(e)) return;
    once = true;
    a.signal.emit(room::MeshRoster{speakers("ab"), 2});
    a.signal.emit(room::MeshSignalReconnecting{});
    base::runDetached(a.engine->stop(), "stop");
  });
  join(a, speakers("a"));
  // The queued roster names b and would have made a pair. No pair and no link means that a stop
  // also discards events already waiting.
  EXPECT_TRUE(a.engine->pairIds().empty());
  EXPECT_TRUE(a.host.links.empty());
  EXPECT_EQ(a.engine->phase(), MeshCallPhase::ended);
  for (const auto& p : a.eventsOf<room::MeshPhaseChanged>())
    EXPECT_NE(p.message, "Reconnecting...");
}

TEST_F(LeanCallMediaTest, PhasesFollowReconnectingAndRestored) {
  Member& a = add("a");
  start(a);
  join(a, speakers("a"));
  a.signal.emit(room::MeshSignalReconnecting{});
  run();
  EXPECT_EQ(a.engine->phase(), MeshCallPhase::joining);
  a.signal.emit(room::MeshSignalRestored{});
  run();
  EXPECT_EQ(a.engine->phase(), MeshCallPhase::connected);
  const auto phases = a.eventsOf<room::MeshPhaseChanged>();
  ASSERT_GE(phases.size(), 3u);
  // The last entry is the return to connected, so the one before it must be the reconnecting phase
  // with its text.
  EXPECT_EQ(phases[phases.size() - 2],
            (room::MeshPhaseChanged{MeshCallPhase::joining, "Reconnecting..."}));
}

// ---- the roster rule ----

TEST_F(LeanCallMediaTest, TheSixLowestIdsLink) {
  // The ranking covers the whole roster, one's own id included, and the six lowest ids form the
  // mesh. For c in abcdefgh these are a to f, which leaves five peers. h ranks eighth, so it gets
  // no pair and reports itself excluded.
  struct Case {
    std::string own;
    std::string roster;
    std::vector<std::string> pairs;
    bool excluded;
  } cases[] = {
      {"c", "abcdefgh", {"a", "b", "d", "e", "f"}, false},
      {"h", "abcdefgh", {}, true},
      {"a", "ab", {"b"}, false},
  };
  for (const auto& c : cases) {
    Member& m = add(c.own, false);
    start(m);
    join(m, speakers(c.roster));
    EXPECT_EQ(m.engine->pairIds(), c.pairs) << c.own;
    EXPECT_EQ(m.engine->meshExcluded(), c.excluded) << c.own;
  }
}

TEST_F(LeanCallMediaTest, ALowerIdJoiningClosesThePairThatFallsOut) {
  Member& c = add("c", false);
  start(c);
  join(c, speakers("abcdefgh"));
  auto* f = c.linksTo("f").empty() ? nullptr : c.linksTo("f").back();
  // f was sixth in abcdefgh and had a pair. The id 0 sorts before the letters and moves f to
  // seventh place, so its pair is closed and its playback slot released, while 0 gets a pair.
  c.signal.emit(room::MeshRoster{speakers("0abcdefgh"), 2});
  run();
  EXPECT_EQ(c.engine->pairIds(), (std::vector<std::string>{"0", "a", "b", "d", "e"}));
  EXPECT_TRUE(std::count(c.audio.gone.begin(), c.audio.gone.end(), "f"));
  if (f) {
    EXPECT_EQ(f->disposals, 1);
  }
}

TEST_F(LeanCallMediaTest, ListenersRelayPeersAndBlockedSpeakersAreListedButNotPaired) {
  Member& a = add("a", false);
  a.blockedIds = {"c"};
  start(a);
  auto roster = speakers("abcdefgh");
  roster[1].role = "listener";  // b
  roster[3].relay = true;       // d
  roster[4].role = "";          // e
  join(a, roster, {"f"});       // f: blocked by the server
  // Linkable: a, c, e, f, g, h (b and d are not members); c and f keep
  // their places unpaired.
  EXPECT_EQ(a.engine->pairIds(), (std::vector<std::string>{"e", "g", "h"}));
  const auto rows = a.engine->participants();
  // All eight are listed, paired or not, in the order of the roster: row 1 is b, 2 is c, 4 is e
  // and 5 is f. c is blocked by the member's own list, f by the list in the joined notice.
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_TRUE(rows[0].local);
  EXPECT_EQ(rows[0].role, "speaker");
  EXPECT_EQ(rows[1].role, "listener");
  EXPECT_TRUE(rows[2].blocked);
  EXPECT_TRUE(rows[5].blocked);
  EXPECT_FALSE(rows[4].blocked);
}

TEST_F(LeanCallMediaTest, AnAbsentPeerKeepsItsUpPairFor180Seconds) {
  Member& a = add("a");
  Member& b = add("b");
  Member& x = add("x");
  for (Member* m : {&a, &b, &x}) start(*m);
  for (Member* m : {&a, &b, &x}) join(*m, rosterOf({&a, &b, &x}));
  establish();
  ASSERT_EQ(a.engine->connectedPeers(), (std::set<std::string>{"b", "x"}));
  // Both peers turn absent at the same moment, so both grace periods count from here: 179,000 ms
  // and, further down, 1,000 ms more make up the 180 s.
  a.signal.emit(room::MeshRoster{rosterOf({&a}), 2});
  run();
  EXPECT_EQ(a.engine->pairIds(), (std::vector<std::string>{"b", "x"}));
  EXPECT_TRUE(logHas("pair.absent peer=b link connected, kept up to 180s"));
  run(179000);
  EXPECT_EQ(a.engine->pairIds().size(), 2u);
  // x's link drops: closed at once.
  auto* toX = a.linksTo("x").back();
  toX->isEstablished = toX->isReady = false;
  toX->play(room_media::LeanLinkLost{"timeout"});
  run();
  EXPECT_EQ(a.engine->pairIds(), std::vector<std::string>{"b"});
  run(1000);
  EXPECT_TRUE(a.engine->pairIds().empty());
  EXPECT_TRUE(std::count(a.audio.gone.begin(), a.audio.gone.end(), "b"));
}

TEST_F(LeanCallMediaTest, ANewSessionKeepsAnUpPairAndReplacesOneThatIsNot) {
  Member& a = add("a");
  Member& b = add("b");
  Member& c = add("c");
  for (Member* m : {&a, &b, &c}) start(*m);
  for (Member* m : {&a, &b, &c}) join(*m, rosterOf({&a, &b, &c}));
  establish();
  // c's pair on a's side: make it down again.
  auto* toC = a.linksTo("c").back();
  toC->isEstablished = toC->isReady = false;
  toC->play(room_media::LeanLinkLost{"timeout"});
  run();
  ASSERT_TRUE(a.engine->connectedPeers().contains("b"));
  ASSERT_FALSE(a.engine->connectedPeers().contains("c"));
  // The address tells a kept pair from a rebuilt one: afterwards the same object must carry the
  // new sid.
  LeanPair* oldB = a.engine->pairOf("b");
  // Both peers return with a new session in the same roster, so the different outcome can only
  // come from the state of their links.
  b.generation = c.generation = 2;
  a.signal.emit(room::MeshRoster{rosterOf({&a, &b, &c}), 2});
  run();
  EXPECT_EQ(a.engine->pairOf("b"), oldB);
  EXPECT_EQ(oldB->peerSession(), b.sid());
  EXPECT_TRUE(logHas("pair.keep peer=b new generation, link connected"));
  // c's pair was closed (its playback released) and made anew.
  EXPECT_EQ(a.audio.gone, std::vector<std::string>{"c"});
  ASSERT_NE(a.engine->pairOf("c"), nullptr);
  // b's pair had its session updated in place; this one got the new session by being made again.
  EXPECT_EQ(a.engine->pairOf("c")->peerSession(), c.sid());
}

TEST_F(LeanCallMediaTest, ABlockDropsThePairAndRefreshBlocksRecreatesItWithItsKeyAllowed) {
  Member& a = add("a");
  Member& b = add("b");
  for (Member* m : {&a, &b}) start(*m);
  for (Member* m : {&a, &b}) join(*m, rosterOf({&a, &b}));
  establish();
  ASSERT_TRUE(a.engine->connectedPeers().contains("b"));
  auto* old = a.linksTo("b").back();
  a.blockedIds = {"b"};
  // Changing blockedIds leaves an existing pair as it is; this call makes the engine compare
  // again.
  a.engine->refreshBlocks();
  run();
  EXPECT_TRUE(a.engine->pairIds().empty());
  EXPECT_EQ(old->blocks, 1);
  // The block also puts an entry into the host's deny list. Unblocking has to take it out again,
  // or the new pair to b would find its own peer denied.
  EXPECT_EQ(a.host.deny.entries().size(), 1u);
  EXPECT_TRUE(a.engine->participants()[1].blocked);

  a.blockedIds.clear();
  a.engine->refreshBlocks();
  run();
  EXPECT_EQ(a.engine->pairIds(), std::vector<std::string>{"b"});
  EXPECT_TRUE(a.host.deny.entries().empty());
}

TEST_F(LeanCallMediaTest, PeerSignalsAreRoutedOnlyFromThePairsSessionAndKind) {
  Member& a = add("a");
  start(a);
  join(a, speakers("ab"));
  LeanPair* pair = a.engine->pairOf("b");
  ASSERT_NE(pair, nullptr);
  // a offers to b (a sorts first): the offer goes as kind offer to b's sid.
  ASSERT_FALSE(a.signal.sent.empty());
  EXPECT_EQ(a.signal.sent[0].kind, room::MeshSignalKind::offer);
  EXPECT_EQ(a.signal.sent[0].sid, "sb");
  EXPECT_EQ(a.signal.sent[0].peer, "b");
  const auto before = pair->state();
  const std::string decline =
      LeanSigMessage::decline("busy", std::span<const std::uint8_t>(pair->sid())).encode();
  // Each row breaks one condition: a sid from another session, the wrong signal kind for a
  // decline, a peer without a pair, and a text that does not decode. The same decline sent
  // correctly afterwards does change the state, so it was those conditions that stopped the
  // others.
  struct Case {
    room::MeshPeerSignal signal;
  } ignored[] = {
      {{"b", "old-sid", room::MeshSignalKind::answer, decline}},
      {{"b", "sb", room::MeshSignalKind::ice, decline}},
      {{"z", "sz", room::MeshSignalKind::answer, decline}},
      {{"b", "sb", room::MeshSignalKind::answer, "LEAN1 not json"}},
  };
  for (const auto& c : ignored) {
    a.signal.emit(room::MeshSignalReceived{c.signal});
    run();
    EXPECT_EQ(a.engine->pairOf("b"), pair);
    EXPECT_EQ(pair->state(), before);
  }
  a.signal.emit(room::MeshSignalReceived{{"b", "sb", room::MeshSignalKind::answer, decline}});
  run();
  EXPECT_NE(pair->state(), before);
}

TEST_F(LeanCallMediaTest, UpdateAllowedKeysReplacesTheBindingsList) {
  Member& a = add("a");
  start(a);
  join(a, speakers("ab"));
  const std::vector<std::uint8_t> k(32, 9);
  // Replaces the list as a whole. The device's own key is not in the new list, yet isAllowedKey()
  // accepts it below.
  a.engine->updateAllowedKeys({k});
  EXPECT_TRUE(a.engine->binding().allows(std::span<const std::uint8_t>(k)));
  EXPECT_TRUE(a.engine->isAllowedKey(k));
  const auto own = a.key->publicKey();
  EXPECT_TRUE(a.engine->isAllowedKey(own));
  EXPECT_FALSE(a.engine->isAllowedKey(std::vector<std::uint8_t>(32, 1)));
  // Refused although its 31 bytes agree with the beginning of the listed key: the length has to
  // match too.
  EXPECT_FALSE(a.engine->isAllowedKey(std::vector<std::uint8_t>(31, 9)));
}

TEST_F(LeanCallMediaTest, AFailingEventIsLoggedAndTheChainGoesOn) {
  Member& a = add("a", false);
  // The owner's joined callback throws: the rest of that event is lost,
  // the next event is still handled.
  remake(a, [](LeanCallMediaDeps& d) {
    d.onJoined = [](const room::MeshJoined&) { throw std::runtime_error("owner"); };
  });
  start(a);
  join(a, speakers("ab"));
  EXPECT_TRUE(logHas("lean call: MeshJoined failed: runtime_error"));
  EXPECT_TRUE(a.engine->pairIds().empty());
  a.signal.emit(room::MeshRoster{speakers("ab"), 3});
  run();
  EXPECT_EQ(a.engine->pairIds(), std::vector<std::string>{"b"});
}

TEST_F(LeanCallMediaTest, ARejoinKicksPairsThatAreNotUp) {
  Member& a = add("a", false);
  start(a);
  join(a, speakers("ab"));
  // b declined: the pair waits unreachable.
  LeanPair* pair = a.engine->pairOf("b");
  const std::string decline =
      LeanSigMessage::decline("busy", std::span<const std::uint8_t>(pair->sid())).encode();
  a.signal.emit(room::MeshSignalReceived{{"b", "sb", room::MeshSignalKind::answer, decline}});
  run();
  ASSERT_EQ(pair->state(), LeanPairState::unreachable);
  // Taken after the decline, so any growth from here on comes from the rejoin.
  const std::size_t offers = a.signal.sent.size();
  join(a, speakers("ab"));
  EXPECT_TRUE(logHas("rejoin.kick pairs=1 group=false"));
  // The retry offers again at once.
  EXPECT_GT(a.signal.sent.size(), offers);
  EXPECT_EQ(a.engine->phase(), MeshCallPhase::connected);
}

TEST_F(LeanCallMediaTest, ALiveRoomPairsOnlyKeyedSpeakersOnceBoundAndSyncsTheKeys) {
  Member& a = add("a", false);
  remake(a, [](LeanCallMediaDeps& d) {
    d.live = true;
    d.connectTimeout = base::Millis(0);
  });
  start(a);
  auto roster = speakers("abc");
  roster[1].leanKey = room::Key32{};
  roster[1].leanKey->fill(4);
  join(a, roster);
  EXPECT_TRUE(a.engine->pairIds().empty());  // not bound yet
  // The binding's keys follow the roster even before the room is bound: b's key is listed while
  // there is no pair yet. c has no key and adds nothing.
  EXPECT_EQ(a.engine->binding().peerKeys,
            std::vector<std::vector<std::uint8_t>>{std::vector<std::uint8_t>(32, 4)});
  room::MeshLiveProfile profile;
  profile.leanRoom = "live-7";
  a.signal.emit(room::MeshLeanBound{profile});
  // Queued behind the binding, so the roster is handled once the room is bound and pairs are
  // possible.
  a.signal.emit(room::MeshRoster{roster, 2});
  run();
  // c has no key: it keeps its place but is not paired.
  EXPECT_EQ(a.engine->pairIds(), std::vector<std::string>{"b"});
  EXPECT_EQ(a.engine->pairOf("b")->peerSession(), "sb");
}

TEST_F(LeanCallMediaTest, GroupKeyMessagesWaitOnlyWithAGroupHostAndAtMost64) {
  const std::string gk = std::string(qv::group::GkCodec::kPrefix) + R"({"op":"gk","x":1})";
  for (bool groups : {false, true}) {
    Member& a = add(groups ? "a" : "b", false);
    remake(a, [&](LeanCallMediaDeps& d) {
      if (groups) d.groupHost = std::make_shared<qv::group::LeanGroupHost>();
    });
    start(a);
    join(a, speakers("ab"));
    // Six more than may wait, so a count of 64 shows the cap. Without a group host not one of them
    // is kept.
    for (int i = 0; i < 70; ++i)
      a.signal.emit(room::MeshSignalReceived{{"b", "sb", room::MeshSignalKind::answer, gk}});
    run();
    EXPECT_EQ(a.engine->pendingGroupKeyMessages(), groups ? 64u : 0u);
  }
}

// ---- frames ----

class CallFramesTest : public LeanCallMediaTest {
 protected:
  // a with pairs to b and c, all up.
  void call(bool wire) {
    // All members are created before the first start, because start() gives each engine the keys
    // of the members that exist at that time.
    for (const char* id : {"a", "b", "c"}) add(id);
    for (auto& m : members) m->audio.wireAnswer = wire;
    for (auto& m : members) start(*m);
    for (auto& m : members)
      join(*m, rosterOf({members[0].get(), members[1].get(), members[2].get()}));
    establish();
    ASSERT_EQ(a().engine->connectedPeers(), (std::set<std::string>{"b", "c"}));
    ASSERT_EQ(a().engine->wireOn(), wire);
  }
  Member& a() { return *members[0]; }
  // The newest link, which is the one in use after a replacement. There must be at least one.
  ScriptedPairLink& linkTo(const std::string& peer) { return *a().linksTo(peer).back(); }
  // A frame from peer as its link hands it over.
  void receive(const std::string& peer, std::int64_t number, std::vector<std::uint8_t> bytes,
               bool voiced = true) {
    room_media::LeanInboundFrame f;
    f.frameNumber = number;
    // Points into this function's own copy of the bytes, which ends with the call: the sink has to
    // use or copy the frame before it returns.
    f.bytes = bytes.data();
    f.length = bytes.size();
    f.voiced = voiced;
    // Comes from the length alone, so a one-byte shutoff {0xFF} and a one-byte keep-alive {0x01}
    // have the same kind and differ only in that byte.
    f.kind = room_media::LeanInboundFrame::kindOf(bytes.size());
    linkTo(peer).sink(f);
  }
  static std::vector<std::uint8_t> opus(std::uint8_t toc = 0x08) { return {toc, 1, 2, 3, 4}; }
};

TEST_F(CallFramesTest, WireOnRangesGoToEveryReadyLinkMarkedAndUncopied) {
  call(true);
  ASSERT_TRUE(a().audio.sender);
  // Offset 2 and length 4 select 0x08, 1, 2, 3. The surrounding 9s would show up in audioSent if a
  // link were given the wrong range.
  const std::vector<std::uint8_t> ring = {9, 9, 0x08, 1, 2, 3, 9};
  // The lane passes the marker clear; the pairs still get it set.
  a().audio.sender(7, ring, 2, 4, 20, false);
  const ScriptedPairLink::Audio expected{7, {0x08, 1, 2, 3}, 20, true, true};
  EXPECT_EQ(linkTo("b").audioSent, std::vector<ScriptedPairLink::Audio>{expected});
  EXPECT_EQ(linkTo("c").audioSent, std::vector<ScriptedPairLink::Audio>{expected});
  // Counted per link: one range taken by two links makes 2.
  EXPECT_EQ(a().engine->sentCount(), 2);

  // The shutoff record keeps the lane's flag; a ready link that refuses
  // counts as shed, a link that is not ready is skipped.
  linkTo("b").acceptsAudio = false;
  const std::vector<std::uint8_t> shutoff = {0xFF};
  a().audio.sender(8, shutoff, 0, 1, 20, false);
  EXPECT_EQ(linkTo("c").audioSent.back(), (ScriptedPairLink::Audio{8, {0xFF}, 20, false, true}));
  // b was ready and refused, which is one shed range; c took the same range and adds nothing here.
  EXPECT_EQ(a().engine->shedCount(), 1);
  linkTo("c").isReady = false;
  a().audio.sender(9, ring, 2, 4, 20, false);
  EXPECT_EQ(linkTo("c").audioSent.size(), 2u);
  EXPECT_EQ(a().engine->shedCount(), 2);  // b again

  // An admin-muted user still talks to the pairs.
  linkTo("b").acceptsAudio = true;
  a().signal.emit(room::MeshAdminState{{"a"}, {}});
  run();
  EXPECT_TRUE(a().engine->adminMutedSelf());
  a().audio.sender(10, ring, 2, 4, 20, true);
  EXPECT_EQ(linkTo("b").audioSent.back().frame, 10);
}

TEST_F(CallFramesTest, WireOffSendsCapturedFramesButNotMutedOnes) {
  call(false);
  // The frame number is the sample position divided by 960, rounded down: 960 * 6 + 100 gives 6. A
  // frame that is flagged muted or has no bytes is not sent, while the single byte 0xFF goes out
  // with the marker clear.
  struct Case {
    MeshOpusFrame frame;
    std::optional<ScriptedPairLink::Audio> sent;
  } cases[] = {
      {{opus(0x08), 0, 960 * 5}, ScriptedPairLink::Audio{5, opus(0x08), 20, true, false}},
      // A 40 ms SILK packet goes as one 40 ms frame.
      {{opus(0x10), 0, 960 * 6 + 100}, ScriptedPairLink::Audio{6, opus(0x10), 40, true, false}},
      {{{0xFF}, 0, 960 * 8}, ScriptedPairLink::Audio{8, {0xFF}, 20, false, false}},
      {{opus(), 0, 960 * 9, 0, MeshOpusFrame::kMuted}, std::nullopt},
      {{{}, 0, 960 * 10}, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::size_t before = linkTo("b").audioSent.size();
    a().audio.capture(c.frame);
    if (c.sent) {
      ASSERT_EQ(linkTo("b").audioSent.size(), before + 1);
      EXPECT_EQ(linkTo("b").audioSent.back(), *c.sent);
      EXPECT_EQ(linkTo("c").audioSent.back(), *c.sent);
    } else {
      EXPECT_EQ(linkTo("b").audioSent.size(), before);
    }
  }
  // Three of the five frames are sent, each to two links.
  EXPECT_EQ(a().engine->sentCount(), 6);
}

TEST_F(CallFramesTest, WireOffMapsFramesAndMarksNewRuns) {
  call(false);
  // Frame numbers each from b (fresh peer) and what is played.
  struct Case {
    std::string peer;
    std::int64_t frame;
    std::size_t bytes;
    bool played;
    std::uint32_t flags;
  } cases[] = {
      {"b", 101, 5, true, MeshOpusFrame::kNewRun},  // the first frame heard
      {"b", 102, 5, true, 0},
      {"b", 127, 5, true, 0},                       // 25 above 102
      {"b", 128, 2, false, 0},                      // a keep-alive advances only
      {"b", 153, 5, true, MeshOpusFrame::kNewRun},  // 26 above 127
      {"c", 101, 5, true, MeshOpusFrame::kNewRun},
  };
  std::size_t expectedPlays = 0;
  std::int64_t received = 0;
  // The distance is measured from the last frame that carried audio, not from the keep-alive. 153
  // is 25 above the keep-alive 128 but 26 above 127, and that starts a new run, whereas 127 is
  // just 25 above 102 and does not. Each peer has its own count, so c begins with a new run of its
  // own.
  for (const auto& c : cases) {
    std::vector<std::uint8_t> bytes(c.bytes, 0x21);
    bytes[0] = 0x08;
    // Odd numbers are voiced, so the activity can be checked against the same parity below: 101
    // gives 1 and 102 gives 0.
    receive(c.peer, c.frame, bytes, c.frame % 2 == 1);
    if (!c.played) {
      EXPECT_EQ(a().audio.played.size(), expectedPlays) << c.frame;
      continue;
    }
    ++expectedPlays;
    ++received;
    ASSERT_EQ(a().audio.played.size(), expectedPlays) << c.frame;
    const auto& [peer, f] = a().audio.played.back();
    EXPECT_EQ(peer, c.peer);
    EXPECT_EQ(f.flags, c.flags) << c.frame;
    // The reverse of the sending side: frame 101 is played at sample 101 * 960 = 96,960.
    EXPECT_EQ(f.samplePos, c.frame * 960);
    EXPECT_EQ(f.activity, c.frame % 2 == 1 ? 1 : 0);
    EXPECT_EQ(f.opus, bytes);
    EXPECT_EQ(f.channels, 1);
  }
  EXPECT_EQ(a().engine->receivedCount(), received);
  // Playback numbers run on; the keep-alive's slot is not reused.
  const auto& played = a().audio.played;
  EXPECT_LT(played[0].second.seq, played[1].second.seq);
  EXPECT_LT(played[2].second.seq, played[3].second.seq);
}

TEST_F(CallFramesTest, FramesFromPeersThatMayNotBeHeardAreDropped) {
  call(false);
  struct Case {
    std::function<void()> setUp;
  } cases[] = {
      {[this] {
        a().signal.emit(room::MeshAdminState{{"b"}, {}});
        run();
      }},
      {[this] {
        // This admin state does not name b at all: a second list that holds only c is enough to
        // keep b from being heard.
        a().signal.emit(room::MeshAdminState{{}, {"c"}});
        run();
      }},
      // b left the roster (its pair is kept while up).
      {[this] {
        a().signal.emit(room::MeshRoster{rosterOf({&a(), members[2].get()}), 5});
        run();
      }},
  };
  for (const auto& c : cases) {
    c.setUp();
    receive("b", 300, opus());
    EXPECT_TRUE(a().audio.played.empty());
  }
  // Admin state gone again: the same peer plays once it is back in the roster.
  a().signal.emit(room::MeshAdminState{});
  a().signal.emit(room::MeshRoster{rosterOf({&a(), members[1].get(), members[2].get()}), 6});
  run();
  receive("b", 301, opus());
  EXPECT_EQ(a().audio.played.size(), 1u);
  // A user block drops too.
  a().blockedIds = {"c"};
  // No refreshBlocks() in between: the pair to c is still up, and the block is asked for when the
  // frame arrives.
  receive("c", 5, opus());
  EXPECT_EQ(a().audio.played.size(), 1u);
}

TEST_F(CallFramesTest, WireOnHandsEveryFrameOverRawAndCountsOnlyAudio) {
  call(true);
  receive("b", 40, opus());
  receive("b", 41, {1, 2});  // keep-alive
  receive("b", 42, {0xFF});  // shutoff
  EXPECT_EQ(a().audio.leanPlayed,
            (std::vector<std::pair<std::string, std::int64_t>>{{"b", 40}, {"b", 41}, {"b", 42}}));
  EXPECT_TRUE(a().audio.played.empty());
  // Three frames were handed to the port, but only number 40 is audio.
  EXPECT_EQ(a().engine->receivedCount(), 1);
  // A pair that goes down has its lean sequence forgotten.
  a().audio.resets.clear();
  linkTo("b").isEstablished = linkTo("b").isReady = false;
  linkTo("b").play(room_media::LeanLinkLost{"timeout"});
  // Checked without run(): link events are handled while they are played, unlike room events,
  // which are queued.
  EXPECT_EQ(a().audio.resets, std::vector<std::string>{"b"});
}

TEST_F(LeanCallMediaTest, GroupFramesAreMappedPerSenderAndGoneReleasesTheSlot) {
  for (bool wire : {false, true}) {
    Member& a = add(wire ? "a" : "b", false);
    a.audio.wireAnswer = wire;
    start(a);
    join(a, speakers(wire ? "a" : "b"));
    // The group's way into playback can be used without a seat or a group, so the mapping is
    // tested by itself.
    auto playback = a.engine->groupPlayback();
    const std::vector<std::uint8_t> bytes = {0x08, 1, 2, 3};
    // Every frame points at the one buffer above, which outlives the calls; only number, length
    // and voiced differ.
    auto frame = [&](std::int64_t n, std::size_t length, bool voiced = true) {
      room_media::LeanInboundFrame f;
      f.frameNumber = n;
      f.bytes = bytes.data();
      f.length = length;
      f.voiced = voiced;
      f.kind = room_media::LeanInboundFrame::kindOf(length);
      return f;
    };
    playback->play("g", frame(10, 4));
    playback->play("g", frame(11, 0));  // empty: advances only
    playback->play("g", frame(12, 4, false));
    a.signal.emit(room::MeshAdminState{{"m"}, {}});
    run();
    playback->play("m", frame(1, 4));  // muted by the admin
    // Frames 10 and 12 of g. Number 11 is empty, and m is muted by the admin.
    EXPECT_EQ(a.engine->receivedCount(), 2);
    if (wire) {
      // On the wire the empty frame 11 is passed on like the others, but m's frame is missing: the
      // mute applies on both ways of playing.
      EXPECT_EQ(a.audio.leanPlayed, (std::vector<std::pair<std::string, std::int64_t>>{
                                        {"g", 10}, {"g", 11}, {"g", 12}}));
      EXPECT_TRUE(a.audio.played.empty());
    } else {
      ASSERT_EQ(a.audio.played.size(), 2u);
      const auto& first = a.audio.played[0].second;
      const auto& second = a.audio.played[1].second;
      EXPECT_EQ(first.opus, bytes);
      EXPECT_EQ(first.samplePos, 10 * 960);
      EXPECT_EQ(first.activity, 1);
      // Unlike the first frame heard over a pair, the first one from a group sender is not marked
      // as a new run.
      EXPECT_EQ(first.flags, 0u);
      EXPECT_EQ(second.activity, 0);
      EXPECT_GT(second.seq, first.seq);
    }
    a.audio.gone.clear();
    playback->gone("g");
    EXPECT_EQ(a.audio.gone, std::vector<std::string>{"g"});
  }
}

// a's pairs are up while its port is still enabling the wire.
class PendingWireTest : public CallFramesTest {
 protected:
  void SetUp() override {
    CallFramesTest::SetUp();
    for (const char* id : {"a", "b"}) add(id);
    // Keeps enableLeanWire() suspended, so a's start() stays unfinished while the links come up.
    // It has to be in place before the start, which is what asks for the wire.
    a().audio.wireGate.emplace(scheduler);
    for (auto& m : members) start(*m);
    // a's pair does not tick before its start ends, so b joins first and
    // takes a's first offer.
    const auto roster = rosterOf({members[0].get(), members[1].get()});
    join(*members[1], roster);
    join(a(), roster);
    establish();
    ASSERT_TRUE(a().engine->connectedPeers().contains("b"));
    ASSERT_FALSE(a().startDone);
  }
};

TEST_F(PendingWireTest, FramesArrivingMeanwhileAreDropped) {
  receive("b", 1, opus());
  EXPECT_TRUE(a().audio.played.empty());
  EXPECT_TRUE(a().audio.leanPlayed.empty());
  a().audio.wireGate->complete(false);
  run();
  EXPECT_TRUE(a().startDone);
  receive("b", 2, opus());
  // One and not two: the frame that came while the wire was undecided was dropped, not held back
  // for later.
  EXPECT_EQ(a().audio.played.size(), 1u);
}

TEST_F(PendingWireTest, AStopMeanwhileWinsAndCaptureIsNotTaken) {
  base::runDetached(a().engine->stop(), "stop");
  run();
  // Lets the suspended start() run on after the stop. It must notice that the call has ended, and
  // neither listen to capture nor set the music class.
  a().audio.wireGate->complete(false);
  run();
  EXPECT_TRUE(a().startDone);
  a().audio.capture({opus(), 0, 960});
  EXPECT_TRUE(linkTo("b").audioSent.empty());
  EXPECT_EQ(a().audio.stops, 1);
  // Nothing is set on the stopped port.
  EXPECT_TRUE(a().audio.musicClass.empty());
}

// ---- participants ----

TEST_F(CallFramesTest, ReceivingHoldsForUnderOneSecondAfterTheLastVoiceFrame) {
  call(false);
  auto receivingOf = [this](const std::string& id) {
    for (const auto& row : a().engine->participants())
      if (row.id == id) return row.receiving;
    return false;
  };
  EXPECT_FALSE(receivingOf("b"));
  receive("b", 1, opus());
  // 999 ms after the frame the row still says receiving, at 1,000 ms it no longer does: the limit
  // itself is outside.
  run(999);
  EXPECT_TRUE(receivingOf("b"));
  EXPECT_FALSE(receivingOf("c"));
  run(1);
  EXPECT_FALSE(receivingOf("b"));
  // A keep-alive does not count as voice.
  receive("b", 2, {1, 2});
  EXPECT_FALSE(receivingOf("b"));
}

TEST_F(CallFramesTest, StatusQueries) {
  call(false);
  // The status asks the link when it is read, so this flag needs no event to take effect.
  linkTo("c").isRelayed = true;
  const auto statuses = a().engine->pairStatuses();
  EXPECT_EQ(statuses.at("b"), (LeanPairStatus{LeanPairState::connected, false}));
  EXPECT_EQ(statuses.at("c"), (LeanPairStatus{LeanPairState::connected, true}));
  const auto rows = a().engine->participants();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (room::MeshParticipant{"a", "Name a", "speaker", true, false, false}));
  EXPECT_EQ(rows[1].displayName, "Name b");
  // Admin mute: playback slots of the muted peers are released.
  a().audio.gone.clear();
  a().signal.emit(room::MeshAdminState{{"c"}, {}});
  run();
  EXPECT_EQ(a().audio.gone, std::vector<std::string>{"c"});
  EXPECT_FALSE(a().engine->adminMutedSelf());

  // An engine that was not started has no roster and lists a single participant.
  Member fresh(clock, scheduler, "z");
  EXPECT_EQ(fresh.engine->participants().size(), 1u);
}

TEST_F(CallFramesTest, RecordingNoticesGoToTheServerAndEveryLink) {
  call(false);
  // A kind the engine does not know is turned away before the server is asked, so nothing is
  // recorded.
  EXPECT_FALSE(a().engine->announceRecording("screencast", true));
  EXPECT_TRUE(a().signal.recordings.empty());

  EXPECT_TRUE(a().engine->announceRecording("video", true));
  EXPECT_EQ(a().signal.recordings, (std::vector<std::pair<std::string, bool>>{{"video", true}}));
  const ScriptedPairLink::Recording video{2, 2, true};
  EXPECT_EQ(linkTo("b").recordings, std::vector<ScriptedPairLink::Recording>{video});
  EXPECT_EQ(linkTo("c").recordings, std::vector<ScriptedPairLink::Recording>{video});

  // Refused by the server: false, and the kind is not taken.
  a().signal.acceptRecording = false;
  EXPECT_FALSE(a().engine->announceRecording("screen", true));
  // The server is asked first, and its refusal keeps the notice from the links: b still has just
  // the one for video.
  EXPECT_EQ(linkTo("b").recordings.size(), 1u);

  // A rejoin sends the running kinds again; a refusal is reported.
  a().events.clear();
  // The port still refuses here, so repeating the running video notice fails and is reported as an
  // event, as no caller is waiting for a result.
  join(a(), rosterOf({members[0].get(), members[1].get(), members[2].get()}));
  EXPECT_EQ(a().signal.recordings.back(), (std::pair<std::string, bool>{"video", true}));
  EXPECT_EQ(a().eventsOf<room::MeshRecordingRefused>(),
            std::vector<room::MeshRecordingRefused>{
                {"The recording notice could not be sent to the call."}});

  // A link that becomes ready later learns of the running recording.
  linkTo("b").play(room_media::LeanLinkEstablished{});
  EXPECT_EQ(linkTo("b").recordings.back(), video);
  // The announcement and this repeat make two; the rejoin in between went to the server alone.
  EXPECT_EQ(linkTo("b").recordings.size(), 2u);
}

TEST_F(CallFramesTest, RecordingNoticesFromPeersAndTheServer) {
  call(false);
  a().events.clear();
  // The mask has one bit per kind: 1 is audio, and 6 = 2 + 4 is video and screen, which gives two
  // notices. The rows build on each other, because the engine remembers what b has running;
  // reporting a known state again gives no notice.
  struct Case {
    bool active;
    std::uint32_t mask;
    std::vector<std::string> kinds;  // notices emitted
  } cases[] = {
      {true, 1, {"audio"}},
      {true, 1, {}},  // the same again
      {true, 6, {"video", "screen"}},
      {false, 1, {"audio"}},
  };
  for (const auto& c : cases) {
    a().events.clear();
    linkTo("b").play(room_media::LeanLinkPeerRecording{c.active, c.mask});
    std::vector<std::string> kinds;
    for (const auto& e : a().eventsOf<room::MeshRecordingNoticeEvent>()) {
      EXPECT_EQ(e.change.by, "b");
      EXPECT_EQ(e.change.displayName, "Name b");
      EXPECT_EQ(e.change.active, c.active);
      kinds.push_back(e.change.kind);
    }
    EXPECT_EQ(kinds, c.kinds);
  }

  a().events.clear();
  const room::MeshRecordingChanged fromServer{true, "c", "audio", "Name c", 77};
  a().signal.emit(room::MeshRecordingEvent{fromServer});
  a().signal.emit(room::MeshRecordingRejectedEvent{"not allowed"});
  run();
  linkTo("c").play(room_media::LeanLinkRecordingRefused{3});
  // The server's notice counts for the peer's own later one.
  linkTo("c").play(room_media::LeanLinkPeerRecording{true, 1});
  EXPECT_EQ(a().eventsOf<room::MeshRecordingNoticeEvent>(),
            std::vector<room::MeshRecordingNoticeEvent>{{fromServer}});
  EXPECT_EQ(a().eventsOf<room::MeshRecordingRefused>(),
            (std::vector<room::MeshRecordingRefused>{{"not allowed"},
                                                     {"peer refused the recording notice"}}));
}

// ---- the server-forwarded group ----

struct ScriptedRelay final : qv::group::GroupRelay {
  struct Answer {
    std::optional<app::GroupSeat> seat;
    std::optional<std::string> code;
  };
  // Takes the front of answers, or fallback once that is empty, so a test scripts only the first
  // requests. The task finishes without suspending, so the engine has its answer within the same
  // turn.
  QCoro::Task<std::optional<app::GroupSeat>> joinGroup(std::string call) override {
    joins.push_back(call);
    // Lets the tests measure the waits between requests; clock must be set before the first one.
    joinTimes.push_back(clock->monotonicMs());
    Answer a = fallback;
    if (!answers.empty()) {
      a = answers.front();
      answers.pop_front();
    }
    // Overwritten by each answer, so a granted seat also clears the code of an earlier refusal.
    code = a.code;
    co_return a.seat;
  }
  QCoro::Task<bool> leaveGroup(std::int64_t groupId) override {
    leaves.push_back(groupId);
    co_return true;
  }
  QCoro::Task<std::optional<app::ForwarderHint>> forwarderHint() override {
    ++hintAsks;
    co_return hint;
  }
  std::optional<std::string> lastErrorCode() const override { return code; }

  base::Clock* clock = nullptr;
  std::deque<Answer> answers;
  Answer fallback{std::nullopt, "relay_group_full"};
  std::optional<app::ForwarderHint> hint;
  std::optional<std::string> code;
  std::vector<std::string> joins;
  std::vector<std::int64_t> joinTimes, leaves;
  int hintAsks = 0;
};

// Seats differ in their slot and, if given, in audio class and selection. The group id is the same
// in all of them, which is why each leave in these tests shows that one id.
app::GroupSeat seatAt(std::uint8_t slot, std::optional<std::string> audioClass = std::nullopt,
                      std::optional<std::string> selection = std::nullopt) {
  app::GroupSeat seat;
  seat.relayAddr = "127.0.0.1:4000";
  seat.groupId = 0x0B0C0D;
  seat.slot = slot;
  seat.token.fill(0x21);
  seat.audioClass = std::move(audioClass);
  seat.selection = std::move(selection);
  return seat;
}

// Runs engines against a scripted relay and an in-memory forwarder. The relay hands out seats, the
// hub's sockets carry the datagrams, and onSend plays the forwarder's part in binding a seat. A
// seat counts as bound only after two exchanges, each answered in a later turn, so the tests
// advance time before they look.
class GroupCallTest : public LeanCallMediaTest {
 protected:
  void SetUp() override {
    LeanCallMediaTest::SetUp();
    relay->clock = &clock;
    // The forwarder: a challenge for a bind without cookie, then an
    // acknowledgement, while it answers.
    hub.onSend = [this](qv::group::testing::MemoryGroupSocket& socket,
                        const std::vector<std::uint8_t>& d) {
      // Other datagrams get no reply. With answerBinds off a seat can be granted but does not
      // become bound.
      if (!answerBinds || qv::group::Sr1::kindOf(d) != qv::group::Sr1::kBindKind) return;
      // Bytes 21 to 36 hold the cookie. When they are all zero it is a first bind and the reply is
      // the 20-byte challenge; otherwise it is the 4-byte acknowledgement. Both carry the id of
      // the bind in bytes 1 to 3.
      const bool cookie =
          !std::all_of(d.begin() + 21, d.begin() + 37, [](std::uint8_t x) { return x == 0; });
      std::vector<std::uint8_t> reply(cookie ? 4 : 20, 0x5A);
      reply[0] = cookie ? 0x46 : 0x44;
      qv::group::Sr1::putId(std::span(reply).subspan(1, 3), qv::group::Sr1::idOf(d));
      // Answered a loop turn later, as over a network.
      replies.push_back(scheduler.after(base::Millis(0), [this, id = socket.id(), reply] {
        // The socket is found again by its id when the timer fires, as it may have been closed
        // since; the reply is then dropped and no stale reference is used.
        for (auto* open : hub.open)
          if (open->id() == id) open->deliver(reply);
      }));
    };
  }
  void TearDown() override {
    // The engines are stopped and given time to finish before they are destroyed. The second run
    // lets leftover work complete while the relay, the hub and the scheduler still exist.
    for (auto& m : members)
      if (m->engine) base::runDetached(m->engine->stop(), "test stop");
    run(10);
    members.clear();
    run(10);
    LeanCallMediaTest::TearDown();
  }

  // a in a call (or a live room, bound to `profile`) of seven speakers.
  Member& seven(bool live = false) {
    Member& a = add("a", false);
    remake(a, [&](LeanCallMediaDeps& d) {
      d.groupHost = std::make_shared<qv::group::LeanGroupHost>();
      d.groupHost->relay = relay;
      const auto options = hub.options();
      d.groupHost->openUdp = options.openUdp;
      d.groupHost->openStream = options.openStream;
      d.live = live;
      if (live) d.connectTimeout = base::Millis(0);
    });
    // Subscribed before the start, so that the first phase is recorded too.
    statusSub = a.engine->groupEvents().subscribe(
        [this](const qv::group::LeanGroupStatus& s) { statuses.push_back(s); });
    start(a);
    if (live) {
      // The room is bound before the roster arrives, because a live room makes no pairs until
      // then.
      a.signal.emit(room::MeshLeanBound{profile});
      run();
    }
    roster = speakers("abcdefg");
    for (auto& p : roster) {
      p.leanKey = room::Key32{};
      // Filled with the peer's own letter, which makes the keys differ. A live room pairs only
      // speakers that have a key.
      p.leanKey->fill(static_cast<std::uint8_t>(p.id[0]));
    }
    join(a, roster);
    return a;
  }
  qv::group::GroupPhase phase(Member& m) const { return m.engine->migration().phase(); }
  static int logCount(const std::string& text) {
    int n = 0;
    for (const auto& line : room_media::CallDiagLog::instance().lines())
      if (line.find(text) != std::string::npos) ++n;
    return n;
  }

  std::shared_ptr<ScriptedRelay> relay = std::make_shared<ScriptedRelay>();
  qv::group::testing::MemoryGroupHub hub{clock};
  std::vector<base::TimerHandle> replies;
  bool answerBinds = true;
  // Emitted by seven(true), so a test that wants another profile changes it before that call.
  // Revision 1 is the one later changes are compared with.
  room::MeshLiveProfile profile = [] {
    room::MeshLiveProfile p;
    p.leanRoom = "live-9";
    p.roomKey.fill(3);
    p.profileRev = 1;
    return p;
  }();
  std::vector<MeshPeerInfo> roster;
  std::vector<qv::group::LeanGroupStatus> statuses;
  base::Subscription statusSub;
};

TEST_F(GroupCallTest, SevenPeopleAskForTheHintOnceAndANoKeepsTheMesh) {
  relay->hint = app::ForwarderHint{false};
  Member& a = seven();
  // A retry by hand and half a second of ticks follow the first question, and the hint is still
  // asked for just once. Its no also means that no seat is requested.
  a.engine->retryConnections();
  run(500);
  EXPECT_EQ(relay->hintAsks, 1);
  EXPECT_TRUE(relay->joins.empty());
  EXPECT_EQ(phase(a), qv::group::GroupPhase::unavailable);
  EXPECT_EQ(a.engine->migration().message(),
            "The server does not host calls with more than 6 people.");
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back().phase, qv::group::GroupPhase::unavailable);
  EXPECT_EQ(a.engine->pairIds().size(), 5u);  // the mesh goes on
}

TEST_F(GroupCallTest, ARefusedSeatGivesTheTextOfItsCode) {
  struct Case {
    std::optional<std::string> code;
    const char* text;
    const char* line;
  };
  // http_503 and a missing code share the general text and differ in the log: a known code is put
  // in brackets, without one the line says only that the seat was refused.
  const Case cases[] = {
      {"relay_group_full", "The group has no free seat yet.", "refused (relay_group_full)"},
      {"not_in_call", "The server does not know this device as a speaker yet.",
       "refused (not_in_call)"},
      {"relay_account_limit", "Too many relay connections for this account.",
       "refused (relay_account_limit)"},
      {"http_503", "The server did not give a seat.", "refused (http_503)"},
      {std::nullopt, "The server did not give a seat.", "group.seat refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    room_media::CallDiagLog::instance().clear();
    members.clear();
    // Replaced before seven() runs, since the new group host takes the relay from this field at
    // that point.
    relay = std::make_shared<ScriptedRelay>();
    relay->clock = &clock;
    relay->fallback = {std::nullopt, c.code};
    Member& a = seven();
    EXPECT_EQ(relay->hintAsks, 1);  // no hint: the seat is asked for
    EXPECT_EQ(relay->joins, std::vector<std::string>{"room-1"});
    EXPECT_EQ(phase(a), qv::group::GroupPhase::unavailable);
    EXPECT_EQ(a.engine->migration().message(), c.text);
    EXPECT_TRUE(logHas(c.line));
    EXPECT_EQ(a.signal.rebinds, 0);  // not a live room
    // A call tries again from the tick once the 10 s are over.
    run(9000);
    EXPECT_EQ(relay->joins.size(), 1u);
    // Brings the time to 10,250 ms: past the ten seconds, with some room because the retry waits
    // for a tick.
    run(1250);
    EXPECT_EQ(relay->joins.size(), 2u);
  }
}

TEST_F(GroupCallTest, ALiveRoomsFullGroupIsRetriedEveryFiveSecondsTenTimes) {
  Member& a = seven(true);
  ASSERT_EQ(relay->joins, std::vector<std::string>{"live-9"});
  // Ten waits of 5,000 ms fit into this time; with the request made at the start that gives 11
  // joins.
  run(50'100);
  ASSERT_EQ(relay->joinTimes.size(), 11u);
  for (std::size_t i = 1; i < relay->joinTimes.size(); ++i)
    EXPECT_EQ(relay->joinTimes[i] - relay->joinTimes[i - 1], 5000) << i;
  // Past the tenth only the tick's 10 s retry is left.
  run(9000);
  EXPECT_EQ(relay->joinTimes.size(), 11u);
  // The last join is 100 + 9,000 ms back, still under ten seconds; these 1,500 ms take it past
  // them.
  run(1500);
  EXPECT_EQ(relay->joinTimes.size(), 12u);
  EXPECT_EQ(a.engine->regroupAttempts(), 12);
}

TEST_F(GroupCallTest, NotInCallInALiveRoomRebindsOnceThenAsksAgainAfter800ms) {
  // Two refusals, so that the second one meets an engine that is already rebinding.
  relay->answers.push_back({std::nullopt, "not_in_call"});
  relay->answers.push_back({std::nullopt, "not_in_call"});
  Member& a = seven(true);
  EXPECT_EQ(a.signal.rebinds, 1);
  run(799);
  EXPECT_EQ(relay->joins.size(), 1u);
  run(1);
  EXPECT_EQ(relay->joins.size(), 2u);
  // Still rebinding: no second re-bind until a seat comes.
  EXPECT_EQ(a.signal.rebinds, 1);
}

TEST_F(GroupCallTest, ASeatForAnotherAudioClassIsLeftAndRetriedAfter1500ms) {
  // Changed before the room is bound, so music with selection all is wanted from the start. The
  // first scripted seat is for speech and does not fit, the second one does.
  profile.audioClass = room::MeshAudioClass::music;
  profile.selection = room::MeshSelection::all;
  relay->answers.push_back({seatAt(4, "speech", "all"), std::nullopt});
  relay->answers.push_back({seatAt(5, "music", "all"), std::nullopt});
  Member& a = seven(true);
  // The seat had been granted, so it has to be given back before another one is asked for.
  EXPECT_EQ(relay->leaves, std::vector<std::int64_t>{0x0B0C0D});
  EXPECT_TRUE(logHas("group.seat profile mismatch (group speech/all, room music/all)"));
  EXPECT_EQ(a.engine->migration().message(), "The group is still on the old room profile.");
  EXPECT_FALSE(a.engine->hasGroup());
  run(1499);
  EXPECT_EQ(relay->joins.size(), 1u);
  run(1);
  ASSERT_EQ(relay->joins.size(), 2u);
  EXPECT_TRUE(a.engine->hasGroup());
}

TEST_F(GroupCallTest, ABoundSeatTakesTheKeyMessagesThatWaited) {
  relay->answers.push_back({seatAt(2), std::nullopt});
  const std::string gk = std::string(qv::group::GkCodec::kPrefix) + R"({"op":"gk","x":1})";
  Member& a = add("a", false);
  remake(a, [&](LeanCallMediaDeps& d) {
    d.groupHost = std::make_shared<qv::group::LeanGroupHost>();
    d.groupHost->relay = relay;
    const auto options = hub.options();
    d.groupHost->openUdp = options.openUdp;
    d.groupHost->openStream = options.openStream;
  });
  statusSub = a.engine->groupEvents().subscribe(
      [this](const qv::group::LeanGroupStatus& s) { statuses.push_back(s); });
  start(a);
  join(a, speakers("ab"));
  for (int i = 0; i < 3; ++i)
    a.signal.emit(room::MeshSignalReceived{{"b", "sb", room::MeshSignalKind::answer, gk}});
  run();
  EXPECT_EQ(a.engine->pendingGroupKeyMessages(), 3u);
  // Two people need no group, so until now the messages only waited. Seven people lead to a seat,
  // and once it is bound the waiting messages are taken.
  a.signal.emit(room::MeshRoster{speakers("abcdefg"), 2});
  run(300);
  EXPECT_TRUE(logHas("group.seat slot=2 of 25 created=false"));
  EXPECT_EQ(a.engine->pendingGroupKeyMessages(), 0u);
  ASSERT_TRUE(a.engine->hasGroup());
  std::vector<qv::group::GroupPhase> phases;
  for (const auto& st : statuses)
    if (phases.empty() || phases.back() != st.phase) phases.push_back(st.phase);
  using P = qv::group::GroupPhase;
  // The scripted relay answers at once: "joining" is over before it shows.
  // Alone in the group nobody keys it: the pairs stay.
  EXPECT_EQ(phases, (std::vector<P>{P::binding, P::keying}));
  run(5000);
  EXPECT_EQ(phase(a), P::keying);
  EXPECT_EQ(a.engine->pairIds().size(), 5u);
}

TEST_F(GroupCallTest, AHotProfileChangeKeepsTheSeatAndALowerRevisionIsIgnored) {
  relay->answers.push_back({seatAt(3), std::nullopt});
  Member& a = seven(true);
  run(300);
  ASSERT_TRUE(a.engine->hasGroup());
  a.signal.emit(room::MeshLeanChanged{room::MeshAudioClass::music, room::MeshSelection::all, 2});
  run();
  EXPECT_TRUE(logHas("live.profile music / all (rev 2)"));
  EXPECT_TRUE(
      logHas("e2e.profile room leanChanged speech/loudest -> music/all rev 1->2 hot, "
             "seat kept (grouped=true, no leave/rejoin, no rekey), cap 64 kbps"));
  EXPECT_TRUE(a.engine->hasGroup());
  EXPECT_TRUE(relay->leaves.empty());
  EXPECT_EQ(relay->joins.size(), 1u);
  // The gap line is written some time after the change, when its watch closes, hence the wait.
  run(3000);
  EXPECT_TRUE(logHas("e2e.profile room.leanChanged gap: max rx silence"));

  // Revision 1 is below the 2 now in force, so the change is dropped as a whole: the class, the
  // revision and the number of log lines stay as they were.
  a.signal.emit(room::MeshLeanChanged{room::MeshAudioClass::speech, room::MeshSelection::all, 1});
  run();
  EXPECT_EQ(a.engine->liveProfile()->audioClass, room::MeshAudioClass::music);
  EXPECT_EQ(a.engine->liveProfile()->profileRev, 2u);
  EXPECT_EQ(logCount("live.profile"), 1);
}

TEST_F(GroupCallTest, ANewRoomKeyDropsTheGroupAndEveryPairBeforeTheNewBinding) {
  relay->answers.push_back({seatAt(3), std::nullopt});
  relay->answers.push_back({seatAt(6), std::nullopt});
  Member& a = seven(true);
  run(300);
  ASSERT_TRUE(a.engine->hasGroup());
  std::vector<LeanPair*> before;
  for (const auto& id : a.engine->pairIds()) before.push_back(a.engine->pairOf(id));
  ASSERT_EQ(before.size(), 5u);
  EXPECT_EQ(before.front()->binding().preSharedKey, std::vector<std::uint8_t>(32, 3));

  room::MeshLiveProfile next = profile;
  // Only the key differs; room name and revision are the same, so everything that follows is
  // caused by the key.
  next.roomKey.fill(9);
  a.signal.emit(room::MeshLeanBound{next});
  run();
  EXPECT_TRUE(logHas("group.drop the room key changed"));
  EXPECT_EQ(relay->leaves, std::vector<std::int64_t>{0x0B0C0D});
  // Every pair was closed, and pairs on the new key replace them.
  EXPECT_EQ(a.audio.gone, (std::vector<std::string>{"b", "c", "d", "e", "f"}));
  ASSERT_EQ(a.engine->pairIds().size(), 5u);
  EXPECT_EQ(a.engine->pairOf("b")->binding().preSharedKey, std::vector<std::uint8_t>(32, 9));
  EXPECT_EQ(a.engine->binding().preSharedKey, std::vector<std::uint8_t>(32, 9));
  // The new binding starts over, with the hint as well as the seat: two of each in the whole test.
  EXPECT_EQ(relay->hintAsks, 2);
  EXPECT_EQ(relay->joins.size(), 2u);
}

TEST_F(GroupCallTest, ASeatThatDoesNotBindIsReseatedOnceWithoutLeavingIt) {
  // The seat is granted but the forwarder stays silent, so it remains in the binding phase.
  answerBinds = false;
  relay->answers.push_back({seatAt(3), std::nullopt});
  relay->answers.push_back({seatAt(3), std::nullopt});
  Member& a = seven();
  ASSERT_TRUE(a.engine->hasGroup());
  // A reseat while one runs does nothing.
  base::runDetached(a.engine->reseat("first"), "test reseat");
  base::runDetached(a.engine->reseat("second"), "test reseat");
  run();
  EXPECT_EQ(logCount("group.reseat"), 1);
  EXPECT_TRUE(relay->leaves.empty());
  EXPECT_FALSE(a.engine->hasGroup());
  run(500);  // 100 to 499 ms later
  ASSERT_EQ(relay->joins.size(), 2u);
  // The wait is not one fixed value, so the test checks its bounds.
  const std::int64_t wait = relay->joinTimes[1] - relay->joinTimes[0];
  EXPECT_GE(wait, 100);
  EXPECT_LT(wait, 500);
  // Binding for 6 s while connected: reseated by the tick.
  run(6000);
  EXPECT_TRUE(logHas("group.reseat the relay did not answer the seat for 6 s"));
  EXPECT_TRUE(relay->leaves.empty());
}

TEST_F(GroupCallTest, InTheDualAndGroupPhasesTheEncoderIsCappedAt64kbps) {
  relay->answers.push_back({seatAt(1), std::nullopt});
  relay->answers.push_back({seatAt(2), std::nullopt});
  for (const char* id : {"a", "b"}) {
    Member& m = add(id);
    remake(m, [&](LeanCallMediaDeps& d) {
      d.groupHost = std::make_shared<qv::group::LeanGroupHost>();
      d.groupHost->relay = relay;
      const auto options = hub.options();
      d.groupHost->openUdp = options.openUdp;
      d.groupHost->openStream = options.openStream;
    });
    m.audio.wireAnswer = true;
  }
  for (auto& m : members) start(*m);
  std::vector<MeshPeerInfo> people = {members[0]->info(), members[1]->info()};
  // c to g exist only in the roster. They bring the call to seven people, which is what makes both
  // engines ask for a seat, while a and b are the only ones to exchange keys.
  for (auto& p : speakers("cdefg")) people.push_back(p);
  for (auto& m : members) join(*m, people);
  establish();
  Member& a = *members[0];
  ASSERT_TRUE(a.engine->connectedPeers().contains("b"));
  // The link asks for 128 kbps with DTX. In the dual phase the port is given 64 kbps and no DTX.
  a.linksTo("b").back()->encoderDecision = lean::EncoderDecision{20, 128, false, 0, true, false};
  run(2000);
  ASSERT_EQ(phase(a), qv::group::GroupPhase::dual);
  ASSERT_FALSE(a.audio.decisions.empty());
  EXPECT_EQ(a.audio.decisions.back(), (lean::EncoderDecision{20, 64, false, 0, false, false}));
}

TEST_F(GroupCallTest, ASilentKeyedGroupIsJoinedAgainOncePerProfileRevision) {
  // One seat for each of a and b, and one more each for the single rejoin. A further attempt would
  // show as a fifth join.
  for (std::uint8_t slot = 1; slot <= 4; ++slot) relay->answers.push_back({seatAt(slot), {}});
  for (const char* id : {"a", "b"}) {
    Member& m = add(id);
    remake(m, [&](LeanCallMediaDeps& d) {
      d.groupHost = std::make_shared<qv::group::LeanGroupHost>();
      d.groupHost->relay = relay;
      const auto options = hub.options();
      d.groupHost->openUdp = options.openUdp;
      d.groupHost->openStream = options.openStream;
      d.live = true;
      d.connectTimeout = base::Millis(0);
    });
  }
  for (auto& m : members) start(*m);
  for (auto& m : members) m->signal.emit(room::MeshLeanBound{profile});
  run();
  std::vector<MeshPeerInfo> people = {members[0]->info(), members[1]->info()};
  for (auto& p : speakers("cdefg")) people.push_back(p);
  for (auto& m : members) join(*m, people);
  Member& a = *members[0];
  run(1000);
  ASSERT_EQ(phase(a), qv::group::GroupPhase::dual);
  // Nobody sends to the group: after 20 s one rejoin (the seat is left).
  run(20'000);
  EXPECT_EQ(
      logCount("group.silent no group traffic for 20 s, joining the group again once (rev 1)"),
      2);  // a and b
  EXPECT_EQ(relay->leaves.size(), 2u);
  run(1000);
  EXPECT_EQ(relay->joins.size(), 4u);
  ASSERT_TRUE(a.engine->hasGroup());
  // Silent again on the same revision: no second rejoin.
  run(25'000);
  // The silence has again lasted longer than 20 s, so unchanged counts show that the limit of one
  // rejoin per revision holds.
  EXPECT_EQ(logCount("group.silent"), 2);
  EXPECT_EQ(relay->joins.size(), 4u);
}

// ---- heartbeat, loss and tiers ----

TEST(CombineEncoderDecisions, TakesTheCautiousSideOfEveryField) {
  EXPECT_EQ(combineEncoderDecisions({}), std::nullopt);
  const lean::EncoderDecision one{20, 64, true, 3, false, false};
  const lean::EncoderDecision two{40, 48, false, 7, true, false};
  // 40 ms is the longer frame, 48 kbps the lower bitrate and 7 the higher loss. FEC is on because
  // the first wants it; DTX is off because only the second does.
  EXPECT_EQ(combineEncoderDecisions({one, two}),
            (lean::EncoderDecision{40, 48, true, 7, false, false}));
  const lean::EncoderDecision dtx{20, 64, false, 0, true, true};
  EXPECT_EQ(combineEncoderDecisions({dtx, dtx}), dtx);  // DTX only when all have it
}

class HealthTest : public CallFramesTest {
 protected:
  // a in a call with b only (one pair), or with b and c.
  void pair(bool wire, bool music, bool withC = false) {
    for (const char* id : {"a", "b"}) add(id);
    if (withC) add("c");
    for (auto& m : members) m->audio.wireAnswer = wire;
    // Only a's tier lines go to the log.
    a().audio.hasMusic = music;
    for (auto& m : members) start(*m);
    std::vector<MeshPeerInfo> roster;
    for (auto& m : members) roster.push_back(m->info());
    for (auto& m : members) join(*m, roster);
    establish();
  }
  std::vector<room::MeshLinkStats> statsFor(const std::string& peer) {
    std::vector<room::MeshLinkStats> out;
    for (const auto& s : a().eventsOf<room::MeshLinkStats>())
      if (s.peer == peer) out.push_back(s);
    return out;
  }
  // To just after a heartbeat (which b's stats show).
  void toHeartbeat() {
    // A heartbeat is recognised by a new statistics event for b, so b's link needs statistics;
    // empty ones are set when the test gave none.
    linkTo("b").connectionStats = linkTo("b").connectionStats.value_or(lean::LeanConnectionStats{});
    const std::size_t seen = statsFor("b").size();
    // Steps of 1 ms stop right after the beat, which the exact timings below rely on. 2,001 steps
    // cover one interval of 2,000 ms, so the loop also ends when no beat comes.
    for (int i = 0; i < 2001 && statsFor("b").size() == seen; ++i) run(1);
  }
  double heartbeatLoss() {
    toHeartbeat();
    return statsFor("b").back().lossPct;
  }
  static lean::LeanConnectionStats counters(std::uint64_t received, std::uint64_t lost,
                                            std::uint32_t ppm) {
    lean::LeanConnectionStats s;
    s.framesReceived = received;
    s.framesLost = lost;
    s.lossPpm = ppm;
    // The two round-trip values differ so that a test can tell which one is reported.
    s.rtt = std::chrono::microseconds(40000);
    s.rttPreferred = std::chrono::microseconds(25000);
    s.sentCount = 11;
    s.receivedCount = 12;
    return s;
  }
  static int lines(const std::string& text) {
    int n = 0;
    for (const auto& line : room_media::CallDiagLog::instance().lines())
      if (line.find(text) != std::string::npos) ++n;
    return n;
  }
};

TEST_F(HealthTest, LossComesFromTheCounterWindowOrTheLibrarysEstimate) {
  struct Case {
    const char* name;
    // Running totals of received and lost frames, one pair for each heartbeat.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> samples;
    std::uint32_t ppm;
    double loss;
  };
  // With three samples the loss is taken from the window's ends: 160 - 100 = 60 received and 10
  // lost, so 10 of 70 or about 14.3 %. Two samples, too few packets (20 + 10 = 30 in the third
  // row) or a total that fell leave the library's estimate in parts per million, where 25000 reads
  // as 2.5 %.
  const Case cases[] = {
      {"three samples", {{100, 0}, {130, 5}, {160, 10}}, 90000, 10.0 * 100 / 70},
      {"two samples", {{100, 0}, {160, 10}}, 25000, 2.5},
      {"under 40 packets", {{100, 0}, {110, 5}, {120, 10}}, 30000, 3.0},
      {"counters went back", {{100, 0}, {130, 5}, {90, 10}}, 10000, 1.0},
      // Ten samples: the first has left the window.
      {"nine at most",
       {{0, 0},
        {100, 0},
        {100, 0},
        {100, 0},
        {100, 0},
        {100, 0},
        {100, 0},
        {100, 0},
        {100, 0},
        {150, 50}},
       0,
       50.0},
  };
  // The last row shows the window's size. Without the first sample, 50 were received and 50 lost,
  // which is 50 %; had it still counted, 150 received and 50 lost would give 25 %.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    members.clear();
    room.members.clear();
    pair(false, false);
    double loss = -1;
    for (const auto& [rx, lost] : c.samples) {
      linkTo("b").connectionStats = counters(rx, lost, c.ppm);
      loss = heartbeatLoss();
    }
    EXPECT_NEAR(loss, c.loss, 0.005);
    const auto last = statsFor("b").back();
    EXPECT_EQ(last.rttMs, 25.0);  // the preferred one
    EXPECT_EQ(last.sent, 11);
    EXPECT_EQ(last.received, 12);
    EXPECT_FALSE(last.relayed);
  }
}

TEST_F(HealthTest, KeepAlivesMissingInAnIntentionalGapCountAsFullLoss) {
  struct Case {
    std::int64_t frameAfterBeat;  // the shutoff's time after a heartbeat
    double loss;
  };
  // The next heartbeat is 2,000 ms later: a gap of 1,501 ms is lost,
  // 1,500 ms is not.
  for (const Case c : {Case{500, 0}, Case{499, 100}}) {
    SCOPED_TRACE(c.frameAfterBeat);
    members.clear();
    room.members.clear();
    room_media::CallDiagLog::instance().clear();
    pair(false, false);
    // All counters stay at zero, so any loss reported here comes from the silence rule alone.
    linkTo("b").connectionStats = counters(0, 0, 0);
    toHeartbeat();
    // A shutoff 499 ms after the beat is 2,000 - 499 = 1,501 ms old at the next one and counts as
    // lost; one at 500 ms is exactly 1,500 ms old and does not.
    run(c.frameAfterBeat);
    receive("b", 50, {0xFF});  // the shutoff record
    EXPECT_EQ(heartbeatLoss(), c.loss);
    EXPECT_EQ(lines("audio.silence.liveness lost: no keepalive for 1501 ms in an intentional gap"),
              c.loss == 100 ? 1 : 0);
  }
  // Still no keep-alive: still lost, no second line; one comes: ok again.
  EXPECT_EQ(heartbeatLoss(), 100);
  EXPECT_EQ(lines("audio.silence.liveness lost"), 1);
  // The keep-alive then comes about 200 ms before the next beat, well inside the 1,500 ms allowed.
  run(1800);
  receive("b", 51, {0x01});  // a keep-alive
  EXPECT_EQ(heartbeatLoss(), 0);
  run(1800);
  receive("b", 52, {0x01});
  EXPECT_EQ(heartbeatLoss(), 0);
  EXPECT_EQ(lines("audio.silence.liveness ok: keepalives again"), 1);
  // Voice again: out of the gap, however long the next pause.
  receive("b", 53, opus());
  // At the next beat the pause is 2,000 ms, more than an intentional gap allows without a
  // keep-alive. The loss is still 0 because the voice frame ended that gap.
  run(1900);
  EXPECT_EQ(heartbeatLoss(), 0);
}

TEST_F(HealthTest, TheStandardRungAddsRedFromOnePercentLossOrFec) {
  struct Case {
    std::uint8_t loss;
    bool fec, red, expectRed;
  };
  const Case cases[] = {{0, false, false, false},
                        {1, false, false, true},
                        {0, true, false, true},
                        {0, false, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.loss));
    members.clear();
    room.members.clear();
    pair(true, true);
    // The link asks for 40 ms, 32 kbps and DTX; the standard rung gives 20 ms, 64 kbps and no DTX
    // instead. The loss passes through unchanged. FEC is off in every result, and a wish for it
    // turns on RED, as does a loss of 1 % or a wish for RED itself.
    linkTo("b").encoderDecision = lean::EncoderDecision{40, 32, c.fec, c.loss, true, c.red};
    a().audio.decisions.clear();
    run(1000);
    ASSERT_FALSE(a().audio.decisions.empty());
    EXPECT_EQ(a().audio.decisions.back(),
              (lean::EncoderDecision{20, 64, false, c.loss, false, c.expectRed}));
    ASSERT_FALSE(a().audio.rungs.empty());
    EXPECT_EQ(a().audio.rungs.back().rung, room_media::AudioRung::standard64);
  }
}

TEST_F(HealthTest, DecisionsNeedTheWireAndComeAtMostOnceASecond) {
  pair(false, true);
  linkTo("b").encoderDecision = lean::EncoderDecision{20, 64, false, 0, false, false};
  // Three seconds with a decision ready at the link and a music facet present, but with the wire
  // off none reaches the port.
  run(3000);
  EXPECT_TRUE(a().audio.decisions.empty());
  members.clear();
  room.members.clear();
  pair(true, false);
  linkTo("b").encoderDecision = lean::EncoderDecision{20, 96, false, 0, true, false};
  a().audio.decisions.clear();
  // The link's wish stays the same for these three seconds and three decisions come, so they are
  // repeated once a second and not sent just on a change.
  run(3000);
  // No music facet: the link's decision as it is.
  ASSERT_EQ(a().audio.decisions.size(), 3u);
  EXPECT_EQ(a().audio.decisions.back(), (lean::EncoderDecision{20, 96, false, 0, true, false}));
}

TEST_F(HealthTest, TheCeilingTextNamesWhyAPairIsNotEligible) {
  using room_media::LeanRemoteCaps;
  const LeanRemoteCaps desktopWired{"desktop", "wired", false};
  struct Case {
    const char* preference;
    LeanLinkFacts facts;
    bool relayed;
    const char* text;
  };
  // The first two rows are eligible pairs, under two preferences. Each later row departs from them
  // in one fact, relaying, the local link or the remote side, and the text names that fact.
  const Case cases[] = {
      {"auto",
       {lean::LeanLinkClass::wired, false, desktopWired},
       false,
       "auto -> direct clean pair"},
      {"opus_studio",
       {lean::LeanLinkClass::wifi, false, desktopWired},
       false,
       "studio -> direct clean pair"},
      {"auto",
       {lean::LeanLinkClass::wired, false, desktopWired},
       true,
       "auto eligible=false reason=relayed"},
      {"auto",
       {lean::LeanLinkClass::cellular, false, desktopWired},
       false,
       "auto eligible=false reason=cellular link"},
      {"auto",
       {std::nullopt, false, desktopWired},
       false,
       "auto eligible=false reason=local link unknown"},
      {"auto",
       {lean::LeanLinkClass::wired, true, desktopWired},
       false,
       "auto eligible=false reason=local expensive"},
      {"auto",
       {lean::LeanLinkClass::wired, false, LeanRemoteCaps{"desktop", std::nullopt, false}},
       false,
       "auto eligible=false reason=remote caps unknown"},
      {"auto",
       {lean::LeanLinkClass::wired, false, LeanRemoteCaps{"desktop", "unknown", false}},
       false,
       "auto eligible=false reason=remote link unknown"},
      {"auto",
       {lean::LeanLinkClass::wired, false, LeanRemoteCaps{"desktop", "cellular", false}},
       false,
       "auto eligible=false reason=remote link cellular"},
      {"auto",
       {lean::LeanLinkClass::wired, false, LeanRemoteCaps{"desktop", "wifi", true}},
       false,
       "auto eligible=false reason=remote expensive"},
      {"auto",
       {lean::LeanLinkClass::wired, false, LeanRemoteCaps{"mobile", "wifi", false}},
       false,
       "auto eligible=false reason=remote platform mobile"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    members.clear();
    room.members.clear();
    room_media::CallDiagLog::instance().clear();
    pair(true, true);
    a().audio.preference = c.preference;
    lean::LeanConnectionStats stats;
    stats.relayed = c.relayed;
    linkTo("b").connectionStats = stats;
    linkTo("b").facts = c.facts;
    run(2000);
    // Exactly one line: two seconds hold more than one tick, so writing the text each time would
    // be counted here.
    EXPECT_EQ(lines(std::string("audio.ceiling ") + c.text), 1);
  }
  // Two ready pairs are not a pair.
  members.clear();
  room.members.clear();
  room_media::CallDiagLog::instance().clear();
  pair(true, true, true);
  run(1000);
  EXPECT_EQ(lines("audio.ceiling auto eligible=false reason=not a pair"), 1);
}

TEST_F(LeanCallMediaTest, TheConnectTimeoutCountsFromTheFirstCandidate) {
  Member& a = add("a", false);
  start(a);
  join(a, speakers("a"));
  run(60'000);  // alone for a minute: nothing to connect
  a.signal.emit(room::MeshRoster{speakers("ab"), 2});
  // b has been a candidate for 179 s, so the call goes on. Counted from the start it would be 239
  // s, and the call would have ended already.
  run(179'000);
  EXPECT_EQ(a.engine->phase(), MeshCallPhase::connected);
  run(2000);
  EXPECT_EQ(a.engine->phase(), MeshCallPhase::ended);
  const auto ended = a.eventsOf<room::MeshEnded>();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].reason, MeshEndReason::failed);
  EXPECT_EQ(ended[0].message, "Could not connect.");
}

TEST_F(HealthTest, ACleanDirectDesktopPairStartsHighAndBoostsAfterThirtyCleanSeconds) {
  pair(true, true);
  lean::LeanConnectionStats stats;
  // The statistics are not changed again, so no loss appears and the clean time runs through.
  stats.framesReceived = 1000;
  linkTo("b").connectionStats = stats;
  linkTo("b").facts = {lean::LeanLinkClass::wired, false,
                       room_media::LeanRemoteCaps{"desktop", "wifi", false}};
  linkTo("b").encoderDecision = lean::EncoderDecision{20, 64, false, 0, false, false};
  run(1000);
  EXPECT_EQ(lines("audio.tier start high"), 1);
  EXPECT_EQ(lines("audio.music start rung=high reason=desktop direct unmetered pair"), 1);
  ASSERT_FALSE(a().audio.rungs.empty());
  EXPECT_EQ(a().audio.rungs.back().rung, room_media::AudioRung::high);
  EXPECT_TRUE(a().audio.rungs.back().direct);
  ASSERT_FALSE(a().audio.decisions.empty());
  // The high rung raises the 64 kbps the link asked for to 96.
  EXPECT_EQ(a().audio.decisions.back().kbps, 96u);
  run(3000);
  EXPECT_EQ(lines("e2e.profile tier gap: max rx silence"), 1);
  // Brings the time to 35 s since the facts were set, past the thirty clean seconds the boost
  // waits for.
  run(31'000);
  EXPECT_EQ(lines("audio.tier boost 128 kbps (clean direct pair)"), 1);
  EXPECT_TRUE(a().audio.rungs.back().boost);
  EXPECT_EQ(a().audio.decisions.back().kbps, 128u);
}

TEST_F(HealthTest, TheConnectTimeoutCountsFromTheLastTimeAPairWasUp) {
  pair(false, false);
  // Half a minute of being up separates the two ways of counting: measured from an earlier moment,
  // the timeout would come about 30 s too soon for the bounds below.
  run(30'000);
  ScriptedPairLink& link = linkTo("b");
  link.isReady = link.isEstablished = false;
  link.play(room_media::LeanLinkLost{"network changed"});
  run();
  const std::int64_t lost = clock.monotonicMs();
  // Small steps keep the measured time exact to 250 ms, and the limit of 200,000 ms ends the loop
  // if the call does not time out.
  while (a().engine->phase() != MeshCallPhase::ended && clock.monotonicMs() - lost < 200'000)
    run(250);
  // Up until the loss, seen up by a heartbeat at most 2 s before it.
  const std::int64_t after = clock.monotonicMs() - lost;
  // The last beat that saw the link up may lie 2 s before the loss, which gives 180,000 - 2,000 as
  // the lower bound; the upper one adds a single step of the loop.
  EXPECT_GE(after, 178'000);
  EXPECT_LE(after, 180'250);
  ASSERT_EQ(a().eventsOf<room::MeshEnded>().size(), 1u);
  EXPECT_EQ(a().eventsOf<room::MeshEnded>()[0].message, "Could not connect.");
}

TEST_F(LeanCallMediaTest, ALiveRoomNeverTimesOut) {
  Member& live = add("l", false);
  remake(live, [](LeanCallMediaDeps& d) {
    d.live = true;
    d.connectTimeout = base::Millis(0);
  });
  start(live);
  join(live, speakers("bl"));
  // More than twice the 180 s after which an ordinary call gives up. b is only a roster entry and
  // does not connect in all that time.
  run(400'000);
  EXPECT_EQ(live.engine->phase(), MeshCallPhase::connected);
}
}  // namespace
}  // namespace qv::room_lean
