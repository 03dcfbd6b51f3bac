/*
 * Plays the desktop alert's events against the friend-call controller while the call states come
 * early, late or not at all from the fake backend. The two sides meet through the uuid that
 * belongs to a call id, so an event can be matched with a ring that follows it. Tests bind the
 * controller, inject events or set states, and let queued work or scheduled time pass. They then
 * compare what the alert was told, which operations the backend ran, what was logged and which
 * failures were shown.
 */
#include "social/tests/friend_calls_test_support.h"

namespace qv::chats::testing {
namespace {

using calls::alert::CallUiAnswered;
using calls::alert::CallUiAudio;
using calls::alert::CallUiEnded;
using calls::alert::CallUiPush;
using conv::ConversationsException;

struct FriendCallAlertTest : FriendCallsTest {
  // Settling lets the controller handle the new state before the test injects the alert's next
  // event.
  void ring(const std::string& id) {
    backend->setState(stateOf(CallPhase::ringingIn, direct(id), false));
    settle();
  }
};

TEST_F(FriendCallAlertTest, AnswerInTheAlertFirstAndTheRingThreeSecondsLater) {
  makeBound();
  // No call state exists yet, so the answer is only remembered, and connecting shows at once to
  // bridge the time until the ring.
  alert.inject(CallUiAnswered{uuidOf("c1"), "c1"});
  EXPECT_EQ(logged("answer.nativeAnswered uuid=" + shortUuid("c1") + " call=c1 ringing=false"), 1);
  EXPECT_TRUE(controller->connecting().value());
  advance(3s);
  ring("c1");
  // The alert is already on screen, so it is given the caller's name by an update. A report would
  // show it a second time.
  EXPECT_EQ(alert.count("update Bo " + uuidOf("c1")), 1);
  EXPECT_EQ(alert.count("report"), 0);
  EXPECT_EQ(presented().phase, CallPhase::active);
  EXPECT_TRUE(presented().here);
  EXPECT_EQ(logged("answer.ringArrivedAfterNativeAnswer call=c1"), 1);
  EXPECT_EQ(backend->count("accept"), 1);
  EXPECT_EQ(logged("answer.accept call=c1 native=true"), 1);
  // Goes past both the 8 s watchdog and the 45 s limit for answered alerts, so a timer left
  // running after the ring arrived would show in the log.
  advance(60s);
  EXPECT_EQ(logged("answer.watchdog"), 0);
  EXPECT_EQ(logged("orphan.ended"), 0);
}

TEST_F(FriendCallAlertTest, AnAnswerWhoseRingNeverComes) {
  makeBound();
  // Without a call id the uuid is all that is known of the call.
  alert.inject(CallUiAnswered{uuidOf("c1"), std::nullopt});
  advance(8s);
  EXPECT_EQ(loggedAt("answer.watchdog uuid=" + shortUuid("c1")), 8000);
  // 8 s and 37 s make 45 s, when an answered alert without a ring is ended as failed. The watchdog
  // at 8 s only logs and leaves the alert up.
  advance(37s);
  EXPECT_EQ(logged("orphan.ended uuid=" + shortUuid("c1") + " answered=true"), 1);
  EXPECT_EQ(alert.count("end failed " + uuidOf("c1")), 1);
  ASSERT_EQ(failures.size(), 1u);
  // No ring arrived, so the failure has no call to name and carries only the message.
  EXPECT_FALSE(failures[0].call);
  EXPECT_EQ(failures[0].message,
            "Call ended (missed or cancelled): the call could not be reached. Check your "
            "connection and call back.");
  EXPECT_FALSE(controller->connecting().value());
}

TEST_F(FriendCallAlertTest, ADeclineBeforeTheRingIsAppliedWhenItComesOrEndsUnanswered) {
  makeBound();
  // There is nothing to decline yet, so the wish is kept under the uuid. Once the ring comes, the
  // alert is still reported and the decline follows by itself.
  alert.inject(CallUiEnded{uuidOf("c1"), false});
  ring("c1");
  EXPECT_EQ(alert.count("report Bo " + uuidOf("c1")), 1);
  EXPECT_EQ(logged("decline.pendingApplied call=c1"), 1);
  EXPECT_EQ(backend->count("decline"), 1);

  alert.inject(CallUiEnded{uuidOf("c2"), false});
  // Stops 1 ms short of the limit to pin it at exactly 25 s for an alert nobody answered, against
  // 45 s for an answered one.
  advance(24'999ms);
  EXPECT_EQ(alert.count("end unanswered " + uuidOf("c2")), 0);
  advance(1ms);
  EXPECT_EQ(alert.count("end unanswered " + uuidOf("c2")), 1);
  EXPECT_EQ(logged("orphan.ended uuid=" + shortUuid("c2") + " answered=false"), 1);
  // Still the one from c1: no call ever came for c2, so there was nothing to send a decline for.
  EXPECT_EQ(backend->count("decline"), 1);
}

TEST_F(FriendCallAlertTest, ARepeatedAnswerOfTheRunningCallIsIgnored) {
  makeBound();
  backend->setState(stateOf(CallPhase::active, direct("c1"), true));
  settle();
  // The call already runs here, so this answer must start neither connecting nor a watchdog;
  // either could later end the alert of a healthy call.
  alert.inject(CallUiAnswered{uuidOf("c1"), "c1"});
  EXPECT_EQ(logged("answer.duplicateIgnored uuid=" + shortUuid("c1")), 1);
  EXPECT_FALSE(controller->connecting().value());
  advance(60s);
  EXPECT_EQ(logged("answer.watchdog"), 0);
  EXPECT_EQ(alert.count("end"), 0);
}

// The flag in CallUiEnded tells who ended the alert: false for the user, true for the system. The
// backend's counts run on through the four parts, and each of the first three goes back to idle so
// that the next ring is a new call.
TEST_F(FriendCallAlertTest, EndsReportedByTheAlert) {
  makeBound();
  // The user declines the ringing alert.
  ring("c1");
  alert.inject(CallUiEnded{uuidOf("c1"), false});
  EXPECT_EQ(backend->count("decline"), 1);
  backend->setState(CallState{});

  // The system ends the alert while it rings: bookkeeping only.
  ring("c2");
  alert.inject(CallUiEnded{uuidOf("c2"), true});
  EXPECT_EQ(logged("ended.fromNative uuid=" + shortUuid("c2") + " ringing=true system=true"), 1);
  // Still one, from the user's own decline of c1: a system end while ringing must not refuse the
  // call on the user's behalf.
  EXPECT_EQ(backend->count("decline"), 1);
  EXPECT_EQ(backend->count("hangup"), 0);
  backend->setState(CallState{});

  // The system ends an answered, running call: hung up.
  ring("c3");
  alert.inject(CallUiAnswered{uuidOf("c3"), "c3"});
  settle();
  backend->setState(stateOf(CallPhase::active, direct("c3"), true));
  settle();
  alert.inject(CallUiEnded{uuidOf("c3"), true});
  settle();
  EXPECT_EQ(backend->count("hangup"), 1);
  backend->setState(CallState{});

  // The user ends the answered, running call in the alert: hung up too.
  ring("c4");
  alert.inject(CallUiAnswered{uuidOf("c4"), "c4"});
  settle();
  backend->setState(stateOf(CallPhase::active, direct("c4"), true));
  settle();
  alert.inject(CallUiEnded{uuidOf("c4"), false});
  settle();
  EXPECT_EQ(backend->count("hangup"), 2);
}

TEST_F(FriendCallAlertTest, APushForTheShownRingIsNoOrphan) {
  makeBound();
  ring("c1");
  alert.inject(CallUiPush{uuidOf("c1")});
  // Longer than the 25 s after which an unanswered orphan is ended, so the push was matched with
  // the ring already shown.
  advance(30s);
  EXPECT_EQ(logged("orphan.ended"), 0);

  // Pushes that came while nobody listened are orphans unless their ring comes.
  alert.inject(CallUiPush{uuidOf("c5")});
  advance(25s);
  EXPECT_EQ(alert.count("end unanswered " + uuidOf("c5")), 1);
}

TEST_F(FriendCallAlertTest, PendingPushesAreCollectedAtTheFirstBind) {
  // Set before binding, because it is the first bind that collects them.
  alert.pendingPushes = {CallUiPush{uuidOf("p1")}, CallUiPush{uuidOf("p2")}};
  makeBound();
  advance(25s);
  EXPECT_EQ(alert.count("end unanswered " + uuidOf("p1")), 1);
  EXPECT_EQ(alert.count("end unanswered " + uuidOf("p2")), 1);
  // In the order they came.
  EXPECT_LT(std::find(alert.calls.begin(), alert.calls.end(), "end unanswered " + uuidOf("p1")),
            std::find(alert.calls.begin(), alert.calls.end(), "end unanswered " + uuidOf("p2")));
}

TEST_F(FriendCallAlertTest, AFailedAnswerFromTheAlertShowsTheRingAgain) {
  struct Case {
    ConversationsException error;
    const char* message;
  };
  // The first two errors mean the call itself is gone; the third gets the general message that
  // advises calling back.
  const Case cases[] = {
      {ConversationsException("not_found", 4404), "The call is no longer available."},
      {ConversationsException("call_state", 4409), "The call is no longer available."},
      {ConversationsException("rate", 4429),
       "The call could not be answered. Check your connection and call back."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.key());
    failures.clear();
    alert.calls.clear();
    // Rebuilds the fixture for each case. The backend is replaced as well, so no count, state or
    // script carries over, while failures and alert calls are cleared by hand above.
    TearDown();
    SetUp();
    backend = std::make_shared<FakeFriendCallsBackend>(scheduler);
    makeBound();
    ring("c1");
    // Has to be scripted before the answer is injected, since the next accept takes the outcome.
    backend->script("accept", {.error = c.error});
    std::vector<CallPhase> shown;
    // Listening starts after the ring is shown, so the list holds only the phases the answer
    // causes.
    auto sub = controller->state().listen([&] { shown.push_back(presented().phase); });
    alert.inject(CallUiAnswered{uuidOf("c1"), "c1"});
    settle();
    // Presented as answered, then as the ring it still is, so its card and
    // Decline come back.
    EXPECT_EQ(shown, (std::vector<CallPhase>{CallPhase::active, CallPhase::ringingIn}));
    EXPECT_EQ(
        logged("answer.nativeAcceptFailed uuid=" + shortUuid("c1") + " error=" + c.error.key()), 1);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].message, c.message);
    EXPECT_EQ(failures[0].call->id, "c1");
    EXPECT_EQ(alert.count("end failed " + uuidOf("c1")), 1);
    EXPECT_FALSE(controller->connecting().value());
  }
}

TEST_F(FriendCallAlertTest, AnAnswerBlockedByAnotherApplicationsCall) {
  makeBound();
  ring("c1");
  // The other application's call is noticed before the backend is asked, so accept never runs and
  // the ring stays as it was.
  externalCall = true;
  alert.inject(CallUiAnswered{uuidOf("c1"), "c1"});
  settle();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].message, "Finish your other call first");
  EXPECT_EQ(presented().phase, CallPhase::ringingIn);
  EXPECT_EQ(alert.count("end failed " + uuidOf("c1")), 1);
  EXPECT_EQ(backend->count("accept"), 0);
  // The alert's own end of that answer is not a decline.
  alert.inject(CallUiEnded{uuidOf("c1"), false});
  EXPECT_EQ(logged("ended.fromNative.blockedAnswer uuid=" + shortUuid("c1")), 1);
  EXPECT_EQ(backend->count("decline"), 0);
}

TEST_F(FriendCallAlertTest, AnsweredAlertsEndWithTheCall) {
  makeBound();
  ring("c1");
  alert.inject(CallUiAnswered{uuidOf("c1"), "c1"});
  settle();
  backend->setState(stateOf(CallPhase::active, direct("c1"), true));
  settle();
  EXPECT_EQ(alert.count("end"), 0);  // answered here: not ended as elsewhere
  // Going idle without a local hang-up is what the alert is told as "remoteEnded".
  backend->setState(CallState{});
  settle();
  EXPECT_EQ(alert.count("end remoteEnded " + uuidOf("c1")), 1);

  alert.inject(CallUiAudio{true});
  EXPECT_EQ(logged("audio.session active=true"), 1);
}

}  // namespace
}  // namespace qv::chats::testing
