/*
 * Starts the desktop's settings program and judges from its first moments whether it opened. The
 * launcher asks its runner for the Bluetooth page, then for the plain window if that answers
 * non-zero, and throws when both fail. The runner is passed in, so the launcher knows only exit
 * codes; the one built here starts a process and polls it without blocking the event loop.
 */
#include "main/settings_launcher.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

#include <memory>

namespace qv::app {

namespace {

std::string commandLineOf(const std::string& program, const std::vector<std::string>& arguments) {
  std::string line = program;
  for (const auto& a : arguments) line += " " + a;
  return line;
}

// The arguments are taken by value because the coroutine suspends and must not depend on the
// caller's strings.
QCoro::Task<int> runProcess(std::string program, std::vector<std::string> arguments, int settleMs) {
  // Owned by nobody: a settings window that outlives the wait keeps running
  // (a QProcess kills its process when destroyed) and frees its object when
  // it ends.
  auto* process = new QProcess;
  // Shared with the signal handlers, which may still write to it after the coroutine has returned.
  struct Outcome {
    bool done = false;
    int code = 0;
  };
  auto outcome = std::make_shared<Outcome>();
  // A crash has no usable exit code and is reported as 128.
  QObject::connect(process, &QProcess::finished, process,
                   [process, outcome](int code, QProcess::ExitStatus status) {
                     *outcome = {true, status == QProcess::NormalExit ? code : 128};
                     process->deleteLater();
                   });
  // A program that fails to start never emits finished, so this handler must record the result and
  // free the object. Other errors, such as a crash, are left to finished, which keeps the outcome
  // from being set twice.
  QObject::connect(process, &QProcess::errorOccurred, process,
                   [process, outcome](QProcess::ProcessError error) {
                     if (error != QProcess::FailedToStart) return;
                     *outcome = {true, 127};
                     process->deleteLater();
                   });
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  QStringList args;
  for (const auto& a : arguments) args << QString::fromStdString(a);
  process->start(QString::fromStdString(program), args);
  // Looked at every few milliseconds: an early end is a real answer, a
  // window still open after the wait is success.
  QElapsedTimer waited;
  waited.start();
  // With a limit of 2000, a program that exits with 1 after 50 ms is noticed at the next check,
  // about 20 ms later at most, and answers 1. The loop looks only at the outcome, since the
  // process object may already be gone.
  while (!outcome->done && waited.elapsed() < settleMs) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(20));
  }
  co_return outcome->done ? outcome->code : 0;
}

}  // namespace

std::string toString(SettingsPlatform platform) {
  switch (platform) {
    case SettingsPlatform::linuxDesktop:
      return "SettingsPlatform.linuxDesktop";
  }
  return "SettingsPlatform.unknown";
}

// The base class is initialized first, so the message is built before commandLine is moved into
// its member.
SettingsLaunchFailed::SettingsLaunchFailed(std::string commandLine, int exitCode)
    : std::runtime_error("SettingsLaunchFailed: " + commandLine + " exited with " +
                         std::to_string(exitCode)),
      commandLine_(std::move(commandLine)),
      exitCode_(exitCode) {}

ProcessRunner processRunner(int settleMs) {
  return [settleMs](std::string program, std::vector<std::string> arguments) {
    return runProcess(std::move(program), std::move(arguments), settleMs);
  };
}

SettingsLauncher::SettingsLauncher(SettingsPlatform platform, ProcessRunner runner)
    : platform_(platform), runner_(std::move(runner)) {}

QCoro::Task<> SettingsLauncher::openBluetooth() const {
  // Copied into the coroutine, so nothing after this line reads the launcher, which may go away
  // during a wait.
  const ProcessRunner runner = runner_;
  const std::string program = kControlCenter;
  QCoro::Task<int> page = runner(program, {"bluetooth"});
  // The page's own exit code is dropped: if it answers 1 and the window then 127, the exception
  // carries 127 and the command line without "bluetooth".
  if (co_await std::move(page) == 0) co_return;
  const std::vector<std::string> fallback;
  QCoro::Task<int> window = runner(program, fallback);
  const int code = co_await std::move(window);
  if (code == 0) co_return;
  throw SettingsLaunchFailed(commandLineOf(program, fallback), code);
}

std::function<QCoro::Task<>()> SettingsLauncher::bluetooth() const {
  // A copy: the opener outlives whatever made it.
  const SettingsLauncher self = *this;
  return [self]() { return self.openBluetooth(); };
}

}  // namespace qv::app
