/*
 * Checks what the start of a test program does to the environment it inherits: the desktop's
 * addresses must be gone, and a runtime folder must exist until the program ends. Each test sets
 * variables in the parent, then starts a threadsafe death-test child that inherits them and
 * answers with its exit code. The first child also writes its folder's path to a file, so that the
 * parent can look for the folder afterwards.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Sets variables for one test and puts them back after it.
class Variables {
 public:
  // A value of nullopt unsets the variable. The names are stored as bare pointers, so they must
  // outlive this object, as string literals do.
  explicit Variables(std::vector<std::pair<const char*, std::optional<std::string>>> set) {
    for (const auto& [name, value] : set) {
      const char* old = std::getenv(name);
      // Copied before the change below, since setenv() may invalidate what getenv() returned.
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value)
        setenv(name, value->c_str(), 1);
      else
        unsetenv(name);
    }
  }
  ~Variables() {
    // Undone in reverse, so that a name listed twice ends with its first saved value, the original
    // one.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        setenv(it->first, it->second->c_str(), 1);
      else
        unsetenv(it->first);
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

std::string value(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "(unset)";
}

// What a terminal of a desktop session hands the programs it starts.
const std::vector<std::pair<const char*, std::optional<std::string>>> kDesktop = {
    {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"},
    {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/run/dbus/system_bus_socket"},
    {"DISPLAY", ":0"},
    {"WAYLAND_DISPLAY", "wayland-0"},
    {"AT_SPI_BUS_ADDRESS", "unix:path=/run/user/1000/at-spi/bus"},
    {"XDG_RUNTIME_DIR", "/run/user/1000"},
    {"PULSE_SERVER", "unix:/run/user/1000/pulse/native"},
    {"XDG_CURRENT_DESKTOP", "KDE"},
    {"QT_QPA_PLATFORMTHEME", "kde"},
};

// Threadsafe death-test children are the test program started again, so
// they run what every test program runs before main (and this test again,
// up to the statement: there the desktop must not be set a second time).
TEST(TestProgramEnvironment, AProgramStartedOnADesktopLeavesItBehind) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child has another process id and would compute another path, so it takes the parent's from
  // QV_RUNTIME_REPORT.
  const std::filesystem::path report =
      std::filesystem::path(::testing::TempDir()) / ("qv_runtime_" + std::to_string(getpid()));
  auto set = kDesktop;
  set.emplace_back("QV_TEST_RUNTIME_DIR", std::nullopt);  // not a test's child
  set.emplace_back("QV_RUNTIME_REPORT", report.string());
  std::optional<Variables> desktop;
  if (!::testing::internal::InDeathTestChild()) desktop.emplace(set);
  EXPECT_EXIT(
      {
        bool left = true;
        for (const auto& [name, host] : kDesktop) {
          // An unset variable passes here, as value() then gives "(unset)"; the checks after the
          // loop ask for exact values where they matter.
          if (value(name) == *host) {
            std::fprintf(stderr, "%s is still the desktop's\n", name);
            left = false;
          }
        }
        for (const char* bus : {"DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS"})
          if (value(bus) != "disabled:") left = false;
        const std::string runtime = value("XDG_RUNTIME_DIR");
        if (std::filesystem::status(runtime).permissions() != std::filesystem::perms::owner_all)
          left = false;
        if (value("PULSE_SERVER") != "unix:" + runtime + "/pulse/native") left = false;
        std::ofstream(value("QV_RUNTIME_REPORT")) << runtime;
        std::exit(left ? 0 : 1);  // exit, not _exit: the program's end removes the folder
      },
      ::testing::ExitedWithCode(0), "");
  std::string runtime;
  std::ifstream(report) >> runtime;
  std::filesystem::remove(report);
  // An empty path means that nothing was reported; without this stop the next check would pass,
  // because an empty path does not exist.
  ASSERT_FALSE(runtime.empty());
  EXPECT_FALSE(std::filesystem::exists(runtime)) << runtime << " outlived its program";
}

TEST(TestProgramEnvironment, AChildKeepsWhatItsTestSet) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string runtime = value("XDG_RUNTIME_DIR");
  std::optional<Variables> own;
  // Only the parent sets these, so the child can see them only if they survived its own start.
  if (!::testing::internal::InDeathTestChild())
    own.emplace(std::vector<std::pair<const char*, std::optional<std::string>>>{
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/tmp/qv-own-bus"}, {"DISPLAY", ":7"}});
  EXPECT_EXIT(std::_Exit(value("DBUS_SESSION_BUS_ADDRESS") == "unix:path=/tmp/qv-own-bus" &&
                                 value("DISPLAY") == ":7" && value("XDG_RUNTIME_DIR") == runtime
                             ? 0
                             : 1),
              ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(std::filesystem::exists(runtime)) << "a child took its parent's folder";
}

}  // namespace
