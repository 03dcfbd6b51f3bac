/*
 * Drives the friend call controller against a fake backend, alert and key-value store, and checks
 * what it presents, stores, logs and sends. A test usually binds the backend with makeBound,
 * pushes server states with setState, lets pending work finish with settle or advance, and then
 * compares what the fixture has gathered, such as joins, leaves and ends. Replies of the backend
 * are scripted by method name before the action that uses them, with an optional delay, error or
 * side effect. Timing is checked by advancing the clock in exact steps, so the order of script,
 * action and advance is part of each test.
 */
#include "conversations/conv_friend.h"
#include "room_media/core/call_diag_log.h"
#include "social/tests/friend_calls_test_support.h"

namespace qv::chats::testing {
namespace {

using conv::ConversationsException;

// One row of the table test below: the conditions before the first state, the states to apply, and
// the totals expected after the last one.
struct ApplyCase {
  const char* name;
  std::optional<std::string> rejoinRecord;  // stored before the first bind
  bool answeredInAlert;                     // the alert answered c1 before its ring
  std::vector<CallState> states;            // applied in order
  // What the controller shows, which need not be the server's last phase: a ring already answered
  // in the alert is presented as active.
  CallPhase presentedPhase;
  bool presentedHere;
  // Joins and leaves are totals over the whole row, so a call that started and ended here has 1
  // and 1.
  int joinCount;
  int leaveCount;
  // Compared whole and in order, so an extra write or a missing delete fails the row.
  std::vector<std::string> storeOperations;
  std::vector<std::string> alertCalls;  // besides taking the pending pushes
  // Has a default so that only the rows expecting a hang up need to name it.
  int hangups = 0;
};

TEST_F(FriendCallsTest, AppliedStatesAsPresentedWithMediaRecordAndAlert) {
  const CallInfo c1 = direct("c1");
  const std::string uuid = uuidOf("c1");
  const std::string write = "write friend_call.rejoin c1";
  const std::string remove = "remove friend_call.rejoin";
  // The last argument of stateOf is the server's claim that the call is on this device. The rows
  // pin down when the controller departs from it: a call joined in this run stays here after the
  // claim is gone, while one known only from the stored record is hung up and its record removed.
  // A remembered call that is ringing in is treated as an ordinary ring.
  const ApplyCase cases[] = {
      {"outgoing ring here joins the room while ringing",
       std::nullopt,
       false,
       {stateOf(CallPhase::ringingOut, c1, true)},
       CallPhase::ringingOut,
       true,
       1,
       0,
       {write},
       {}},
      {"another device rings out",
       std::nullopt,
       false,
       {stateOf(CallPhase::ringingOut, c1, false)},
       CallPhase::ringingOut,
       false,
       0,
       0,
       {},
       {}},
      {"incoming ring is reported",
       std::nullopt,
       false,
       {stateOf(CallPhase::ringingIn, c1, false)},
       CallPhase::ringingIn,
       false,
       0,
       0,
       {},
       {"report Bo " + uuid}},
      {"incoming ring answered in the alert first",
       std::nullopt,
       true,
       {stateOf(CallPhase::ringingIn, c1, false)},
       CallPhase::active,
       true,
       0,
       0,
       {},
       {"update Bo " + uuid}},
      {"active here",
       std::nullopt,
       false,
       {stateOf(CallPhase::active, c1, true)},
       CallPhase::active,
       true,
       1,
       0,
       {write},
       {}},
      {"active on another device",
       std::nullopt,
       false,
       {stateOf(CallPhase::active, c1, false)},
       CallPhase::active,
       false,
       0,
       0,
       {},
       {}},
      {"a call remembered from before a restart is ended, not rejoined",
       std::string("c1"),
       false,
       {stateOf(CallPhase::active, c1, false)},
       CallPhase::active,
       false,
       0,
       0,
       {remove},
       {},
       1},
      {"a ring out remembered from before a restart is ended, not rejoined",
       std::string("c1"),
       false,
       {stateOf(CallPhase::ringingOut, c1, false)},
       CallPhase::ringingOut,
       false,
       0,
       0,
       {remove},
       {},
       1},
      {"our call of this run that the server no longer marks as ours stays ours",
       std::nullopt,
       false,
       {stateOf(CallPhase::active, c1, true), stateOf(CallPhase::active, c1, false)},
       CallPhase::active,
       true,
       1,
       0,
       {write},
       {}},
      {"remembered call ringing in stays a ring",
       std::string("c1"),
       false,
       {stateOf(CallPhase::ringingIn, c1, false)},
       CallPhase::ringingIn,
       false,
       0,
       0,
       {},
       {"report Bo " + uuid}},
      {"the call ends: the room is left and the record deleted",
       std::nullopt,
       false,
       {stateOf(CallPhase::active, c1, true), CallState{}},
       CallPhase::idle,
       false,
       1,
       1,
       {write, remove},
       {}},
      {"an incoming ring ends unanswered",
       std::nullopt,
       false,
       {stateOf(CallPhase::ringingIn, c1, false), CallState{}},
       CallPhase::idle,
       false,
       0,
       0,
       {},
       {"report Bo " + uuid, "end unanswered " + uuid}},
      {"an incoming ring answered on another device",
       std::nullopt,
       false,
       {stateOf(CallPhase::ringingIn, c1, false), stateOf(CallPhase::active, c1, false)},
       CallPhase::active,
       false,
       0,
       0,
       {},
       {"report Bo " + uuid, "end answeredElsewhere " + uuid}},
  };
  for (const ApplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a fresh fixture, since the controller and its subscriptions would otherwise
    // carry the previous row's call into the next one.
    TearDown();
    SetUp();
    backend = std::make_shared<FakeFriendCallsBackend>(scheduler);
    store = MemoryPlainStore();
    alert.calls.clear();
    joins.clear();
    leaves = 0;
    // The record has to be in the store before makeBound, because the controller reads it when it
    // binds.
    if (c.rejoinRecord) store.values[ServerFriendCalls::kRejoinKey] = *c.rejoinRecord;
    makeBound();
    // Injected before any state is applied, so the answer is already known when the ring arrives
    // from the server.
    if (c.answeredInAlert) alert.inject(calls::alert::CallUiAnswered{uuid, "c1"});
    for (const CallState& s : c.states) {
      backend->setState(s);
      // Settling after each state finishes its joins, store writes and alert calls before the next
      // one, which keeps the recorded operations in the order of the row.
      settle();
    }
    EXPECT_EQ(presented().phase, c.presentedPhase);
    EXPECT_EQ(presented().here, c.presentedHere);
    EXPECT_EQ(static_cast<int>(joins.size()), c.joinCount);
    EXPECT_EQ(leaves, c.leaveCount);
    EXPECT_EQ(store.operations, c.storeOperations);
    std::vector<std::string> alertCalls = alert.calls;
    // Binding asks the alert for pending pushes in each row, so that call is taken out of a copy
    // before comparing.
    std::erase(alertCalls, "takePendingPushes");
    EXPECT_EQ(alertCalls, c.alertCalls);
    EXPECT_EQ(backend->count("hangup"), c.hangups);
  }
}

TEST_F(FriendCallsTest, BindingTheSameBackendTwiceChangesNothingAndNoneEndsEverything) {
  makeBound();
  backend->setState(stateOf(CallPhase::active, direct("c1"), true));
  settle();
  ASSERT_EQ(joins.size(), 1u);
  int published = 0;
  // Subscribed after the call is up, so the counter sees only what the second bind would publish.
  auto sub = controller->state().listen([&] { ++published; });
  controller->bind(backend);
  settle();
  EXPECT_EQ(published, 0);
  // The one call comes from the first bind; a repeated bind that started over would make it two.
  EXPECT_EQ(alert.count("takePendingPushes"), 1);

  // A ring on top, then the account goes: idle everywhere.
  backend->setState(stateOf(CallPhase::ringingIn, direct("c2"), false));
  settle();
  // A second call ringing in does not take this device out of the room of the first one.
  ASSERT_EQ(leaves, 0);
  // Binding a null backend is how the account goes away. It has to end both the ring and the
  // active call, leave the room and delete the stored record, since nothing will report their end
  // later.
  controller->bind(std::shared_ptr<FriendCallsBackend>());
  settle();
  EXPECT_EQ(presented().phase, CallPhase::idle);
  EXPECT_EQ(leaves, 1);
  EXPECT_EQ(logged("ring.ended uuid=" + shortUuid("c2") + " next=idle"), 1);
  EXPECT_EQ(store.values.count(ServerFriendCalls::kRejoinKey), 0u);
}

TEST_F(FriendCallsTest, ARememberedCallIsNotRestoredOnceItContinuedElsewhere) {
  // Same starting point as the remembered rows of the table, but here the server still marks the
  // call as being on this device.
  store.values[ServerFriendCalls::kRejoinKey] = "c1";
  makeBound();
  EXPECT_EQ(logged("call.rejoin.remembered call=c1"), 1);
  backend->setState(stateOf(CallPhase::active, direct("c1"), true));
  settle();
  // Tells the backend and marks the call as gone from here, before the server has confirmed it.
  controller->movedElsewhere();
  EXPECT_EQ(backend->count("movedElsewhere"), 1);
  // The server now shows the same call on another device. With a stored record and an earlier join
  // this could look like a call to take back, so the test checks that nothing is restored and that
  // the room is left once.
  backend->setState(stateOf(CallPhase::active, direct("c1"), false));
  settle();
  EXPECT_FALSE(presented().here);
  EXPECT_EQ(logged("call.rejoin.restored"), 0);
  EXPECT_EQ(leaves, 1);
}

TEST_F(FriendCallsTest, TheSameCallBecomingActiveGoesToTheUpdatedHook) {
  makeBound();
  backend->setState(stateOf(CallPhase::ringingOut, direct("c1", true), true));
  settle();
  // The same call id with an end time added, as an answer would bring it.
  CallInfo answered = direct("c1", true);
  answered.endsAt = 123;
  backend->setState(stateOf(CallPhase::active, answered, true));
  settle();
  // The room joined while ringing is kept, so there is no second join and the new details reach
  // the media through the updated hook instead.
  EXPECT_EQ(joins.size(), 1u);
  ASSERT_EQ(updated.size(), 1u);
  EXPECT_EQ(updated[0].endsAt, 123);
  // One start over both phases: becoming active does not start the media again.
  EXPECT_EQ(logged("media.start call=c1 native=false fg=true audioActive=false"), 1);
  EXPECT_EQ(logged("media.connected call=c1 attempts=1"), 1);
}

TEST_F(FriendCallsTest, TwoAnswersSendOneAccept) {
  makeBound();
  backend->setState(stateOf(CallPhase::ringingIn, direct("c1"), false));
  // The reply takes 300 ms, so the second answer comes while the first accept is still under way
  // and has to share its result.
  backend->script("accept", {.delay = 300ms});
  auto first = start(controller->answerCall());
  auto second = start(controller->answerCall());
  advance(300ms);
  settle();
  // Both callers get a result, although only one request was sent.
  EXPECT_TRUE(first->value && second->value);
  EXPECT_EQ(backend->count("accept"), 1);
  EXPECT_EQ(logged("answer.shared"), 1);
  EXPECT_EQ(logged("answer.accept call=c1 native=false"), 1);
  EXPECT_EQ(logged("answer.accepted call=c1"), 1);

  // Active here: answering again does nothing.
  backend->setState(stateOf(CallPhase::active, direct("c1"), true));
  auto third = start(controller->answerCall());
  // Read without advancing the clock: the answer completes at once when the call is already active
  // here.
  EXPECT_TRUE(third->value);
  EXPECT_EQ(logged("answer.alreadyActive"), 1);
  EXPECT_EQ(backend->count("accept"), 1);
}

TEST_F(FriendCallsTest, AcceptIsRetriedAfterOneAndTwoSecondsWhileTheCallRings) {
  makeBound();
  backend->setState(stateOf(CallPhase::ringingIn, direct("c1"), false));
  // The third argument marks the error as retryable; the not_found error further down leaves it
  // out and is not retried.
  const ConversationsException lost("connection_lost", 4504, true);
  backend->script("accept", {.error = lost});
  // Two failures are scripted, so the third accept finds no script and succeeds.
  backend->script("accept", {.error = lost});
  auto answered = start(controller->answerCall());
  EXPECT_EQ(backend->count("accept"), 1);
  // Each wait is tested one millisecond short and then exactly. Counted from the first accept, the
  // second goes out at 1000 ms and the third at 3000 ms, 2000 ms after the second.
  advance(999ms);
  EXPECT_EQ(backend->count("accept"), 1);
  advance(1ms);
  EXPECT_EQ(backend->count("accept"), 2);
  advance(1999ms);
  EXPECT_EQ(backend->count("accept"), 2);
  advance(1ms);
  settle();
  EXPECT_EQ(backend->count("accept"), 3);
  EXPECT_TRUE(answered->value);
  EXPECT_EQ(logged("answer.acceptError n=1 reason=connection_lost retryable=true"), 1);
  EXPECT_EQ(logged("answer.acceptError n=2 reason=connection_lost retryable=true"), 1);

  // Once the ring is over a retryable failure is final.
  backend->setState(stateOf(CallPhase::ringingIn, direct("c2"), false));
  // The ring ends together with the failure, so the call is already idle when the controller
  // decides about a retry. The count goes from 3 to 4 and stays there.
  backend->script("accept", {.error = lost, .then = [this] { backend->setState(CallState{}); }});
  auto late = start(controller->answerCall());
  advance(5s);
  EXPECT_EQ(backend->count("accept"), 4);
  ASSERT_TRUE(late->errorAs<ConversationsException>());
  EXPECT_EQ(late->errorAs<ConversationsException>()->key(), "connection_lost");

  // A failure that is not retryable is final at once.
  backend->setState(stateOf(CallPhase::ringingIn, direct("c3"), false));
  backend->script("accept", {.error = ConversationsException("not_found", 4404)});
  auto gone = start(controller->answerCall());
  // Longer than the first two waits together, so a retry would have shown up by now.
  advance(5s);
  EXPECT_EQ(backend->count("accept"), 5);
  EXPECT_TRUE(gone->errorAs<ConversationsException>());
}

TEST_F(FriendCallsTest, ReassertsAreSpacedByMoreThanOneAndAHalfSeconds) {
  makeBound();
  backend->setState(stateOf(CallPhase::active, direct("c1"), true));
  settle();
  start(controller->reassertCall());
  advance(1000ms);
  start(controller->reassertCall());
  // The attempt one second after the first sends nothing and is not queued for later.
  EXPECT_EQ(backend->count("reassert"), 1);
  EXPECT_EQ(logged("call.reassert call=c1 result=ok"), 1);
  advance(500ms);
  start(controller->reassertCall());
  EXPECT_EQ(backend->count("reassert"), 2);

  // Not once the call is over.
  advance(2s);
  backend->setState(CallState{});
  settle();
  start(controller->reassertCall());
  EXPECT_EQ(backend->count("reassert"), 2);
}

TEST_F(FriendCallsTest, HangUpOnlyForACallOfThisDevice) {
  makeBound();
  backend->setState(stateOf(CallPhase::active, direct("c1"), false));
  // The call is active on another device, so hanging up here must not end it there.
  start(controller->hangUp());
  EXPECT_EQ(backend->count("hangup"), 0);
  backend->setState(stateOf(CallPhase::ringingIn, direct("c2"), false));
  // An incoming ring can be hung up although the server does not mark it as here. The true
  // argument is passed on and shows as external in the recorded call.
  start(controller->hangUp(true));
  EXPECT_EQ(backend->calls.back(), "hangup external");
}

TEST_F(FriendCallsTest, WithoutAnAccountActionsAreUnavailable) {
  // Built without a bind, so there is no backend to send anything to.
  make();
  conv::ConvFriend bo;
  bo.userId = "bo";
  bo.convId = "d-bo";
  // A generic lambda because the outcomes have different result types. It checks both the sentence
  // for the user and the longer text from what().
  const auto unavailable = [](const auto& outcome) {
    const auto e = outcome->template errorAs<FriendCallsUnavailable>();
    return e && e->message() == "Calls are not available right now." &&
           std::string(e->what()) == "FriendCallsUnavailable(Calls are not available right now.)";
  };
  EXPECT_TRUE(unavailable(start(controller->startCall(bo))));
  EXPECT_TRUE(unavailable(start(controller->startGroupCall("g1"))));
  EXPECT_TRUE(unavailable(start(controller->joinGroupCall("c1"))));
  EXPECT_TRUE(unavailable(start(controller->takeOverCall())));
  EXPECT_TRUE(unavailable(start(controller->answerCall())));
  // Declining, cancelling and hanging up succeed without an account, as there is no call to end;
  // only actions that would start or take a call are refused.
  EXPECT_TRUE(start(controller->declineCall())->value);
  EXPECT_TRUE(start(controller->cancelCall())->value);
  EXPECT_TRUE(start(controller->hangUp())->value);
  EXPECT_EQ(controller->groupName("g1"), "");

  // With a backend bound, the refusals that follow can only come from the empty conversation ids,
  // and the empty call list shows that they are decided before sending.
  controller->bind(backend);
  bo.convId.clear();
  EXPECT_TRUE(unavailable(start(controller->startCall(bo))));
  EXPECT_TRUE(unavailable(start(controller->startGroupCall(""))));
  EXPECT_TRUE(backend->calls.empty());
}

TEST_F(FriendCallsTest, AnotherApplicationsCallRefusesActionsBeforeAnythingIsSent) {
  makeBound();
  externalCall = true;
  externalSource = "phone";
  conv::ConvFriend bo;
  bo.convId = "d-bo";
  const auto started = start(controller->startCall(bo));
  const auto blocked = started->errorAs<ExternalCallBlocked>();
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->message(), "Finish your other call first");
  EXPECT_EQ(logged("call.blocked reason=externalCall source=phone action=start"), 1);
  // Gives takeOverCall a call on another device to act on, so that the refusal comes from the
  // other application's call.
  backend->setState(stateOf(CallPhase::active, direct("c1"), false));
  EXPECT_TRUE(start(controller->takeOverCall())->errorAs<ExternalCallBlocked>());
  EXPECT_TRUE(start(controller->joinGroupCall("c9"))->errorAs<ExternalCallBlocked>());
  EXPECT_EQ(logged("call.blocked reason=externalCall source=phone action=join"), 1);
  // States pushed by the test are not recorded as calls, so the list stays empty unless an action
  // got through.
  EXPECT_TRUE(backend->calls.empty());
}

TEST_F(FriendCallsTest, TheBeforeCallHookRunsAfterARingAndBeforeAnAcceptJoinOrTakeOver) {
  makeBound();
  std::vector<std::string> order;
  // The hook and the scripted replies write to one list, which makes their relative order visible.
  controller->setBeforeCall([&]() -> QCoro::Task<> {
    order.push_back("before");
    co_return;
  });
  backend->script("ring", {.then = [&] { order.push_back("ring"); }});
  backend->script("join", {.then = [&] { order.push_back("join"); }});
  backend->script("takeOver", {.then = [&] { order.push_back("takeOver"); }});
  backend->script("accept", {.then = [&] { order.push_back("accept"); }});
  start(controller->startGroupCall("g1"));
  start(controller->joinGroupCall("c7"));
  start(controller->takeOverCall());
  backend->setState(stateOf(CallPhase::ringingIn, direct("c1"), false));
  start(controller->answerCall());
  // In pairs: starting a call rings first and then runs the hook, while joining, taking over and
  // answering run the hook before their request.
  EXPECT_EQ(order, (std::vector<std::string>{"ring", "before", "before", "join", "before",
                                             "takeOver", "before", "accept"}));
  // No call had been presented when the take over was made, so the log has a dash for the id.
  EXPECT_EQ(logged("call.takeOver call=-"), 1);
}

TEST_F(FriendCallsTest, JoinableCallsByConversationAndBusyRejections) {
  // Both calls belong to conversation g1. The map has one entry for each conversation and the
  // later call replaces the earlier one, so b remains.
  backend->setJoinable({groupCall("a"), groupCall("b")});
  makeBound();
  ASSERT_EQ(controller->joinable().value().size(), 1u);
  EXPECT_EQ(controller->joinable().value().at("g1").id, "b");
  CallInfo other = groupCall("x");
  other.convId = "g2";
  // The new list arrives after the bind, so this also checks that changes are followed and not
  // only the first value.
  backend->setJoinable({other});
  EXPECT_EQ(controller->joinable().value().count("g2"), 1u);

  // A push without a ring from the server leaves an alert waiting for its call.
  alert.inject(calls::alert::CallUiPush{uuidOf("z")});
  // Turning the call away as busy closes that alert as failed, which also has to stop the timer
  // that would end it as unanswered.
  backend->rejectBusy(direct("z"));
  EXPECT_EQ(logged("busy.answered call=z"), 1);
  EXPECT_EQ(alert.count("end failed " + uuidOf("z")), 1);
  advance(30s);  // no longer an orphan
  EXPECT_EQ(alert.count("end unanswered"), 0);
}

TEST_F(FriendCallsTest, EndsAreRepeatedAndAMoveMarksTheCallAway) {
  makeBound();
  backend->setState(stateOf(CallPhase::active, direct("c1"), true));
  // The end is passed on to listeners and also marks c1 as having left this device.
  backend->end({direct("c1"), calls::CallEndReason::movedElsewhere, false});
  ASSERT_EQ(ends.size(), 1u);
  // Moved away: the room is left, and the call is not taken back as a
  // remembered one.
  backend->setState(stateOf(CallPhase::active, direct("c1"), false));
  EXPECT_FALSE(presented().here);
  EXPECT_EQ(leaves, 1);
  EXPECT_EQ(store.operations.back(), "remove friend_call.rejoin");
  // No restart of the media, no reassert.
  controller->restartMedia("transport ended");
  start(controller->reassertCall());
  EXPECT_EQ(logged("media.restart"), 0);
  EXPECT_EQ(backend->count("reassert"), 0);
}

TEST_F(FriendCallsTest, TheStateMachinesEventsReachTheSameLog) {
  make();
  // The token with no name before its equals sign is dropped, and the remaining fields keep their
  // order.
  calls::diag("ring.error", "reason=in_call code=4429 =x attempt=0");
  EXPECT_EQ(logged("ring.error reason=in_call code=4429 attempt=0"), 1);
}

TEST_F(FriendCallsTest, WithoutASinkLinesGoToTheCallDiagnosticLog) {
  // Cleared before make, which then has to install a sink of its own.
  calls::setCallDiagSink({});
  make();
  ASSERT_TRUE(calls::hasCallDiagSink());
  auto& log = room_media::CallDiagLog::instance();
  // The log is shared by the whole process, so the test counts from the lines it already holds.
  const std::size_t before = log.lines().size();
  start(controller->reassertCall());  // nothing to reassert: no line
  controller->movedElsewhere();
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), before + 1);
  // Only the end is compared, because the log puts a prefix of its own before the text.
  EXPECT_TRUE(lines.back().ends_with(" call call.movedElsewhere call=-")) << lines.back();
}

TEST_F(FriendCallsTest, RejoinRecordErrorsAreIgnored) {
  // Set before the bind, so reading the record fails as well as writing and deleting it. The room
  // is still joined and left, since the record is only an aid for the next start.
  store.failing = true;
  makeBound();
  backend->setState(stateOf(CallPhase::active, direct("c1"), true));
  settle();
  EXPECT_EQ(joins.size(), 1u);
  backend->setState(CallState{});
  settle();
  EXPECT_EQ(leaves, 1);
}

TEST_F(FriendCallsTest, AfterDisposalNothingIsPublished) {
  makeBound();
  int published = 0;
  // Subscribed before disposal, so a late publication would be counted.
  auto sub = controller->state().listen([&] { ++published; });
  start(controller->dispose());
  // Both sources of events, the backend and the alert, are tried after disposal; neither may
  // change what is presented.
  backend->setState(stateOf(CallPhase::ringingIn, direct("c1"), false));
  alert.inject(calls::alert::CallUiPush{uuidOf("c9")});
  EXPECT_EQ(published, 0);
  EXPECT_EQ(presented().phase, CallPhase::idle);
}

}  // namespace
}  // namespace qv::chats::testing
