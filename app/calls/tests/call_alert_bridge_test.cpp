/*
 * Tests the app's end of the system call alerts: the UUID made from a call id, the parsing of
 * event maps, and the bridge talking over an in-process messenger. The bridge tests run once with
 * no handler on the platform side and otherwise against FakeIncomingCallPlugin, which records
 * calls and plays scripted answers. Results arrive asynchronously, so the tests spin until a task
 * is done or a condition holds before they check anything.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "calls/call_alert_bridge.h"
#include "calls/call_diag.h"
#include "calls/testing/fake_incoming_call_plugin.h"
#include "engine/in_process_messenger.h"
#include "engine/tests/test_support.h"
#include "v2_client/testing/task_outcome.h"

namespace qv::calls::alert {
namespace {

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;

using engine::testing::spinUntil;

void spinAWhile() {
  engine::testing::drain();
}

// Runs a task to its end and returns a copy of its outcome, value or error. If the task does not
// finish in time the expectation fails, but the outcome is still returned, so callers check its
// value as well.
template <class T>
v2::testing::Outcome<T> finish(QCoro::Task<T>&& task) {
  auto out = v2::testing::capture(std::move(task));
  EXPECT_TRUE(spinUntil([&] { return out->done; }));
  return *out;
}

TEST(CallUuidTest, IsANameBasedUuidOfTheCallId) {
  // The one fixed value. The checks below would accept any well-formed version 5 UUID; this one
  // notices when the derivation itself changes, which would give the same call a different UUID.
  EXPECT_EQ(callUuidFor("k1"), "0700B029-D4C7-519A-940A-27BC165490F8");
  for (const char* id : {"", "k1", "a much longer call id with spaces", "é"}) {
    const std::string uuid = callUuidFor(id);
    EXPECT_EQ(uuid, callUuidFor(id));
    ASSERT_EQ(uuid.size(), 36u);
    for (std::size_t dash : {8u, 13u, 18u, 23u}) EXPECT_EQ(uuid[dash], '-');
    // Position 14 holds the version digit and 19 the variant. In
    // 0700B029-D4C7-519A-940A-27BC165490F8 these are the 5 of 519A and the 9 of 940A.
    EXPECT_EQ(uuid[14], '5');
    EXPECT_NE(std::string("89AB").find(uuid[19]), std::string::npos);
    for (char c : uuid) EXPECT_FALSE(std::islower(static_cast<unsigned char>(c)));
  }
}

// One row for each input shape, with nullopt where the map must yield no event. An empty callId
// spoils a push even when a ringId is there, while an answered event survives an empty id and just
// carries none.
TEST(CallUiEventTest, MapsBecomeEventsByTheirType) {
  using M = EncodableMap;
  struct Case {
    const char* name;
    EncodableValue value;
    std::optional<CallUiEvent> event;
  };
  const Case cases[] = {
      {"push", M{{"type", "push"}, {"callId", "c"}, {"uuid", "U"}}, CallUiPush{"U"}},
      {"push by ring id", M{{"type", "push"}, {"ringId", "r"}, {"uuid", "U"}}, CallUiPush{"U"}},
      {"push with an empty call id",
       M{{"type", "push"}, {"callId", ""}, {"ringId", "r"}, {"uuid", "U"}}, std::nullopt},
      {"push without uuid", M{{"type", "push"}, {"callId", "c"}}, std::nullopt},
      {"answered", M{{"type", "answered"}, {"uuid", "U"}, {"ringId", "r"}},
       CallUiAnswered{"U", "r"}},
      {"answered, empty id", M{{"type", "answered"}, {"uuid", "U"}, {"callId", ""}},
       CallUiAnswered{"U", std::nullopt}},
      {"ended by the user", M{{"type", "ended"}, {"uuid", "U"}, {"reason", "user"}},
       CallUiEnded{"U", false}},
      {"ended by the system", M{{"type", "ended"}, {"uuid", "U"}, {"reason", "system"}},
       CallUiEnded{"U", true}},
      {"muted", M{{"type", "muted"}, {"uuid", "U"}}, CallUiMuted{}},
      {"token", M{{"type", "voipToken"}, {"token", "t"}}, CallUiVoipToken{"t"}},
      {"empty token", M{{"type", "voipToken"}, {"token", ""}}, CallUiVoipToken{}},
      {"push 14,999 ms old", M{{"type", "pushAge"}, {"callId", "abcdefghij"}, {"ageMs", 14999}},
       std::nullopt},
      {"push 15,000 ms old", M{{"type", "pushAge"}, {"callId", "abcdefghij"}, {"ageMs", 15000.0}},
       CallUiMissedRing{}},
      {"missed ring", M{{"type", "missedRing"}, {"callId", "c"}}, CallUiMissedRing{}},
      {"missed ring without id", M{{"type", "missedRing"}}, std::nullopt},
      {"audio on", M{{"type", "audioActivated"}}, CallUiAudio{true}},
      {"audio off", M{{"type", "audioDeactivated"}}, CallUiAudio{false}},
      {"unknown type", M{{"type", "other"}}, std::nullopt},
      {"not a map", EncodableValue("push"), std::nullopt},
  };
  std::vector<std::string> lines;
  // The sink is process-wide and writes to a local vector, so it is taken off again before the
  // vector goes away.
  setCallDiagSink([&](const std::string& line) { lines.push_back(line); });
  for (const auto& c : cases) EXPECT_EQ(parseCallUiEvent(c.value), c.event) << c.name;
  setCallDiagSink({});
  // Of all the rows only the two pushAge ones write a line. The id is cut to 8 characters, the age
  // given as the double 15000.0 is written without a fraction, and late turns true at 15000 ms
  // exactly.
  EXPECT_EQ(lines,
            (std::vector<std::string>{"[call] ring.push call=abcdefgh ageMs=14999 late=false",
                                      "[call] ring.push call=abcdefgh ageMs=15000 late=true"}));
}

// The messenger and the log are declared before the ui, which uses both, so they are destroyed
// after it.
struct BridgeTest : ::testing::Test {
  engine::InProcessMessenger messenger;
  std::vector<std::string> log;
  std::unique_ptr<IncomingCallUi> ui = incomingCallUiForPlatform(
      messenger.appSide(), [this](const std::string& line) { log.push_back(line); });
};

// No plugin is registered here, so nothing answers on the platform side. Calls still complete with
// empty results instead of failing.
TEST_F(BridgeTest, WithoutTheNativeSideEverythingCompletesAndOneLineSaysSo) {
  std::vector<CallUiEvent> events;
  auto sub = ui->events().subscribe([&](const CallUiEvent& e) { events.push_back(e); });
  EXPECT_TRUE(finish(ui->reportIncoming("Ann", "U1")).value);
  EXPECT_TRUE(finish(ui->end(CallEndReason::unanswered, "U1")).value);
  EXPECT_EQ(*finish(ui->takePendingPushes()).value, std::vector<CallUiPush>{});
  EXPECT_EQ(*finish(ui->voipToken()).value, std::nullopt);
  // Gives late log lines and events the chance to show up before the test claims there are none.
  spinAWhile();
  // Four calls and an event subscription found no native side, yet the missing line is written
  // once.
  EXPECT_EQ(log, std::vector<std::string>{DesktopCallBridge::kMissingLine});
  EXPECT_TRUE(events.empty());
}

TEST_F(BridgeTest, TheNativeSideIsCalledAndItsFailuresAreLoggedEachTime) {
  testing::FakeIncomingCallPlugin plugin(messenger.platformSide());
  ASSERT_TRUE(finish(ui->reportIncoming("Ann", "U1")).value);
  ASSERT_EQ(plugin.calls.size(), 1u);
  EXPECT_EQ(plugin.calls[0].method, "reportIncomingCall");
  EXPECT_EQ(
      plugin.calls[0].arguments,
      EncodableValue(EncodableMap{{"uuid", "U1"}, {"callerName", "Ann"}, {"hasVideo", false}}));
  ASSERT_TRUE(finish(ui->end(CallEndReason::answeredElsewhere, "U1")).value);
  EXPECT_EQ(plugin.calls[1].arguments,
            EncodableValue(EncodableMap{{"uuid", "U1"}, {"reason", "answeredElsewhere"}}));

  plugin.failures["updateCall"] = {"incoming_call_failed", "no notification service", {}};
  // An empty message leaves only the code in the log line, without the colon, as the third
  // expected line shows.
  plugin.failures["endCall"] = {"invalid_argument", "", {}};
  // The task still completes with a value: a failed alert call is logged and does not reach the
  // caller as an error. The second update fails alike and is logged again, unlike the missing
  // native side.
  EXPECT_TRUE(finish(ui->update("Ann B", "U1")).value);
  EXPECT_TRUE(finish(ui->update("Ann C", "U1")).value);
  EXPECT_TRUE(finish(ui->end(CallEndReason::failed, "")).value);
  EXPECT_EQ(log,
            (std::vector<std::string>{
                "System call alert update failed (incoming_call_failed: no notification service).",
                "System call alert update failed (incoming_call_failed: no notification service).",
                "System call alert end failed (invalid_argument)."}));

  // The audio event between the two pushes is left out of the result, and the pushes keep their
  // order.
  plugin.answers["getPendingPushes"] = EncodableList{
      EncodableMap{{"type", "push"}, {"callId", "c1"}, {"uuid", "U1"}},
      EncodableMap{{"type", "audioActivated"}},
      EncodableMap{{"type", "push"}, {"callId", "c2"}, {"uuid", "U2"}},
  };
  EXPECT_EQ(*finish(ui->takePendingPushes()).value, (std::vector<CallUiPush>{{"U1"}, {"U2"}}));
}

TEST_F(BridgeTest, EventsAndTheirFailuresAndThePushToken) {
  testing::FakeIncomingCallPlugin plugin(messenger.platformSide());
  auto tokens = pushTokenProviderFor(*ui);
  std::vector<CallUiEvent> events;
  std::vector<PushToken> changes;
  auto a = ui->events().subscribe([&](const CallUiEvent& e) { events.push_back(e); });
  auto b = tokens->changes().subscribe([&](const PushToken& t) { changes.push_back(t); });
  // The fake drops events while nobody listens, so nothing may be emitted before the subscription
  // has reached the platform side.
  ASSERT_TRUE(spinUntil([&] { return plugin.listening(); }));

  plugin.emit(EncodableMap{{"type", "answered"}, {"uuid", "U1"}, {"callId", "c1"}});
  plugin.emit(EncodableMap{{"type", "nonsense"}});
  plugin.emitError("incoming_call_failed", "lost");
  plugin.emit(EncodableMap{{"type", "voipToken"}, {"token", "tok"}});
  plugin.emit(EncodableMap{{"type", "voipToken"}});
  // Five emissions make three events: the answer and both token events. The unknown type is
  // dropped and the error goes to the log; the stream goes on after both.
  ASSERT_TRUE(spinUntil([&] { return events.size() == 3; }));
  EXPECT_EQ(events[0], CallUiEvent(CallUiAnswered{"U1", "c1"}));
  // Only the token "tok" counts as a change; the later event without a token is not passed on as
  // one.
  EXPECT_EQ(changes, (std::vector<PushToken>{{"wns", "tok"}}));
  EXPECT_EQ(log, std::vector<std::string>{
                     "System call alert events failed (incoming_call_failed: lost)."});

  // An empty answer means there is no token, so the provider gives nullopt and not a PushToken
  // with an empty text.
  plugin.answers["getVoipToken"] = EncodableValue("");
  EXPECT_EQ(*finish(tokens->currentToken()).value, std::nullopt);
  plugin.answers["getVoipToken"] = EncodableValue("abc");
  EXPECT_EQ(*finish(tokens->currentToken()).value, (PushToken{"wns", "abc"}));
}

}  // namespace
}  // namespace qv::calls::alert
