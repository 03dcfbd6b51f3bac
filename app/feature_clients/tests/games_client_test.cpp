/*
 * Runs the games client against an in-memory port and a fake community that keeps sessions, lease
 * epochs and sequence numbers. A call turns its JSON arguments into text, goes out through the
 * port, and comes back as a session record or as a GameServerException. Most tests open a session
 * first, because accepting, claiming, committing or leaving needs one to act on. Pushes and
 * connection states are delivered through the port directly and observed through the client's
 * subscriptions.
 */
#include <gtest/gtest.h>

#include "feature_clients/games_client.h"
#include "feature_clients/testing/conv_fake_community.h"
#include "feature_clients/testing/conv_test_support.h"
#include "v2_client/testing/fake_v2_port.h"
#include "v2_client/testing/wire_str.h"

namespace qv::v2 {
namespace {

using feature::GameServerException;
using nlohmann::json;
using proto::ProtoStr;
using testing::ConvFakeCommunity;
using testing::FakeV2Port;
using testing::run;

// The constructor body runs once the members exist and wires the port to the community. The client
// is declared last because it is built from the port, which has to outlive it.
struct GamesClientTest : ::testing::Test {
  GamesClientTest() { port.answer = community.handler(); }

  // Opens a session in the one conversation d-peer. Each JSON argument has its own content, so two
  // mixed up would show in the results.
  QCoro::Task<feature::GameServerSession> openOne(const std::string& sessionId = "s1") {
    return client.open("d-peer", "tictactoe", sessionId, json{{"size", 3}}, json{{"board", "x"}},
                       json{{"points", {1, 0}}}, json{{"totalMs", 60000}}, json{{"board", "peer"}});
  }

  FakeV2Port port;
  ConvFakeCommunity community;
  // Only `peer` has a conversation. Other names give nullopt, which lets a test cover both
  // outcomes of convIdFor.
  GamesClient client{port, [](const std::string& peer) -> std::optional<std::string> {
                       if (peer == "peer") return "d-peer";
                       return std::nullopt;
                     }};
};

TEST_F(GamesClientTest, SessionsLiveOnTheServer) {
  const auto opened = run(openOne());
  ASSERT_TRUE(opened.value);
  EXPECT_EQ(opened.value->sessionId, "s1");
  EXPECT_EQ(opened.value->gameId, "tictactoe");
  EXPECT_EQ(opened.value->setup, (json{{"size", 3}}));
  EXPECT_EQ(opened.value->scores, (json{{"points", {1, 0}}}));
  EXPECT_EQ(opened.value->fullState, (json{{"board", "x"}}));
  // The reference points into `port.requests` and is read before the next call adds to it.
  const auto& sent = *port.requests.back().as<proto::GameOpen>();
  EXPECT_EQ(sent.setup.toString(), R"({"size":3})");  // compact JSON
  EXPECT_EQ(sent.view.toString(), R"({"board":"peer"})");

  // openOne uses the same conversation again, and s1 is still open there. A new session id is
  // therefore not enough.
  EXPECT_EQ(run(openOne("s2")).errorAs<GameServerException>()->codeText(), "exists");
  EXPECT_EQ(run(client.accept("s1")).value->statusCode, 1);
  // A session opens with lease epoch 1, and claiming it raises the epoch to 2.
  EXPECT_EQ(run(client.claim("s1")).value->leaseEpoch, 2);

  // The value is dereferenced on the next line, so the test has to stop here if it is missing.
  ASSERT_EQ(client.convIdFor("peer"), "d-peer");
  const auto resumed = run(client.resume(*client.convIdFor("peer")));
  ASSERT_TRUE(resumed.value);
  ASSERT_TRUE(*resumed.value);
  EXPECT_EQ((*resumed.value)->sessionId, "s1");
  EXPECT_EQ(client.convIdFor("stranger"), std::nullopt);
}

TEST_F(GamesClientTest, CommitsFollowTheLeaseAndTheSequence) {
  ASSERT_TRUE(run(openOne()).value);
  GameCommit commit;
  // A new session stands at epoch 1 and sequence 1, and a commit has to name both.
  commit.leaseEpoch = 1;
  commit.seq = 1;
  commit.state = json{{"board", "xo"}};
  commit.turn = "peer";
  commit.lastActor = "me";
  const auto done = run(client.commit("s1", commit));
  ASSERT_TRUE(done.value);
  EXPECT_EQ(done.value->seq, 2);
  EXPECT_EQ(done.value->updatedAt, static_cast<int64_t>(community.now));
  const auto& sent = *port.requests.back().as<proto::GameCommit>();
  EXPECT_EQ(sent.currentPlayer, s("peer"));
  // The winner was not set and stays absent on the wire; it does not become an empty string.
  EXPECT_EQ(sent.winner, std::nullopt);
  EXPECT_EQ(sent.lastActor, s("me"));

  struct Case {
    int64_t epoch;
    int64_t seq;
    const char* key;
  };
  // The server now stands at epoch 1 and sequence 2, and each row has one of the two wrong. (1, 1)
  // has the lease but an old sequence and gives a conflict; (0, 2) has the right sequence but an
  // old lease and gives stale_host.
  for (const Case& c : {Case{1, 1, "conflict"}, Case{0, 2, "stale_host"}}) {
    commit.leaseEpoch = c.epoch;
    commit.seq = c.seq;
    const auto refused = run(client.commit("s1", commit)).errorAs<GameServerException>();
    ASSERT_TRUE(refused) << c.key;
    EXPECT_EQ(refused->codeText(), c.key);
    EXPECT_FALSE(refused->retryable());
  }
}

TEST_F(GamesClientTest, JsonFieldsOverTheirLimitNeverReachTheWire) {
  const json big = json{{"x", std::string(600, 'a')}};  // over the 512-byte timer limit
  const auto open = run(client.open("d-peer", "g", "s1", json::object(), json::object(),
                                    json::object(), big, json::object()));
  const auto e = open.errorAs<GameServerException>();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->codeText(), "payload_too_large");
  EXPECT_FALSE(e->retryable());
  GameCommit commit;
  // The braces, key and quotes around the text add 8 characters, so this comes to 32776.
  commit.state = json{{"x", std::string(32768, 'a')}};
  EXPECT_EQ(run(client.commit("s1", commit)).errorAs<GameServerException>()->codeText(),
            "payload_too_large");
  EXPECT_TRUE(port.requests.empty());
  // Right at the limit goes out.
  commit.state = json{{"x", std::string(32768 - 8, 'a')}};
  // The outcome is not looked at, because s1 was never opened. What counts is that the request
  // left the client.
  run(client.commit("s1", commit));
  EXPECT_EQ(port.requests.size(), 1u);
}

TEST_F(GamesClientTest, ResumeWithoutSessionIsNone) {
  const auto none = run(client.resume("d-nobody"));
  ASSERT_TRUE(none.value);
  EXPECT_EQ(*none.value, std::nullopt);
  // Only a missing session may turn into none. Another refusal has to stay an error, or the caller
  // would take a forbidden conversation for one without a game.
  community.refuse("game.resume", ConvFakeCommunity::refusal("not_member", 4403));
  EXPECT_EQ(run(client.resume("d-nobody")).errorAs<GameServerException>()->codeText(),
            "not_member");
}

TEST_F(GamesClientTest, ErrorsMapToGameServerExceptions) {
  struct Case {
    V2RequestError error;
    std::string code;
    bool retryable;
  };
  // The first two rows have no answer from the server and are retryable. For code 4500 the wait
  // decides: 0 gives no retry, 1500 does. An answer of the wrong type is not worth repeating.
  const Case cases[] = {
      {V2RequestError::connectionLost(), "offline", true},
      {V2RequestError::timeout(), "timeout", true},
      {{4503, "busy", "", 0}, "busy", true},
      {{4500, "", "", 0}, "error_4500", false},
      {{4500, "", "", 1500}, "error_4500", true},
      {{4404, "not_found", "", 0}, "not_found", false},
      {V2RequestError::unexpectedAnswer("sys.ok"), "unexpected_answer", false},
  };
  for (const auto& c : cases) {
    community.refuse("game.accept", c.error);
    const auto e = run(client.accept("s1")).errorAs<GameServerException>();
    ASSERT_TRUE(e) << c.code;
    EXPECT_EQ(e->codeText(), c.code);
    EXPECT_EQ(e->retryable(), c.retryable) << c.code;
    EXPECT_EQ(e->toString(), "GameServerException(" + c.code + ")");
  }
  // Here the wrong type really arrives as the answer, where the table above hands in the finished
  // error.
  community.answerWith(
      "game.claim", [](uint32_t rid) -> proto::AnyMessage { return proto::SysOk{{.rid = rid}}; });
  EXPECT_EQ(run(client.claim("s1")).errorAs<GameServerException>()->codeText(),
            "unexpected_answer");
}

TEST_F(GamesClientTest, SessionRecordsFollowTheJsonRule) {
  struct Case {
    const char* setup;
    json expected;
  };
  // A JSON field has to hold an object. Empty text, an array, broken JSON and a plain string each
  // become an empty object, so callers can look up keys without checking the type.
  const Case cases[] = {
      {"", json::object()},         {"[1,2]", json::object()},      {"not json", json::object()},
      {"\"text\"", json::object()}, {R"({"a":1})", json{{"a", 1}}},
  };
  for (const auto& c : cases) {
    const auto session = gameSessionOf(proto::GameSession{.setup = s(c.setup)});
    EXPECT_EQ(session.setup, c.expected) << c.setup;
    EXPECT_EQ(session.view, json::object());  // always there
    // The full state is optional, unlike the view: absent on the wire means nullopt.
    EXPECT_EQ(session.fullState, std::nullopt);
  }
  // The state is present but not an object. It becomes an empty object and not nullopt, so the
  // fact that there was one is kept.
  const auto withState = gameSessionOf(proto::GameSession{.state = s("[]")});
  EXPECT_EQ(withState.fullState, json::object());
}

TEST_F(GamesClientTest, PushesAndReadiness) {
  std::vector<feature::GameServerSession> states;
  std::vector<GameEndedEvent> ended;
  std::vector<GameHostMovedEvent> moved;
  int ready = 0;
  auto a = client.states().subscribe([&](const auto& e) { states.push_back(e); });
  auto b = client.ended().subscribe([&](const auto& e) { ended.push_back(e); });
  auto c = client.hostMoved().subscribe([&](const auto& e) { moved.push_back(e); });
  auto d = client.readyChanges().subscribe([&] { ++ready; });

  port.deliver(proto::GameState{{.session = proto::GameSession{.sessionId = s("s1")}}});
  // 7 and 5 are known end codes. 8, right after a known one, and 255 have to arrive as unknown and
  // still raise an event.
  for (uint8_t end : {7, 8, 255, 5}) {
    port.deliver(proto::GameEnded{{.sessionId = s("s1"), .convId = s("d-peer"), .end = end}});
  }
  // value2 has no place in the event, which carries only the epoch and the session id.
  port.deliver(proto::GameHostMoved{{.sessionId = s("s1"), .value2 = s("peer"), .leaseEpoch = 4}});
  // Of these five states only the two Ready ones count.
  port.setState(V2Connecting{});
  port.setState(V2Ready{});
  port.setState(V2Reconnecting{});
  port.setState(V2Ready{});
  port.setState(V2Closed{});

  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].sessionId, "s1");
  ASSERT_EQ(ended.size(), 4u);
  EXPECT_EQ(ended[0], (GameEndedEvent{"d-peer", GameServerEnd::completed, "s1"}));
  EXPECT_EQ(ended[1].end, GameServerEnd::unknown);
  EXPECT_EQ(ended[2].end, GameServerEnd::unknown);
  EXPECT_EQ(ended[3].end, GameServerEnd::opponentDeleted);
  EXPECT_EQ(toString(ended[3].end), "GameServerEnd.opponentDeleted");
  EXPECT_EQ(moved, (std::vector<GameHostMovedEvent>{{4, "s1"}}));
  EXPECT_EQ(ready, 2);

  // The subscriptions are still held, so it is dispose that keeps the later state and push from
  // arriving.
  run(client.dispose());
  port.setState(V2Ready{});
  port.deliver(proto::GameState{{.session = proto::GameSession{.sessionId = s("s2")}}});
  EXPECT_EQ(ready, 2);
  EXPECT_EQ(states.size(), 1u);
}

TEST_F(GamesClientTest, LeaveAndDecline) {
  ASSERT_TRUE(run(openOne()).value);
  ASSERT_TRUE(run(client.leave("s1")).value);
  // The caller gives no such flag; leave fills in false itself.
  EXPECT_EQ(port.requests.back().as<proto::GameLeave>()->value3, false);
  // This works only because s1 has been left. With s1 still open the community would answer
  // `exists`.
  ASSERT_TRUE(run(openOne("s2")).value);
  ASSERT_TRUE(run(client.decline("s2")).value);
  EXPECT_EQ(community.gameLog, (std::vector<std::string>{"leave s1 0", "decline s2"}));
  // A session that has been left is gone, so leaving it again is an error and not a silent
  // success.
  EXPECT_EQ(run(client.leave("s1")).errorAs<GameServerException>()->codeText(), "not_found");
}

}  // namespace
}  // namespace qv::v2
