// The server copy of turn-based sessions: two controllers in a friend call,
// each with its own games client over one shared fake session store.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "feature_clients/games_client.h"
#include "feature_clients/testing/conv_fake_community.h"
#include "games_ui/session/testing/session_rig.h"
#include "v2_client/testing/fake_v2_port.h"

namespace qv::games {
namespace {

using v2::testing::ConvFakeCommunity;
using v2::testing::FakeV2Port;

// Taps in turn; ten taps win. Unlike the session tests' game it restores
// its snapshot, so an adopted session shows where it stood.
class CountGame final : public GameSession {
 public:
  explicit CountGame(const SessionParams& p) : GameSession(p.players, p.seed, *p.clock) {}
  // Taps one to nine flip the seat, so with players 0 and 1 alternating, the tenth comes from
  // player 1 and ends the game in that player's favour. The seat is not flipped on that last tap.
  // A tap out of turn or after the end is rejected without changing the count.
  ActionResult apply(const GameAction& action, const std::string& by) override {
    if (count_ >= 10) return ActionResult::rejected("finished");
    if (action.type != "tap" || by != players()[seat_]) return ActionResult::rejected("turn");
    if (++count_ >= 10) return ActionResult::ended(by);
    seat_ = 1 - seat_;
    return ActionResult::accepted();
  }
  // The viewer is ignored: both players get the same JSON, and snapshot() builds on it. That is
  // why a view and a state from the server can be checked with the same "count" text.
  Json viewFor(const std::string&) const override { return {{"count", count_}, {"seat", seat_}}; }
  Json snapshot() const override {
    Json s = viewFor("");
    writeBaseState(s);
    return s;
  }
  void restore(const Json& s) override {
    // A snapshot without an integer count has to throw rather than start at 0, because
    // RestoreFailureAdoptsNothing checks that the controller turns this exception into a log line
    // and stays idle.
    if (!s.is_object() || !s.contains("count") || !s["count"].is_number_integer()) {
      throw std::runtime_error("no count");
    }
    count_ = s["count"].get<int>();
    // The mask keeps the seat at 0 or 1 so it can index players(). A missing seat falls back to 0,
    // the first player.
    seat_ = s.value("seat", 0) & 1;
  }
  std::optional<std::string> currentPlayer() const override {
    if (count_ >= 10) return std::nullopt;
    return players()[seat_];
  }
  bool isFinished() const override { return count_ >= 10; }

 private:
  int count_ = 0;
  std::size_t seat_ = 0;
};

GameDefinition countDefinition() {
  GameDefinition d;
  d.id = "count";
  d.title = "Count";
  d.factory = [](const SessionParams& p) { return std::make_unique<CountGame>(p); };
  return d;
}

// Both friends resolve to the same conversation, so their two clients meet on one stored session.
// For other peers there is no conversation to open a game in.
std::optional<std::string> conversation(const std::string& peer) {
  if (peer == "alice" || peer == "bob") return "d-ab";
  return std::nullopt;
}

// One signed-in account whose port and fake server are wired in a loop: requests from the client
// go to the server's handler, and what the server pushes comes back through the port. The push
// lambda holds this, so a User must stay where it was built. The port is declared before the
// client because the client is constructed over it.
struct User {
  explicit User(std::string id) {
    server.selfId = std::move(id);
    port.answer = server.handler();
    port.setState(v2::V2Ready{});
    server.push = [this](const proto::AnyMessage& m) { port.deliver(m); };
  }
  // Counts requests as they were sent, by wire name, so a refused or late one counts too. The
  // server's gameLog is the place to see what was carried out.
  int requests(std::string_view name) const {
    int n = 0;
    for (const auto& r : port.requests) n += r->info().name == name;
    return n;
  }
  FakeV2Port port;
  ConvFakeCommunity server;
  v2::GamesClient client{port, conversation};
};

// Joins two accounts to the two sides of a call. The users are declared before the rig, so the
// controllers are destroyed before the games clients that their hosts point to.
struct MirrorRig {
  MirrorRig() {
    alice.server.shareGamesWith(bob.server);
    rig.a.host.setGameStatePort(&alice.client);
    rig.b.host.setGameStatePort(&bob.client);
  }
  GamesController& host() { return *rig.a.controller; }
  GamesController& guest() { return *rig.b.controller; }
  // Alice invites, Bob accepts.
  void startGame() {
    // The first settle gives game.open time to be answered and the invitation time to cross before
    // Bob accepts. A failed ASSERT here leaves this helper but not the calling test, which then
    // goes on without a running game.
    rig.join();
    ASSERT_TRUE(host().invite("count"));
    rig.settle(200);
    guest().accept();
    rig.settle(200);
    ASSERT_EQ(host().phase(), GamePhase::playing);
  }
  // Plays one tap and lets 300 ms pass, enough for the move to cross the peer link and for an
  // undelayed commit to be answered. Tests that need a commit still in flight call play()
  // themselves.
  void tap(GamesController& c) {
    c.play(GameAction("tap"));
    rig.settle(300);
  }
  // Takes the first session in the map, so it needs a store that is not empty and suits tests with
  // a single session. The result is a reference into the store: later commits show through it, and
  // it must not be used once the session is removed.
  const proto::GameSession& stored() const { return alice.server.sessions.begin()->second.record; }
  bool hasLine(testing::Side& side, const std::string& line) const {
    return std::find(side.diag.begin(), side.diag.end(), line) != side.diag.end();
  }
  std::vector<std::string> logOf(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& l : alice.server.gameLog) {
      if (l.starts_with(prefix)) out.push_back(l);
    }
    return out;
  }

  User alice{"alice"};
  User bob{"bob"};
  testing::Rig rig{std::vector<GameDefinition>{countDefinition()}};
};

// Follows a session from opening to two committed moves. One accepted invitation costs one
// game.open from Alice and one game.accept from Bob. Just the host counts as mirrored, since it is
// the side that commits, while the guest knows the same session id and sequence number.
TEST(GamesMirror, HostOpensCommitsEveryMoveAndGuestFollows) {
  MirrorRig m;
  m.startGame();
  EXPECT_EQ(m.alice.requests("game.open"), 1);
  EXPECT_EQ(m.bob.requests("game.accept"), 1);
  EXPECT_TRUE(m.host().mirrored());
  EXPECT_TRUE(m.host().persisted());
  EXPECT_FALSE(m.guest().mirrored());
  EXPECT_EQ(m.guest().serverSessionId(), m.guest().sessionId());
  EXPECT_EQ(m.stored().status, 1);
  m.tap(m.host());
  m.tap(m.guest());
  EXPECT_EQ(m.guest().view().at("count"), 2);
  const auto& r = m.stored();
  EXPECT_EQ(r.seq, static_cast<std::uint64_t>(m.host().serverSeq()));
  EXPECT_NE(r.view.toString().find("\"count\":2"), std::string::npos);
  ASSERT_TRUE(r.lastActor);
  EXPECT_EQ(r.lastActor->toString(), "bob");
  // The guest learns the sequence from the server's pushes but keeps the
  // host's live view.
  EXPECT_EQ(m.guest().serverSeq(), m.host().serverSeq());
}

TEST(GamesMirror, UnmirroredSessionsSendTheInvitationAtOnce) {
  struct Case {
    const char* what;
    // Runs after the join and before the invitation, so each case breaks one precondition of
    // mirroring in a call that otherwise works.
    std::function<void(MirrorRig&)> setUp;
  } cases[] = {
      {"no games client", [](MirrorRig& m) { m.rig.a.host.setGameStatePort(nullptr); }},
      {"connection not ready", [](MirrorRig& m) { m.alice.port.setState(v2::V2Closed{}); }},
  };
  for (const auto& c : cases) {
    MirrorRig m;
    m.rig.join();
    c.setUp(m);
    ASSERT_TRUE(m.host().invite("count")) << c.what;
    m.rig.settle(100);
    EXPECT_EQ(m.guest().phase(), GamePhase::invited) << c.what;
    EXPECT_EQ(m.alice.requests("game.open"), 0) << c.what;
    EXPECT_FALSE(m.host().mirrored()) << c.what;
  }
  // A peer without a direct conversation: no request either.
  testing::Rig rig(std::vector<GameDefinition>{countDefinition()});
  User carol("alice");
  // This client has a ready port but a look-up that finds no conversation. The invitation must
  // therefore go out without a game.open, even though the connection itself would allow one.
  v2::GamesClient noFriend{carol.port, [](const std::string&) { return std::nullopt; }};
  rig.a.host.setGameStatePort(&noFriend);
  rig.join();
  ASSERT_TRUE(rig.a.controller->invite("count"));
  rig.settle(100);
  EXPECT_EQ(rig.b.controller->phase(), GamePhase::invited);
  EXPECT_EQ(carol.requests("game.open"), 0);
}

// Whatever happens to game.open, the invitation must reach the guest in the end; the cases differ
// in whether the session is mirrored. After one "exists" the host leaves the old session and opens
// again, giving two opens. A second "exists" is not tried again, so the count stays at two.
TEST(GamesMirror, OpeningRefusalsAndTimeOutsLeaveTheGameUnmirrored) {
  struct Case {
    const char* what;
    std::vector<std::string> refusals;  // of game.open, in order
    int delayOpenMs;
    bool mirrored;
    std::string line;
    int opens;
  } cases[] = {
      {"refused", {"busy"}, 0, false, "games.open refused busy", 1},
      {"exists once: left and opened again", {"exists"}, 0, true, "", 2},
      {"exists twice", {"exists", "exists"}, 0, false, "games.open refused exists", 2},
      {"slower than 4 s", {}, 5000, false, "games.open timeout", 1},
  };
  for (const auto& c : cases) {
    MirrorRig m;
    m.rig.join();
    // An earlier pending session for the same friend.
    m.alice.server.sessions["old1"].record = proto::GameSession{
        .sessionId = proto::ProtoStr::of("old1"), .convId = proto::ProtoStr::of("d-ab")};
    for (const auto& key : c.refusals) {
      m.alice.server.refuse("game.open", ConvFakeCommunity::refusal(key));
    }
    if (c.delayOpenMs > 0) {
      m.alice.port.beforeAnswer = [&m, ms = c.delayOpenMs]() -> QCoro::Task<> {
        co_await m.rig.scheduler.delay(base::Millis(ms));
      };
    }
    ASSERT_TRUE(m.host().invite("count")) << c.what;
    // 3900 ms is just short of the 4 s limit. An undelayed opening has long sent the invitation by
    // now, while one answered after 5000 ms must still be holding it back.
    m.rig.settle(3900);
    const bool early = m.guest().phase() == GamePhase::invited;
    // Brings the total to 5900 ms, past both the 4 s limit and the late answer at 5000 ms. The
    // delayed case thus also shows that an answer after the time-out does not make the session
    // mirrored.
    m.rig.settle(2000);
    EXPECT_EQ(m.guest().phase(), GamePhase::invited) << c.what;
    EXPECT_EQ(early, c.delayOpenMs == 0) << c.what;
    EXPECT_EQ(m.host().mirrored(), c.mirrored) << c.what;
    EXPECT_EQ(m.alice.requests("game.open"), c.opens) << c.what;
    if (!c.line.empty()) {
      EXPECT_EQ(m.rig.a.diag.back(), c.line) << c.what;
    }
    if (c.refusals.size() == 1 && c.refusals[0] == "exists") {
      EXPECT_EQ(m.logOf("leave"), std::vector<std::string>{"leave old1 0"});
    }
  }
}

// The 4 s limit covers the opening as a whole, not each request in it. The first game.open is
// refused at once, the look-up that follows would hang for 60 s, and yet the invitation is out at
// 4100 ms, without a mirror.
TEST(GamesMirror, HungLookUpAfterExistsCannotHoldTheInvitation) {
  MirrorRig m;
  m.rig.join();
  m.alice.server.refuse("game.open", ConvFakeCommunity::refusal("exists"));
  // Every request after the opening hangs for a minute.
  m.alice.port.beforeAnswer = [&m]() -> QCoro::Task<> {
    if (m.alice.port.requests.size() > 1) co_await m.rig.scheduler.delay(base::Millis(60000));
  };
  ASSERT_TRUE(m.host().invite("count"));
  m.rig.settle(4100);
  EXPECT_EQ(m.guest().phase(), GamePhase::invited);
  EXPECT_EQ(m.rig.a.diag.back(), "games.open timeout");
  EXPECT_FALSE(m.host().mirrored());
}

// The host leaves at 500 ms and the answer to game.open comes at 1000 ms. The continuation must
// notice that its invitation is gone: nothing is sent to the guest, no session id is kept, and no
// leave goes to the server.
TEST(GamesMirror, InvitationCancelledWhileOpeningSendsNothing) {
  MirrorRig m;
  m.rig.join();
  m.alice.port.beforeAnswer = [&m]() -> QCoro::Task<> {
    co_await m.rig.scheduler.delay(base::Millis(1000));
  };
  ASSERT_TRUE(m.host().invite("count"));
  m.rig.settle(500);
  m.host().leave();
  m.rig.settle(2000);
  EXPECT_EQ(m.guest().phase(), GamePhase::idle);
  EXPECT_EQ(m.rig.b.inboundCount("GAME_INVITE"), 0);
  EXPECT_FALSE(m.host().serverSessionId());
  EXPECT_TRUE(m.logOf("leave").empty());
  EXPECT_EQ(m.alice.server.sessions.size(), 1u);  // stays pending on the server
}

TEST(GamesMirror, QuickMovesDuringACommitAreCoalesced) {
  MirrorRig m;
  m.startGame();
  // The baseline comes after the start, as starting may commit too. The delay is also installed
  // after it, so it slows just the commits under test.
  const auto before = m.logOf("commit").size();
  m.alice.port.beforeAnswer = [&m]() -> QCoro::Task<> {
    co_await m.rig.scheduler.delay(base::Millis(500));
  };
  m.host().play(GameAction("tap"));  // commit in flight
  m.rig.settle(100);
  // The taps at 100 and 200 ms fall within the 500 ms of the first commit. They wait for it and
  // then go out together, so three moves make two commits and the stored state ends at count 3.
  m.guest().play(GameAction("tap"));
  m.rig.settle(100);
  m.host().play(GameAction("tap"));
  m.rig.settle(3000);
  EXPECT_EQ(m.logOf("commit").size() - before, 2u);
  EXPECT_NE(m.stored().state->toString().find("\"count\":3"), std::string::npos);
}

// The refusal key decides what happens, not the code: three different keys share 4409. For
// "conflict" the lease in the stored record matters as well. Under the host's own lease it catches
// up and commits again, under another one it gives the session up.
TEST(GamesMirror, CommitRefusals) {
  struct Case {
    const char* what;
    std::string key;
    int code;
    bool otherEpoch;
    bool stillPlaying;
    bool mirrored;
    std::string line;
  } cases[] = {
      {"conflict under our lease: caught up, committed again", "conflict", 4409, false, true, true,
       ""},
      {"conflict under another lease: suspended", "conflict", 4409, true, false, false,
       "games.suspend"},
      {"stale host: suspended", "stale_host", 4409, false, false, false, "games.suspend"},
      {"bad phase: stops committing", "bad_phase", 4409, false, true, false,
       "games.commit refused bad_phase"},
      {"other key: logged", "too_large", 4400, false, true, true, "games.commit refused too_large"},
  };
  for (const auto& c : cases) {
    MirrorRig m;
    m.startGame();
    // The host holds lease 1 after the start, so a 7 in the record means that another client has
    // claimed the session.
    if (c.otherEpoch) m.alice.server.sessions.begin()->second.record.leaseEpoch = 7;
    m.alice.server.refuse("game.commit", ConvFakeCommunity::refusal(c.key, c.code));
    // A refused commit is not logged by the fake server. In the conflict case the expected commits
    // + 1 is therefore the second attempt alone.
    const auto commits = m.logOf("commit").size();
    m.tap(m.host());
    EXPECT_EQ(m.host().phase() == GamePhase::playing, c.stillPlaying) << c.what;
    EXPECT_EQ(m.host().mirrored(), c.mirrored) << c.what;
    if (!c.line.empty()) {
      // Compares the beginning because the suspend line goes on with the session id and the host
      // flag.
      EXPECT_TRUE(m.rig.a.diag.back().starts_with(c.line)) << c.what;
    }
    if (c.key == "conflict" && !c.otherEpoch) {
      EXPECT_EQ(m.logOf("commit").size(), commits + 1) << c.what;
      EXPECT_EQ(m.host().serverSeq(), static_cast<std::int64_t>(m.stored().seq)) << c.what;
    }
    if (!c.stillPlaying) {
      // Lost to another client: not adopted again during this call.
      m.host().sync();
      m.rig.settle(500);
      EXPECT_EQ(m.host().phase(), GamePhase::idle) << c.what;
      EXPECT_FALSE(m.host().endNotice()) << c.what;
    }
  }
}

// The tap settles 300 ms, then 3000 more make 3300 ms, still inside the 4 s wait. Another 1000
// make 4300 ms, and the retry has gone out without a new move to trigger it.
TEST(GamesMirror, RetryableCommitWaitsFourSecondsOrForReadiness) {
  MirrorRig m;
  m.startGame();
  const auto commits = m.logOf("commit").size();
  m.alice.server.refuse("game.commit", ConvFakeCommunity::refusal("busy"));
  m.tap(m.host());
  EXPECT_EQ(m.logOf("commit").size(), commits);
  m.rig.settle(3000);
  EXPECT_EQ(m.logOf("commit").size(), commits);
  m.rig.settle(1000);
  EXPECT_EQ(m.logOf("commit").size(), commits + 1);
  // Offline: the change waits for the connection.
  m.alice.port.setState(v2::V2Closed{});
  // Bob's move still reaches the host over the peer link, but Alice's connection is closed. It
  // stays uncommitted past the 4 s retry time and goes out within 100 ms of the port being ready
  // again.
  m.tap(m.guest());
  m.rig.settle(5000);
  EXPECT_EQ(m.logOf("commit").size(), commits + 1);
  m.alice.port.setState(v2::V2Ready{});
  m.rig.settle(100);
  EXPECT_EQ(m.logOf("commit").size(), commits + 2);
  EXPECT_NE(m.stored().state->toString().find("\"count\":2"), std::string::npos);
}

TEST(GamesMirror, CallEndSuspendsAndTheNextCallAdoptsOnBothSides) {
  MirrorRig m;
  m.startGame();
  m.tap(m.host());
  m.tap(m.guest());
  m.tap(m.host());
  // Copied now because the controllers go idle when the call ends, and the log lines of the next
  // call are compared with this id.
  const std::string sid = *m.host().sessionId();
  m.rig.a.endCall();
  m.rig.b.endCall();
  m.rig.settle(200);
  // Ending a call suspends the game instead of leaving it. A leave would remove the record from
  // the server, and there would be nothing for the next call to adopt.
  EXPECT_TRUE(m.logOf("leave").empty());
  EXPECT_EQ(m.host().phase(), GamePhase::idle);
  EXPECT_FALSE(m.host().endNotice());
  EXPECT_TRUE(m.hasLine(m.rig.a, "games.suspend session=" + sid + " host=true"));
  EXPECT_TRUE(m.hasLine(m.rig.b, "games.suspend session=" + sid + " host=false"));
  const auto seq = m.stored().seq;

  // Bob joins first: he adopts the server's view as guest; Alice claims.
  m.rig.b.joinCall();
  m.rig.settle(100);
  EXPECT_EQ(m.guest().phase(), GamePhase::playing);
  EXPECT_EQ(m.guest().view().at("count"), 3);
  EXPECT_TRUE(
      m.hasLine(m.rig.b, "games.resume guest session=" + sid + " seq=" + std::to_string(seq)));
  m.rig.a.joinCall();
  m.rig.settle(1000);
  EXPECT_TRUE(
      m.hasLine(m.rig.a, "games.resume host session=" + sid + " seq=" + std::to_string(seq)));
  // Adopting as host means claiming the session, which raises the lease from 1 to 2. The guest
  // must follow to epoch 2, as checked below, for play to go on under the new lease.
  EXPECT_EQ(m.logOf("claim"), std::vector<std::string>{"claim " + sid + " 2"});
  EXPECT_TRUE(m.host().isHost());
  EXPECT_TRUE(m.host().mirrored());
  EXPECT_EQ(m.host().leaseEpoch(), 2);
  EXPECT_EQ(m.host().view().at("count"), 3);
  EXPECT_EQ(m.guest().guestEpoch(), 2);
  // Play goes on where it stood and is committed under the new lease.
  EXPECT_TRUE(m.guest().isMyTurn());
  m.tap(m.guest());
  EXPECT_EQ(m.host().view().at("count"), 4);
  EXPECT_NE(m.stored().state->toString().find("\"count\":4"), std::string::npos);
  EXPECT_EQ(m.stored().leaseEpoch, 2u);
}

// The host's side went and came back (a server restart cut its peer, not
// the guest's) and claimed the session again; the server's record told the
// guest of the new lease before the host's state did.
TEST(GamesMirror, TheGuestNumbersItsActionsAnewForAHostThatClaimedAgain) {
  MirrorRig m;
  m.startGame();
  m.tap(m.host());
  m.tap(m.guest());
  m.tap(m.host());
  m.host().onPeerGone();
  m.rig.settle(10);
  // A copy, so the edits below change what Bob is told and not what Alice will find when she
  // claims. The sequence goes up by one because a record that is not newer is ignored, and lease 2
  // is the one her claim will get.
  proto::GameSession record = m.stored();
  record.state.reset();
  record.seq += 1;
  record.leaseEpoch = 2;
  m.bob.port.deliver(proto::GameState{{.session = record}});
  m.rig.settle(50);
  EXPECT_EQ(m.guest().guestEpoch(), 2);
  m.rig.a.joinCall();
  m.rig.settle(1000);
  ASSERT_EQ(m.host().leaseEpoch(), 2);
  ASSERT_EQ(m.host().view().at("count"), 3);
  ASSERT_TRUE(m.guest().isMyTurn());
  m.tap(m.guest());
  m.rig.settle(2000);
  // A tap the host did not take as a new action would leave its count at 3.
  EXPECT_EQ(m.host().view().at("count"), 4);
  EXPECT_EQ(m.guest().view().at("count"), 4);
}

// The guest's side went and came back while the host kept the session
// (the server restart cut the guest's peer only): the guest adopts the
// server's record, and its next moves are numbered after what the host took.
TEST(GamesMirror, AGuestAdoptedAgainNumbersItsActionsAfterTheLiveHostsAcknowledgement) {
  MirrorRig m;
  m.startGame();
  m.tap(m.host());
  m.tap(m.guest());
  m.tap(m.host());
  m.guest().onPeerGone();
  m.rig.settle(10);
  m.rig.b.joinCall();
  m.rig.settle(1000);
  ASSERT_EQ(m.guest().phase(), GamePhase::playing);
  ASSERT_TRUE(m.guest().isMyTurn());
  m.tap(m.guest());
  m.rig.settle(2000);
  EXPECT_EQ(m.host().view().at("count"), 4);
  EXPECT_EQ(m.guest().view().at("count"), 4);
  // An empty outbox shows that the host acknowledged the tap. A number the host had already seen
  // would not have moved the count from 3 to 4.
  EXPECT_EQ(m.guest().outboxSize(), 0u);
}

TEST(GamesMirror, RestoreFailureAdoptsNothing) {
  MirrorRig m;
  m.startGame();
  const std::string sid = *m.host().sessionId();
  m.rig.a.endCall();
  m.rig.b.endCall();
  // Valid JSON without a count, so the failure comes from CountGame::restore and not from parsing.
  // The exception's text ends up in the log line checked below.
  m.alice.server.sessions.begin()->second.record.state = proto::ProtoStr::of("{\"seat\":1}");
  m.rig.a.joinCall();
  m.rig.settle(500);
  EXPECT_EQ(m.host().phase(), GamePhase::idle);
  EXPECT_EQ(m.rig.a.diag.back(), "games.restore failed no count");
}

// An end told by the server becomes an end notice with a matching reason, and no leave is sent
// back. "Completed" is ignored, so the host stays in the game, and an unknown end is treated like
// the other player leaving.
TEST(GamesMirror, ServerEventsEndOrMoveTheSession) {
  struct Case {
    const char* what;
    v2::GameServerEnd end;
    std::optional<GameEndReason> reason;  // none: ignored
  } ends[] = {
      {"completed", v2::GameServerEnd::completed, std::nullopt},
      {"declined", v2::GameServerEnd::declined, GameEndReason::declined},
      {"expired", v2::GameServerEnd::expired, GameEndReason::timeout},
      {"removed", v2::GameServerEnd::removed, GameEndReason::blocked},
      {"forfeit", v2::GameServerEnd::forfeit, GameEndReason::left},
      {"unknown", v2::GameServerEnd::unknown, GameEndReason::left},
  };
  for (const auto& c : ends) {
    MirrorRig m;
    m.startGame();
    const auto sid = *m.host().sessionId();
    m.alice.port.deliver(proto::GameEnded{{.sessionId = proto::ProtoStr::of(sid),
                                           .convId = proto::ProtoStr::of("d-ab"),
                                           .end = static_cast<std::uint8_t>(c.end)}});
    m.rig.settle(100);
    if (!c.reason) {
      EXPECT_EQ(m.host().phase(), GamePhase::playing) << c.what;
      continue;
    }
    EXPECT_EQ(m.host().endNotice(), c.reason) << c.what;
    EXPECT_TRUE(m.logOf("leave").empty()) << c.what;  // the server ended it already
  }

  MirrorRig m;
  m.startGame();
  const auto sid = proto::ProtoStr::of(*m.host().sessionId());
  // The host holds lease 1, so moves to 0 or 1 are old news and change nothing. Lease 2 is higher:
  // the session now belongs elsewhere, and the controller goes idle without an end notice.
  for (std::uint32_t epoch : {0u, 1u}) {
    m.alice.port.deliver(proto::GameHostMoved{{.sessionId = sid, .leaseEpoch = epoch}});
  }
  m.rig.settle(100);
  EXPECT_EQ(m.host().phase(), GamePhase::playing);
  m.alice.port.deliver(proto::GameHostMoved{{.sessionId = sid, .leaseEpoch = 2}});
  m.rig.settle(100);
  EXPECT_EQ(m.host().phase(), GamePhase::idle);
  EXPECT_FALSE(m.host().endNotice());
}

TEST(GamesMirror, ServerStatesReachTheGuestOnlyWhenNewerAndTheHostIsAway) {
  MirrorRig m;
  m.startGame();
  m.tap(m.host());
  proto::GameSession record = m.stored();
  record.state.reset();
  // No play in this test reaches 9, so a view showing it can just have come from this record.
  record.view = proto::ProtoStr::of("{\"count\":9}");
  // Changes the captured record and delivers it to Bob alone, bypassing the store. Each push
  // carries the count of 9, whether or not the guest is expected to show it.
  auto push = [&](std::uint64_t seq, std::uint32_t epoch) {
    record.seq = seq;
    record.leaseEpoch = epoch;
    m.bob.port.deliver(proto::GameState{{.session = record}});
    m.rig.settle(50);
  };
  const auto seq = static_cast<std::uint64_t>(m.guest().serverSeq());
  push(seq, 3);  // not newer
  EXPECT_EQ(m.guest().guestEpoch(), 1);
  push(seq + 5, 3);  // newer, host reachable: only the numbers
  EXPECT_EQ(m.guest().serverSeq(), static_cast<std::int64_t>(seq + 5));
  EXPECT_EQ(m.guest().guestEpoch(), 3);
  EXPECT_EQ(m.guest().view().at("count"), 1);
  // The host's HELLO is gone with a new transport: the server's view shows.
  m.rig.pair.setModel({.drop = 1.0});
  m.guest().onPeerGone();
  m.rig.settle(10);
  m.rig.b.joinCall();
  m.rig.settle(100);
  ASSERT_EQ(m.guest().phase(), GamePhase::playing);  // adopted again from the server
  push(seq + 9, 3);
  EXPECT_EQ(m.guest().view().at("count"), 9);
}

// With the peer link down the host's moves reach the guest through the
// server; the host's own state, when the link is back, changes nothing.
TEST(GamesMirror, TheServerCarriesTheHostsMovesWhileThePeerLinkIsDown) {
  MirrorRig m;
  m.startGame();
  m.rig.pair.setReady(false);
  m.tap(m.host());
  EXPECT_EQ(m.guest().view().at("count"), 1);
  m.rig.pair.setReady(true);
  m.rig.settle(1000);
  // The host's state arrives again over the restored link with the same single tap. The view must
  // stay at 1 and the turn with Bob.
  EXPECT_EQ(m.guest().view().at("count"), 1);
  EXPECT_EQ(m.guest().turn(), "bob");
}

TEST(GamesMirror, DeclineAndLeaveReachTheServer) {
  MirrorRig m;
  m.rig.join();
  ASSERT_TRUE(m.host().invite("count"));
  m.rig.settle(200);
  m.guest().decline();
  m.rig.settle(200);
  EXPECT_EQ(m.logOf("decline").size(), 1u);
  EXPECT_EQ(m.host().endNotice(), GameEndReason::declined);

  MirrorRig l;
  l.startGame();
  const auto sid = *l.host().sessionId();
  l.host().leave();
  l.rig.settle(200);
  EXPECT_EQ(l.logOf("leave"), std::vector<std::string>{"leave " + sid + " 0"});
  // Leaving on purpose removes the stored session, unlike the end of a call, which keeps it for
  // the next one.
  EXPECT_TRUE(l.alice.server.sessions.empty());
}

}  // namespace
}  // namespace qv::games
