// The room signalling port on virtual time over in-memory carriers: the
// test plays the server frame by frame.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "proto_v2/families/audio.h"
#include "proto_v2/families/ctl.h"
#include "proto_v2/families/safety.h"
#include "proto_v2/families/sig.h"
#include "room_core/room_diag.h"
#include "room_core/v2_room_signal_port.h"
#include "v2_client/tests/v2_connection_fixture.h"

namespace qv::room {
namespace {

using std::chrono_literals::operator""ms;
using std::chrono_literals::operator""s;
using v2::testing::capture;
using v2::testing::CarrierState;

// Differs only in the last byte, so session 1 reads as thirty zeros followed by "01" in the port's
// hex form.
std::array<uint8_t, 16> sidBytes(uint8_t last) {
  std::array<uint8_t, 16> b{};
  b[15] = last;
  return b;
}

proto::fields::Peer wirePeer(const std::string& id, uint8_t sid) {
  proto::fields::Peer p;
  p.participantId = proto::ProtoStr::of(id);
  // The array is a temporary that is gone after this statement, so the peer needs its own copy of
  // the bytes.
  p.generation = proto::Bytes::copyOf(std::span<const uint8_t>(sidBytes(sid)));
  p.name = proto::ProtoStr::of(id + " name");
  p.role = proto::Role::speaker;
  return p;
}

class RoomPortTest : public v2::testing::ConnectionTest {
 protected:
  void SetUp() override {
    ConnectionTest::SetUp();
    // Each entry is the key, a space and the details. diagCount relies on that space.
    setRoomDiag([this](std::string_view key, std::string_view details) {
      diags.push_back(std::string(key) + " " + std::string(details));
    });
  }
  void TearDown() override {
    // The port goes first, while the diag hook and the base fixture it was built on still stand.
    // The hook captures this test, so it has to be reset before the test object goes away.
    port.reset();
    resetRoomDiag();
    ConnectionTest::TearDown();
  }

  void makePort(std::optional<LiveRoomJoin> live = std::nullopt) {
    // The random source reads randomValue at each call, so a test can change it at any time. The
    // default 0.5 lies in the middle of the jitter window and gives the plain waits, such as 250
    // ms.
    port = std::make_unique<V2RoomSignalPort>(make(), scheduler, std::move(live),
                                              [this] { return randomValue; });
    eventSub = port->events().subscribe([this](const MeshSignalEvent& e) { events.push_back(e); });
  }

  // Server frames on a sequenced channel, numbered per session.
  void pushSeq(const proto::Message& m) { push(last(), m, ++serverSeq[m.info().family]); }
  // A fresh session numbers its channels from the start again, so the counters are cleared before
  // the next pushSeq. The session number, member id and server id set here are also the ones the
  // lean-binding proof is checked against.
  void welcomeFresh(uint32_t features = 0) {
    auto w = welcome(proto::ResumeMode::fresh, {}, 0);
    w.features = features;
    w.sessionNumber = 77;
    w.principalId = proto::ProtoStr::of("member-1");
    w.serverId = proto::ProtoStr::of("server-a");
    serverSeq.clear();
    push(last(), w);
    run();
  }
  // The first run lets the port dial, since last() needs a carrier to push the welcome on. On
  // return the join request is out but unanswered, and the outcome completes only after the test
  // answers it.
  std::shared_ptr<v2::testing::Outcome<void>> startJoin(std::string room = "r1") {
    auto out = capture(port->join(std::move(room), "Me"));
    run();
    welcomeFresh();
    return out;
  }
  // Looks only at the current carrier, so after a reconnect it finds the rejoin's request and not
  // the first one. Replies carry this rid to be matched with their request; 0 means no join was
  // sent there.
  uint32_t lastJoinRid() {
    const auto joins = last().sentOf<proto::CtlJoin>();
    return joins.empty() ? 0 : joins.back().rid;
  }
  proto::CtlJoined joinedNotice(std::vector<proto::fields::Peer> peers = {}, uint16_t slot = 1) {
    proto::CtlJoined j;
    j.roomRef = slot;
    j.rid = lastJoinRid();
    j.selfId = proto::ProtoStr::of("me");
    j.value4 = proto::Bytes::copyOf(std::span<const uint8_t>(sidBytes(99)));
    for (auto& p : peers) j.peers.push_back(p);
    return j;
  }
  void answerJoin(std::vector<proto::fields::Peer> peers = {}) {
    pushSeq(joinedNotice(std::move(peers)));
    run();
  }
  // Errors go out through push and not pushSeq, so they take no number on a sequenced channel.
  void answerJoinError(uint16_t code, std::string_view key) {
    push(last(), sysError(lastJoinRid(), key, 0, code));
    run();
  }
  // Joined in room "r1" with slot 1.
  void joinRoom(std::vector<proto::fields::Peer> peers = {}, std::string room = "r1") {
    auto out = startJoin(std::move(room));
    answerJoin(std::move(peers));
    ASSERT_TRUE(out->done);
    ASSERT_FALSE(out->error);
    // Drops the admin state and joined events of the join itself, so a test counts only what
    // happens afterwards.
    events.clear();
  }
  // The carrier is lost; the reconnect opens the next one and says hello.
  void loseCarrier() {
    // 1006 is the WebSocket code for a connection lost without a close frame. After the 300 ms,
    // last() is the new carrier, still waiting for its welcome.
    end(last(), 1006);
    run(300ms);
  }

  // Copies the events of one kind in arrival order and skips the rest. Counts taken from it start
  // at the last events.clear().
  template <class E>
  std::vector<E> eventsOf() const {
    std::vector<E> out;
    for (const auto& e : events) {
      if (const E* t = std::get_if<E>(&e)) out.push_back(*t);
    }
    return out;
  }
  // The added space makes this match a whole key: "sig.rejoin" does not count a
  // "sig.rejoin.restored" entry.
  size_t diagCount(std::string_view key) const {
    size_t n = 0;
    for (const auto& d : diags) n += d.rfind(std::string(key) + " ", 0) == 0;
    return n;
  }

  double randomValue = 0.5;
  std::unique_ptr<V2RoomSignalPort> port;
  std::vector<MeshSignalEvent> events;
  std::vector<std::string> diags;
  std::map<unsigned, uint32_t> serverSeq;
  base::Subscription eventSub;
};

// The waits are 250, 500 and 1000 ms scaled by a factor from 0.75 up to 1.25. With r = 0 the first
// is 187.5, rounded to 188; with r = 0.9999 it is 312.49, rounded to 312.
TEST_F(RoomPortTest, ConnectRetriesWaitInTheirJitterWindows) {
  struct Case {
    double r;
    std::vector<int64_t> waits;
  };
  for (const Case& c : {Case{0.0, {188, 375, 750}}, Case{0.9999, {312, 625, 1250}}}) {
    SCOPED_TRACE(c.r);
    randomValue = c.r;
    carriers.clear();
    std::vector<int64_t> dialledAt;
    // Four failures use up the first dial and its three retries, after which the join itself has
    // to fail.
    for (int i = 0; i < 4; ++i) {
      dials.push_back({std::make_exception_ptr(std::runtime_error("down")), 0ms});
    }
    makePort();
    const int64_t start = scheduler.clock().monotonicMs();
    auto out = capture(port->join("r1", "Me"));
    std::vector<int64_t> seen;
    // The first dial has already gone out when this count is taken, so seen collects the three
    // retries only.
    size_t dialCount = dialled.size();
    for (int t = 0; t < 3000 && !out->done; ++t) {
      // Steps of one millisecond give each dial its exact time, which one long run would hide.
      run(1ms);
      if (dialled.size() != dialCount) {
        dialCount = dialled.size();
        seen.push_back(scheduler.clock().monotonicMs() - start);
      }
    }
    ASSERT_TRUE(out->done);
    const auto failure = out->errorAs<MeshJoinFailure>();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(),
              "Could not reach the server. Check your connection and try again.");
    EXPECT_EQ(failure->reason(), "");
    EXPECT_EQ(failure->code(), 0);
    ASSERT_EQ(seen.size(), 3u);  // four dials, the first at once
    // The times in seen count from the start while the expected waits are single pauses, so the
    // later ones are compared as differences.
    EXPECT_EQ(seen[0], c.waits[0]);
    EXPECT_EQ(seen[1] - seen[0], c.waits[1]);
    EXPECT_EQ(seen[2] - seen[1], c.waits[2]);
    EXPECT_EQ(diagCount("sig.connect.retry"), 3u);
    // The second case counts its dials and diags from zero, and it needs a new port because the
    // old one has already failed.
    dialled.clear();
    diags.clear();
    port.reset();
  }
}

TEST_F(RoomPortTest, ARefusedCredentialFailsTheJoinAtOnce) {
  credentials.token.clear();  // noCredential: terminal
  makePort();
  auto out = capture(port->join("r1", "Me"));
  run();
  ASSERT_TRUE(out->done);
  const auto failure = out->errorAs<MeshJoinFailure>();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message(), "Your access to this server was refused.");
  EXPECT_EQ(failure->reason(), "");
  EXPECT_TRUE(dialled.empty());
}

// No reply is ever sent. The second request goes out exactly 12.5 s after the first, the third has
// gone out by 25.5 s, and the join fails by 37.5 s. The port makes up the 4408 timeout itself, as
// the server said nothing.
TEST_F(RoomPortTest, TheJoinRequestCarriesTheJoinAndThreeTimeoutsFailIt) {
  makePort();
  auto out = startJoin("call-5");
  ASSERT_EQ(last().sentOf<proto::CtlJoin>().size(), 1u);
  const proto::CtlJoin first = last().sentOf<proto::CtlJoin>()[0];
  EXPECT_EQ(first.roomId.text(), "call-5");
  EXPECT_EQ(first.name.text(), "Me");
  EXPECT_EQ(first.role, proto::Role::speaker);
  EXPECT_EQ(first.audio, proto::AudioMode::none);
  EXPECT_TRUE(first.value9);
  // Without a LiveRoomJoin there is no access hash and value5 stays false; the live tests below
  // expect the opposite.
  EXPECT_FALSE(first.value5 || first.value6 || first.accessHash);

  run(12s);
  run(499ms);
  EXPECT_EQ(last().sentOf<proto::CtlJoin>().size(), 1u);
  run(1ms);
  EXPECT_EQ(last().sentOf<proto::CtlJoin>().size(), 2u);
  run(12s);
  run(1000ms);
  EXPECT_EQ(last().sentOf<proto::CtlJoin>().size(), 3u);
  EXPECT_FALSE(out->done);
  run(12s);
  run();
  ASSERT_TRUE(out->done);
  const auto failure = out->errorAs<MeshJoinFailure>();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code(), 4408);
  EXPECT_EQ(failure->reason(), "timeout");
  EXPECT_EQ(failure->message(), "The call could not connect.");
}

// The server accepts the request, but the joined notice never comes. The join then ends without an
// error, although the port is not in a room, so a finished join alone does not prove a seat.
TEST_F(RoomPortTest, AJoinWithoutItsNoticeReturnsAfterFiveSeconds) {
  makePort();
  auto out = startJoin();
  proto::SysOk ok;
  ok.rid = lastJoinRid();
  push(last(), ok);
  run(4999ms);
  EXPECT_FALSE(out->done);
  run(1ms);
  run();
  ASSERT_TRUE(out->done);
  EXPECT_FALSE(out->error);
  EXPECT_FALSE(port->inRoom());
}

TEST_F(RoomPortTest, TheJoinedNoticeEmitsAdminStateThenJoined) {
  makePort();
  auto out = startJoin();
  auto notice = joinedNotice({wirePeer("bob", 1), wirePeer("carol", 2)});
  notice.muted.push_back(proto::ProtoStr::of("bob"));
  // eve is not among the peers. The blocked list is passed on as it came, whether or not the
  // person is present.
  notice.blocked.push_back(proto::ProtoStr::of("eve"));
  notice.rosterGen = 4;
  pushSeq(notice);
  run();
  ASSERT_TRUE(out->done);
  EXPECT_FALSE(out->error);
  // The order is part of the contract: a listener has the mute list before it learns of the peers
  // it applies to.
  ASSERT_EQ(events.size(), 2u);
  const auto* admin = std::get_if<MeshAdminState>(&events[0]);
  ASSERT_TRUE(admin);
  EXPECT_FALSE(admin->audible("bob"));
  const auto* joined = std::get_if<MeshJoined>(&events[1]);
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->selfId, "me");
  EXPECT_EQ(joined->generation, std::optional<uint32_t>(4));
  ASSERT_EQ(joined->peers.size(), 2u);
  EXPECT_EQ(joined->peers[0].id, "bob");
  EXPECT_EQ(joined->peers[0].sid, "00000000000000000000000000000001");
  EXPECT_EQ(joined->blocked, (std::vector<std::string>{"eve"}));
  EXPECT_TRUE(port->inRoom());
  EXPECT_EQ(port->roomSlot(), 1);
}

TEST_F(RoomPortTest, RosterRulesAndForeignSlots) {
  makePort();
  // Before the joined notice nothing is for this room.
  auto out = startJoin();
  // Uses slot 1, the very number the joined notice will assign, so it is the missing notice and
  // not a wrong slot that makes the port drop it.
  proto::CtlRoster early;
  early.roomRef = 1;
  early.peers.push_back(wirePeer("x", 9));
  pushSeq(early);
  run();
  EXPECT_TRUE(events.empty());
  answerJoin({wirePeer("bob", 1)});
  events.clear();

  proto::CtlRoster other;
  other.roomRef = 2;  // another room slot
  other.peers.push_back(wirePeer("x", 9));
  pushSeq(other);
  // bob joined again with session 3: the leave of session 1 changes nothing.
  proto::CtlPeerUpdated rejoined;
  rejoined.roomRef = 1;
  rejoined.peer = wirePeer("bob", 3);
  pushSeq(rejoined);
  proto::CtlPeerLeft stale;
  stale.roomRef = 1;
  stale.participantId = proto::ProtoStr::of("bob");
  stale.generation = proto::Bytes::copyOf(std::span<const uint8_t>(sidBytes(1)));
  pushSeq(stale);
  proto::CtlPeerJoined carol;
  carol.roomRef = 1;
  carol.peer = wirePeer("carol", 4);
  pushSeq(carol);
  // Only the session differs from the stale leave, so the same person's leave counts once it names
  // the session now in the roster.
  proto::CtlPeerLeft current = stale;
  current.generation = proto::Bytes::copyOf(std::span<const uint8_t>(sidBytes(3)));
  pushSeq(current);
  run();
  const auto rosters = eventsOf<MeshRoster>();
  // Five frames give three rosters: bob's new session, carol's arrival and bob's real leave. The
  // foreign slot and the stale leave emit nothing.
  ASSERT_EQ(rosters.size(), 3u);
  EXPECT_EQ(rosters[0].peers[0].sid, "00000000000000000000000000000003");  // kept in place
  ASSERT_EQ(rosters[1].peers.size(), 2u);
  EXPECT_EQ(rosters[1].peers[1].id, "carol");  // a new id goes last
  ASSERT_EQ(rosters[2].peers.size(), 1u);
  EXPECT_EQ(rosters[2].peers[0].id, "carol");
}

TEST_F(RoomPortTest, SignalsInAndOut) {
  makePort();
  joinRoom({wirePeer("bob", 1)});
  proto::SigLean lean;
  lean.roomRef = 1;
  lean.peerId = proto::ProtoStr::of("bob");
  lean.generation = proto::Bytes::copyOf(std::span<const uint8_t>(sidBytes(1)));
  lean.op = 2;
  // The payload travels without the "LEAN1" prefix, and the port puts it back in the text it hands
  // out.
  lean.payload = proto::Bytes::copyOf(std::string_view("{\"op\":\"signal\"}"));
  pushSeq(lean);
  proto::SigIce ice;
  ice.roomRef = 1;
  ice.peerId = proto::ProtoStr::of("bob");
  ice.generation = lean.generation;
  ice.value4 = proto::ProtoStr::of("candidate:1");
  pushSeq(ice);
  run();
  const auto got = eventsOf<MeshSignalReceived>();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].signal.kind, MeshSignalKind::answer);  // op 2 arrives as answer
  EXPECT_EQ(got[0].signal.text, "LEAN1{\"op\":\"signal\"}");
  EXPECT_EQ(got[0].signal.from, "bob");
  EXPECT_EQ(got[1].signal.kind, MeshSignalKind::ice);
  // The candidate string is not passed on: listeners get the kind and the sender with an empty
  // text.
  EXPECT_EQ(got[1].signal.text, "");

  // Without the welcome's feature, LEAN1 goes in the envelope.
  const std::string sid = "00000000000000000000000000000001";
  EXPECT_TRUE(port->sendSignal(sid, MeshSignalKind::offer, "LEAN1{\"op\":\"offer\"}", "bob"));
  // A signal without a recipient id is turned down and sends nothing, which is why exactly one
  // offer is found below.
  EXPECT_FALSE(port->sendSignal(sid, MeshSignalKind::offer, "LEAN1{}", ""));
  const auto offers = last().sentOf<proto::SigOffer>();
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(offers[0].payload.data()),
                        offers[0].payload.size()),
            "LEAN1{\"op\":\"offer\"}");
  // The hex sid was turned back into its 16 bytes on the way out.
  EXPECT_EQ(offers[0].generation.span()[15], 1);
  EXPECT_TRUE(port->sendRecording("screen", true));
  ASSERT_EQ(last().sentOf<proto::SafetyRecordingStart>().size(), 1u);
  EXPECT_EQ(last().sentOf<proto::SafetyRecordingStart>()[0].kind, proto::RecKind::screen);
}

TEST_F(RoomPortTest, ALeanRateRefusalSendsTheEnvelopeUntilTheNextWelcome) {
  makePort();
  // Joins by hand because startJoin sends a welcome without features, and this test needs sig.lean
  // to be advertised.
  auto out = capture(port->join("r1", "Me"));
  run();
  welcomeFresh(kSigLeanFeature);
  answerJoin({wirePeer("bob", 1)});
  const std::string sid = "00000000000000000000000000000001";
  const std::string text = "LEAN1{\"op\":\"answer\"}";
  port->sendSignal(sid, MeshSignalKind::answer, text, "bob");
  EXPECT_EQ(last().sentOf<proto::SigLean>().size(), 1u);
  // The error has rid 0 and so belongs to no request; the port has to recognise it by its key.
  push(last(), sysError(0, "lean_rate"));
  run();
  port->sendSignal(sid, MeshSignalKind::answer, text, "bob");
  EXPECT_EQ(last().sentOf<proto::SigLean>().size(), 1u);
  // One envelope for two sends: the signal that was refused is not sent again, and only the later
  // one changes carrier.
  EXPECT_EQ(last().sentOf<proto::SigAnswer>().size(), 1u);
  EXPECT_EQ(diagCount("sig.carrier"), 3u);  // join, joined notice, refusal
}

TEST_F(RoomPortTest, GivesUpOnceAfter180SecondsAway) {
  makePort();
  joinRoom();
  // Queues enough failing dials that no reconnect succeeds during the test.
  for (int i = 0; i < 200; ++i) {
    dials.push_back({std::make_exception_ptr(std::runtime_error("down")), 0ms});
  }
  end(last(), 1006);
  run();
  EXPECT_EQ(eventsOf<MeshSignalReconnecting>().size(), 1u);
  // The limit is exact: nothing at 179,999 ms and the closing one millisecond later. The further
  // 60 s show that it is announced once only.
  run(179999ms);
  EXPECT_TRUE(eventsOf<MeshSignalClosed>().empty());
  run(1ms);
  run(60s);
  const auto closed = eventsOf<MeshSignalClosed>();
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].message, "Call ended: could not reconnect");
  EXPECT_EQ(diagCount("sig.reconnect.giveUp"), 1u);
  EXPECT_TRUE(port->ended());
}

TEST_F(RoomPortTest, AFreshResumeRejoins) {
  makePort();
  joinRoom({wirePeer("bob", 1)});
  loseCarrier();
  // A fresh welcome means the server kept nothing of the old session. The port empties its roster
  // and sends the join again on its own, and the peers come back only with the new joined notice.
  welcomeFresh();
  EXPECT_EQ(eventsOf<MeshSignalRestored>().size(), 1u);
  EXPECT_TRUE(port->roster().empty());
  ASSERT_EQ(last().sentOf<proto::CtlJoin>().size(), 1u);
  answerJoin({wirePeer("bob", 1)});
  EXPECT_EQ(eventsOf<MeshJoined>().size(), 1u);
  EXPECT_EQ(port->roster().size(), 1u);
}

// not_found counts as a terminal failure in the room rules, yet for a call that was already joined
// the port keeps asking for its seat until a join succeeds.
TEST_F(RoomPortTest, AForgottenCallIsReassertedWithAJitteredLadder) {
  makePort();
  int before = 0;
  std::vector<std::string> forgotten;
  port->beforeCallRejoin = [&]() -> QCoro::Task<> {
    ++before;
    co_return;
  };
  port->onCallForgotten = [&](MeshJoinFailure f) -> QCoro::Task<> {
    forgotten.push_back(f.reason());
    co_return;
  };
  joinRoom({}, "call-1");
  loseCarrier();
  welcomeFresh();
  // Cleared after the carrier loss, so the single reconnecting event expected below comes from the
  // refused rejoin and not from the lost connection.
  events.clear();
  std::vector<int64_t> sentAt;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(last().sentOf<proto::CtlJoin>().size(), static_cast<size_t>(i + 1)) << i;
    sentAt.push_back(scheduler.clock().monotonicMs());
    answerJoinError(4404, "not_found");
    // Waits until the next join request shows up, giving up after 3,000 steps. That leaves room
    // for the longest expected pause, 2,000 ms.
    for (int t = 0; t < 3000 && last().sentOf<proto::CtlJoin>().size() == size_t(i + 1); ++t) {
      run(1ms);
    }
  }
  answerJoin();
  // The hook before a rejoin runs once for the whole series, while the forgotten hook runs for
  // each of the five refusals.
  EXPECT_EQ(before, 1);
  EXPECT_EQ(forgotten, std::vector<std::string>(5, "not_found"));
  EXPECT_EQ(eventsOf<MeshSignalReconnecting>().size(), 1u);
  const int64_t ladder[] = {250, 500, 1000, 2000};
  // Only the four pauses between the five refused requests are compared. The pause before the
  // sixth, the one that succeeds, is covered by attempts=6.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(sentAt[i + 1] - sentAt[i], ladder[i]) << i;
  EXPECT_EQ(diagCount("sig.rejoin.forgotten"), 5u);
  ASSERT_EQ(diagCount("sig.rejoin.restored"), 1u);
  EXPECT_NE(std::find(diags.begin(), diags.end(), "sig.rejoin.restored attempts=6"), diags.end());
}

TEST_F(RoomPortTest, ATerminalRejoinFailureEndsTheRoom) {
  makePort();
  joinRoom();
  loseCarrier();
  welcomeFresh();
  // Unlike a forgotten call, a full room is final: the port closes with the text for users and
  // does not try another join.
  answerJoinError(4408, "room_full");
  const auto closed = eventsOf<MeshSignalClosed>();
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].message, "The stage is full.");
  EXPECT_TRUE(port->ended());
  EXPECT_EQ(diagCount("sig.rejoin.terminal"), 1u);
}

// The server gave notice of this break, so the connection is reconnecting while listeners hear
// nothing of it. They still get the restored event, so it can arrive with no reconnecting event
// before it.
TEST_F(RoomPortTest, ADrainingReconnectIsNotAnnounced) {
  makePort();
  joinRoom();
  proto::SysDraining drain;
  drain.reconnectInMs = 3000;
  push(last(), drain);
  run(3s);
  run();
  ASSERT_TRUE(std::holds_alternative<v2::V2Reconnecting>(port->connection().state()));
  EXPECT_TRUE(eventsOf<MeshSignalReconnecting>().empty());
  EXPECT_EQ(diagCount("sig.goingAway"), 1u);
  run(3s);
  push(last(), welcome(proto::ResumeMode::soft, {}, 0));
  run();
  EXPECT_EQ(eventsOf<MeshSignalRestored>().size(), 1u);
  EXPECT_TRUE(last().sentOf<proto::CtlJoin>().empty());  // a soft resume keeps the seat
}

TEST_F(RoomPortTest, LeaveAfterAReplacementStillSaysSoOnce) {
  makePort();
  joinRoom();
  proto::AudioReplaced replaced;
  replaced.roomRef = 1;
  push(last(), replaced);
  run();
  ASSERT_EQ(eventsOf<MeshRoomEnded>().size(), 1u);
  EXPECT_TRUE(eventsOf<MeshRoomEnded>()[0].replaced);
  EXPECT_FALSE(port->inRoom());
  // Replacement ends the room but leaves the connection open, so a leave can still be sent on it.
  // The reference lets both leave calls be checked against the same carrier.
  CarrierState& carrier = last();
  auto left = capture(port->leave());
  run();
  ASSERT_TRUE(left->done);
  EXPECT_EQ(carrier.sentOf<proto::CtlLeave>().size(), 1u);
  // 1000 is the WebSocket code for a normal closure, so the port closes the carrier itself once it
  // has said it is leaving.
  EXPECT_EQ(carrier.closedWith, std::optional<int>(1000));
  auto again = capture(port->leave());
  run();
  EXPECT_TRUE(again->done);
  EXPECT_EQ(carrier.sentOf<proto::CtlLeave>().size(), 1u);
  EXPECT_FALSE(port->sendSignal("00000000000000000000000000000001", MeshSignalKind::ice, "", "b"));
}

class LiveRoomPortTest : public RoomPortTest {
 protected:
  LiveRoomJoin live() {
    LiveRoomJoin j;
    j.key.clientId = "device-1";
    j.key.publicKey[0] = 0x11;
    // Records what it was asked to sign and returns a signature starting with 0x5a, so a test can
    // check the signed bytes and also find the signature in the frame sent.
    j.key.sign = [this](std::vector<uint8_t> bytes) -> QCoro::Task<Signature64> {
      signedProofs.push_back(bytes);
      Signature64 s{};
      s[0] = 0x5a;
      co_return s;
    };
    j.accessHash = "hash";
    j.flag1 = true;
    return j;
  }
  // Answers the newest bind request by its rid. The revision given here is the one that later
  // master changes are measured against.
  void answerBind(uint32_t masterRev) {
    const auto binds = last().sentOf<proto::CtlLeanBind>();
    ASSERT_FALSE(binds.empty());
    proto::CtlLeanBound bound;
    bound.roomRef = 1;
    bound.rid = binds.back().rid;
    bound.room.leanRoomId = proto::ProtoStr::of("lean-1");
    bound.room.roomKey = proto::Bytes::copyOf(std::span<const uint8_t>(Key32{}));
    bound.room.keyMasterId = proto::ProtoStr::of("alice");
    bound.room.keyMasterRev = masterRev;
    pushSeq(bound);
    run();
  }
  std::vector<std::vector<uint8_t>> signedProofs;
};

// A live join has a second step: the joined notice makes the port sign the proof and send the
// bind, and only the bound reply completes the join.
TEST_F(LiveRoomPortTest, BindsTheKeyAndFollowsTheMasterRevision) {
  makePort(live());
  auto out = startJoin();
  const auto join = last().sentOf<proto::CtlJoin>().at(0);
  EXPECT_TRUE(join.value5);
  EXPECT_EQ(join.accessHash->text(), "hash");
  answerJoin();
  ASSERT_EQ(last().sentOf<proto::CtlLeanBind>().size(), 1u);
  const auto bind = last().sentOf<proto::CtlLeanBind>()[0];
  EXPECT_EQ(bind.clientId.text(), "device-1");
  EXPECT_EQ(bind.proof.span()[0], 0x5a);
  ASSERT_EQ(signedProofs.size(), 1u);
  // The 77, member-1 and server-a come from the welcome. Calling live() again is fine, as it
  // builds the same public key each time.
  const auto expected =
      leanBindProofBytes(77, "device-1", "member-1", live().key.publicKey, "r1", "server-a");
  EXPECT_EQ(signedProofs[0], expected);
  answerBind(5);
  ASSERT_TRUE(out->done);
  EXPECT_FALSE(out->error);
  ASSERT_EQ(eventsOf<MeshLeanBound>().size(), 1u);
  EXPECT_EQ(events.size(), 3u);  // bound, admin state, joined
  events.clear();

  // The binding stands at revision 5, so 4 is older and dropped, 5 is applied again and 6 moves it
  // forward.
  for (uint32_t rev : {4u, 5u, 6u}) {
    proto::CtlLeanMaster m;
    m.roomRef = 1;
    m.keyMasterId = proto::ProtoStr::of("m" + std::to_string(rev));
    m.keyMasterRev = rev;
    pushSeq(m);
  }
  run();
  const auto masters = eventsOf<MeshLeanMaster>();
  ASSERT_EQ(masters.size(), 2u);  // the lower revision is ignored, an equal one applied
  EXPECT_EQ(masters[0].master, "m5");
  EXPECT_EQ(masters[1].master, "m6");
  EXPECT_EQ(port->liveProfile()->masterRev, 6u);
}

TEST_F(LiveRoomPortTest, TheFirstBindingFailureFailsTheJoin) {
  makePort(live());
  auto out = startJoin();
  answerJoin();
  // One retry after 400 ms on a timeout, then the refusal.
  push(last(), sysError(last().sentOf<proto::CtlLeanBind>()[0].rid, "timeout", 0, 4408));
  // The timeout is worth one more try, but key_in_use is not: the second refusal ends the join at
  // once.
  run(400ms);
  ASSERT_EQ(last().sentOf<proto::CtlLeanBind>().size(), 2u);
  push(last(), sysError(last().sentOf<proto::CtlLeanBind>()[1].rid, "key_in_use", 0, 4403));
  run();
  ASSERT_TRUE(out->done);
  const auto failure = out->errorAs<MeshJoinFailure>();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->reason(), "key_in_use");
  EXPECT_EQ(failure->message(), "This device is already speaking in this room.");
  // The joined notice did arrive, but the event is held back until the binding succeeds, so
  // listeners never see a room that failed to bind.
  EXPECT_TRUE(eventsOf<MeshJoined>().empty());
  EXPECT_EQ(diagCount("live.bind"), 1u);
}

TEST_F(LiveRoomPortTest, AReplayedResumeBindsAgainAndReportsARefusal) {
  makePort(live());
  auto out = startJoin();
  answerJoin();
  answerBind(5);
  ASSERT_FALSE(out->error);
  loseCarrier();
  push(last(), welcome(proto::ResumeMode::replay, {0, 2}, 0));  // the join and bind arrived
  run();
  // The replayed session keeps its seat, so no new join is sent, but the key is bound again on the
  // new carrier.
  ASSERT_EQ(last().sentOf<proto::CtlLeanBind>().size(), 1u);
  EXPECT_TRUE(last().sentOf<proto::CtlJoin>().empty());
  events.clear();
  push(last(), sysError(last().sentOf<proto::CtlLeanBind>()[0].rid, "bad_proof", 0, 4403));
  run();
  // The first join finished long ago and can no longer fail, so a refusal now reaches listeners as
  // an event.
  const auto failed = eventsOf<MeshLeanBindFailed>();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].reason, "bad_proof");
}

}  // namespace
}  // namespace qv::room
