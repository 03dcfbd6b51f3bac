/*
 * Exercises the desktop-calls object against a real window and plugin host: what closing does,
 * when a hidden start shows the window, and restoring from minimised. Each test builds an
 * ObjectRig, which points the runtime folder at a temporary one and clears the background and tray
 * flags before creating the object. Flags and environment are process-wide, so the rig resets them
 * again on teardown.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWidget>

#include "desktop_calls/desktop_calls.h"
#include "desktop_calls/desktop_presence.h"
#include "engine/plugin_host.h"

namespace qv::desktop_calls {
namespace {

// Keeps the event loop turning for ms milliseconds so timers and queued calls can run; a plain
// sleep would hold them back.
void spinFor(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

struct ObjectRig {
  explicit ObjectRig(DesktopCallsOptions options = {}) {
    previousRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    setBackgroundMode(false);
    setTrayShown(false);
    host.setTopLevelWindow(&window);
    // Never the machine's session bus.
    options.sessionBusAddress = "unix:path=/nonexistent/qv-bus";
    calls = createDesktopCalls(host.registrarForPlugin("QuorvantaAudioPlugin"), options);
  }
  ~ObjectRig() {
    // Shutdown comes first, while the window handed to the host still exists.
    host.shutdown();
    setBackgroundMode(false);
    setTrayShown(false);
    qputenv("XDG_RUNTIME_DIR", previousRuntime);
  }
  QTemporaryDir runtime;
  QByteArray previousRuntime;
  QWidget window;
  engine::PluginHost host;
  DesktopCalls* calls = nullptr;
};

TEST(DesktopCallsObjectTest, HidesOnCloseOnlyInBackgroundModeWithTheTray) {
  struct Case {
    bool background;
    bool tray;
    bool hides;
  };
  for (const Case c : {Case{false, false, false}, Case{true, false, false},
                       Case{false, true, false}, Case{true, true, true}}) {
    ObjectRig rig;
    rig.window.show();
    // Set after the rig is built, since its constructor clears both flags.
    setBackgroundMode(c.background);
    setTrayShown(c.tray);
    EXPECT_EQ(rig.calls->hideOnClose(), c.hides);
    EXPECT_EQ(rig.window.isVisible(), !c.hides);
    // Other launches are forwarded exactly while a close only hides.
    EXPECT_EQ(rig.calls->singleInstanceListening(), c.hides);
  }
}

TEST(DesktopCallsObjectTest, HiddenStartShowsTheWindowUnlessInTheBackground) {
  for (const bool background : {false, true}) {
    ObjectRig rig({true, 50});
    setBackgroundMode(background);
    setTrayShown(background);
    EXPECT_FALSE(rig.window.isVisible());
    // Flags set after creation still count, because the window only appears once events run here.
    spinFor(150);
    EXPECT_EQ(rig.window.isVisible(), !background);
  }
}

TEST(DesktopCallsObjectTest, ShowRestoresAMinimisedWindow) {
  ObjectRig rig;
  rig.window.showMinimized();
  rig.calls->showMainWindow();
  EXPECT_FALSE(rig.window.isMinimized());
  EXPECT_TRUE(rig.window.isVisible());
  EXPECT_EQ(DesktopCalls::current(), rig.calls);
}

}  // namespace
}  // namespace qv::desktop_calls
