// The friend-call wiring against a stand-in root: how a call's room join
// fails, the waiting countdown, lean capability, key observations and the
// device key's registration.
#include <gtest/gtest.h>

#include <QCoroTask>

#include <array>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "base/completer.h"
#include "base/virtual_clock.h"
#include "base/virtual_scheduler.h"
#include "feature_clients/conv_client.h"
#include "feature_clients/testing/conv_fake_community.h"
#include "main/wiring/friend_calls_wiring.h"
#include "room_media/chat/key_change_tracker.h"
#include "room_media/lean/lean_envelope.h"
#include "shell/session_composition.h"
#include "social/call_lifecycle.h"
#include "social/lean_device_key.h"
#include "social/testing/friend_calls_fakes.h"
#include "v2_client/testing/fake_v2_port.h"

namespace qv::app {
namespace {

using namespace std::chrono_literals;
using chats::testing::testCall;
using chats::testing::testGroupCall;
using room_media::SessionPhase;

// Result of one captured task. The exception is kept as a pointer rather than as text, so a test
// can rethrow it later and read further fields such as the cause.
struct Outcome {
  bool done = false;
  std::exception_ptr error;
  // Turns the stored exception into text whose prefix tells its type, so a table can compare type
  // and message in one string. With no stored error it says "ok", which is also the answer for a
  // task that has not ended yet; check done first where that matters.
  std::string message() const {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const chats::CallMediaFailure& f) {
      return "failure: " + f.error();
    } catch (const chats::CallMediaNeedsForeground& f) {
      return "foreground: " + f.why();
    } catch (...) {
      return "other";
    }
    return "ok";
  }
};

// Runs a task to its end and stores what it throws instead of letting it out, so a failing join or
// registration becomes a value to assert on. The task is taken by value and so lives in this
// coroutine's own frame while it is awaited.
QCoro::Task<> capture(QCoro::Task<> task, Outcome& out) {
  try {
    co_await std::move(task);
  } catch (...) {
    out.error = std::current_exception();
  }
  // Reached after success and after failure alike: done means ended, not succeeded.
  out.done = true;
}

// Builds a key of 32 equal bytes, so two keys differ exactly when their fill values do, and an
// expected key can be written as vector(32, fill).
conv::CallLeanKey leanKey(const std::string& user, const std::string& device, std::uint8_t fill) {
  conv::CallLeanKey k;
  k.userId = user;
  k.deviceId = device;
  k.key.fill(fill);
  return k;
}

// A fixed seed gives each harness a device key without going through a store.
std::shared_ptr<chats::LeanDeviceKey> testDeviceKey() {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(7);
  return chats::LeanDeviceKey::fromSeed(seed);
}

// The root's side: main screen, attempts, microphone, session and logs.
struct Harness {
  // Fills the wiring's context with callbacks that read and write this object's fields. They
  // capture this, so a test can change a field after construction and the next callback sees the
  // new value. The wiring is built last, once the whole context is set.
  Harness() {
    clock.setWallMs(1'000'000);
    FriendCallsWiring::Context c{scheduler, clock, plain};
    c.alert = [this] { return &alert; };
    c.lifecycle = &lifecycle;
    c.viewShown = [this] { return shown; };
    c.setBusy = [this](bool b) { busy.push_back(b); };
    c.beginAttempt = [this] { return attempts.begin(); };
    // The return type is spelled out because a lambda would otherwise deduce a plain ShellState
    // and return a copy instead of a reference to the field.
    c.shellState = [this]() -> const shell::ShellState& { return shellState; };
    c.setShellState = [this](shell::ShellState s) { shellState = std::move(s); };
    // Three answers from one optional: true grants, false denies, and an empty value throws as a
    // missing plug-in would.
    c.requestMicrophonePermission = [this]() -> QCoro::Task<bool> {
      if (!permission) throw std::runtime_error("no plug-in");
      co_return *permission;
    };
    // With a gate set, the check stays suspended until the test completes the gate, which gives
    // the test time to change things in the middle of a join. Without one it answers at once.
    c.ensureMicrophoneAccess = [this](JoinAttempt) -> QCoro::Task<bool> {
      if (micGate) {
        auto waiting = micGate->task();
        co_await std::move(waiting);
      }
      co_return micOn;
    };
    c.myUserId = [] { return std::string("me"); };
    // Only "bo" is a known friend. Any other id gives an empty name, so other names in the
    // expected texts must come from the call record.
    c.friendName = [](const std::string& id) { return id == "bo" ? "Bo" : ""; };
    c.tracker = &tracker;
    // Counts each load, failed ones included, so a test can tell a shared load from a repeated
    // one.
    c.deviceKey = [this]() -> QCoro::Task<std::shared_ptr<chats::LeanDeviceKey>> {
      ++keyLoads;
      if (!deviceKey) throw std::runtime_error("store failed");
      co_return deviceKey;
    };
    c.leanReady = [this] { return leanReady; };
    c.leanAvailability = [] { return std::string("libraryMissing"); };
    // Ends normally even when afterJoin is error: the failure shows only in the session snapshot,
    // so the wiring has to look at the session after the join and cannot rely on an exception.
    c.joinVoiceSession = [this](room_media::SessionIdentity id) -> QCoro::Task<> {
      joins.push_back(id);
      session.phase = afterJoin;
      session.identity = id;
      session.status = afterJoin == SessionPhase::error ? "Failed" : "Connected";
      if (failureMessage) session.failure = room_media::AppFailure{"join_failed", *failureMessage};
      co_return;
    };
    c.session = [this] { return session; };
    c.lastFailureCause = [] { return std::string("TimeoutError: no answer"); };
    c.hangUp = [this]() -> QCoro::Task<> {
      ++hangUps;
      co_return;
    };
    c.hangingUp = [this] { return hangingUp; };
    c.showMicNeededForCalls = [this] { ++micNotices; };
    c.connectionLog = [this](const std::string& line) { log.push_back(line); };
    c.clientId = [] { return std::string("client-1"); };
    c.displayName = [] { return std::string("Me"); };
    c.keyChanged = [this](const std::string& name) { banners.push_back(keyChangedBanner(name)); };
    // Keeps just the number of keys in each update, not the keys themselves.
    c.updateAllowedKeys = [this](std::vector<std::vector<std::uint8_t>> keys) {
      allowed.push_back(keys.size());
      return true;
    };
    // Pushes to both vectors each time, so diags[i] and diagDetails[i] belong to the same event.
    c.diag = [this](std::string_view event, const calls::DiagDetails& details) {
      diags.push_back(std::string(event));
      diagDetails.push_back(details);
    };
    wiring = std::make_unique<FriendCallsWiring>(std::move(c));
  }

  // Starts a join and runs the work that is due now. Advancing by 0 ms leaves the clock where it
  // is, so a time computed before the join still holds after it.
  Outcome join(conv::CallInfo call) {
    Outcome out;
    running.push_back(capture(wiring->joinFriendCallRoom(std::move(call)), out));
    scheduler.advance(0ms);
    return out;
  }
  bool logged(const std::string& event) const {
    return std::find(diags.begin(), diags.end(), event) != diags.end();
  }

  base::VirtualClock clock;
  // Declared after the clock because it is built from it; members are initialized in declaration
  // order.
  base::VirtualScheduler scheduler{clock};
  chats::testing::MemoryPlainStore plain;
  chats::testing::FakeIncomingCallUi alert;
  chats::LifecycleTracker lifecycle;
  room_media::KeyChangeTracker tracker;
  shell::ShellState shellState = shell::ShellState::initial("lobby", "Me", false);
  JoinAttempts attempts;
  std::optional<bool> permission = true;
  bool micOn = true;
  std::optional<base::SharedResult<>> micGate;
  std::shared_ptr<chats::LeanDeviceKey> deviceKey = testDeviceKey();
  int keyLoads = 0;
  bool leanReady = true;
  bool shown = true;
  bool hangingUp = false;
  SessionPhase afterJoin = SessionPhase::connected;
  std::optional<std::string> failureMessage;
  room_media::SessionSnapshot session;
  std::vector<room_media::SessionIdentity> joins;
  int hangUps = 0;
  int micNotices = 0;
  std::vector<bool> busy;
  std::vector<std::string> log;
  std::vector<std::string> banners;
  std::vector<std::size_t> allowed;
  std::vector<std::string> diags;
  std::vector<calls::DiagDetails> diagDetails;
  std::vector<QCoro::Task<>> running;
  // Declared last, so it is destroyed first, while the fields its callbacks point to still exist.
  std::unique_ptr<FriendCallsWiring> wiring;
};

// ---------------------------------------------------------------------------

TEST(FriendCallJoin, FailureTable) {
  // Each setup breaks the join at a different point: before anything is touched, at the permission
  // check in the background, while the microphone check waits, at the microphone's answer, or in
  // the session after joining.
  enum class Setup {
    appClosed,
    backgroundNoPermission,
    backgroundNoPlugin,
    superseded,
    sessionErrorWithMessage,
    sessionErrorWithoutMessage,
    micOffWhileRinging,
  };
  struct Case {
    const char* name;
    Setup setup;
    std::string outcome;
    std::string status;  // the main screen's status text afterwards
    bool joining;
    int micNotices;
  };
  const Case cases[] = {
      {"app closed", Setup::appClosed, "failure: The app was closed.", "", false, 0},
      {"background without permission", Setup::backgroundNoPermission,
       "foreground: microphone permission", "", false, 0},
      {"background without the plug-in", Setup::backgroundNoPlugin,
       "foreground: microphone permission", "", false, 0},
      {"superseded attempt", Setup::superseded, "failure: The call was cancelled.",
       "Connecting to the call...", true, 0},
      {"session error", Setup::sessionErrorWithMessage, "failure: Server full.", "Connecting...",
       false, 0},
      {"session error without message", Setup::sessionErrorWithoutMessage,
       "failure: The call could not be connected.", "Connecting...", false, 0},
      {"mic off while ringing", Setup::micOffWhileRinging, "failure: Microphone access is off.",
       "Connecting to the call...", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness for each case, so counters, the key tracker and the shell state start fresh.
    Harness h;
    switch (c.setup) {
      case Setup::appClosed:
        h.shown = false;
        break;
      case Setup::backgroundNoPermission:
        h.lifecycle.note(chats::AppLifecycle::paused);
        h.permission = false;
        break;
      // A plug-in that throws must end like a refused permission: both cases expect the same
      // "foreground" outcome. This one also uses hidden instead of paused, so both lifecycle
      // states are covered as background.
      case Setup::backgroundNoPlugin:
        h.lifecycle.note(chats::AppLifecycle::hidden);
        h.permission.reset();
        break;
      case Setup::superseded:
        h.micGate.emplace(h.scheduler);
        break;
      case Setup::sessionErrorWithMessage:
        h.afterJoin = SessionPhase::error;
        h.failureMessage = "Server full.";
        break;
      case Setup::sessionErrorWithoutMessage:
        h.afterJoin = SessionPhase::error;
        break;
      // The ringing state has to reach the controller before the join starts, hence the bind and
      // the advance here. While the call still rings, a closed microphone fails the join and shows
      // the notice; during an active call it hangs up, as a later test shows.
      case Setup::micOffWhileRinging: {
        h.micOn = false;
        auto backend = std::make_shared<chats::testing::FakeFriendCallsBackend>(h.scheduler);
        calls::CallState ringing;
        ringing.phase = calls::CallPhase::ringingIn;
        ringing.call = testCall("c1");
        backend->setState(ringing);
        h.wiring->calls()->bind(backend);
        h.scheduler.advance(0ms);
        break;
      }
    }
    // Planted so the checks below can tell a join that clears the old banner from one that stopped
    // before touching the main screen.
    h.shellState = h.shellState.copyWith({.banner = std::string("old banner")});
    Outcome out = h.join(testCall("c1"));
    // The join is suspended in the microphone check here. Beginning another attempt makes its own
    // attempt stale, and completing the gate lets it find that out. It then fails as cancelled and
    // leaves the status text and the joining flag as they were.
    if (c.setup == Setup::superseded) {
      h.attempts.begin();  // another join began meanwhile
      h.micGate->complete();
      h.scheduler.advance(0ms);
    }
    ASSERT_TRUE(out.done);
    EXPECT_EQ(out.message(), c.outcome);
    if (c.setup == Setup::appClosed) {
      // Nothing was touched.
      EXPECT_EQ(h.shellState.banner, std::optional<std::string>("old banner"));
      EXPECT_TRUE(h.busy.empty());
      continue;
    }
    EXPECT_EQ(h.shellState.statusText, c.status);
    EXPECT_EQ(h.shellState.joining, c.joining);
    EXPECT_EQ(h.micNotices, c.micNotices);
    EXPECT_FALSE(h.shellState.banner.has_value());
    // A failed join sets busy once and does not clear it. The release comes with leaving the room,
    // where the list becomes true, false.
    EXPECT_EQ(h.busy, std::vector<bool>{true});
    const bool joined =
        c.setup == Setup::sessionErrorWithMessage || c.setup == Setup::sessionErrorWithoutMessage;
    EXPECT_EQ(h.joins.size(), joined ? 1u : 0u);
    if (joined) {
      EXPECT_TRUE(h.logged("wiring.join.failed"));
      EXPECT_EQ(h.joins[0].role, room_media::SessionRole::publisher);
      EXPECT_EQ(h.joins[0].roomId, "room-c1");
      // The text was compared above; the rethrow is there to reach the cause, which must be the
      // one given by lastFailureCause.
      try {
        std::rethrow_exception(out.error);
      } catch (const chats::CallMediaFailure& f) {
        EXPECT_EQ(f.cause(), std::optional<std::string>("TimeoutError: no answer"));
      }
    }
  }
}

// The header names the other person on both sides of a call, the
// caller's too (its own name is the call's caller name).
TEST(FriendCallJoin, TheTitleNamesThePeerOnBothSides) {
  // The call is joined once as its caller and once as its callee. Both must give "Bo", so the
  // title cannot simply be the caller's name.
  for (const bool placedByMe : {true, false}) {
    SCOPED_TRACE(placedByMe ? "caller" : "callee");
    Harness h;
    Outcome out = h.join(testCall("c1", placedByMe));
    ASSERT_TRUE(out.done);
    EXPECT_EQ(h.shellState.friendCallName, std::optional<std::string>("Bo"));
  }
}

TEST(FriendCallJoin, AJoinRecordsTheCallForTheTransport) {
  Harness h;
  conv::CallInfo call = testCall("c1");
  call.callKey.fill(9);
  // The local user's own key is in the list on purpose: the binding must leave it out and keep
  // only the key filled with 1.
  call.keys = {leanKey("bo", "d1", 1), leanKey("me", "d0", 2)};
  Outcome out = h.join(call);
  ASSERT_TRUE(out.done);
  EXPECT_EQ(out.message(), "ok");
  EXPECT_TRUE(h.logged("wiring.join.ok"));
  EXPECT_EQ(h.shellState.friendCallName, std::optional<std::string>("Bo"));
  ASSERT_TRUE(h.wiring->context());
  EXPECT_EQ(h.wiring->context()->peerId, "bo");
  // Capability is tied to the room of the joined call: the same peer and keys do not count for
  // another room id.
  EXPECT_TRUE(h.wiring->fastCapable("room-c1"));
  EXPECT_FALSE(h.wiring->fastCapable("room-other"));
  EXPECT_EQ(h.wiring->callChatKey(), std::optional<std::string>("bo"));
  auto binding = h.wiring->binding("room-c1");
  ASSERT_TRUE(binding);
  EXPECT_FALSE(binding->creatorFlag);
  EXPECT_EQ(binding->preSharedKey, std::vector<std::uint8_t>(32, 9));
  // Only the peer's key is allowed, not the local user's own.
  ASSERT_EQ(binding->peerKeys.size(), 1u);
  EXPECT_EQ(binding->peerKeys[0], std::vector<std::uint8_t>(32, 1));
  EXPECT_FALSE(h.wiring->binding("room-other"));
  // The tracker learned the device's own key.
  EXPECT_EQ(h.tracker.keyOf("bo"),
            std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>(32, 1)));

  // A second join shares the one device-key load.
  h.join(call);
  EXPECT_EQ(h.keyLoads, 1);
}

TEST(FriendCallJoin, AChangedFriendDeviceKeyShowsTheBannerAndTheCallGoesOn) {
  Harness h;
  conv::CallInfo call = testCall("c1");
  call.keys = {leanKey("bo", "d1", 1)};
  h.join(call);
  EXPECT_TRUE(h.logged("wiring.key.newdevice"));
  EXPECT_TRUE(h.banners.empty());

  // The first join only made d1 known, with fill 1, which is a new device and shows no banner.
  // Fill 5 under the same device id is a change: one banner naming Bo, and the join still goes
  // through, so two joins are recorded.
  call.keys = {leanKey("bo", "d1", 5)};  // the same device, another key
  Outcome out = h.join(call);
  EXPECT_EQ(out.message(), "ok");
  EXPECT_TRUE(h.logged("wiring.key.changed"));
  ASSERT_EQ(h.banners.size(), 1u);
  EXPECT_NE(h.banners[0].find("Bo"), std::string::npos) << h.banners[0];
  EXPECT_EQ(h.joins.size(), 2u);
}

TEST(FriendCallJoin, MicrophoneOffDuringAnActiveCallHangsItUp) {
  Harness h;
  h.micOn = false;
  auto backend = std::make_shared<chats::testing::FakeFriendCallsBackend>(h.scheduler);
  h.wiring->calls()->bind(backend);
  calls::CallState active;
  active.phase = calls::CallPhase::active;
  active.call = testCall("c1");
  // Marks the call as this device's own, so the controller starts the media without a call to
  // join() from the test.
  active.local = true;
  backend->setState(active);
  // The controller connects the media itself.
  for (int i = 0; i < 10; ++i) h.scheduler.advance(10ms);
  EXPECT_GE(backend->count("hangup"), 1);
  EXPECT_TRUE(h.logged("wiring.mic.denied"));
  EXPECT_EQ(h.micNotices, 1);
  EXPECT_FALSE(h.shellState.joining);
  EXPECT_TRUE(h.joins.empty());
  // The diagnostic names the action taken.
  for (std::size_t i = 0; i < h.diags.size(); ++i) {
    // Finds the event's position first, since the details lie at the same index in the parallel
    // vector. The action is the last detail of the event.
    if (h.diags[i] != "wiring.mic.denied") continue;
    EXPECT_EQ(h.diagDetails[i].back().second, std::optional<std::string>("hangUp"));
  }
}

// ---------------------------------------------------------------------------

TEST(FriendCallLeave, LeavesOnlyTheCallsOwnRoom) {
  // Leaving hangs up when the session is in the call's room, or when a join is under way even
  // though the session still names another room. A session settled in another room is kept, and a
  // hang-up already running is not started twice.
  struct Case {
    const char* name;
    std::string sessionRoom;
    bool joining;
    bool hangingUp;
    int hangUps;
  };
  const Case cases[] = {
      {"in the call's room", "room-c1", false, false, 1},
      {"another room, no join", "lobby", false, false, 0},
      {"another room while joining", "lobby", true, false, 1},
      {"already hanging up", "room-c1", false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.join(testCall("c1"));
    // Overwrites what the join left behind, so each case decides which room the session is in when
    // the call's room is left.
    h.session.identity = room_media::SessionIdentity{c.sessionRoom, "Me"};
    h.shellState = h.shellState.copyWith({.joining = c.joining});
    h.hangingUp = c.hangingUp;
    Outcome out;
    h.running.push_back(capture(h.wiring->leaveFriendCallRoom(), out));
    h.scheduler.advance(0ms);
    EXPECT_TRUE(out.done);
    EXPECT_EQ(h.hangUps, c.hangUps);
    // The call's context is dropped and busy released in each case, also where no hang-up was
    // made.
    EXPECT_FALSE(h.wiring->context());
    EXPECT_EQ(h.busy, (std::vector<bool>{true, false}));
  }
}

// ---------------------------------------------------------------------------

TEST(FriendCallCountdown, TextAndClamp) {
  // 65 seconds are one minute and five, with the seconds padded to two digits: "1:05".
  EXPECT_EQ(waitingText("Bo", 65), "Waiting for Bo... 1:05 left");
  // Two hours are 7200 seconds, cut to the limit of 3600.
  EXPECT_EQ(waitingSecondsLeft(2 * 3600 * 1000, 0), 3600);
  EXPECT_EQ(waitingSecondsLeft(1999, 0), 1);  // truncated
  // The end lies 5000 ms in the past, and the result stops at 0 instead of going negative.
  EXPECT_EQ(waitingSecondsLeft(0, 5000), 0);
}

TEST(FriendCallCountdown, TwoHoursAheadShowsSixtyMinutesUntilLessThanAnHourRemains) {
  Harness h;
  const std::int64_t end = h.clock.nowMs() + 2 * 3600 * 1000;
  h.wiring->startWaitingCountdown(end, "Bo");
  EXPECT_EQ(h.shellState.statusText, "Waiting for Bo... 60:00 left");
  // 7200 s minus 3601 s leaves 3599 s, the first value below the limit, which reads 59:59. Until
  // then the text stays at 60:00 although time passes.
  h.scheduler.advance(std::chrono::milliseconds(3600 * 1000 + 1000));
  EXPECT_EQ(h.shellState.statusText, "Waiting for Bo... 59:59 left");
  EXPECT_TRUE(h.wiring->countingDown());
}

TEST(FriendCallCountdown, ReachingZeroShowsZeroOnceAndStops) {
  Harness h;
  std::vector<std::string> shown;
  // 2500 ms truncate to 2 seconds. One second later 1500 ms read as 1, and after another 500 ms
  // read as 0, so zero is shown before the end time itself is reached.
  h.wiring->startWaitingCountdown(h.clock.nowMs() + 2500, "Bo");
  for (int i = 0; i < 5; ++i) {
    shown.push_back(h.shellState.statusText);
    h.scheduler.advance(1000ms);
  }
  EXPECT_EQ(shown[0], "Waiting for Bo... 0:02 left");
  EXPECT_EQ(h.shellState.statusText, "Waiting for Bo... 0:00 left");
  EXPECT_FALSE(h.wiring->countingDown());
  // Nothing is left on the scheduler, so the countdown did not rearm itself after showing zero.
  EXPECT_EQ(h.scheduler.pendingCount(), 0u);
}

TEST(FriendCallCountdown, AStatusTakenByAnotherMessageStopsItWithoutOverwriting) {
  Harness h;
  h.wiring->startWaitingCountdown(h.clock.nowMs() + 60'000, "Bo");
  // The countdown shares statusText with other messages. On its next tick it finds a text that is
  // not its own, leaves it alone and stops.
  h.shellState = h.shellState.copyWith({.statusText = std::string("Reconnecting...")});
  h.scheduler.advance(1000ms);
  EXPECT_EQ(h.shellState.statusText, "Reconnecting...");
  EXPECT_FALSE(h.wiring->countingDown());
}

TEST(FriendCallCountdown, UpdatesStartAndStopIt) {
  Harness h;
  conv::CallInfo call = testGroupCall("c1", {"me", "bo", "cy"});
  call.participantNames = {{"bo", "Bo"}, {"cy", "Cy"}};
  h.join(call);
  // The end time in the record drives the countdown: an update that has one starts it, and an
  // update of the same room without one stops it and empties the status text.
  call.endsAt = h.clock.nowMs() + 30'000;
  call.keys = {leanKey("bo", "d1", 1)};
  h.wiring->friendCallUpdated(call);
  EXPECT_EQ(h.shellState.statusText, "Waiting for the others... 0:30 left");
  // Only bo has sent a key, so one key is allowed although two other members are in the call. The
  // single entry also shows that the join before it made no such update.
  EXPECT_EQ(h.allowed, std::vector<std::size_t>{1});
  // A record of another room changes nothing.
  conv::CallInfo other = call;
  // Without the room check this record, which has no end time, would stop the countdown of the
  // running call.
  other.roomId = "room-x";
  other.endsAt.reset();
  h.wiring->friendCallUpdated(other);
  EXPECT_TRUE(h.wiring->countingDown());
  call.endsAt.reset();
  h.wiring->friendCallUpdated(call);
  EXPECT_FALSE(h.wiring->countingDown());
  EXPECT_EQ(h.shellState.statusText, "");
}

// ---------------------------------------------------------------------------

TEST(FriendCallLean, Capability) {
  struct Case {
    const char* name;
    conv::CallInfo call;
    bool keyLoaded;
    bool runtime;
    bool capable;
  };
  // With nobody else in the group there is no member whose key could be lacking, so the call
  // counts as capable. A one-to-one call with an empty callee has no peer to connect to and does
  // not.
  conv::CallInfo alone = testGroupCall("g", {"me"});
  conv::CallInfo oneToOneAlone = testCall("c");
  oneToOneAlone.callerId = "me";
  oneToOneAlone.calleeId.clear();
  conv::CallInfo keyed = testCall("c");
  keyed.keys = {leanKey("bo", "d1", 1)};
  // bo has a key and cy has none: one member without a key is enough to rule out the whole group.
  conv::CallInfo groupPartly = testGroupCall("g", {"me", "bo", "cy"});
  groupPartly.keys = {leanKey("bo", "d1", 1)};
  const Case cases[] = {
      {"group with only me", alone, true, true, true},
      {"one-to-one without another member", oneToOneAlone, true, true, false},
      {"peer with a key", keyed, true, true, true},
      {"peer without a key", testCall("c"), true, true, false},
      {"a member without a key", groupPartly, true, true, false},
      {"no device key", keyed, false, true, false},
      {"no runtime", keyed, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.leanReady = c.runtime;
    // The check itself returns at once and does not load the device key, so a join of an unrelated
    // call has to bring it in first. The "no device key" case skips this.
    if (c.keyLoaded) h.join(testCall("warm-up"));  // loads the device key
    EXPECT_EQ(h.wiring->leanCapable(c.call), c.capable);
  }
}

TEST(FriendCallLean, KeysAreRegisteredOnlyForAccountPrincipals) {
  v2::testing::FakeV2Port port;
  v2::testing::ConvFakeCommunity community;
  port.answer = community.handler();
  v2::ConversationsClient client(port);
  // The "a:" prefix marks an account. The log names it by the announced username, or by the part
  // after the prefix when there is none. A member is passed over without a log line, while a
  // missing runtime is logged; neither sends a registration.
  struct Case {
    const char* name;
    const char* principal;
    bool runtime;
    std::vector<std::string> log;
    std::size_t registrations;
    const char* accountName = nullptr;  // as the welcome announces it
  };
  const Case cases[] = {
      {"account", "a:ann", true, {"This device's call key is registered for ann."}, 1},
      {"account with its name",
       "a:ann",
       true,
       {"This device's call key is registered for Ann Lee."},
       1,
       "Ann Lee"},
      {"member", "m-7", true, {}, 0},
      {"no runtime",
       "a:ann",
       false,
       {"Direct calls are off on this device: its call transport is missing."},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake community is shared by all cases, so its log is emptied to count only this case's
    // requests.
    community.callLog.clear();
    Harness h;
    h.leanReady = c.runtime;
    proto::SysWelcome welcome;
    welcome.principalId = proto::ProtoStr::of(c.principal);
    welcome.serverId = proto::ProtoStr::of("srv-1");
    if (c.accountName) welcome.accountUsername = proto::ProtoStr::of(c.accountName);
    Outcome out;
    h.running.push_back(
        capture(h.wiring->registerLeanKey([&client] { return &client; }, welcome), out));
    h.scheduler.advance(0ms);
    EXPECT_TRUE(out.done);
    EXPECT_EQ(h.log, c.log);
    EXPECT_EQ(community.callLog.size(), c.registrations);
  }
}

TEST(FriendCallLean, ARegistrationFailureIsLoggedNotThrown) {
  v2::testing::FakeV2Port port;
  v2::testing::ConvFakeCommunity community;
  port.answer = community.handler();
  community.refuse("conv.leanKeySet", v2::V2RequestError::timeout());
  v2::ConversationsClient client(port);
  Harness h;
  proto::SysWelcome welcome;
  welcome.principalId = proto::ProtoStr::of("a:ann");
  Outcome out;
  h.running.push_back(
      capture(h.wiring->registerLeanKey([&client] { return &client; }, welcome), out));
  h.scheduler.advance(0ms);
  // The refused request must not come out of the task. It ends normally, and the failure is seen
  // in the connection log alone.
  EXPECT_EQ(out.message(), "ok");
  ASSERT_EQ(h.log.size(), 1u);
  // rfind from position 0 tests for a prefix; the error text that follows is left open.
  EXPECT_EQ(h.log[0].rfind("This device's call key could not be registered for ann: ", 0), 0u)
      << h.log[0];
}

TEST(FriendCallRoot, AHangUpAndAnotherAppsCallEndOnlyTheCallOfThisDevice) {
  // The local flag decides: an active call running on another device gets no hang-up from here.
  // When another app's call is the reason, the hang-up is marked external.
  struct Case {
    const char* name;
    calls::CallPhase phase;
    bool local;
    bool external;
    std::vector<std::string> backendCalls;
  };
  const Case cases[] = {
      {"active here", calls::CallPhase::active, true, false, {"hangup"}},
      {"active here, other app's call", calls::CallPhase::active, true, true, {"hangup external"}},
      {"active elsewhere", calls::CallPhase::active, false, false, {}},
      {"idle", calls::CallPhase::idle, false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    auto backend = std::make_shared<chats::testing::FakeFriendCallsBackend>(h.scheduler);
    h.wiring->calls()->bind(backend);
    calls::CallState state;
    state.phase = c.phase;
    if (c.phase != calls::CallPhase::idle) state.call = testCall("c1");
    state.local = c.local;
    backend->setState(state);
    // Lets the controller take in the new state and do what it does by itself. Clearing the log
    // afterwards leaves only the calls caused by the action under test.
    h.scheduler.advance(100ms);
    backend->calls.clear();
    if (c.external) {
      h.wiring->onExternalCall();
    } else {
      Outcome out;
      h.running.push_back(capture(h.wiring->hangUpOwnCall(), out));
    }
    h.scheduler.advance(0ms);
    EXPECT_EQ(backend->calls, c.backendCalls);
  }
}

TEST(FriendCallRoot, ACallContinuedElsewhereIsNotRestarted) {
  Harness h;
  auto backend = std::make_shared<chats::testing::FakeFriendCallsBackend>(h.scheduler);
  h.wiring->calls()->bind(backend);
  h.join(testCall("c1"));
  room_media::SessionSnapshot s;
  s.phase = SessionPhase::error;
  s.failure =
      room_media::AppFailure{"transport_ended", chats::ServerFriendCalls::kContinuedElsewhere};
  h.wiring->onSessionChanged(s, false);
  EXPECT_EQ(backend->calls, std::vector<std::string>{"movedElsewhere"});
  // Another code is not the friend call's business.
  s.failure->code = "join_failed";
  h.wiring->onSessionChanged(s, false);
  EXPECT_EQ(backend->calls.size(), 1u);
}

TEST(FriendCallTitle, GroupAndOneToOne) {
  Harness h;
  EXPECT_EQ(h.wiring->callTitle(testCall("c")), "Bo");
  conv::CallInfo group = testGroupCall("g", {"me", "bo", "cy", "dee"});
  // dee has an empty name and is left out of the title, as is the local user. bo is missing from
  // this map and is still named, so the map is not the only source of names.
  group.participantNames = {{"cy", "Cy"}, {"dee", ""}};
  // No controller group name: the caller's name, then the others.
  EXPECT_EQ(h.wiring->callTitle(group), "Bo: Bo, Cy");
}

}  // namespace
}  // namespace qv::app
