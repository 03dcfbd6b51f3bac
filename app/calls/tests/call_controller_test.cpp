/*
 * Drives a CallController against a scripted community server on a clock the test moves. A test
 * puts a call record into the fake server, pushes an event that names it, and then checks the
 * controller's state, the ends and busy rejections it emitted, the server's call log and the
 * diagnostic lines. Time passes only through the world, so the ring, retry and silence limits are
 * checked to the millisecond where they matter.
 */
#include <gtest/gtest.h>

#include "calls/call_controller.h"
#include "calls/call_diag.h"
#include "conversations/testing/conv_world.h"

namespace qv::calls {
namespace {

using namespace std::chrono_literals;
using conv::ConversationsException;
using conv::testing::ConvWorld;
using proto::ProtoStr;
using v2::testing::ConvFakeCommunity;

// Wire event numbers.
enum Wire : uint8_t {
  kRinging = 0,
  kAccepted = 1,
  kCancelled = 3,
  kHungUp = 4,
  kJoined = 9,
  kUpdated = 12,
};

// The world comes first among the members because the controller works on its client, scheduler
// and clock. The two subscriptions come last, after the vectors they fill, so they end before
// those are destroyed.
struct CallControllerTest : ::testing::Test {
  void SetUp() override {
    w.community.selfId = "me";
    setCallDiagHook([this](std::string_view event, std::string_view details) {
      diags.push_back(std::string(event) + " " + std::string(details));
    });
  }
  // The hook is process-wide and captures this fixture, so it must be gone before the next test.
  void TearDown() override { setCallDiagHook({}); }

  std::int64_t now() { return w.clock().nowMs(); }

  // Writes the server's record of a call but tells the controller nothing; event() does that. The
  // conversation is named after the other person: caller "alice" and callee "me" give "d-alice",
  // caller "me" and callee "peer" give "d-peer".
  proto::CallInfoG& oneToOne(const std::string& id, const std::string& caller,
                             const std::string& callee, uint16_t ringSeconds = 45,
                             std::optional<uint64_t> endsAt = std::nullopt) {
    auto& c = w.community.calls[id];
    // Assigns the whole record, so an id used before keeps nothing of its old call.
    c = proto::CallInfoG{.callId = ProtoStr::of(id),
                         .convId = ProtoStr::of("d-" + (caller == "me" ? callee : caller)),
                         .callerId = ProtoStr::of(caller),
                         .callerName = ProtoStr::of(caller),
                         .calleeId = ProtoStr::of(callee),
                         .roomId = ProtoStr::of("room-" + id),
                         .startedAt = static_cast<uint64_t>(now()),
                         .ringSeconds = ringSeconds,
                         .endsAt = endsAt};
    return c;
  }

  // Like oneToOne(), for a group: the conversation is named by the test, the record has no callee,
  // and the members are those already in the call.
  proto::CallInfoG& groupCall(const std::string& id, const std::string& convId,
                              const std::string& caller, std::vector<std::string> members) {
    auto& c = w.community.calls[id];
    c = proto::CallInfoG{.callId = ProtoStr::of(id),
                         .convId = ProtoStr::of(convId),
                         .callerId = ProtoStr::of(caller),
                         .roomId = ProtoStr::of("room-" + id),
                         .startedAt = static_cast<uint64_t>(now()),
                         .ringSeconds = 45,
                         .group = true};
    for (const auto& m : members) c.members.push_back(ProtoStr::of(m));
    return c;
  }

  void event(uint8_t kind, const std::string& callId) { w.community.pushCallEvent(kind, callId); }
  // A snapshot whose server time is the local time.
  void snapshot() {
    // With both times equal the controller can take over the server clock; a test of a wrong clock
    // sets the time itself.
    w.community.now = static_cast<uint64_t>(now());
    w.community.pushSnapshot();
  }

  // The controller active and local in a one-to-one call it rang.
  void activeCall() {
    // Follows the real path, ring and then the accepted event. A failed ASSERT leaves only this
    // helper, not the test that called it.
    const auto rung = w.run(calls.ring("d-peer"));
    ASSERT_TRUE(rung.value);
    event(kAccepted, rung.value->id);
    ASSERT_EQ(calls.state().phase, CallPhase::active);
    ASSERT_TRUE(calls.state().local);
  }

  // Counts entries equal to the whole text, so "busy x1" does not count an entry for another call.
  int count(const std::string& entry) const {
    return static_cast<int>(
        std::count(w.community.callLog.begin(), w.community.callLog.end(), entry));
  }
  // Compares only the start of a line, so a test may leave out trailing details it does not care
  // about.
  bool diagged(const std::string& prefix) const {
    return std::any_of(diags.begin(), diags.end(),
                       [&](const std::string& d) { return d.starts_with(prefix); });
  }

  ConvWorld w;
  CallController calls{[] { return std::optional<std::string>("me"); }, *w.client, w.scheduler,
                       w.clock()};
  std::vector<std::string> diags;
  std::vector<CallEnd> ended;
  std::vector<CallInfo> busy;
  base::Subscription endSub =
      calls.ends().subscribe([this](const CallEnd& e) { ended.push_back(e); });
  base::Subscription busySub =
      calls.busyRejected().subscribe([this](const CallInfo& c) { busy.push_back(c); });
};

TEST_F(CallControllerTest, ARingDuringOurOwnCallIsAnsweredBusyOnce) {
  activeCall();
  oneToOne("x1", "other", "me");
  event(kRinging, "x1");
  // The ringing event is sent twice on purpose: the repeat must cause neither a second answer to
  // the server nor a second busyRejected event.
  event(kRinging, "x1");
  w.settle();
  EXPECT_EQ(count("busy x1"), 1);
  ASSERT_EQ(busy.size(), 1u);
  EXPECT_EQ(busy[0].id, "x1");
  EXPECT_EQ(calls.state().phase, CallPhase::active);

  // Ringing while in a call is refused at once.
  const auto again = w.run(calls.ring("d-other")).errorAs<ConversationsException>();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->key(), "in_call");
  EXPECT_EQ(again->code(), 4429);
  // attempt=0 and phase=active show that the controller refused because of its own state, before a
  // first attempt went out.
  EXPECT_TRUE(diagged("ring.error reason=in_call code=4429 attempt=0 local=true phase=active"));
}

TEST_F(CallControllerTest, ARingFromThePeerOfOurCallEndsTheDeadCallInsteadOfBusy) {
  // The peer's program went without a word and, started again, calls us:
  // its side of the old call is gone.
  activeCall();
  const std::string old = calls.state().call->id;
  oneToOne("x2", "peer", "me");
  event(kRinging, "x2");
  w.settle();
  EXPECT_EQ(count("busy x2"), 0);
  EXPECT_TRUE(busy.empty());
  // The old call is hung up at the server and ends as hungUp with local false, since the user did
  // nothing. Only then can x2 ring, because the controller holds one call at a time.
  EXPECT_EQ(count("hangup " + old), 1);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].call.id, old);
  EXPECT_EQ(ended[0].reason, CallEndReason::hungUp);
  EXPECT_FALSE(ended[0].local);
  ASSERT_EQ(calls.state().phase, CallPhase::ringingIn);
  EXPECT_EQ(calls.state().call->id, "x2");
  EXPECT_TRUE(diagged("busy.skipped call=x2 why=peerCallingAgain"));
}

// Alice's ring lasts 45 s, but its timer fires 5 s later. In the second round Bob calls after 46
// s, inside that gap: the controller must judge the ring by the clock and not by whether the timer
// has run.
TEST_F(CallControllerTest, ASecondCallerIsBusyOnlyWhileTheFirstRingLasts) {
  for (const bool expired : {false, true}) {
    SCOPED_TRACE(expired);
    // Both rounds share one controller, so the call left ringing by the first is cleared away.
    calls.reset();
    busy.clear();
    ended.clear();
    snapshot();  // the server clock is known
    // A snapshot is followed by 4 s in which a ringing call must show a sign of life. Waiting 5 s
    // puts that behind, so only the length of the ring decides.
    w.advance(5s);
    // The flag becomes 0 or 1 in the id, so the second round uses calls the controller has not
    // seen.
    oneToOne("a" + std::to_string(expired), "alice", "me");
    event(kRinging, "a" + std::to_string(expired));
    ASSERT_EQ(calls.state().phase, CallPhase::ringingIn);
    if (expired) w.advance(46s);  // the ring's 45 s are over; its timer has not fired yet
    oneToOne("b" + std::to_string(expired), "bob", "me");
    event(kRinging, "b" + std::to_string(expired));
    w.settle();
    if (!expired) {
      EXPECT_EQ(busy.size(), 1u);
      EXPECT_EQ(calls.state().call->callerId, "alice");
    } else {
      // The outdated ring ends as missed and makes room, so Bob rings instead of being told busy.
      EXPECT_TRUE(busy.empty());
      ASSERT_EQ(ended.size(), 1u);
      EXPECT_EQ(ended[0].reason, CallEndReason::missed);
      EXPECT_EQ(ended[0].call.callerId, "alice");
      EXPECT_EQ(calls.state().phase, CallPhase::ringingIn);
      EXPECT_EQ(calls.state().call->callerId, "bob");
    }
  }
}

TEST_F(CallControllerTest, AnUnansweredRingEndsAsMissedOnItsTimer) {
  struct Case {
    const char* name;
    uint16_t ringSeconds;
    std::optional<std::int64_t> endsInMs;
    std::chrono::milliseconds endsAfter;
  };
  // Each ring gets 5 s of grace after its end: 10 + 5 = 15 s, the default 45 + 5 = 50 s, and 20 +
  // 5 = 25 s. In the first row the given end wins over the 45 s of ringSeconds.
  const Case cases[] = {
      {"endsAt 10 s ahead", 45, 10000, 15s},
      {"no end, no clock, default ring", 0, std::nullopt, 50s},
      {"no end, 20 s ring", 20, std::nullopt, 25s},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ended.clear();
    const std::string id = "r" + std::to_string(n++);
    std::optional<uint64_t> endsAt;
    // An absolute time, taken from the clock as it stands in this round, since earlier rounds have
    // moved it.
    if (c.endsInMs) endsAt = static_cast<uint64_t>(now() + *c.endsInMs);
    oneToOne(id, "alice", "me", c.ringSeconds, endsAt);
    event(kRinging, id);
    // Stops 1 ms short to show that the ring is not ended early; the next millisecond ends it.
    w.advance(c.endsAfter - 1ms);
    EXPECT_EQ(calls.state().phase, CallPhase::ringingIn);
    w.advance(1ms);
    EXPECT_EQ(calls.state().phase, CallPhase::idle);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].reason, CallEndReason::missed);
    EXPECT_TRUE(diagged("ring.stale call=" + id + " phase=ringingIn why=ringTimer"));
  }
}

TEST_F(CallControllerTest, ASnapshotFollowedBySilenceEndsTheRing) {
  oneToOne("s1", "alice", "me");
  event(kRinging, "s1");
  snapshot();
  w.advance(3s);
  // Arrives 3 s after the snapshot, within the 4 s limit. At 5 s the call still rings, so the
  // event has called off the check.
  event(kUpdated, "s1");  // an event of the call: it still rings
  w.advance(2s);
  EXPECT_EQ(calls.state().phase, CallPhase::ringingIn);

  // This time no event follows, and the ring ends exactly 4000 ms after the snapshot.
  snapshot();
  w.advance(3999ms);
  EXPECT_EQ(calls.state().phase, CallPhase::ringingIn);
  w.advance(1ms);
  EXPECT_EQ(calls.state().phase, CallPhase::idle);
  EXPECT_TRUE(diagged("ring.stale call=s1 phase=ringingIn why=snapshotSilent"));

  // A server clock a day off is not believed.
  w.community.now = static_cast<uint64_t>(now() + 86'400'000);
  // A second controller is needed because the first has already learned the clock from the good
  // snapshots and, as the last check shows, keeps knowing it.
  CallController fresh{[] { return std::optional<std::string>("me"); }, *w.client, w.scheduler,
                       w.clock()};
  w.community.pushSnapshot();
  EXPECT_FALSE(fresh.clockKnown());
  EXPECT_TRUE(calls.clockKnown());
}

TEST_F(CallControllerTest, ARetryThatFindsOurFirstRingAdoptsIt) {
  // The two refusals are used up in order: the first attempt times out, the retry is told in_call.
  // That answer can mean that the first attempt did reach the server, so the ring goes on waiting
  // for its event instead of failing.
  w.community.refuse("conv.callRing", ConvFakeCommunity::refusal("timeout", 4504));
  w.community.refuse("conv.callRing", ConvFakeCommunity::refusal("in_call", 4429));
  auto ringing = w.start(calls.ring("d-peer"));
  w.advance(1500ms);  // the retry is refused
  EXPECT_FALSE(ringing->done);
  w.advance(1000ms);
  // The first attempt's own ringing event arrives.
  oneToOne("ghost", "me", "peer");
  event(kRinging, "ghost");
  EXPECT_EQ(calls.state().phase, CallPhase::ringingOut);
  // The event alone gives a ringing call that is not yet this device's. It becomes local only when
  // the waiting ring takes it over, within the next 100 ms.
  EXPECT_FALSE(calls.state().local);
  w.advance(100ms);
  ASSERT_TRUE(ringing->value);
  EXPECT_EQ(ringing->value->id, "ghost");
  EXPECT_TRUE(calls.state().local);
  EXPECT_TRUE(diagged("ring.ghostAdopted call=ghost"));
}

// A refusal with a clear reason, such as busy or rate, is final after one request. A lost
// connection says nothing about the call, so it is tried a second time.
TEST_F(CallControllerTest, OnlyPassingRingFailuresAreRetried) {
  struct Case {
    const char* key;
    int rings;
  };
  for (const Case c : {Case{"busy", 1}, Case{"rate", 1}, Case{"connection_lost", 2}}) {
    SCOPED_TRACE(c.key);
    // Refused twice, so that a retry fails as well and the final error still carries the key of
    // the row.
    w.community.refuse("conv.callRing", ConvFakeCommunity::refusal(c.key, 4503, 10));
    w.community.refuse("conv.callRing", ConvFakeCommunity::refusal(c.key, 4503, 10));
    const auto before = w.port.requests.size();
    auto ringing = w.start(calls.ring("d-peer"));
    w.advance(5s);
    ASSERT_TRUE(ringing->done);
    EXPECT_EQ(ringing->errorAs<ConversationsException>()->key(), c.key);
    EXPECT_EQ(static_cast<int>(w.port.requests.size() - before), c.rings);
    // A row without a retry leaves its second refusal unused, which would spoil the next row. The
    // fake is replaced as a whole, so its own id, its push callback and the port's answer handler
    // have to be set again.
    w.community = ConvFakeCommunity{};
    w.community.selfId = "me";
    w.community.push = [this](const proto::AnyMessage& m) { w.port.deliver(m); };
    w.port.answer = w.community.handler();
  }
}

TEST_F(CallControllerTest, ARebuildIsAskedForAtMostEverySixSeconds) {
  activeCall();
  const std::string id = calls.state().call->id;
  // The server lost the call: accepting it again fails, describing it works.
  for (int i = 0; i < 3; ++i) {
    w.community.refuse("conv.callAccept", ConvFakeCommunity::refusal("not_found", 4404));
  }
  // Outside a catch-up the failed accept does not lead to a rebuild, and the caller only learns
  // that the call is unavailable now.
  EXPECT_EQ(*w.run(calls.reassert()).value, CallReassert::unavailable);  // outside a catch-up
  snapshot();
  w.advance(3s);  // the catch-up reasserts: the rebuild goes out
  EXPECT_EQ(count("reassert " + id + " peer peer"), 1);
  // The rebuild of the catch-up is less than six seconds old, so a second one has to wait.
  EXPECT_EQ(*w.run(calls.reassert()).value, CallReassert::waiting);
  // Now six seconds have passed since the first rebuild, and the next reassert sends another.
  w.advance(6s);
  EXPECT_EQ(*w.run(calls.reassert()).value, CallReassert::ok);
  EXPECT_EQ(count("reassert " + id + " peer peer"), 2);
  EXPECT_EQ(calls.state().phase, CallPhase::active);
}

TEST_F(CallControllerTest, HangingUpAGroupCallLeavesItJoinableWithTheOthers) {
  // The user is not among the members, so the joined event offers the call as joinable instead of
  // making it the user's own.
  groupCall("g1", "g-team", "a", {"a", "b"});
  event(kJoined, "g1");
  ASSERT_EQ(calls.joinableCalls().size(), 1u);
  const auto joined = w.run(calls.join("g1"));
  ASSERT_TRUE(joined.value);
  EXPECT_TRUE(calls.joinableCalls().empty());
  EXPECT_EQ(calls.state().phase, CallPhase::active);
  EXPECT_EQ(calls.state().call->memberIds, (std::vector<std::string>{"a", "b", "me"}));

  ASSERT_TRUE(w.run(calls.hangup()).value);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].reason, CallEndReason::hungUp);
  EXPECT_TRUE(ended[0].local);
  ASSERT_EQ(calls.joinableCalls().size(), 1u);
  // The user's own id is taken out again, so the call is offered with only those still in it.
  EXPECT_EQ(calls.joinableCalls()[0].memberIds, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(count("hangup g1"), 1);
  // Late events of the ended call revive nothing.
  event(kUpdated, "g1");
  EXPECT_EQ(calls.state().phase, CallPhase::idle);
}

TEST_F(CallControllerTest, WhileRingingOnlyAnEndOfTheRungConversationEndsTheRing) {
  // Delays the server's answers by 500 ms, which leaves time to push events while the ring request
  // is still open.
  w.port.beforeAnswer = [this]() -> QCoro::Task<> { co_await w.scheduler.delay(500ms); };
  auto ringing = w.start(calls.ring("d-peer"));
  // A group call elsewhere ends: it is not the call being created.
  groupCall("g9", "g-other", "a", {"a", "b"});
  // g9 belongs to the conversation g-other and the ring to d-peer, so its end must not be taken
  // for the end of the call being created.
  event(kHungUp, "g9");
  EXPECT_TRUE(ended.empty());
  // Our ring's own call is cancelled before the answer arrives.
  oneToOne("k1", "me", "peer");
  // k1 is in d-peer, the rung conversation. Its id is still unknown to the controller, so the
  // conversation is what links the event to the ring.
  event(kCancelled, "k1");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].call.id, "k1");
  EXPECT_EQ(ended[0].reason, CallEndReason::cancelled);
  w.advance(500ms);
  ASSERT_TRUE(ringing->value);
  // The answer names the handled call: the state stays idle.
  EXPECT_EQ(ringing->value->id, "k1");
  EXPECT_EQ(calls.state().phase, CallPhase::idle);
}

TEST_F(CallControllerTest, TheUsersActionsFollowThePhase) {
  // With nothing ringing there is no call to accept, and the action fails with call_state.
  EXPECT_EQ(w.run(calls.accept()).errorAs<ConversationsException>()->key(), "call_state");
  oneToOne("in1", "alice", "me");
  event(kRinging, "in1");
  const auto accepted = w.run(calls.accept());
  ASSERT_TRUE(accepted.value);
  EXPECT_EQ(calls.state(), (CallState{CallPhase::active, *accepted.value, true}));

  // Moving the call to another device ends it for this one, yet the phase stays active with local
  // false. That is why takeOver() can bring it back afterwards.
  calls.movedElsewhere();
  EXPECT_FALSE(calls.state().local);
  EXPECT_EQ(ended.back().reason, CallEndReason::movedElsewhere);
  ASSERT_TRUE(w.run(calls.takeOver()).value);
  EXPECT_TRUE(calls.state().local);

  // The server no longer knows the call: hanging up still succeeds.
  w.community.calls.erase("in1");
  // The argument turns the end reason into externalCall, where a plain hangup gives hungUp.
  ASSERT_TRUE(w.run(calls.hangup(true)).value);
  EXPECT_EQ(ended.back().reason, CallEndReason::externalCall);

  oneToOne("in2", "alice", "me");
  event(kRinging, "in2");
  ASSERT_TRUE(w.run(calls.decline()).value);
  EXPECT_EQ(ended.back().reason, CallEndReason::declined);
  EXPECT_EQ(count("decline in2"), 1);
}

TEST(CallDiagTest, LinesAndRedactedIds) {
  EXPECT_EQ(redactCallId("abcdefghij"), "abcdefgh");
  EXPECT_EQ(redactCallId("abc"), "abc");
  EXPECT_EQ(redactCallId(""), "-");
  EXPECT_EQ(redactCallId(std::nullopt), "-");

  std::vector<std::string> lines;
  setCallDiagSink([&](const std::string& line) { lines.push_back(line); });
  // "=dropped" has no key before its "=" and "nokey" has no "=" at all, so both are left out. An
  // absent value, as in the next call, is kept and written as "-".
  diagDetailsToCallDiag("ring.push", "call=abc ageMs=5 =dropped nokey late=false");
  callDiag("x", {{"a", std::nullopt}});
  setCallDiagSink({});
  EXPECT_EQ(lines, (std::vector<std::string>{"[call] ring.push call=abc ageMs=5 late=false",
                                             "[call] x a=-"}));
}

}  // namespace
}  // namespace qv::calls
