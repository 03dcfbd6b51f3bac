// Keep-alive, carrier loss, close codes, back-off, draining, credential
// refresh and account changes of the server connection, on virtual time.
#include "v2_client/tests/v2_connection_fixture.h"

#include <stdexcept>

#include "proto_v2/families/conv.h"
#include "proto_v2/families/ctl.h"

namespace qv::v2::testing {
namespace {

using std::chrono_literals::operator""ms;
using std::chrono_literals::operator""s;

// Null when s holds another state. The pointer refers into s and is good only as long as s is.
const V2Reconnecting* reconnecting(const V2State& s) {
  return std::get_if<V2Reconnecting>(&s);
}

// Starts its tests from a welcomed connection, with the states of the first connect already
// cleared away.
class LivenessTest : public ConnectionTest {
 protected:
  // fastKeepAlive is set before the connect, so it is in place when the welcome names its
  // interval. Clearing states makes lastReconnecting() see only what follows. The move leaves the
  // member null: the test owns the connection, which then dies at the end of the test body, before
  // TearDown().
  std::unique_ptr<V2Connection> ready(uint32_t keepAliveMs = 20000, bool fast = false) {
    conn = make();
    conn->fastKeepAlive = fast;
    connectReady(*conn, welcome(proto::ResumeMode::fresh, {}, keepAliveMs));
    states.clear();
    return std::move(conn);
  }
  // The last V2Reconnecting seen.
  std::optional<V2Reconnecting> lastReconnecting() const {
    // Searched from the newest, as connecting or closed states may follow the one wanted. The
    // result is a copy, so it outlives a later states.clear().
    for (auto it = states.rbegin(); it != states.rend(); ++it) {
      if (const auto* r = reconnecting(*it)) return *r;
    }
    return std::nullopt;
  }
  // A connection still held here goes first, so that the base class can let its carriers finish
  // closing. After ready() the member is null and the reset does nothing.
  void TearDown() override {
    conn.reset();
    ConnectionTest::TearDown();
  }
  std::unique_ptr<V2Connection> conn;
};

// A welcome of 0 or 120000 ms gives a ping at 60 s, 20000 is taken as it stands, and fast brings
// 20000 down to 5 s. Stopping one millisecond short and then crossing pins the time from both
// sides: with 20000 there is no ping at 19999 ms and exactly one at 20000.
TEST_F(LivenessTest, KeepAliveIntervalFollowsTheWelcome) {
  struct Case {
    uint32_t welcomeMs;
    bool fast;
    int64_t firstPingAt;
  };
  for (const Case c : {Case{0, false, 60000}, Case{120000, false, 60000}, Case{20000, false, 20000},
                       Case{20000, true, 5000}}) {
    carriers.clear();
    auto c1 = ready(c.welcomeMs, c.fast);
    run(base::Millis(c.firstPingAt - 1));
    EXPECT_TRUE(last().sentOf<proto::SysPing>().empty()) << c.welcomeMs;
    run(1ms);
    EXPECT_EQ(last().sentOf<proto::SysPing>().size(), 1u) << c.welcomeMs;
  }
}

// The usual pong wait is 8 s: the ping leaves at 20 s, the carrier still stands at 27.999 s and is
// closed at 28 s. The first back-off is at most 250 ms, so one step of 250 ms reaches the second
// dial whatever the jitter drew.
TEST_F(LivenessTest, MissingPongDropsTheCarrierAndReconnectsQuickly) {
  auto c = ready();
  run(20s);  // ping
  run(7999ms);
  EXPECT_EQ(last().closedWith, std::nullopt);
  run(1ms);
  run();
  // 1006 is the connection's own code; the wire gets "going away".
  EXPECT_EQ(last().closedWith, std::optional<int>(1001));
  EXPECT_EQ(last().closedReason, "no_pong");
  auto r = lastReconnecting();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->attempt, 1u);
  EXPECT_LE(r->delay, 250ms);
  run(250ms);
  EXPECT_EQ(carriers.size(), 2u);
}

// The acknowledgement arrives at 20.001 s and the check is at 28.001 s, one millisecond past the
// moment when an unanswered ping would have cost the carrier.
TEST_F(LivenessTest, AnyFrameAfterThePingCountsAsAnswer) {
  auto c = ready();
  run(20s);
  run(1ms);
  proto::SysAck ack;
  ack.channel = 1;
  push(last(), ack);
  run(8s);
  EXPECT_EQ(last().closedWith, std::nullopt);
  EXPECT_EQ(carriers.size(), 1u);
}

// Whatever the keep-alive interval, a server that answers is kept and one
// that falls silent is dropped within one interval and one pong wait.
TEST_F(LivenessTest, SilenceIsDetectedForEveryKeepAliveInterval) {
  for (const bool fast : {false, true}) {
    for (const uint32_t keepAliveMs : {1000u, 4000u, 8000u, 20000u}) {
      SCOPED_TRACE(::testing::Message() << keepAliveMs << " ms, fast " << fast);
      // front() below has to be the first carrier of this case, not one left by the case before.
      carriers.clear();
      auto c = ready(keepAliveMs, fast);
      // Taken from the helper functions rather than written out, so the test is about detecting
      // silence and not about the numbers themselves.
      const int64_t interval = v2KeepAliveIntervalMs(keepAliveMs, fast);
      const int64_t wait = v2PongWaitMs(fast);
      // One minute of pongs, each up to 250 ms late.
      size_t answered = 0;
      for (int64_t t = 0; t < 60000; t += 250) {
        run(250ms);
        // The count is cumulative, so a pong goes out only in a step where it grew.
        const size_t pings = last().sentOf<proto::SysPing>().size();
        if (pings > answered) push(last(), proto::SysPong{});
        answered = pings;
      }
      ASSERT_EQ(carriers.size(), 1u);
      ASSERT_EQ(last().closedWith, std::nullopt);
      // Then nothing at all.
      run(base::Millis(interval + wait));
      run();
      // front() and not last(): the silence may be noticed before the full time is up, and a
      // replacement may have opened since.
      EXPECT_EQ(carriers.front()->closedReason, "no_pong");
    }
  }
}

// The probe sends its ping at once instead of at the 20 s mark, and gives the answer 3 s instead
// of the usual 8 s.
TEST_F(LivenessTest, ProbeLivenessUsesAThreeSecondWait) {
  auto c = ready();
  run(1s);  // the welcome must not count as an answer
  c->probeLiveness();
  EXPECT_EQ(last().sentOf<proto::SysPing>().size(), 1u);
  run(3s);
  run();
  EXPECT_EQ(last().closedReason, "no_pong");
}

// The bounds are the caps of a jittered delay, which is why only the upper side is checked: 250
// doubles up to 4000, and where the next doubling would give 8000 the cap stays at 5000.
TEST_F(LivenessTest, BackOffGrowsAcrossFailedAttempts) {
  auto c = ready();
  end(last(), 1006);
  run();
  const int64_t bounds[] = {250, 500, 1000, 2000, 4000, 5000, 5000};
  for (int64_t bound : bounds) {
    auto r = lastReconnecting();
    ASSERT_TRUE(r);
    EXPECT_LE(r->delay.count(), bound);
    // Every further attempt fails before its welcome.
    dials.push_back({std::make_exception_ptr(std::runtime_error("down")), 0ms});
    // Without this a round that announced no new reconnect would pass on the old state. r is a
    // copy and stays usable for the wait below.
    states.clear();
    run(r->delay);
    run();
  }
}

// 4403 and 4426 are final: the connection stops, and its failure keeps the kind, code and reason
// of the close. The other codes lead to a new attempt and leave running() true.
TEST_F(LivenessTest, CloseCodesMapToFailures) {
  struct Case {
    int code;
    std::string reason;
    V2FailureKind kind;
    bool reconnects;
  };
  const Case cases[] = {
      {1000, "", V2FailureKind::unreachable, true},
      {4403, "not_allowed", V2FailureKind::forbidden, false},
      {4426, "", V2FailureKind::unsupportedVersion, false},
      {4430, "", V2FailureKind::protocol, true},
      {4431, "", V2FailureKind::protocol, true},
      {4432, "", V2FailureKind::protocol, true},
      {4999, "", V2FailureKind::unreachable, true},
  };
  for (const Case& k : cases) {
    carriers.clear();
    auto c = ready();
    // The frame carries the reason, which end() cannot pass: this is how the 4403 case gets its
    // "not_allowed" back.
    push(last(), sysClose(static_cast<uint16_t>(k.code), k.reason));
    end(last(), k.code);
    run();
    if (k.reconnects) {
      EXPECT_TRUE(lastReconnecting()) << k.code;
      EXPECT_TRUE(c->running());
    } else {
      const auto* closed = std::get_if<V2Closed>(&c->state());
      ASSERT_TRUE(closed) << k.code;
      EXPECT_EQ(closed->failure.kind, k.kind);
      EXPECT_EQ(closed->failure.code, std::optional<int>(k.code));
      EXPECT_EQ(closed->failure.reason, k.reason);
      EXPECT_FALSE(c->running());
    }
  }
}

// One second is enough for the replacement carrier, as the first back-off is at most 250 ms, so
// the refusal meets a hello that is still waiting. A bare 4401 would refresh the credential; after
// a "kicked" error there is no refresh, and the 600000 ms wait becomes a point on the clock in
// untilMs.
TEST_F(LivenessTest, KickedBeforeTheWelcomeIsATimedRefusal) {
  auto c = ready();
  end(last(), 1006);
  run(1s);
  // Only zero steps follow, so the deadline can be compared exactly: now + 600000.
  const int64_t now = scheduler.clock().nowMs();
  push(last(), sysError(0, "kicked", 600000));
  end(last(), 4401);
  run();
  const auto* closed = std::get_if<V2Closed>(&c->state());
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->failure.kind, V2FailureKind::unauthorized);
  EXPECT_EQ(closed->failure.reason, "kicked");
  ASSERT_TRUE(closed->failure.untilMs);
  EXPECT_EQ(*closed->failure.untilMs, now + 600000);
  EXPECT_EQ(credentials.refreshes, 0);
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals[0].reason, "kicked");
}

// The first 4401 is answered with a refresh and a new carrier in the same zero step, without
// back-off. The second comes with no welcome in between, so it has to stop the connection instead
// of refreshing again.
TEST_F(LivenessTest, UnauthorizedRefreshesTheCredentialOnce) {
  credentials.refreshedToken = QString("fresh-token");
  auto c = ready();
  end(last(), 4401);
  run();
  EXPECT_EQ(credentials.refreshes, 1);
  ASSERT_EQ(carriers.size(), 2u);  // reconnected at once
  EXPECT_EQ(last().sentOf<proto::SysHello>()[0].credential.text(), "fresh-token");
  end(last(), 4401);  // a second refusal before any welcome
  run();
  EXPECT_TRUE(c->running() == false || std::holds_alternative<V2Closed>(c->state()));
}

// No refreshedToken is set, so the refresh brings nothing to retry with and the 4401 becomes
// final.
TEST_F(LivenessTest, FailedRefreshEndsTheConnection) {
  auto c = ready();
  end(last(), 4401);
  run();
  const auto* closed = std::get_if<V2Closed>(&c->state());
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->failure.kind, V2FailureKind::unauthorized);
  EXPECT_EQ(closed->failure.code, std::optional<int>(4401));
  EXPECT_FALSE(c->running());
}

// The usual first delay is at most 250 ms. The 8000 ms named in the close replaces it and is kept
// to the millisecond, without jitter.
TEST_F(LivenessTest, RetryAfterOfACloseLengthensTheFirstDelay) {
  auto c = ready();
  push(last(), sysClose(1012, "", 8000));
  end(last(), 1012);
  run();
  auto r = lastReconnecting();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->delay, 8000ms);
}

// The announced time says when to leave, and the same figure, held to at most 10000 ms, is the
// wait before coming back: 3000 stays 3000, while 30000 is still left at 30 s but waits only 10 s.
TEST_F(LivenessTest, DrainingLeavesAtTheAnnouncedTimeAndWaitsTheClampedDelay) {
  struct Case {
    uint32_t ms;
    int64_t reconnectDelay;
  };
  for (const Case k : {Case{3000, 3000}, Case{30000, 10000}}) {
    carriers.clear();
    auto c = ready(0);  // no ping before the drain time
    proto::SysDraining drain;
    drain.reconnectInMs = k.ms;
    push(last(), drain);
    run(base::Millis(k.ms - 1));
    EXPECT_EQ(last().closedWith, std::nullopt);
    run(1ms);
    run();
    EXPECT_EQ(last().closedWith, std::optional<int>(1012));
    auto r = lastReconnecting();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->delay.count(), k.reconnectDelay);
    // Expected true for the 3000 ms announcement and false for the 30000 ms one.
    EXPECT_EQ(r->draining, k.ms < 12000);
    // Later reconnects while honouring the drain wait 0.5 to 1.5 s.
    run(r->delay);
    // The delay has passed in full, so last() is the replacement by now; it is lost before any
    // welcome.
    end(last(), 1006);
    run();
    auto again = lastReconnecting();
    EXPECT_GE(again->delay, 500ms);
    EXPECT_LE(again->delay, 1500ms);
  }
}

// Four times the carrier ends with 4432 and its replacement is welcomed. Sessions that end right
// after their welcome do not reset the count, so the fifth failure closes the connection although
// each reconnect worked.
TEST_F(LivenessTest, FiveProtocolFailuresInARowEndTheConnection) {
  auto c = ready(0);
  for (int i = 0; i < 4; ++i) {
    end(last(), 4432);
    // Longer than the 5 s cap of the back-off, so the replacement is open when the welcome is
    // pushed.
    run(10s);
    push(last(), welcome());
    run();
  }
  end(last(), 4432);
  run();
  const auto* closed = std::get_if<V2Closed>(&c->state());
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->failure.kind, V2FailureKind::protocol);
  EXPECT_EQ(closed->failure.reason, "repeated_protocol_errors");
  // Not terminal: start brings it back.
  c->start();
  run();
  push(last(), welcome());
  run();
  EXPECT_TRUE(c->isReady());
}

// The same four rounds, but the last session is left to live for 31 s. The next 4432 then counts
// as the first and not as the fifth, and the connection goes on.
TEST_F(LivenessTest, ALongSessionResetsTheProtocolFailureCount) {
  auto c = ready(0);
  for (int i = 0; i < 4; ++i) {
    end(last(), 4432);
    run(10s);
    push(last(), welcome(proto::ResumeMode::fresh, {}, 0));  // no ping in the way
    run();
  }
  // A welcome with keep-alive 0 puts the first ping at 60 s. With the default 20000 the unanswered
  // ping would drop the carrier at 28 s, before this wait is over.
  run(31s);
  ASSERT_TRUE(c->isReady()) << toString(c->state());
  end(last(), 4432);
  run();
  EXPECT_EQ(c->reconnectPlan().protocolErrors(), 1);
  EXPECT_TRUE(c->running());
}

// The client itself closes the old carrier. The close is checked before time moves on, while that
// carrier is still the newest one.
TEST_F(LivenessTest, ReconnectNowReplacesTheCarrier) {
  auto c = ready();
  capture(c->reconnectNow(true));
  run();
  EXPECT_EQ(last().closedWith, std::optional<int>(1001));
  EXPECT_EQ(last().closedReason, "network_changed");
  run(250ms);
  EXPECT_EQ(carriers.size(), 2u);
}

// No run() stands between the welcome and the end, so both have happened by the time connect()
// goes on. The replacement has had no welcome yet, hence V2Connecting at the end.
TEST_F(LivenessTest, CarrierLostBeforeConnectReturnsIsReplaced) {
  conn = make();
  auto out = capture(conn->connect());
  run();
  push(last(), welcome());
  // The carrier ends before connect() saw its welcome: not yet running.
  end(last(), 1006);
  run(1s);
  // connect() succeeded, so the connection runs and replaces the lost carrier.
  ASSERT_TRUE(out->done);
  EXPECT_FALSE(out->error);
  EXPECT_EQ(carriers.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<V2Connecting>(conn->state()));
}

// A request still open across the restart must not hang: it fails as a lost connection. The new
// hello carries no resume, although the welcome had given a token.
TEST_F(LivenessTest, RestartFreshForgetsTheSession) {
  auto c = ready();
  // The connection picks the rid and the callback puts it into the message, so that an answer can
  // be matched to this call.
  auto pending = capture(c->call([](uint32_t rid) {
    proto::SysRefreshMember m;
    m.rid = rid;
    return proto::AnyMessage(m);
  }));
  run();
  capture(c->restartFresh());
  run();
  EXPECT_TRUE(pending->errorAs<V2RequestError>()->isConnectionLost());
  ASSERT_EQ(carriers.size(), 2u);
  EXPECT_FALSE(last().sentOf<proto::SysHello>()[0].resume);
}

// An account whose token the test changes by hand. Changing the token and emitting changes() are
// separate steps, so a test can announce a change that brings nothing new.
class FakeAccount : public app::AccountLiveAuth {
 public:
  // Offers its token only for its own host and only while there is one; on nullopt the connection
  // signs in as a member. The URL's host is lowered before the comparison, so host must be kept in
  // lower case.
  std::optional<app::LiveHelloAuth> current(const QUrl& url) const override {
    if (token.isEmpty() || url.host().toLower() != host) return std::nullopt;
    return app::LiveHelloAuth{token};
  }
  // Only counts. The token stays as it is, so a retry sends the same credential again.
  QCoro::Task<> rejected() override {
    ++rejections;
    co_return;
  }
  base::Broadcast<>& changes() override { return changes_; }

  QString host = "a.example";
  QString token = "account-token";
  int rejections = 0;

 private:
  base::Broadcast<> changes_;
};

// The first announcement comes with the token already in use and must leave the carrier alone. The
// second brings a new token, and the carrier is replaced in the same zero step, without back-off.
TEST_F(LivenessTest, AccountChangesRestartOnlyForANewCredential) {
  FakeAccount account;
  accountAuth = &account;
  conn = make(true);
  connectReady(*conn);
  EXPECT_EQ(last().sentOf<proto::SysHello>()[0].authKind, proto::AuthKind::account);
  account.changes().emit();
  run();
  EXPECT_EQ(carriers.size(), 1u);
  account.token = "other-token";
  account.changes().emit();
  run();
  ASSERT_EQ(carriers.size(), 2u);
  EXPECT_EQ(last().sentOf<proto::SysHello>()[0].credential.text(), "other-token");
}

// The account signs in while the first connect, as a member, is under way
// (its carrier opening, then its hello): once welcomed the connection
// starts over as the account.
TEST_F(LivenessTest, AnAccountThatSignsInDuringTheConnectIsTakenAfterTheWelcome) {
  for (const bool duringHello : {false, true}) {
    SCOPED_TRACE(duringHello ? "during the hello" : "while the carrier opens");
    FakeAccount account;
    account.token.clear();
    accountAuth = &account;
    carriers.clear();
    // Splits the connect in two: at 50 ms the carrier is still opening, at 100 ms it is open and
    // the hello is out. Only this dial is scripted, so the one after the welcome opens at once.
    dials.push_back(Dial{nullptr, base::Millis(100)});
    conn = make(true);
    auto out = capture(conn->connect());
    run(base::Millis(duringHello ? 100 : 50));
    account.token = "account-token";
    account.changes().emit();
    run(base::Millis(100));
    ASSERT_EQ(carriers.size(), 1u);
    // Still a member's hello in both cases, even where the token came 50 ms before the carrier
    // opened: the credential is settled before the dial is through.
    EXPECT_EQ(last().sentOf<proto::SysHello>()[0].authKind, proto::AuthKind::member);
    push(last(), welcome());
    run();
    EXPECT_TRUE(out->done);
    ASSERT_EQ(carriers.size(), 2u);
    EXPECT_EQ(last().sentOf<proto::SysHello>()[0].authKind, proto::AuthKind::account);
    EXPECT_EQ(last().sentOf<proto::SysHello>()[0].credential.text(), "account-token");
    // The account lives in this loop body, so the connection has to go before the body ends.
    conn.reset();
    run();
  }
}

// accountAuth is used for the sign-in even without followAccount. The 4401 is reported to the
// account once and a second carrier opens in the same step, while connect() stays pending until
// the welcome and then succeeds.
TEST_F(LivenessTest, RefusedAccountCredentialIsRefreshedAndRetriedOnce) {
  FakeAccount account;
  accountAuth = &account;
  conn = make();
  auto out = capture(conn->connect());
  run();
  end(last(), 4401);
  run();
  EXPECT_EQ(account.rejections, 1);
  ASSERT_EQ(carriers.size(), 2u);
  push(last(), welcome());
  run();
  EXPECT_TRUE(out->done);
  EXPECT_FALSE(out->error);
}

}  // namespace
}  // namespace qv::v2::testing

namespace qv::v2::testing {
namespace {

using std::chrono_literals::operator""ms;
using std::chrono_literals::operator""s;

// The pointer refers into states, so the next recorded state or a clear() can invalidate it. Use
// it before time moves on.
const V2Reconnecting* lastReconnectingOf(const std::vector<V2State>& states) {
  for (auto it = states.rbegin(); it != states.rend(); ++it) {
    if (const auto* r = std::get_if<V2Reconnecting>(&*it)) return r;
  }
  return nullptr;
}

// What a sys.close said belongs to the carrier that got it.
TEST_F(ConnectionTest, ACloseBeforeTheWelcomeIsForgottenWithItsCarrier) {
  auto conn = make();
  auto out = capture(conn->connect());
  run();
  push(last(), sysClose(4403, "not_member"));
  end(last(), 4403);
  run();
  ASSERT_EQ(out->errorAs<V2Failure>()->kind, V2FailureKind::forbidden);

  // restartFresh() also revives a connection whose first connect was refused for good. If the 4403
  // were still remembered, the plain loss below would be read as forbidden and end the connection.
  capture(conn->restartFresh());
  run();
  push(last(), welcome());
  run();
  ASSERT_TRUE(conn->isReady());
  end(last(), 1006);  // a plain loss, no close of its own
  run();
  ASSERT_TRUE(lastReconnectingOf(states)) << toString(conn->state());
  EXPECT_TRUE(conn->running());
}

TEST_F(ConnectionTest, ARetryAfterBeforeTheWelcomeDoesNotOutliveItsCarrier) {
  // Gives connect() a second address to try. The first carrier leaves a retry-after of 60000 ms
  // behind; were it kept, it would show in the delay after the second carrier is lost, where at
  // most 250 ms is allowed.
  endpoint.alternates = {QUrl("https://b.example")};
  auto conn = make();
  auto out = capture(conn->connect());
  run();
  push(last(), sysClose(1012, "", 60000));
  end(last(), 1012);
  run();
  push(last(), welcome());  // the second candidate
  run();
  ASSERT_TRUE(out->value);
  states.clear();
  end(last(), 1006);
  run();
  const auto* r = lastReconnectingOf(states);
  ASSERT_TRUE(r);
  EXPECT_LE(r->delay, 250ms);
}

// A server that turns a resume away before its welcome is waited for as
// long as it asked, as it would be after the welcome.
TEST_F(ConnectionTest, ARetryAfterBeforeTheWelcomeDelaysTheNextAttempt) {
  auto conn = make();
  connectReady(*conn, welcome(proto::ResumeMode::fresh, {}, 0));
  end(last(), 1006);
  run(1s);
  ASSERT_EQ(carriers.size(), 2u);
  // The first loss also recorded a V2Reconnecting, which must not be taken for the one checked
  // here.
  states.clear();
  push(last(), sysClose(1013, "busy", 8000));
  end(last(), 1013);
  run();
  const auto* r = lastReconnectingOf(states);
  ASSERT_TRUE(r) << toString(conn->state());
  EXPECT_EQ(r->delay, 8000ms);
  // The carrier count brackets the wait: still two at 7999 ms, three at 8000.
  run(7999ms);
  EXPECT_EQ(carriers.size(), 2u);
  run(1ms);
  EXPECT_EQ(carriers.size(), 3u);
}

// The flag is judged before readiness, so the exception comes with or without a carrier. A refused
// send must leave no trace: a sequence number used up without a frame would look like a gap to the
// server.
TEST_F(ConnectionTest, TheLossyFlagIsRefusedOnSequencedMessages) {
  auto conn = make();
  proto::CtlLeave leave;  // sequenced on channel 1
  EXPECT_THROW(conn->send(leave, proto::kFlagLossy), std::invalid_argument);  // also when not ready
  connectReady(*conn);
  const size_t before = last().sent.size();
  EXPECT_THROW(conn->send(leave, proto::kFlagLossy), std::invalid_argument);
  EXPECT_EQ(last().sent.size(), before);
  EXPECT_EQ(conn->channels().txSeq(1), 0u);
  // Where nothing is numbered the flag may go.
  proto::ConvSync sync;
  EXPECT_TRUE(conn->send(sync, proto::kFlagLossy));
  ASSERT_EQ(last().headersOf<proto::ConvSync>().size(), 1u);
  EXPECT_EQ(last().headersOf<proto::ConvSync>()[0].seq, 0u);
}

// The hello after the plain loss still offers the token. Its 4432 costs the token, so the hellos
// with i from 1 on go without one. No welcome comes in between, and the five refusals add up to
// the limit that closes the connection.
TEST_F(ConnectionTest, ProtocolClosesBeforeTheWelcomeCostTheTokenAndCount) {
  auto conn = make();
  connectReady(*conn, welcome(proto::ResumeMode::fresh, {}, 0));
  end(last(), 1006);
  run(5s);
  // The server refuses every resume before its welcome.
  for (int i = 0; i < 5 && !std::holds_alternative<V2Closed>(conn->state()); ++i) {
    EXPECT_EQ(last().sentOf<proto::SysHello>()[0].resume.has_value(), i == 0) << i;
    end(last(), 4432);
    run(10s);
  }
  const auto* closed = std::get_if<V2Closed>(&conn->state());
  ASSERT_TRUE(closed) << toString(conn->state());
  EXPECT_EQ(closed->failure.kind, V2FailureKind::protocol);
  EXPECT_EQ(closed->failure.reason, "repeated_protocol_errors");
  EXPECT_FALSE(conn->running());
}

// The second hello still offers the token. Ten seconds without a welcome reach the hello deadline,
// after which the token is given up.
TEST_F(ConnectionTest, AHelloDeadlineCostsTheToken) {
  auto conn = make();
  connectReady(*conn, welcome(proto::ResumeMode::fresh, {}, 0));
  end(last(), 1006);
  run(1s);
  ASSERT_TRUE(last().sentOf<proto::SysHello>()[0].resume);
  run(10s);  // no welcome
  EXPECT_FALSE(conn->holdsResumeToken());
}

}  // namespace
}  // namespace qv::v2::testing
