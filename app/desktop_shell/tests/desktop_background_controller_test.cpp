/*
 * Drives the background controller through a rig that joins a fake plug-in, a settings store, a
 * friends signal and a clock moved by hand. Most tests load the controller, change a setting or
 * emit an event, let pending work settle, and then compare the configure calls the fake recorded.
 * Settling comes before counting because pushes run asynchronously. The last tests exercise the
 * shell client directly, for parsing replies and for raising a refused hide.
 */
#include <gtest/gtest.h>

#include "base/platform_channel_error.h"
#include "desktop_shell/tests/desktop_shell_rig.h"

namespace qv::desktop {
namespace {

using engine::EncodableMap;
using engine::EncodableValue;
using testing::finish;
using testing::ShellRig;

// One configure call in the form the tests compare; optIn records whether the member was present,
// not just its value.
struct Pushed {
  bool background;
  bool startAtLogin;
  bool optIn;  // "userOptIn": true present
  bool operator==(const Pushed&) const = default;
};

// Reads the recorded configure calls in the order the fake holds them, and checks their shape on
// the way.
std::vector<Pushed> pushes(const tools::FakeDesktopShellPlugin& fake) {
  std::vector<Pushed> out;
  for (const auto& call : fake.callsOf("configure")) {
    const auto* map = call.arguments.get<EncodableMap>();
    EXPECT_NE(map, nullptr);
    if (map == nullptr) continue;
    // A missing member and one that is not a boolean both read as false, so the size check below
    // is what notices an absent flag.
    auto flag = [&](const char* key) {
      const EncodableValue* v = engine::findKey(*map, key);
      return v && v->get<bool>() && *v->get<bool>();
    };
    const EncodableValue* optIn = engine::findKey(*map, "userOptIn");
    EXPECT_TRUE(optIn == nullptr || (optIn->get<bool>() && *optIn->get<bool>()))
        << "userOptIn is only ever sent as true";
    // Two members without the opt-in and three with it; any other count means an unexpected or
    // missing member.
    EXPECT_EQ(map->size(), optIn ? 3u : 2u);
    out.push_back({flag("background"), flag("startAtLogin"), optIn != nullptr});
  }
  return out;
}

// Runs one exit request and counts fallback calls, so a test can tell an exit decided by the
// fallback from a request answered by hiding.
engine::ExitResponse exitWith(ShellRig& rig, int* fallbacks) {
  auto outcome =
      finish(rig.controller->handleExitRequest([fallbacks]() -> QCoro::Task<engine::ExitResponse> {
        ++*fallbacks;
        co_return engine::ExitResponse::exit;
      }));
  EXPECT_TRUE(outcome.value.has_value());
  return outcome.value.value_or(engine::ExitResponse::exit);
}

// Stored text, good or bad, must lead to exactly one push and never to an opt-in, since loading is
// not a choice the user makes now. For background off with login on, startAtLoginOn() needs
// background mode, so the pair sent is false and false although the stored login choice is true.
TEST(DesktopBackgroundControllerTest, LoadPushesWhatIsStoredWithoutOptIn) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    bool failRead;
    Pushed pushed;
    bool loginEnabled;
  };
  const Case cases[] = {
      {"nothing stored", std::nullopt, false, {true, false, false}, true},
      {"background off, login on",
       R"({"background":false,"startAtLogin":true})",
       false,
       {false, false, false},
       false},
      {"both on", R"({"background":true,"startAtLogin":true})", false, {true, true, false}, true},
      {"array", "[]", false, {true, false, false}, true},
      {"null", "null", false, {true, false, false}, true},
      {"text member", R"({"background":"off"})", false, {true, false, false}, true},
      {"not JSON", "{background", false, {true, false, false}, true},
      {"read fails", std::nullopt, true, {true, false, false}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShellRig rig;
    rig.store.text = c.stored;
    rig.store.failRead = c.failRead;
    EXPECT_FALSE(rig.controller->loaded());
    rig.load();
    EXPECT_TRUE(rig.controller->loaded());
    EXPECT_EQ(pushes(rig.fake), std::vector<Pushed>{c.pushed});
    EXPECT_EQ(rig.controller->backgroundOn() && rig.controller->loaded(), c.loginEnabled);
    // Loading writes nothing back, so unreadable text is not replaced by the empty settings.
    EXPECT_TRUE(rig.store.writes.empty());
  }
}

// Until load has run the settings are mere defaults, and a push from a friends change would
// configure the shell with choices the user may not have made.
TEST(DesktopBackgroundControllerTest, NothingIsPushedBeforeLoad) {
  ShellRig rig;
  rig.friends.emit();
  ShellRig::settle();
  EXPECT_EQ(rig.fake.count("configure"), 0);
}

// Follows both what is stored and what is pushed. The store keeps the raw choices, while the
// pushes carry the effective values and add the opt-in when the user turns start at login on.
TEST(DesktopBackgroundControllerTest, UserChangesAreSavedAndOptInOnlyWithStartAtLogin) {
  ShellRig rig;
  rig.load();
  finish(rig.controller->setStartAtLogin(true));
  ShellRig::settle();
  ASSERT_FALSE(rig.store.writes.empty());
  EXPECT_EQ(rig.store.writes.back(), R"({"startAtLogin":true})");

  finish(rig.controller->setBackground(false));
  ShellRig::settle();
  // The stored startAtLogin remains true with background off, so turning background on again
  // restores it; the push for this state still says false.
  EXPECT_EQ(rig.store.writes.back(), R"({"background":false,"startAtLogin":true})");
  EXPECT_EQ(pushes(rig.fake),
            (std::vector<Pushed>{{true, false, false}, {true, true, true}, {false, false, false}}));

  // Switching start at login on again while it already is: pushed again
  // with the opt-in (the user may have removed the entry outside).
  finish(rig.controller->setBackground(true));
  ShellRig::settle();
  finish(rig.controller->setStartAtLogin(true));
  ShellRig::settle();
  const auto all = pushes(rig.fake);
  EXPECT_EQ(all.back(), (Pushed{true, true, true}));
  // The five pushes are the load, login on, background off, background on, and login on again. The
  // last repeats the pair before it and is sent only because the user acted.
  EXPECT_EQ(all.size(), 5u);
}

// Friends changes apply the settings again, but a pair equal to the last one pushed is skipped, so
// only the push from loading is counted.
TEST(DesktopBackgroundControllerTest, SamePairWithoutUserChangeSendsNothing) {
  ShellRig rig;
  rig.load();
  rig.friends.emit();
  rig.friends.emit();
  ShellRig::settle();
  EXPECT_EQ(rig.fake.count("configure"), 1);
}

// The failure to store is swallowed: the task ends without an error and the new value stays in
// memory.
TEST(DesktopBackgroundControllerTest, AFailedWriteKeepsTheSettingForThisRun) {
  ShellRig rig;
  rig.store.failWrite = true;
  rig.load();
  auto outcome = finish(rig.controller->setBackground(false));
  EXPECT_FALSE(outcome.error);
  EXPECT_FALSE(rig.controller->backgroundOn());
}

// Walks the waits of 2, 4 and 8 seconds by hand, then checks that one success clears both the
// count and the timer.
TEST(DesktopBackgroundControllerTest, FailuresRetryOnTheLadderAndASuccessResetsIt) {
  ShellRig rig;
  rig.fake.refuseConfigure("registry", "Could not update the Windows startup entry.");
  rig.load();
  EXPECT_EQ(rig.fake.count("configure"), 1);
  EXPECT_EQ(rig.controller->loginState(),
            (DesktopLoginState{DesktopLoginStatus::failed,
                               "Could not update the Windows startup entry."}));
  EXPECT_TRUE(rig.logged("configure failed: registry Could not update"));
  EXPECT_TRUE(rig.logged("quorvanta_desktop_shell: configure not applied, retry 1 in 2000 ms"));

  // Stopping one millisecond short proves the wait is the full 2000 ms and not merely at most
  // that.
  rig.advance(base::Millis(1999));
  EXPECT_EQ(rig.fake.count("configure"), 1);
  rig.advance(base::Millis(1));
  EXPECT_EQ(rig.fake.count("configure"), 2);
  EXPECT_TRUE(rig.logged("retry 2 in 4000 ms"));
  rig.advance(base::Millis(4000));
  EXPECT_EQ(rig.fake.count("configure"), 3);
  // The third refusal has already set an 8 s wait, so the changed answer is seen only when that
  // timer fires: 7999 ms is too early, one more sends the fourth push.
  rig.fake.answerLoginItem("enabled");
  rig.advance(base::Millis(7999));
  EXPECT_EQ(rig.fake.count("configure"), 3);
  rig.advance(base::Millis(1));
  EXPECT_EQ(rig.fake.count("configure"), 4);
  EXPECT_EQ(rig.controller->retryCount(), 0);
  EXPECT_FALSE(rig.controller->retryPending());
  EXPECT_EQ(rig.controller->loginState().status, DesktopLoginStatus::enabled);

  // The next failure starts the ladder from 2 s again.
  rig.fake.refuseConfigure("registry", "");
  finish(rig.controller->setBackground(false));
  ShellRig::settle();
  EXPECT_EQ(rig.controller->loginState(),
            (DesktopLoginState{DesktopLoginStatus::failed, "registry"}));
  // The refused change was the fifth push and its retry is the sixth. Had the count not been
  // reset, this fourth failure would wait 2^4 = 16 s and the count would still be 5.
  rig.advance(base::Millis(2000));
  EXPECT_EQ(rig.fake.count("configure"), 6);
}

// Counts below 1 are treated as 1, giving 2 s, and counts above 6 as 6, giving 64 s; the value 40
// shows that a long run of failures does not make the power grow.
TEST(DesktopBackgroundControllerTest, LadderStopsGrowingAtSixtyFourSeconds) {
  std::vector<long> seconds;
  for (int n : {-1, 0, 1, 2, 3, 4, 5, 6, 7, 40})
    seconds.push_back(DesktopBackgroundController::defaultRetryDelay(n).count() / 1000);
  EXPECT_EQ(seconds, (std::vector<long>{2, 2, 2, 4, 8, 16, 32, 64, 64, 64}));
}

// The opt-in must survive until a push succeeds. A retry without it would send the same pair but
// no longer say that the user asked for it.
TEST(DesktopBackgroundControllerTest, AFailedOptInKeepsItsOptInForTheRetry) {
  ShellRig rig;
  rig.load();
  rig.fake.refuseConfigure("busy", "try later");
  finish(rig.controller->setStartAtLogin(true));
  ShellRig::settle();
  rig.fake.answerLoginItem("enabled");
  rig.advance(base::Millis(2000));
  EXPECT_EQ(pushes(rig.fake),
            (std::vector<Pushed>{{true, false, false}, {true, true, true}, {true, true, true}}));
}

// The pair has not changed here, yet it is pushed at once because the last attempt failed and a
// retry is waiting.
TEST(DesktopBackgroundControllerTest, FriendsChangeDuringARetryPushesAtOnce) {
  ShellRig rig;
  rig.fake.refuseConfigure("busy", "");
  rig.load();
  ASSERT_TRUE(rig.controller->retryPending());
  rig.fake.answerLoginItem("off");
  rig.friends.emit();
  ShellRig::settle();
  EXPECT_EQ(rig.fake.count("configure"), 2);
  EXPECT_FALSE(rig.controller->retryPending());
  // Two minutes is well past the longest wait, so a retry timer left running would show up as a
  // third configure call.
  rig.advance(base::Millis(120000));
  EXPECT_EQ(rig.fake.count("configure"), 2);
}

// The first push is held unanswered while a second starts, which raises the generation to 2 and
// lets the second decide about retrying.
TEST(DesktopBackgroundControllerTest, OnlyTheNewestPushCounts) {
  ShellRig rig;
  rig.fake.holdConfigure();
  rig.load();
  rig.fake.refuseConfigure("late", "");
  finish(rig.controller->setBackground(false));
  ShellRig::settle();
  EXPECT_EQ(rig.controller->pushGeneration(), 2u);
  // The first push never answers; the second failed and retries.
  EXPECT_TRUE(rig.controller->retryPending());
}

// A missing plug-in must not start the retry ladder, and the login state stays unknown, without an
// error.
TEST(DesktopBackgroundControllerTest, WithoutThePluginConfigureCountsAsApplied) {
  ShellRig rig;
  rig.fake.configureNotImplemented();
  rig.load();
  EXPECT_FALSE(rig.controller->retryPending());
  EXPECT_EQ(rig.controller->loginState(), DesktopLoginState{});
}

// Separates trying to hide from hiding. Without a tray the window is asked to hide once, that
// fails, and the fallback decides; with background off no hide is tried at all.
TEST(DesktopBackgroundControllerTest, ExitRequestsHideWhileBackgroundIsOn) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    bool tray;
    engine::ExitResponse answer;
    int fallbacks;
    int hides;
  };
  const Case cases[] = {
      {"background on, tray", std::nullopt, true, engine::ExitResponse::cancel, 0, 1},
      {"background on, no tray", std::nullopt, false, engine::ExitResponse::exit, 1, 1},
      {"background off", R"({"background":false})", true, engine::ExitResponse::exit, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShellRig rig;
    rig.store.text = c.stored;
    rig.fake.setTrayShown(c.tray);
    rig.load();
    int fallbacks = 0;
    EXPECT_EQ(exitWith(rig, &fallbacks), c.answer);
    EXPECT_EQ(fallbacks, c.fallbacks);
    EXPECT_EQ(rig.fake.count("hideWindow"), c.hides);
  }
}

// Only a map whose type is "quit" asks for an exit. A stream error, a bare string and another type
// come first and must neither do so nor stop later events from arriving.
TEST(DesktopBackgroundControllerTest, QuitEventsAskForOneExitAndThenExitsGoThrough) {
  ShellRig rig;
  rig.load();
  // The listener is set up asynchronously, so the test waits for it before sending events.
  ASSERT_TRUE(engine::testing::spinUntil([&] { return rig.fake.listening(); }));
  rig.fake.sendError("boom", "stream hiccup");
  rig.fake.sendRaw(EncodableValue("quit"));
  rig.fake.sendRaw(EncodableMap{{EncodableValue("type"), EncodableValue("other")}});
  ShellRig::settle();
  EXPECT_EQ(rig.exitRequests, 0);
  EXPECT_TRUE(rig.logged("event channel error: boom stream hiccup"));

  rig.fake.sendQuit();
  // The second event finds a quit already under way and must not ask the host for another exit.
  rig.fake.sendQuit();
  ShellRig::settle();
  EXPECT_EQ(rig.exitRequests, 1);
  EXPECT_TRUE(rig.controller->quitting());
  int fallbacks = 0;
  EXPECT_EQ(exitWith(rig, &fallbacks), engine::ExitResponse::exit);
  EXPECT_EQ(fallbacks, 1);
  // Background mode is still on, so it is the quit alone that keeps the request from hiding the
  // window.
  EXPECT_EQ(rig.fake.count("hideWindow"), 0);
}

// The bypass is asked again at each exit request: the same controller exits while installing is
// true and hides once it turns false, with no new call to setExitBypass.
TEST(DesktopBackgroundControllerTest, ExitsGoThroughWhileTheBypassHolds) {
  ShellRig rig;
  rig.load();
  bool installing = true;
  rig.controller->setExitBypass([&] { return installing; });
  int fallbacks = 0;
  EXPECT_EQ(exitWith(rig, &fallbacks), engine::ExitResponse::exit);
  EXPECT_EQ(fallbacks, 1);
  EXPECT_EQ(rig.fake.count("hideWindow"), 0);
  installing = false;
  EXPECT_EQ(exitWith(rig, &fallbacks), engine::ExitResponse::cancel);
  EXPECT_EQ(rig.fake.count("hideWindow"), 1);
}

// The refused push would normally be retried, so disposing must stop the timer as well as the
// friends subscription and the notifications.
TEST(DesktopBackgroundControllerTest, DisposeDropsPushesInFlightAndNotifiesNoMore) {
  ShellRig rig;
  rig.fake.refuseConfigure("x", "");
  int notifications = 0;
  auto sub = rig.controller->listen([&] { ++notifications; });
  rig.load();
  // Makes sure the listener was working, since otherwise the unchanged count at the end would
  // prove nothing.
  EXPECT_GT(notifications, 0);
  rig.controller->dispose();
  // Counted after dispose, so the comparison covers only what the friends signal and the passing
  // time might still cause.
  const int before = notifications;
  rig.friends.emit();
  rig.advance(base::Millis(120000));
  EXPECT_EQ(rig.fake.count("configure"), 1);
  EXPECT_EQ(notifications, before);
}

TEST(PluginDesktopShellTest, LoginStateParsesReplies) {
  using S = DesktopLoginStatus;
  EncodableMap withError{{EncodableValue("loginItem"), EncodableValue("failed")},
                         {EncodableValue("error"), EncodableValue("no")}};
  // An error that is a number is ignored and does not spoil the valid status beside it.
  EncodableMap numberError{{EncodableValue("loginItem"), EncodableValue("enabled")},
                           {EncodableValue("error"), EncodableValue(3)}};
  EncodableMap odd{{EncodableValue("loginItem"), EncodableValue("sometimes")}};
  EXPECT_EQ(parseLoginState(EncodableValue(withError)), (DesktopLoginState{S::failed, "no"}));
  EXPECT_EQ(parseLoginState(EncodableValue(numberError)), (DesktopLoginState{S::enabled, {}}));
  EXPECT_EQ(parseLoginState(EncodableValue(odd)), DesktopLoginState{});
  // The word is a valid status name, but only a map is read, so a bare string gives the default
  // state.
  EXPECT_EQ(parseLoginState(EncodableValue("enabled")), DesktopLoginState{});
  EXPECT_EQ(parseLoginState(EncodableValue()), DesktopLoginState{});
}

// The refusal's code and message must reach the caller unchanged in the raised error; a false
// result, as configure gives, would not carry them.
TEST(PluginDesktopShellTest, HideWindowRaisesTheRefusal) {
  ShellRig rig;
  rig.fake.setTrayShown(false);
  auto outcome = finish(rig.shell.hideWindow());
  const auto error = outcome.errorAs<base::PlatformChannelError>();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code(), "no_tray");
  EXPECT_EQ(error->message(), "The notification area icon is not available.");
}

}  // namespace
}  // namespace qv::desktop
