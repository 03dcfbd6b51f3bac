/*
 * Tests the motion preference that is read from the desktop portal, over a real but private D-Bus.
 * One connection plays the portal and another belongs to the preference, so calls and signals
 * really cross the bus and arrive through the event loop. The tests therefore wait for a condition
 * instead of checking at once.
 */
#include "safety/ui/reduced_motion.h"
#include "base/testing/eventually.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

#include "safety/ui/tests/fake_portal.h"
#include "safety/ui/tests/private_bus.h"

namespace qv::safety_ui {
namespace {

// Runs the event loop in short steps until the condition holds or the time is up. The condition is
// asked once more at the end, so one that came true in the last step still counts.
bool waitFor(const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < ms) base::testing::handleEventsOrWait(20);
  return done();
}

TEST(DesktopMotion, FollowsThePortalsAnimationSetting) {
  testing::PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << "no dbus-daemon";
  QDBusConnection portalSide = bus.connect("portal");
  testing::FakePortalSettings settings(portalSide);
  // Set before the name is registered, so the first read already finds animations off.
  settings.animations = false;
  ASSERT_TRUE(portalSide.registerObject("/org/freedesktop/portal/desktop", &settings,
                                        QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(portalSide.registerService(PortalMotionPreference::kService));

  PortalMotionPreference motion(bus.connect("app"));
  int changes = 0;
  auto sub = motion.changes().subscribe([&] { ++changes; });
  ASSERT_TRUE(waitFor([&] { return motion.reduced(); }));
  EXPECT_EQ(settings.reads, 1);

  settings.change(true);
  ASSERT_TRUE(waitFor([&] { return !motion.reduced(); }));
  settings.change(false);
  ASSERT_TRUE(waitFor([&] { return motion.reduced(); }));
  // One change for each turn: reduced after the first read, not reduced after change(true),
  // reduced again after change(false).
  EXPECT_EQ(changes, 3);
}

TEST(DesktopMotion, MotionStaysOnWithoutAPortal) {
  testing::PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << "no dbus-daemon";
  PortalMotionPreference motion(bus.connect("lonely"));
  // Nobody owns the portal's name: the call fails and nothing changes.
  waitFor([] { return false; }, 300);
  EXPECT_FALSE(motion.reduced());
  // No connection was opened under this name, so Qt gives a disconnected one. The preference must
  // cope with that and keep its default.
  PortalMotionPreference disconnected{QDBusConnection(QStringLiteral("none"))};
  EXPECT_FALSE(disconnected.reduced());
}

}  // namespace
}  // namespace qv::safety_ui
