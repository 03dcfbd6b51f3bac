#pragma once
// Registers "quorvanta-lantern://" for the current user at every start, the
// Linux way: a desktop entry in $XDG_DATA_HOME/applications that opens the
// executable with the link as its one argument, made the scheme's default
// handler with xdg-mime, then the desktop database refreshed. Programs are
// run with argument lists, never through a shell.
#include <QCoroTask>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::servers {

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Starts the program; the error text when it could not be started. Exit
  // codes and output are not examined.
  virtual QCoro::Task<std::optional<std::string>> run(std::string program,
                                                      std::vector<std::string> arguments) = 0;
};

// Over QProcess.
std::shared_ptr<ProcessRunner> systemProcessRunner();

inline constexpr const char* kDesktopEntryName = "hushlantern-url-handler.desktop";

struct SchemeRegistration {
  std::filesystem::path executable;  // absolute
  // The applications folder; none: $XDG_DATA_HOME/applications (or
  // $HOME/.local/share/applications).
  std::optional<std::filesystem::path> applications;
  std::shared_ptr<ProcessRunner> runner;
  // Where the one failure line goes (standard error when not set).
  std::function<void(const std::string&)> log;
};

// The executable as one Exec= argument: quoted by the Desktop Entry rules
// (then escaped as a string value); none for a path that cannot be written
// there (a control character).
std::optional<std::string> desktopExecArgument(const std::string& path);
std::string desktopEntryText(const std::filesystem::path& executable);

void logRegistrationFailure(const std::function<void(const std::string&)>& log,
                            const std::string& error);
// Never fails: a failure is logged once as "[quorvanta] could not register
// quorvanta-lantern:// (…)" and the rest is skipped.
QCoro::Task<> registerUrlScheme(SchemeRegistration registration);

}  // namespace qv::servers
