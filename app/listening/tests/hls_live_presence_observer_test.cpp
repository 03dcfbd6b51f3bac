// The HLS presence observer against the fake server over loopback
// WebSocket, on the Qt loop and real time.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/qt_scheduler.h"
#include "fake_server/fake_server.h"
#include "listening/hls_live_presence_observer.h"
#include "net/testing/fake_credentials.h"
#include "proto_v2/families/ctl.h"
#include "proto_v2/families/safety.h"
#include "safety/recording_notice_service.h"
#include "v2_client/testing/loopback_config.h"
#include "v2_client/tokenless_session.h"
#include "v2_client/v2_connection.h"

namespace qv::listening {
namespace {

using tools::FakeReply;
using tools::FakeRequest;
using tools::FakeServer;
using tools::FakeSession;

// The fake server assigns this reference in its join replies, and peerChange() defaults to it.
// Tests use kRoomRef + 1, here 8, for a room that was never joined.
constexpr uint16_t kRoomRef = 7;

// Each call returns equal bytes, so a peerLeft() built later carries the same generation as the
// peer() it removes.
proto::Bytes sixteenBytes() {
  const std::vector<uint8_t> b(16, 0xab);
  return proto::Bytes::copyOf(std::span<const uint8_t>(b));
}

// The id doubles as the display name. With publishing left at its default, a mesh peer is a quiet
// one, while a relay peer counts as live either way.
proto::fields::Peer peer(const std::string& id, proto::Transport transport,
                         bool publishing = false) {
  proto::fields::Peer p;
  p.participantId = proto::ProtoStr::of(id);
  p.generation = sixteenBytes();
  p.name = proto::ProtoStr::of(id);
  p.role = proto::Role::speaker;
  p.transport = transport;
  p.publishing = publishing;
  return p;
}

// M can be any message with a roomRef and a peer, here CtlPeerJoined or CtlPeerUpdated.
template <class M>
M peerChange(const proto::fields::Peer& p, uint16_t room = kRoomRef) {
  M m;
  m.roomRef = room;
  m.peer = p;
  return m;
}

proto::CtlPeerLeft peerLeft(const std::string& id) {
  proto::CtlPeerLeft m;
  m.roomRef = kRoomRef;
  m.participantId = proto::ProtoStr::of(id);
  m.generation = sixteenBytes();
  return m;
}

proto::CtlPublisher publisherNamed(const std::string& id) {
  proto::CtlPublisher m;
  m.roomRef = kRoomRef;
  m.publisher = proto::ProtoStr::of(id);
  return m;
}

// The room is a parameter so that a test can address a room other than the joined one. The display
// name is derived from the id: "carol" becomes "carol name".
proto::SafetyRecordingState recordingState(uint16_t room, const std::string& by,
                                           proto::RecKind kind) {
  proto::SafetyRecordingState m;
  m.roomRef = room;
  m.active = true;
  m.by = proto::ProtoStr::of(by);
  m.kind = kind;
  m.displayName = proto::ProtoStr::of(by + " name");
  return m;
}

proto::fields::RecEntry recording(const std::string& by, proto::RecKind kind) {
  proto::fields::RecEntry r;
  r.by = proto::ProtoStr::of(by);
  r.kind = kind;
  r.startedAt = 1000;
  r.displayName = proto::ProtoStr::of(by + " name");
  return r;
}

// Runs one observer against one in-process server. The server side records every join attempt, the
// client side records every announced state, and the tests compare those records after waiting for
// them. Tests fill refusals, joinedPeers and joinedRecordings before start(), because the join
// handler reads them when a request arrives.
class HlsPresenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start());
    credentials.token = "observer-token";
    server.handle<proto::CtlJoin>([this](FakeRequest& request) {
      // Recorded before the refusal check, so joins counts refused attempts as well as accepted
      // ones.
      joins.push_back(*request.message.as<proto::CtlJoin>());
      joinTimes.push_back(std::chrono::steady_clock::now());
      // Each refusal is used up by one join, front first. With {"busy"} the first join gets an
      // error and the second is accepted.
      if (!refusals.empty()) {
        auto key = refusals.front();
        refusals.erase(refusals.begin());
        return FakeReply::error(4403, key);
      }
      proto::CtlJoined joined;
      joined.roomRef = kRoomRef;
      joined.selfId = proto::ProtoStr::of("observer");
      joined.value4 = sixteenBytes();
      joined.role = proto::Role::observer;
      joined.peers = joinedPeers;
      joined.recordings = joinedRecordings;
      return FakeReply::message(joined);
    });
  }
  void TearDown() override {
    // The observer owns the connection, so it has to go before the wait; otherwise the server
    // would be waiting on a connection that is still held open.
    observer.reset();
    server.waitUntilAllClosed();
  }

  HlsLivePresenceObserver& start(std::string accessHash = {}) {
    auto config = v2::testing::loopbackConfig(credentials, server.wsUrl().port(), scheduler, clock);
    // A fixed seed keeps the jitter the same from run to run.
    config.jitterSeed = 1;
    observer = std::make_unique<HlsLivePresenceObserver>(
        "room-1", std::make_unique<v2::V2Connection>(std::move(config)),
        "0123456789abcdef0123456789abcdef-hls-observer", &notices, std::move(accessHash),
        scheduler);
    // Subscribing before start() means no early announcement is missed; the tests expect false as
    // the first recorded value.
    sub = observer->states().subscribe([this](bool live) { states.push_back(live); });
    observer->start();
    return *observer;
  }

  bool joined() {
    return FakeServer::waitUntil([&] { return observer->joined(); });
  }
  template <class M>
  void push(const M& message) {
    // On a missing session this records a failure and returns from push() only; the calling test
    // carries on.
    ASSERT_TRUE(server.session());
    server.session()->send(message);
  }
  // Compares the whole history, not just the latest value, so a repeated or extra announcement
  // fails the test. It returns as soon as the history matches, so a stray value arriving later
  // shows up at the next call: an extra true after {false, true} would break the next check for
  // {false, true, false}.
  bool statesAre(const std::vector<bool>& expected) {
    FakeServer::waitUntil([&] { return states == expected; }, 2000);
    return states == expected;
  }

  // Members are destroyed in reverse order, so the clock and scheduler come first: the objects
  // below are built on them and must not outlive them.
  base::RealClock clock;
  base::QtScheduler scheduler;
  v2::ScopedTokenlessSession tokens{clock, scheduler};
  FakeServer server{FakeServer::Mode::v2};
  app::testing::FakeCredentials credentials;
  safety::RecordingNoticeService notices{[] {}, [] { return std::string("self"); }, scheduler};
  std::vector<proto::CtlJoin> joins;
  // Runs parallel to joins, index for index. The steady clock keeps the measured gaps free of
  // wall-clock changes.
  std::vector<std::chrono::steady_clock::time_point> joinTimes;
  std::vector<std::string> refusals;
  std::vector<proto::fields::Peer> joinedPeers;
  std::vector<proto::fields::RecEntry> joinedRecordings;
  std::unique_ptr<HlsLivePresenceObserver> observer;
  std::vector<bool> states;
  base::Subscription sub;
};

TEST(HlsPresenceArguments, BlankRoomOrIdentityIsRefusedAndStartAfterDisposeFails) {
  base::RealClock clock;
  base::QtScheduler scheduler;
  app::testing::FakeCredentials credentials;
  // Builds a new connection for each observer, since the constructor takes ownership of the one it
  // is given.
  auto connection = [&] {
    v2::V2ConnectionConfig config;
    config.credentials = &credentials;
    config.endpoint = [] { return v2::V2Endpoint{}; };
    config.scheduler = &scheduler;
    config.clock = &clock;
    return std::make_unique<v2::V2Connection>(std::move(config));
  };
  // Covers a whitespace-only room, a whitespace-only identity and both empty. The constructor
  // itself must throw, so the failure line after it is reached only if the arguments were
  // accepted.
  for (const auto& [room, id] : std::vector<std::pair<std::string, std::string>>{
           {" \t", "id-hls-observer"}, {"room", "  "}, {"", ""}}) {
    try {
      HlsLivePresenceObserver o(room, connection(), id, nullptr, {}, scheduler);
      ADD_FAILURE() << "accepted '" << room << "' '" << id << "'";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Room and observer identity are required.");
    }
  }
  HlsLivePresenceObserver o("room", connection(), "id", nullptr, {}, scheduler);
  o.dispose();
  // Repeating dispose() must do no harm.
  o.dispose();
  try {
    o.start();
    ADD_FAILURE() << "started after dispose";
  } catch (const std::logic_error& e) {
    // The text matters here because std::invalid_argument is also a std::logic_error and would
    // reach the same handler.
    EXPECT_STREQ(e.what(), "HLS live presence observer disposed");
  }
}

TEST_F(HlsPresenceTest, JoinsAsAnObserverWithoutAudioAndFollowsARelayPeer) {
  start("hash-1");
  ASSERT_TRUE(joined());
  ASSERT_EQ(joins.size(), 1u);
  const auto& j = joins[0];
  EXPECT_EQ(j.roomId.text(), "room-1");
  EXPECT_EQ(j.role, proto::Role::observer);
  EXPECT_EQ(j.name.text(), "0123456789abcdef0123456789abcdef-hls-observer");
  EXPECT_FALSE(j.value5);
  EXPECT_TRUE(j.value6);
  EXPECT_EQ(j.audio, proto::AudioMode::none);
  EXPECT_FALSE(j.audioFormat);
  EXPECT_FALSE(j.value9);
  ASSERT_TRUE(j.accessHash);
  EXPECT_EQ(j.accessHash->text(), "hash-1");
  ASSERT_TRUE(statesAre({false}));

  proto::CtlRoster roster;
  roster.roomRef = kRoomRef;
  // The quiet mesh peer stays in the roster after r leaves, so the return to false further down
  // also shows that such a peer alone does not count as live.
  roster.peers = {peer("mesh-quiet", proto::Transport::mesh), peer("r", proto::Transport::relay)};
  push(roster);
  ASSERT_TRUE(statesAre({false, true}));
  // The same value again is not announced.
  push(peerChange<proto::CtlPeerUpdated>(peer("r", proto::Transport::relay)));
  push(peerLeft("r"));
  ASSERT_TRUE(statesAre({false, true, false}));

  // A mesh peer counts once it publishes; so does a named publisher.
  push(peerChange<proto::CtlPeerJoined>(peer("m", proto::Transport::mesh, true)));
  ASSERT_TRUE(statesAre({false, true, false, true}));
  push(peerLeft("m"));
  // Sent without a check in between: m leaving gives false and the named publisher gives true, so
  // both values must appear in the history.
  push(publisherNamed("host"));
  ASSERT_TRUE(statesAre({false, true, false, true, false, true}));
  // The host is still the named publisher at this point, so the final false shows that the end of
  // the room clears the publisher too.
  proto::CtlRoomEnded ended;
  ended.roomRef = kRoomRef;
  push(ended);
  ASSERT_TRUE(statesAre({false, true, false, true, false, true, false}));
}

TEST_F(HlsPresenceTest, MessagesBeforeTheJoinOrOfAnotherRoomChangeNothing) {
  // The first join is refused with a key that is retried, so the session
  // exists before any ctl.joined.
  refusals = {"busy"};
  start();
  // Waits for the refused join and a usable session together, so the pushes below arrive before
  // any join is accepted.
  ASSERT_TRUE(FakeServer::waitUntil([&] { return joins.size() == 1 && server.session(); }));
  // These carry the very reference the later join will grant, so the missing join is the only
  // reason to ignore them.
  push(peerChange<proto::CtlPeerJoined>(peer("r", proto::Transport::relay)));
  push(publisherNamed("host"));
  ASSERT_TRUE(FakeServer::waitUntil([&] { return observer->joined(); }, 4000));
  // A single false after the join shows that nothing pushed earlier was stored and applied later.
  ASSERT_TRUE(statesAre({false}));

  proto::CtlRoster other;
  // This roster would turn presence on if it named the joined room; only the reference differs.
  other.roomRef = kRoomRef + 1;
  other.peers = {peer("r", proto::Transport::relay)};
  push(other);
  push(recordingState(kRoomRef + 1, "alice", proto::RecKind::audio));
  // Something of the joined room afterwards shows the others were taken
  // and dropped.
  push(peerChange<proto::CtlPeerJoined>(peer("q", proto::Transport::mesh)));
  push(recordingState(kRoomRef, "bob", proto::RecKind::video));
  ASSERT_TRUE(FakeServer::waitUntil([&] { return notices.remote().size() == 1; }));
  EXPECT_EQ(notices.remote()[0].by, "bob");
  // The peer q is on mesh and not publishing, so taking it in announces nothing.
  EXPECT_EQ(states, std::vector<bool>{false});
}

TEST_F(HlsPresenceTest, ALiveRefusalEndsTheAttemptsAndATimeOutIsRetriedAfterTwoSeconds) {
  refusals = {"banned"};
  start();
  ASSERT_TRUE(FakeServer::waitUntil([&] { return joins.size() == 1; }));
  // The condition is never true, so this waits out the full 2600 ms, longer than the two-second
  // retry delay; a retry would have been recorded by then.
  FakeServer::waitUntil([] { return false; }, 2600);
  EXPECT_EQ(joins.size(), 1u);
  EXPECT_FALSE(observer->joined());
  // The first observer must be gone and its connection closed before the records are cleared, so
  // that joins[0] and joins[1] both belong to the second run.
  observer.reset();
  server.waitUntilAllClosed();

  joins.clear();
  joinTimes.clear();
  refusals = {"timeout"};
  start();
  ASSERT_TRUE(FakeServer::waitUntil([&] { return joins.size() == 2; }, 5000));
  const auto gap = joinTimes[1] - joinTimes[0];
  // The lower bound allows 100 ms of slack under two seconds, and the upper one leaves 1.5 seconds
  // for jitter and a slow machine.
  EXPECT_GE(gap, std::chrono::milliseconds(1900));
  EXPECT_LT(gap, std::chrono::milliseconds(3500));
  EXPECT_TRUE(joined());
}

TEST_F(HlsPresenceTest, AFreshResumeRejoinsAndAResumedOneDoesNot) {
  start();
  ASSERT_TRUE(joined());
  ASSERT_EQ(joins.size(), 1u);

  // Replayed: the server kept the membership.
  server.session()->drop();
  ASSERT_TRUE(statesAre({false}));
  // The carrier count includes the first connection, so two means that the client has reconnected.
  ASSERT_TRUE(FakeServer::waitUntil([&] { return server.carriers().size() == 2; }, 8000));
  ASSERT_TRUE(FakeServer::waitUntil([&] { return observer->connection().isReady(); }, 8000));
  // Gives an unwanted second join time to arrive before the count is checked.
  FakeServer::waitUntil([] { return false; }, 300);
  EXPECT_EQ(joins.size(), 1u);

  // Scripted before the drop so that it is in place when the client reconnects. With a fresh
  // session the membership is gone, and the observer has to join again.
  server.scriptHello(tools::FakeHello::welcome(proto::ResumeMode::fresh));
  server.session()->drop();
  ASSERT_TRUE(FakeServer::waitUntil([&] { return joins.size() == 2; }, 8000));
}

TEST_F(HlsPresenceTest, RecordingsAreForwardedAndWithdrawn) {
  joinedRecordings = {recording("alice", proto::RecKind::audio),
                      recording("bob", proto::RecKind::screen)};
  start();
  ASSERT_TRUE(joined());
  ASSERT_TRUE(FakeServer::waitUntil([&] { return notices.remote().size() == 2; }));

  // A join whose list lacks bob's screen ends it.
  proto::CtlJoined again;
  // Sent unasked over the existing connection. Its list replaces what was known, so alice and bob
  // become alice alone.
  again.roomRef = kRoomRef;
  again.value4 = sixteenBytes();
  again.recordings = {recording("alice", proto::RecKind::audio)};
  push(again);
  ASSERT_TRUE(FakeServer::waitUntil([&] { return notices.remote().size() == 1; }));
  EXPECT_EQ(notices.remote()[0].by, "alice");

  const auto carol = recordingState(kRoomRef, "carol", proto::RecKind::video);
  push(carol);
  ASSERT_TRUE(FakeServer::waitUntil([&] { return notices.remote().size() == 2; }));
  EXPECT_EQ(notices.remote()[1].displayName, "carol name");

  proto::CtlRoomEnded ended;
  ended.roomRef = kRoomRef;
  push(ended);
  // Both alice and carol are withdrawn by the one message.
  ASSERT_TRUE(FakeServer::waitUntil([&] { return notices.remote().empty(); }));

  // Disposal withdraws what is still known.
  push(carol);
  // The observer takes carol's message again after the room ended, so the end clears the entries
  // without making it deaf to that room reference.
  ASSERT_TRUE(FakeServer::waitUntil([&] { return notices.remote().size() == 1; }));
  observer->dispose();
  // Checked without waiting: dispose() has to withdraw the notices before it returns, as the
  // service lives on after the observer.
  EXPECT_TRUE(notices.remote().empty());
}

}  // namespace
}  // namespace qv::listening
