#pragma once

#include <QString>
#include <string>
#include <vector>

#include "runner/desktop_calls.h"

namespace qv::runner {

class ExitWatchdog;

inline constexpr const char* kWindowTitle = "Hushlantern";
inline constexpr const char* kScreenshotVariable = "HUSHLANTERN_SCREENSHOT";
// "1": each press by the pointer reports where it landed and the controls
// of its window that something else covers (lines "hit-audit: ...").
inline constexpr const char* kHitAuditVariable = "QV_TEST_HIT_AUDIT";

struct RunnerOptions {
  // The engine project's folder (the application library and its assets).
  QString dataFolder;
  // When set, the window is rendered into this PNG after its first frame
  // and the program exits.
  QString screenshotPath;
  DesktopCalls desktopCalls;
  ExitWatchdog* watchdog = nullptr;  // the process's own when null
};

// "data" beside the executable, the screenshot path from the environment,
// this platform's desktop calls.
RunnerOptions defaultRunnerOptions();

// Runs the program inside the QApplication that the caller created: starts
// the main window with the engine and runs the event loop. Returns the exit
// code: 0 after a regular end or when a running instance took the launch,
// 1 when the window, engine or view could not be created or the screenshot
// could not be written.
int runHushlantern(const std::vector<std::string>& arguments, const RunnerOptions& options);

}  // namespace qv::runner
