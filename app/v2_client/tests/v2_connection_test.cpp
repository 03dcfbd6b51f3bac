// Connect cycle, handshake and resume, sequencing, requests and dispatch of
// the server connection, on virtual time over in-memory carriers.
#include <stdexcept>

#include "proto_v2/families/conv.h"
#include "proto_v2/families/ctl.h"
#include "proto_v2/families/safety.h"
#include "v2_client/tests/v2_connection_fixture.h"

namespace qv::v2::testing {
namespace {

using std::chrono_literals::operator""ms;
using std::chrono_literals::operator""s;

// The default rid of 0 serves plain sends, where no test waits for an answer; buildRoster passes
// in the id that call() hands out.
proto::CtlGetRoster roster(uint32_t rid = 0) {
  proto::CtlGetRoster m;
  m.roomRef = 3;
  m.rid = rid;
  return m;
}

proto::CtlRoomEnded roomEnded() {
  proto::CtlRoomEnded m;
  m.roomRef = 3;
  return m;
}

// The request layer calls this builder with the rid it picked, so a retry can build the same
// message again under a new id.
V2Requests::Build buildRoster() {
  return [](uint32_t rid) { return proto::AnyMessage(roster(rid)); };
}

proto::SysOk okFor(uint32_t rid) {
  proto::SysOk ok;
  ok.rid = rid;
  return ok;
}

// Uses get_if so that a connection in another state yields false; std::get would throw and hide
// which expectation failed.
bool isClosedWith(const V2State& s, V2FailureKind kind) {
  const auto* c = std::get_if<V2Closed>(&s);
  return c && c->failure.kind == kind;
}

// ---- Connect cycle ------------------------------------------------------------

TEST_F(ConnectionTest, FirstConnectSendsHelloWithoutResumeAndBecomesReady) {
  // The pin has to reach the dial next to the URL; pins and dialled are read by the same index
  // below.
  endpoint.pin = QString("sha256:pin");
  auto conn = make();
  auto out = connectReady(*conn);
  ASSERT_TRUE(out->done);
  ASSERT_FALSE(out->error);
  ASSERT_EQ(dialled.size(), 1u);
  EXPECT_EQ(dialled[0], QUrl("wss://a.example/v2"));
  EXPECT_EQ(pins[0], std::optional<std::string>("sha256:pin"));

  const auto hellos = last().sentOf<proto::SysHello>();
  ASSERT_EQ(hellos.size(), 1u);
  EXPECT_EQ(hellos[0].credential.text(), "member-token");
  EXPECT_EQ(hellos[0].authKind, proto::AuthKind::member);
  EXPECT_EQ(hellos[0].clientId->text(), "client-1");
  // No welcome has arrived yet, so there is no token to resume with.
  EXPECT_FALSE(hellos[0].resume);
  EXPECT_EQ(last().headers[0].seq, 1u);  // channel 0 starts over for every hello

  ASSERT_TRUE(conn->isReady());
  EXPECT_TRUE(std::get<V2Ready>(conn->state()).first);
  EXPECT_TRUE(conn->running());
  ASSERT_EQ(states.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<V2Connecting>(states[0]));
  EXPECT_TRUE(std::holds_alternative<V2Ready>(states[1]));
}

TEST_F(ConnectionTest, EveryWaiterGetsTheWholeWelcome) {
  auto conn = make();
  auto first = capture(conn->connect());
  auto second = capture(conn->connect());  // the same cycle
  run();
  push(last(), welcome());
  run();
  auto third = capture(conn->connect());  // ready: the kept welcome
  auto fourth = capture(conn->connect());
  run();
  for (const auto& out : {first, second, third, fourth}) {
    ASSERT_TRUE(out->value);
    // The eight bytes are the token of the fixture's welcome. Checking them shows that each waiter
    // gets the message itself, whether it joined the running cycle or came after it.
    EXPECT_EQ(out->value->resumeToken.span().size(), 8u);
  }
  ASSERT_TRUE(conn->lastWelcome());
  EXPECT_EQ(conn->lastWelcome()->resumeToken.span().size(), 8u);
}

TEST_F(ConnectionTest, FailingFirstCandidateFallsThroughToTheNext) {
  endpoint.alternates = {QUrl("https://b.example:8443")};
  // Each entry scripts one dial as an error and a delay, and a null error lets the dial succeed.
  // Only the first dial is scripted here, so the second candidate opens normally.
  dials.push_back({std::make_exception_ptr(std::runtime_error("connection\n  refused")), 0ms});
  auto conn = make();
  auto out = connectReady(*conn);
  ASSERT_TRUE(out->done);
  EXPECT_FALSE(out->error);
  ASSERT_EQ(dialled.size(), 2u);
  // The alternate keeps its own port, while https becomes wss and the path becomes /v2.
  EXPECT_EQ(dialled[1], QUrl("wss://b.example:8443/v2"));
  EXPECT_TRUE(conn->isReady());
}

TEST_F(ConnectionTest, OpeningFailuresMapToTheirKinds) {
  struct Case {
    std::exception_ptr error;
    V2FailureKind kind;
    std::optional<int> code;
    std::string reason;
  };
  // V2UpgradeRefused without a status maps to certificate, and with 403 to upgradeRefused carrying
  // that code. Any other exception counts as unreachable, with a reason made of "ws:", the
  // exception type and the message; runs of whitespace in the message shrink to one space.
  const Case cases[] = {
      {std::make_exception_ptr(V2UpgradeRefused("certificate", std::nullopt)),
       V2FailureKind::certificate, std::nullopt, ""},
      {std::make_exception_ptr(V2UpgradeRefused("upgrade", 403)), V2FailureKind::upgradeRefused,
       403, ""},
      {std::make_exception_ptr(std::runtime_error("no\t\troute  to host")),
       V2FailureKind::unreachable, std::nullopt, "ws:runtime_error:no route to host"},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty script, so its error is the one the first dial meets.
    dials.clear();
    dials.push_back({c.error, 0ms});
    auto conn = make();
    auto out = capture(conn->connect());
    run();
    ASSERT_TRUE(out->done);
    auto failure = out->errorAs<V2Failure>();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, c.kind);
    EXPECT_EQ(failure->code, c.code);
    EXPECT_EQ(failure->reason, c.reason);
    EXPECT_TRUE(isClosedWith(conn->state(), c.kind));
  }
}

TEST_F(ConnectionTest, RefusalOfTheFirstCandidateStopsTheCycle) {
  // The alternate is there to be left alone: a failed dial moves on to the next candidate, but a
  // server that answers with a refusal ends the cycle, so dialled stays at one.
  endpoint.alternates = {QUrl("https://b.example")};
  auto conn = make();
  auto out = capture(conn->connect());
  run();
  // The two steps supply different parts of the failure: sys.close brings the reason "not_member",
  // and code 4403 makes the kind forbidden.
  push(last(), sysClose(4403, "not_member"));
  end(last(), 4403);
  run();
  ASSERT_TRUE(out->done);
  auto failure = out->errorAs<V2Failure>();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, V2FailureKind::forbidden);
  EXPECT_EQ(failure->reason, "not_member");
  EXPECT_EQ(dialled.size(), 1u);
}

TEST_F(ConnectionTest, MissingMemberTokenIsTerminalAndStartDoesNothing) {
  credentials.token.clear();
  auto conn = make();
  auto out = capture(conn->connect());
  run();
  ASSERT_TRUE(out->done);
  EXPECT_EQ(out->errorAs<V2Failure>()->kind, V2FailureKind::noCredential);
  conn->start();
  // Ten seconds is far beyond any first back-off, so a retry loop started by start() would have
  // shown up as a dial.
  run(10s);
  EXPECT_TRUE(dialled.empty());
  EXPECT_FALSE(conn->running());
}

TEST_F(ConnectionTest, NoWelcomeWithinTenSecondsDropsTheCarrier) {
  auto conn = make();
  auto out = capture(conn->connect());
  // Stopping at 9999 ms and then adding 1 ms pins the limit to exactly ten seconds.
  run(9999ms);
  EXPECT_FALSE(out->done);
  run(1ms);
  ASSERT_TRUE(out->done);
  auto failure = out->errorAs<V2Failure>();
  // The waiter sees unreachable with the reason "hello", while the carrier is closed with 4431.
  // The kind is not derived from that code, since a 4431 received as a close maps to protocol.
  EXPECT_EQ(failure->kind, V2FailureKind::unreachable);
  EXPECT_EQ(failure->reason, "hello");
  EXPECT_EQ(last().closedWith, std::optional<int>(4431));
}

TEST_F(ConnectionTest, CloseDuringConnectFailsEverything) {
  auto conn = make();
  auto connecting = capture(conn->connect());
  // Not ready yet, so this request waits for the same cycle and is never answered. Closing must
  // end it with V2RequestError, while the connect waiter gets V2Failure.
  auto request = capture(conn->call(buildRoster()));
  run();
  auto closing = capture(conn->close());
  run();
  ASSERT_TRUE(connecting->done);
  EXPECT_EQ(connecting->errorAs<V2Failure>()->kind, V2FailureKind::closed);
  ASSERT_TRUE(request->done);
  EXPECT_TRUE(request->errorAs<V2RequestError>()->isConnectionLost());
  EXPECT_TRUE(closing->done);
  EXPECT_TRUE(isClosedWith(conn->state(), V2FailureKind::closed));
  // Later operations fail at once.
  auto after = capture(conn->call(buildRoster()));
  run();
  EXPECT_TRUE(after->errorAs<V2RequestError>()->isConnectionLost());
  // On a closed connection send reports false and does not throw, unlike the error a call ends
  // with.
  EXPECT_FALSE(conn->send(roster()));
}

TEST_F(ConnectionTest, AConnectionGoneDuringItsDialTellsItsWaitersAtOnce) {
  // The dial may end after the scheduler the waiters resume on is gone.
  dials.push_back({nullptr, base::Millis(1000)});
  auto conn = make();
  auto connecting = capture(conn->connect());
  run();
  ASSERT_FALSE(connecting->done);
  conn.reset();
  // Advancing by zero runs only work that is already due. The waiter can be done here only if
  // destruction itself woke it, because the dial has 1000 ms to go.
  scheduler.advance(base::Millis(0));
  ASSERT_TRUE(connecting->done);
  EXPECT_TRUE(connecting->errorAs<V2Failure>().has_value());
  scheduler.advance(base::Millis(2000));  // the dial's late end touches nothing
}

TEST_F(ConnectionTest, RepeatedEqualClosedStatesAreOneEvent) {
  auto conn = make();
  connectReady(*conn);
  // Without a token the restarted cycle has no credential for its hello and must close.
  credentials.token.clear();
  // Drops the events of the first connect, so that the count below covers the restart alone.
  states.clear();
  // The cycle closes with noCredential, then the restart ends the connection
  // with the same failure.
  capture(conn->restartFresh());
  run();
  ASSERT_TRUE(std::holds_alternative<V2Closed>(conn->state()));
  int closedEvents = 0;
  for (const auto& s : states) closedEvents += std::holds_alternative<V2Closed>(s);
  EXPECT_EQ(closedEvents, 1);
}

TEST_F(ConnectionTest, OversizedCredentialIsRefusedBeforeAnyHello) {
  // A token that is too long ends in the same kind as a missing one, and only the reason tells
  // them apart. The check comes before the dial, so no carrier is opened.
  credentials.token = QString(1025, 'x');
  auto conn = make();
  auto out = capture(conn->connect());
  run();
  auto failure = out->errorAs<V2Failure>();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, V2FailureKind::noCredential);
  EXPECT_EQ(failure->reason, "credential_too_long");
  EXPECT_TRUE(dialled.empty());
}

// ---- Handshake and resume -------------------------------------------------------

class ResumeTest : public ConnectionTest {
 protected:
  // Ready, ten roster requests sent on channel 1, then the carrier is lost.
  std::unique_ptr<V2Connection> readyWithTenUnacked() {
    auto conn = make();
    connectReady(*conn);
    // No acknowledgement is pushed, so these take sequence numbers 1 to 10 on channel 1 and all
    // ten stay unacknowledged.
    for (uint32_t i = 0; i < 10; ++i) EXPECT_TRUE(conn->send(roster(100 + i)));
    return conn;
  }
  // Ends the current carrier and returns the next one, which has sent its hello but has had no
  // welcome. The caller pushes the welcome and so picks the resume mode.
  CarrierState& loseAndReconnect() {
    end(last(), 1006);
    // The first back-off is at most 250 ms. The wait must also stay under the ten seconds allowed
    // for a welcome, or the new carrier would be dropped before the test can answer.
    run(5s);  // past any first back-off
    return last();
  }
};

TEST_F(ResumeTest, ReplayResendsExactlyTheUnacknowledgedFrames) {
  auto conn = readyWithTenUnacked();
  // Copied before the loss, so the resent bytes can be compared with what the first carrier got.
  const auto firstRaw = last().raw;  // hello, then frames 1..10
  CarrierState& second = loseAndReconnect();
  ASSERT_EQ(carriers.size(), 2u);
  const auto hellos = second.sentOf<proto::SysHello>();
  ASSERT_EQ(hellos.size(), 1u);
  ASSERT_TRUE(hellos[0].resume);
  EXPECT_EQ(hellos[0].resume->token.span().size(), 8u);
  // One entry per channel, indexed by channel number; the acknowledgement list in the welcome
  // below has the same layout.
  EXPECT_EQ(hellos[0].resume->received.size(), 13u);

  std::vector<uint32_t> acked(13, 0);
  // The server has frames 1 to 7 of channel 1, so of the ten sent, 10 - 7 = 3 are still owed.
  acked[1] = 7;
  push(second, welcome(proto::ResumeMode::replay, acked));
  run();
  ASSERT_EQ(second.raw.size(), 4u);  // hello + frames 8, 9, 10
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(second.headers[1 + i].seq, 8u + i);
    // The hello sits at index 0 of both lists. Frame 8 is therefore at firstRaw[8], but at raw[1]
    // on the second carrier.
    EXPECT_EQ(second.raw[1 + i], firstRaw[8 + i]);  // the same bytes as first sent
  }
  EXPECT_FALSE(std::get<V2Ready>(conn->state()).first);
  // Resending is not an acknowledgement: the three frames are kept until the server confirms them,
  // in case this carrier is lost too.
  EXPECT_EQ(conn->channels().unackedCount(1), 3u);
}

TEST_F(ResumeTest, ShortAckListResendsEverything) {
  auto conn = readyWithTenUnacked();
  CarrierState& second = loseAndReconnect();
  // The list covers channel 0 only. A channel without an entry counts as nothing received, so all
  // ten frames go out again.
  push(second, welcome(proto::ResumeMode::replay, {0}));
  run();
  EXPECT_EQ(second.sentOf<proto::CtlGetRoster>().size(), 10u);
}

TEST_F(ResumeTest, FreshAndSoftResetChannelsAndHandleRequests) {
  struct Case {
    proto::ResumeMode mode;
    uint16_t roomSlotAfter;
  };
  // Both modes reset the channels and treat requests alike. They differ in the room slot: fresh
  // clears it to 0, soft keeps the 9 set by the joined message.
  for (const Case c : {Case{proto::ResumeMode::fresh, 0}, Case{proto::ResumeMode::soft, 9}}) {
    carriers.clear();
    auto conn = make();
    connectReady(*conn);
    proto::CtlJoined joined;
    joined.roomRef = 9;
    joined.value4 = proto::Bytes::copyOf(std::string_view("0123456789abcdef"));
    // Arrives with sequence 1, so the receive counter of channel 1 has moved and its reset to 0
    // can be seen later.
    push(last(), joined, 1);
    conn->send(roster(1));
    // The two requests are handled differently when the server has not kept the channels: ConvSend
    // is sent again, ConvFetchHistory fails as connection lost.
    auto resent = capture(conn->call([](uint32_t rid) {
      proto::ConvSend m;
      m.rid = rid;
      m.convId = proto::ProtoStr::of("c1");
      return proto::AnyMessage(m);
    }));
    auto dropped = capture(conn->call([](uint32_t rid) {
      proto::ConvFetchHistory m;
      m.rid = rid;
      return proto::AnyMessage(m);
    }));
    run();
    EXPECT_EQ(conn->roomSlot(), 9u);
    // Taken before the loss as the baseline for the channel 0 check after the welcome.
    const uint32_t tx0 = conn->channels().txSeq(0);
    CarrierState& second = loseAndReconnect();
    push(second, welcome(c.mode));
    run();
    EXPECT_EQ(conn->channels().unackedCount(1), 0u);
    EXPECT_EQ(conn->channels().rxSeq(1), 0u);
    // The comparison with tx0 - 1 means "not less than tx0".
    EXPECT_GT(conn->channels().txSeq(0), tx0 - 1);  // channel 0 is not reset by a welcome
    EXPECT_EQ(conn->roomSlot(), c.roomSlotAfter);
    ASSERT_TRUE(dropped->done);
    EXPECT_TRUE(dropped->errorAs<V2RequestError>()->isConnectionLost());
    const auto sends = second.sentOf<proto::ConvSend>();
    ASSERT_EQ(sends.size(), 1u);  // the resend rule: sent again, same rid
    EXPECT_FALSE(resent->done);
    // Answering the rid seen on the new carrier must complete the original call, which shows that
    // the request stayed registered under that id.
    push(second, [&] {
      proto::ConvSent sentAnswer;
      sentAnswer.rid = sends[0].rid;
      return sentAnswer;
    }());
    run();
    ASSERT_TRUE(resent->done);
    EXPECT_FALSE(resent->error);
  }
}

TEST_F(ResumeTest, TokenFromSysTokenIsUsedByTheNextHello) {
  auto conn = make();
  connectReady(*conn);
  proto::SysToken token;
  token.resumeToken = proto::Bytes::copyOf(std::string_view("newer-token"));
  push(last(), token);
  CarrierState& second = loseAndReconnect();
  const auto hellos = second.sentOf<proto::SysHello>();
  ASSERT_TRUE(hellos[0].resume);
  // "newer-token" has 11 bytes and the welcome's token has 8, so the size tells which one was
  // used.
  EXPECT_EQ(hellos[0].resume->token.span().size(), 11u);
}

TEST_F(ResumeTest, StateReplayHooksRunOnlyWithoutReplay) {
  auto conn = make();
  int runs = 0;
  conn->addStateReplay([&](const proto::SysWelcome&) { ++runs; });
  // An exception from a hook must not disturb the connect: connectReady below still has to
  // succeed.
  conn->addStateReplay([](const proto::SysWelcome&) { throw std::runtime_error("ignored"); });
  connectReady(*conn);
  // The first welcome is no replay, so the hook runs once.
  EXPECT_EQ(runs, 1);
  // A replay continues the old channels, so there is no state to rebuild and the count stays at 1.
  // The soft resume further down raises it to 2.
  push(loseAndReconnect(), welcome(proto::ResumeMode::replay));
  run();
  EXPECT_EQ(runs, 1);
  push(loseAndReconnect(), welcome(proto::ResumeMode::soft));
  run();
  EXPECT_EQ(runs, 2);
}

// ---- Sequencing and acknowledgement ------------------------------------------------

TEST_F(ConnectionTest, DuplicatesAreIgnoredAndGapsDropTheCarrier) {
  auto conn = make();
  connectReady(*conn);
  // The second frame numbered 2 is dropped, so four pushes give three published messages.
  for (uint32_t seq : {1u, 2u, 2u, 3u}) push(last(), roomEnded(), seq);
  run();
  EXPECT_EQ(published.size(), 3u);
  EXPECT_TRUE(conn->holdsResumeToken());
  // After 3 the next number must be 4. A jump to 5 means a lost frame, which the connection cannot
  // repair on this carrier.
  push(last(), roomEnded(), 5);
  EXPECT_EQ(last().closedWith, std::nullopt);  // closed a turn later
  run();
  EXPECT_EQ(last().closedWith, std::optional<int>(4432));
  // With the token given up, the next hello cannot ask to continue from counters that no longer
  // match.
  EXPECT_FALSE(conn->holdsResumeToken());
}

TEST_F(ConnectionTest, TwoFramesInOneArrayStopAfterTheOneThatEndsTheCarrier) {
  auto conn = make();
  connectReady(*conn);
  // The first frame is already a gap, as channel 1 expects 1. Frame 3 follows in the same array
  // and must not be handled once the carrier is condemned, though its close comes only a turn
  // later.
  auto gap = proto::encodeFrame(roomEnded(), 2);
  const auto next = proto::encodeFrame(roomEnded(), 3);
  gap.insert(gap.end(), next.begin(), next.end());
  pushRaw(last(), QByteArray(reinterpret_cast<const char*>(gap.data()), gap.size()));
  run();
  EXPECT_TRUE(published.empty());
  EXPECT_EQ(last().closedWith, std::optional<int>(4432));
}

TEST_F(ConnectionTest, AcknowledgementsAreBatched) {
  auto conn = make();
  connectReady(*conn);
  // The sixteenth frame triggers the acknowledgement at once, without a timer, which is why there
  // is no run() before the check.
  for (uint32_t seq = 1; seq <= 16; ++seq) push(last(), roomEnded(), seq);
  auto acks = last().sentOf<proto::SysAck>();
  ASSERT_EQ(acks.size(), 1u);
  // An acknowledgement names the last frame received in order, so a single 16 covers all sixteen.
  EXPECT_EQ(acks[0].seq, 16u);
  run(1s);
  EXPECT_EQ(last().sentOf<proto::SysAck>().size(), 1u);  // nothing left for the timer

  // A lone frame waits for the timer: nothing at 249 ms, the acknowledgement at 250 ms.
  push(last(), roomEnded(), 17);
  run(249ms);
  EXPECT_EQ(last().sentOf<proto::SysAck>().size(), 1u);
  run(1ms);
  EXPECT_EQ(last().sentOf<proto::SysAck>().size(), 2u);

  // The flag bypasses both the batch size and the timer, so the answer is there right after the
  // push.
  push(last(), roomEnded(), 18, proto::kFlagAckNow);
  EXPECT_EQ(last().sentOf<proto::SysAck>().back().seq, 18u);
}

TEST_F(ConnectionTest, WindowBacklogAndTheirLimits) {
  auto conn = make();
  connectReady(*conn);
  // Unacknowledged frames fill the window: 256 go to the wire, and later ones are accepted but
  // held back.
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(conn->send(roster()));
  const size_t onWire = last().sentOf<proto::CtlGetRoster>().size();
  EXPECT_EQ(onWire, 256u);
  for (int i = 0; i < 1024; ++i) ASSERT_TRUE(conn->send(roster()));
  EXPECT_EQ(conn->channels().backlogSize(1), 1024u);
  // Number 1281 finds the window (256) and the backlog (1024) full. It is refused with false, so
  // callers must check the result of send.
  EXPECT_FALSE(conn->send(roster()));

  proto::SysAck ack;
  ack.channel = 1;
  // Confirming frames 1 to 10 frees ten places, and the backlog refills them at once: 256 + 10 =
  // 266 on the wire, 1024 - 10 = 1014 waiting.
  ack.seq = 10;
  push(last(), ack);
  EXPECT_EQ(last().sentOf<proto::CtlGetRoster>().size(), 266u);
  EXPECT_EQ(conn->channels().backlogSize(1), 1014u);
}

TEST_F(ConnectionTest, UnsequencedFamiliesAndLossyFramesCarryNoSequence) {
  auto conn = make();
  connectReady(*conn);
  proto::ConvFetchHistory fetch;
  conn->send(fetch);
  // Sequence 0 marks a frame outside the numbering.
  EXPECT_EQ(last().headersOf<proto::ConvFetchHistory>()[0].seq, 0u);
  // An inbound lossy frame is never checked: seq 99 is no gap.
  push(last(), roomEnded(), 99, proto::kFlagLossy);
  run();
  EXPECT_EQ(published.size(), 1u);
  EXPECT_EQ(last().closedWith, std::nullopt);
}

TEST_F(ConnectionTest, FlowPauseIsTrackedAndClearedByTheWelcome) {
  auto conn = make();
  connectReady(*conn);
  proto::SysFlow flow;
  flow.channel = 10;
  flow.state = proto::FlowState::pause;
  push(last(), flow);
  // Checked before run(): the pause takes effect as the frame arrives, while publishing it needs a
  // turn.
  EXPECT_TRUE(conn->isFlowPaused(10));
  run();
  ASSERT_EQ(published.size(), 1u);  // also delivered
  end(last(), 1006);
  run(5s);
  // Even a replay, which continues the channels, clears the pause. The server has to send it again
  // if it still applies.
  push(last(), welcome(proto::ResumeMode::replay));
  EXPECT_FALSE(conn->isFlowPaused(10));
}

// ---- Requests -----------------------------------------------------------------------

TEST_F(ConnectionTest, RequestIsAnsweredByItsRid) {
  auto conn = make();
  connectReady(*conn);
  auto out = capture(conn->call(buildRoster()));
  run();
  const auto sent = last().sentOf<proto::CtlGetRoster>();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].rid, 1u);
  proto::CtlRoomOk answer;
  // The answers carry sequence numbers 1 and 2 because the frame with the foreign rid still counts
  // on its channel, although no request takes it.
  answer.rid = 2;  // not ours: ignored
  push(last(), answer, 1);
  answer.rid = 1;
  push(last(), answer, 2);
  run();
  ASSERT_TRUE(out->done);
  EXPECT_TRUE(out->value->is<proto::CtlRoomOk>());
  EXPECT_EQ(published.size(), 2u);  // typed answers are also published
}

TEST_F(ConnectionTest, ServerErrorsRetryOnceWhenAsked) {
  struct Case {
    uint32_t retryAfterMs;
    bool retryOnce;
    size_t attempts;
  };
  // A retry needs both the flag and an acceptable wait. 1500 ms with the flag gives two attempts;
  // without the flag, or with 30001 ms, the first error is final.
  for (const Case c : {Case{1500, true, 2}, Case{1500, false, 1}, Case{30001, true, 1}}) {
    carriers.clear();
    auto conn = make();
    connectReady(*conn);
    auto out = capture(conn->call(buildRoster(), kDefaultRequestTimeout, c.retryOnce));
    run();
    push(last(), sysError(1, "busy", c.retryAfterMs));
    // One millisecond short of the server's delay nothing may be resent; the next millisecond
    // brings the second attempt.
    run(1499ms);
    EXPECT_EQ(last().sentOf<proto::CtlGetRoster>().size(), 1u);
    run(1ms);
    const auto sent = last().sentOf<proto::CtlGetRoster>();
    ASSERT_EQ(sent.size(), c.attempts);
    if (c.attempts == 2) {
      EXPECT_EQ(sent[1].rid, 2u);  // a new request id
      // The retry is refused with a delay as well. It must not start a third attempt, so the count
      // stays at two.
      push(last(), sysError(2, "busy", 1500));
      run(5s);
      EXPECT_EQ(last().sentOf<proto::CtlGetRoster>().size(), 2u);
    }
    ASSERT_TRUE(out->done);
    auto error = out->errorAs<V2RequestError>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->key, "busy");
    EXPECT_TRUE(published.empty());  // answers of requests are not published
  }
}

TEST_F(ConnectionTest, RequestTimesOutOnReadinessAndOnTheAnswer) {
  // The dial outlasts the default request timeout of ten seconds, so the first call expires while
  // still waiting for readiness.
  dials.push_back({nullptr, 60s});  // a connect cycle that hangs
  auto conn = make();
  auto waiting = capture(conn->call(buildRoster()));
  run(9999ms);
  EXPECT_FALSE(waiting->done);
  run(1ms);
  ASSERT_TRUE(waiting->done);
  EXPECT_TRUE(waiting->errorAs<V2RequestError>()->isTimeout());
  // A request that gives up before it was sent must leave no entry behind.
  EXPECT_EQ(conn->pendingRequests(), 0u);

  run(60s);
  push(last(), welcome());
  run();
  auto answered = capture(conn->call(buildRoster(), 2s));
  run(2s);
  ASSERT_TRUE(answered->done);
  EXPECT_TRUE(answered->errorAs<V2RequestError>()->isTimeout());
  push(last(), okFor(1));  // late: ignored and not published
  run();
  EXPECT_TRUE(published.empty());
}

TEST_F(ConnectionTest, AnErrorThatIsNoConnectionFailurePassesThrough) {
  endpointFails = true;
  auto conn = make();
  auto connecting = capture(conn->connect());
  auto request = capture(conn->call(buildRoster()));
  // The cycle ends in a plain std::runtime_error, and both waiters get it unchanged. A V2Failure
  // would reach the request as a V2RequestError.
  run();
  EXPECT_TRUE(connecting->errorAs<std::runtime_error>());
  EXPECT_TRUE(request->errorAs<std::runtime_error>());
  // The cycle ended without a failure of its own: the state is left alone.
  EXPECT_TRUE(std::holds_alternative<V2Connecting>(conn->state()));
}

TEST_F(ConnectionTest, FailingCycleFailsTheWaitingRequest) {
  credentials.token.clear();
  auto conn = make();
  auto out = capture(conn->call(buildRoster()));
  run();
  ASSERT_TRUE(out->done);
  // connect() would report noCredential here; a request reports the same failed cycle as a lost
  // connection.
  EXPECT_TRUE(out->errorAs<V2RequestError>()->isConnectionLost());
}

TEST_F(ConnectionTest, CallAsRefusesAnotherAnswerType) {
  auto conn = make();
  connectReady(*conn);
  auto out = capture(callAs<proto::CtlRoomOk>(*conn, buildRoster()));
  run();
  // sys.ok does answer rid 1, so the call itself completes. callAs then compares the type with
  // CtlRoomOk and turns the mismatch into an error.
  push(last(), okFor(1));
  run();
  ASSERT_TRUE(out->done);
  auto error = out->errorAs<V2RequestError>();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 4432);
  EXPECT_EQ(error->message, "Unexpected answer sys.ok.");
}

TEST_F(ConnectionTest, RefusalErrorFailsTheRequestAndIsReported) {
  auto conn = make();
  connectReady(*conn);
  auto out = capture(conn->call(buildRoster()));
  run();
  // "banned" refuses the account and not just this request, so it goes to the caller and to the
  // refusal listener.
  push(last(), sysError(1, "banned"));
  run();
  EXPECT_EQ(out->errorAs<V2RequestError>()->key, "banned");
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals[0].reason, "banned");
}

// ---- Dispatch -------------------------------------------------------------------------

TEST_F(ConnectionTest, SystemMessagesAreHandledInside) {
  auto conn = make();
  proto::SysWelcome w = welcome();
  w.primaryHost = proto::ProtoStr::of("primary.example");
  connectReady(*conn, w);
  ASSERT_EQ(primaryNotices.size(), 1u);
  EXPECT_EQ(primaryNotices[0].primary, "primary.example");

  proto::SysPing ping;
  ping.value = 42;
  push(last(), ping);
  // Read without a run() in between: the pong is sent while the ping is handled, and echoes its
  // value.
  const auto pongs = last().sentOf<proto::SysPong>();
  ASSERT_EQ(pongs.size(), 1u);
  EXPECT_EQ(pongs[0].value, 42u);
  push(last(), okFor(77));  // nobody waits for it
  run();
  EXPECT_TRUE(published.empty());
}

TEST_F(ConnectionTest, UnreadableFramesAreReportedAndForceAResync) {
  auto conn = make();
  connectReady(*conn);
  // An unknown type of family 1.
  proto::Header unknown{1, 200, 0, 0, 1};
  // Twelve bytes hold the header alone, with no body. It decodes well enough for the report to
  // name channel and type.
  QByteArray bytes(12, 0);
  unknown.encode(std::span<uint8_t>(reinterpret_cast<uint8_t*>(bytes.data()), 12));
  pushRaw(last(), bytes);
  ASSERT_EQ(unreadable.size(), 1u);
  EXPECT_EQ(unreadable[0].toString(), "unreadable unknown frame (channel 1, type 200)");

  // Malformed safety frames (a body too short for its message), unsequenced.
  auto malformed = [&] {
    proto::Header h{5, 2, proto::kFlagLossy, 1, 0};
    // Twelve header bytes and one body byte, so the frame is complete and only its message fails
    // to decode.
    QByteArray frame(13, 0);
    h.encode(std::span<uint8_t>(reinterpret_cast<uint8_t*>(frame.data()), 12));
    frame[12] = char(0xFF);
    pushRaw(last(), frame);
  };
  malformed();
  malformed();
  // Two malformed safety frames are tolerated; the third makes the connection close the carrier
  // and start over.
  EXPECT_EQ(last().closedWith, std::nullopt);
  malformed();
  run();
  EXPECT_EQ(last().closedWith, std::optional<int>(1012));
  EXPECT_EQ(last().closedReason, "safety_frames_unreadable");
  EXPECT_EQ(conn->counters().resyncs, 1);
  // The resync has to begin without resume, as a replay would continue from the state that could
  // not be read.
  EXPECT_FALSE(conn->holdsResumeToken());

  run(5s);
  push(last(), welcome());
  // malformed() pushes to last(), by now the new carrier. These three are counted, 3 + 3 = 6, but
  // cause no second resync.
  for (int i = 0; i < 3; ++i) malformed();
  run();
  EXPECT_EQ(last().closedWith, std::nullopt);  // at most one resync in five minutes
  EXPECT_EQ(conn->counters().malformedFrames, 6);
}

TEST_F(ConnectionTest, UndecodableBytesDropTheCarrier) {
  auto conn = make();
  connectReady(*conn);
  // Three bytes cannot hold the 12-byte header, so there is no frame to skip and the carrier is
  // dropped, unlike the frames with a readable header above.
  pushRaw(last(), QByteArray("\x01\x02\x03", 3));
  run();
  EXPECT_EQ(last().closedWith, std::optional<int>(4430));
  EXPECT_FALSE(conn->holdsResumeToken());
}

}  // namespace
}  // namespace qv::v2::testing

namespace qv::v2::testing {
namespace {

TEST_F(ConnectionTest, DestroyingTheConnectionMidFlightEndsEveryWaiter) {
  auto conn = make();
  auto connecting = capture(conn->connect());
  auto request = capture(conn->call(buildRoster()));
  // The three waiters stand on different paths: the cycle, a request held until ready, and a plain
  // wait for readiness.
  auto ready = capture(conn->whenReady(std::chrono::seconds(5)));
  run();
  conn.reset();
  run();
  EXPECT_TRUE(connecting->done);
  EXPECT_TRUE(request->errorAs<V2RequestError>()->isConnectionLost());
  EXPECT_TRUE(ready->errorAs<V2Failure>());
  // Runs past the five-second ready wait and the ten-second limits, so a timer that outlived the
  // connection would fire here.
  run(std::chrono::seconds(20));
}

}  // namespace
}  // namespace qv::v2::testing
