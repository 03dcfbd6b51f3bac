// The keep-alive over a private bus with logind's Inhibit, and the
// platform channel answered through a real in-process messenger.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include "base/testing/eventually.h"
#include "engine/in_process_messenger.h"
#include "engine/method_channel.h"
#include "fake_desktop_bus/fake_desktop_bus.h"
#include "toys_ui/controller/tests/controller_rig.h"
#include "toys_ui/module/toy_background_keep_alive.h"

namespace qv::toys_ui {
namespace {

using namespace std::chrono_literals;
using testing::Rig;
using toys::ToyConnectionState;

// Runs the Qt loop until the condition holds, for 10 s at most.
bool waitFor(const std::function<bool()>& condition) {
  QDeadlineTimer deadline(10000);
  while (!condition() && !deadline.hasExpired()) {
    base::testing::handleEventsOrWait(20);
  }
  // Checked once more after the loop, so a condition met during the last wait still counts. It
  // runs repeatedly and should have no side effects.
  return condition();
}

// Connects toy 1, then toy 2, and expects one Inhibit call to serve both; then disconnects both
// and expects the hold count to fall from 1 to 0.
TEST(ToyKeepAlive, OneIdleInhibitorIsHeldWhileAToyIsConnected) {
  qv::testing::FakeDesktopBus bus;
  ASSERT_TRUE(bus.ok()) << bus.reason();
  Rig r;
  ToyPlatform platform(nullptr);
  std::shared_ptr<SystemAwakeState> awake = makeLogindAwakeState(bus.address());
  ToyBackgroundKeepAlive keepAlive(*r.controller, platform, awake);
  keepAlive.attach();
  ASSERT_TRUE(r.controller->ensureStarted());
  EXPECT_FALSE(keepAlive.keepsRunning());
  r.add(Rig::toy("1"));
  // Inhibit is answered asynchronously over the bus, so the Qt loop must run before the hold
  // exists.
  ASSERT_TRUE(waitFor([&] { return keepAlive.awake(); }));
  EXPECT_EQ(bus.logindHolds(), 1);
  EXPECT_EQ(bus.logindLastArguments(),
            (QStringList{"idle", "Hushlantern", "Haptic devices are connected", "block"}));
  EXPECT_TRUE(keepAlive.keepsRunning());
  r.add(Rig::toy("2"));
  r.settle();
  QCoreApplication::processEvents();
  EXPECT_EQ(bus.logindInhibitCalls(), 1);  // a second toy changes nothing
  r.add(Rig::toy("1", {}, {}, ToyConnectionState::disconnected));
  r.add(Rig::toy("2", {}, {}, ToyConnectionState::disconnected));
  r.settle();
  // Letting go is a local close with no reply to await, so awake() is expected to be false
  // already, while the bus notices the closed descriptor later and has to be waited for.
  EXPECT_FALSE(keepAlive.awake());
  EXPECT_TRUE(waitFor([&] { return bus.logindHolds() == 0; }));
}

TEST(ToyKeepAlive, WithoutLogindNothingIsHeldAndTheNextChangeTriesAgain) {
  qv::testing::FakeDesktopBus bus;
  ASSERT_TRUE(bus.ok()) << bus.reason();
  // With no logind on the bus the Inhibit request ends in an error, which set() reports as false.
  bus.setLogindPresent(false);
  Rig r;
  ToyPlatform platform(nullptr);
  ToyBackgroundKeepAlive keepAlive(*r.controller, platform, makeLogindAwakeState(bus.address()));
  keepAlive.attach();
  ASSERT_TRUE(r.controller->ensureStarted());
  r.add(Rig::toy("1"));
  // The refusal comes back from the bus; nothing is held.
  ASSERT_TRUE(waitFor([&] { return !keepAlive.holdPending(); }));
  EXPECT_FALSE(keepAlive.awake());
  EXPECT_EQ(bus.logindInhibitCalls(), 0);
  bus.setLogindPresent(true);
  // Unlike in the test above, toy 2 leads to a request here: no descriptor is held, so set(true)
  // does not return early.
  r.add(Rig::toy("2"));  // a change: sync again
  ASSERT_TRUE(waitFor([&] { return keepAlive.awake(); }));
  EXPECT_EQ(bus.logindHolds(), 1);
}

// Declaration order matters: platform is built from the messenger, and keepAlive from the
// controller and platform, so messenger and r must be declared before them.
struct ChannelFixture {
  ChannelFixture() : platform(&messenger.appSide()), keepAlive(*r.controller, platform, nullptr) {
    keepAlive.attach();
  }
  std::optional<engine::MethodResponse> call(const std::string& method) {
    std::optional<engine::MethodResponse> out;
    native.invokeMethod(method, {}, [&out](engine::MethodResponse m) { out = std::move(m); });
    return out;
  }
  engine::InProcessMessenger messenger;
  Rig r;
  ToyPlatform platform;
  ToyBackgroundKeepAlive keepAlive;
  engine::MethodChannel native{messenger.platformSide(), ToyPlatform::kChannel};
};

TEST(ToyPlatformChannel, EmergencyStopAnswersOnceStopAllHasFinished) {
  ChannelFixture f;
  ASSERT_TRUE(f.r.controller->ensureStarted());
  f.r.add(Rig::toy("1"));
  ASSERT_TRUE(f.r.controller->setEnabled("1", true));
  // The hanging disconnect leaves a time limit as the way for the stop to finish: no answer is
  // expected at 2999 ms, and one after 1 ms more, at 3000 ms.
  f.r.inner->setDefault("disconnect", toys::testing::ScriptedToyBackend::Outcome::hangs());
  std::optional<engine::MethodResponse> answer;
  f.native.invokeMethod("emergencyStop", {},
                        [&answer](engine::MethodResponse m) { answer = std::move(m); });
  // The result is dropped because the assertion below checks the same condition.
  waitFor([&] { return f.r.controller->userHalted(); });
  ASSERT_TRUE(f.r.controller->userHalted());
  f.r.advance(2999ms);
  QCoreApplication::processEvents();
  EXPECT_FALSE(answer);  // the disconnect still hangs
  f.r.advance(1ms);
  ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
  EXPECT_TRUE(answer->ok());
  EXPECT_TRUE(answer->value.isNull());
}

TEST(ToyPlatformChannel, ReconnectIsRefusedAfterStopAllAndRetriesLinksOtherwise) {
  ChannelFixture f;
  std::optional<engine::MethodResponse> answer;
  const auto reconnect = [&] {
    // Clears the earlier answer; otherwise the wait would end at once on a stale value.
    answer.reset();
    f.native.invokeMethod("reconnect", {},
                          [&answer](engine::MethodResponse m) { answer = std::move(m); });
    return waitFor([&] { return answer.has_value(); });
  };
  // This test makes no ensureStarted() call first, so the engine checked below has to come from
  // the reconnect.
  ASSERT_TRUE(reconnect());
  EXPECT_EQ(answer->value, engine::EncodableValue(true));
  EXPECT_NE(f.r.controller->engine(), nullptr);  // started on the way
  f.r.run(f.r.controller->stopAll());
  ASSERT_TRUE(reconnect());
  // Refusal arrives as the value false in an ordinary answer, not as a missing one.
  EXPECT_EQ(answer->value, engine::EncodableValue(false));
  answer.reset();
  // A method name other than the ones used above is still expected to get a successful answer, not
  // an error or silence.
  f.native.invokeMethod("other", {},
                        [&answer](engine::MethodResponse m) { answer = std::move(m); });
  ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
  EXPECT_TRUE(answer->ok());
}

}  // namespace
}  // namespace qv::toys_ui
