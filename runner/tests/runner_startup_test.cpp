/*
 * Runs the runner's startup against a table of fake desktop calls and an empty data folder, so
 * that each case ends with an exit code instead of a running application. A case sets what the two
 * instance calls answer, and RecordingDesktop notes every call it receives. The test then compares
 * exit code, call order and identity, and checks that the watchdog stayed unarmed and no window is
 * visible.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QWidget>
#include <ostream>
#include <string>
#include <vector>

#include "runner/desktop_calls.h"
#include "runner/exit_watchdog.h"
#include "runner/hushlantern_runner.h"

namespace qv::runner {
namespace {

// Desktop calls that record what the runner asked, in order.
struct RecordingDesktop {
  std::vector<std::string> calls;
  bool handOff = false;
  bool forward = false;
  std::string identity;

  // The lambdas capture this, so the recorder must stay in place and outlive every copy of the
  // returned table.
  DesktopCalls table() {
    DesktopCalls c;
    c.setIdentity = [this](const AppIdentity& id) {
      calls.push_back("identity");
      identity = std::string(id.userModelId) + "|" + std::string(id.displayName);
    };
    c.handOffToRunningInstance = [this](const std::vector<std::string>&) {
      calls.push_back("handOff");
      return handOff;
    };
    c.forwardToRunningInstance = [this](const std::vector<std::string>&) {
      calls.push_back("forward");
      return forward;
    };
    c.startHidden = [this](const std::vector<std::string>&) {
      calls.push_back("startHidden");
      return false;
    };
    c.hideOnClose = [this](QWidget*) {
      calls.push_back("hideOnClose");
      return false;
    };
    return c;
  }
};

struct StartupCase {
  const char* name;
  bool handOff;
  bool forward;
  int exitCode;
  std::vector<std::string> calls;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name when a test fails,
// instead of raw bytes.
void PrintTo(const StartupCase& c, std::ostream* os) {
  *os << c.name;
}

class RunnerStartup : public ::testing::TestWithParam<StartupCase> {};

TEST_P(RunnerStartup, AsksTheDesktopInOrderAndStopsWhenAnInstanceTookOver) {
  const StartupCase& c = GetParam();
  QTemporaryDir emptyData;  // no application library in it
  ASSERT_TRUE(emptyData.isValid());
  RecordingDesktop desktop;
  desktop.handOff = c.handOff;
  desktop.forward = c.forward;
  // Never armed here (no engine comes up), but the process's own must not be.
  ExitWatchdog watchdog(ExitWatchdog::Actions{});
  RunnerOptions options;
  options.dataFolder = emptyData.path();
  options.desktopCalls = desktop.table();
  options.watchdog = &watchdog;

  EXPECT_EQ(runHushlantern({"--flag"}, options), c.exitCode);
  // Comparing the whole vector also catches a surplus call: after a hand-off answered with true, a
  // recorded "forward" would fail the case.
  EXPECT_EQ(desktop.calls, c.calls);
  EXPECT_EQ(desktop.identity, "Quorvanta.Lantern|Hushlantern");
  EXPECT_FALSE(watchdog.armed());
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->isVisible());
}

// Each list ends at the call that settled the start. With handOff false and forward true, the
// runner asks for both, gets its yes from the second and returns 0 without reaching startHidden.
const StartupCase kStartupCases[] = {
    {"DeepLinkHandOffEndsWithZero", true, false, 0, {"identity", "handOff"}},
    {"RunningInstanceEndsWithZero", false, true, 0, {"identity", "handOff", "forward"}},
    {"NoApplicationLibraryEndsWithOne",
     false,
     false,
     1,
     {"identity", "handOff", "forward", "startHidden"}},
};

INSTANTIATE_TEST_SUITE_P(Table, RunnerStartup, ::testing::ValuesIn(kStartupCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::runner
