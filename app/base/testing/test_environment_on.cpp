// Linked into every test program as an object, never into the product: the
// test overrides of the environment apply from before main, and the test
// process leaves the desktop it was started from behind.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/test_environment.h"

namespace {

const char* readTestEnvironment(const char* name) {
  return std::getenv(name);
}

[[maybe_unused]] const bool testEnvironmentOn =
    (qv::base::setTestEnvironmentReader(&readTestEnvironment), true);

// The host's session and system buses, X display, accessibility bus, sound
// server and runtime folder are not the tests': a test that needs one starts
// its own and names it, and whatever a test starts inherits this. Without a
// bus address libdbus would launch a bus of its own over the display, and
// libpulse would reach the host's sound server or start one. A test
// program's children (death tests, helpers) keep what their parent set.
class HostDesktopLeftBehind {
 public:
  HostDesktopLeftBehind() {
    if (std::getenv(kMarker) != nullptr) return;
    std::string dir = (std::filesystem::temp_directory_path() / "qvtest-run-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) return;  // 0700, as a runtime folder must be
    runtime_ = dir;
    owner_ = getpid();
    setenv(kMarker, dir.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "disabled:", 1);
    // Nothing listens there: libpulse neither falls back to another server
    // nor spawns one.
    setenv("PULSE_SERVER", ("unix:" + dir + "/pulse/native").c_str(), 1);
    // What names the desktop, its look or its scale: a test behaves as on a
    // machine without one.
    for (const char* name :
         {"DISPLAY", "WAYLAND_DISPLAY", "AT_SPI_BUS_ADDRESS", "XDG_CURRENT_DESKTOP",
          "XDG_SESSION_DESKTOP", "XDG_SESSION_TYPE", "DESKTOP_SESSION", "KDE_FULL_SESSION",
          "GNOME_DESKTOP_SESSION_ID", "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE",
          "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_FONT_DPI"})
      unsetenv(name);
  }
  ~HostDesktopLeftBehind() {
    // A forked child that exits normally must not take its parent's folder.
    if (runtime_.empty() || getpid() != owner_) return;
    std::error_code ignored;
    std::filesystem::remove_all(runtime_, ignored);
  }
  HostDesktopLeftBehind(const HostDesktopLeftBehind&) = delete;
  HostDesktopLeftBehind& operator=(const HostDesktopLeftBehind&) = delete;

 private:
  static constexpr const char* kMarker = "QV_TEST_RUNTIME_DIR";
  std::filesystem::path runtime_;
  pid_t owner_ = 0;
};

[[maybe_unused]] const HostDesktopLeftBehind hostDesktopLeftBehind;

}  // namespace
