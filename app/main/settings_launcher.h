// Opens the system's settings pages for the product shell. On this
// platform the Bluetooth page is GNOME's settings panel "bluetooth", and
// the settings window itself when the panel will not open.
#pragma once

#include <QCoroTask>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::app {

enum class SettingsPlatform { linuxDesktop };

// "SettingsPlatform.linuxDesktop".
std::string toString(SettingsPlatform platform);

// Neither the page nor its fallback could be opened.
class SettingsLaunchFailed : public std::runtime_error {
 public:
  SettingsLaunchFailed(std::string commandLine, int exitCode);
  const std::string& commandLine() const noexcept { return commandLine_; }
  int exitCode() const noexcept { return exitCode_; }

 private:
  std::string commandLine_;
  int exitCode_;
};

// Runs a program and answers its exit code.
using ProcessRunner =
    std::function<QCoro::Task<int>(std::string program, std::vector<std::string> arguments)>;

// Over QProcess: a program that cannot start answers 127; one still running
// after `settle` has opened its window and answers 0 (it goes on running).
ProcessRunner processRunner(int settleMs = 2000);

class SettingsLauncher {
 public:
  static constexpr const char* kControlCenter = "gnome-control-center";

  SettingsLauncher(SettingsPlatform platform, ProcessRunner runner);
  SettingsPlatform platform() const noexcept { return platform_; }

  // The Bluetooth page, then the settings window; throws SettingsLaunchFailed
  // with the fallback's command line and exit code when both fail.
  QCoro::Task<> openBluetooth() const;
  // The opener the toys module takes.
  std::function<QCoro::Task<>()> bluetooth() const;

 private:
  SettingsPlatform platform_;
  ProcessRunner runner_;
};

}  // namespace qv::app
