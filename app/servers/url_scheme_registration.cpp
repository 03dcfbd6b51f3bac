/*
 * Builds a desktop entry for the app link scheme and makes it the handler in a fixed order: pick
 * the folder, check the executable path, write the entry, then run xdg-mime and
 * update-desktop-database one after the other. A failed step logs a line and ends the work, so
 * neither program runs for an entry that was not written. The programs go through a ProcessRunner,
 * by default one over QProcess that reports only whether the start worked.
 */
#include "servers/url_scheme_registration.h"

#include <QCoroProcess>
#include <QProcess>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "servers/invite_link.h"

namespace qv::servers {

namespace {

class QtProcessRunner final : public ProcessRunner {
 public:
  // Started detached and not waited for: nothing of ours may still wait on a
  // child when the application library is unloaded at exit.
  QCoro::Task<std::optional<std::string>> run(std::string program,
                                              std::vector<std::string> arguments) override {
    QStringList args;
    for (const auto& a : arguments) args << QString::fromStdString(a);
    QProcess process;
    process.setProgram(QString::fromStdString(program));
    process.setArguments(args);
    process.setStandardOutputFile(QProcess::nullDevice());
    if (!process.startDetached()) co_return program + ": " + process.errorString().toStdString();
    co_return std::nullopt;
  }
};

// A variable counts only when it holds an absolute path: an empty or relative XDG_DATA_HOME falls
// through to HOME. With neither usable the result is none, which registerUrlScheme logs as "no
// data folder".
std::optional<std::filesystem::path> defaultApplications() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return std::filesystem::path(data) / "applications";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    return std::filesystem::path(home) / ".local" / "share" / "applications";
  }
  return std::nullopt;
}

}  // namespace

void logRegistrationFailure(const std::function<void(const std::string&)>& log,
                            const std::string& error) {
  const std::string line =
      "[quorvanta] could not register " + std::string(kAppLinkScheme) + ":// (" + error + ")";
  if (log) {
    log(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

std::shared_ptr<ProcessRunner> systemProcessRunner() {
  return std::make_shared<QtProcessRunner>();
}

std::optional<std::string> desktopExecArgument(const std::string& path) {
  // Quoting of an Exec argument: ", `, $ and \ take a backslash; % is
  // doubled. The value is then a string of the entry, where \ is \\.
  std::string quoted = "\"";
  for (char c : path) {
    // Unsigned first: where char is signed, a UTF-8 byte such as 0xC3 would be negative and be
    // refused as a control character.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return std::nullopt;
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '%') {
      // A single % would start a field code, like the %u that desktopEntryText appends.
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  // Second pass, over the finished quoting: a$b in the path became a\$b above and becomes a\\$b
  // here, and one backslash ends up as four.
  std::string escaped;
  for (char c : quoted) {
    if (c == '\\') {
      escaped += "\\\\";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string desktopEntryText(const std::filesystem::path& executable) {
  // A path that cannot be written would leave Exec without a program; registerUrlScheme checks the
  // path before it calls this.
  const auto exec = desktopExecArgument(executable.string());
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Hushlantern\n"
         "Exec=" +
         exec.value_or("") +
         " %u\n"
         "MimeType=x-scheme-handler/" +
         std::string(kAppLinkScheme) +
         ";\n"
         "NoDisplay=true\n"
         "Terminal=false\n";
}

QCoro::Task<> registerUrlScheme(SchemeRegistration registration) {
  // registration is held by value in the coroutine frame, so this reference stays valid across the
  // co_awaits.
  const auto& log = registration.log;
  try {
    const auto folder =
        registration.applications ? registration.applications : defaultApplications();
    if (!folder) {
      logRegistrationFailure(log, "no data folder");
      co_return;
    }
    if (!registration.executable.is_absolute() ||
        !desktopExecArgument(registration.executable.string())) {
      logRegistrationFailure(log, "executable path " + registration.executable.string());
      co_return;
    }
    std::error_code error;
    std::filesystem::create_directories(*folder, error);
    if (error) {
      logRegistrationFailure(log, folder->string() + ": " + error.message());
      co_return;
    }
    const std::filesystem::path entry = *folder / kDesktopEntryName;
    // Written beside the target, so the rename stays within one folder and replaces an earlier
    // entry in one step; a reader does not see half a file.
    const std::filesystem::path temporary = entry.string() + ".tmp";
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out << desktopEntryText(registration.executable);
      // Buffered text may be written out only at close, so the stream is checked after it.
      out.close();
      if (!out) {
        logRegistrationFailure(log, temporary.string() + ": write failed");
        co_return;
      }
    }
    std::filesystem::rename(temporary, entry, error);
    if (error) {
      std::filesystem::remove(temporary, error);
      logRegistrationFailure(log, entry.string() + ": " + error.message());
      co_return;
    }
    auto runner = registration.runner ? registration.runner : systemProcessRunner();
    std::vector<std::string> mime{"default", kDesktopEntryName,
                                  "x-scheme-handler/" + std::string(kAppLinkScheme)};
    auto setting = runner->run("xdg-mime", std::move(mime));
    if (auto failed = co_await std::move(setting)) {
      logRegistrationFailure(log, *failed);
      co_return;
    }
    std::vector<std::string> database{folder->string()};
    auto updating = runner->run("update-desktop-database", std::move(database));
    // The last step: a failure is logged, but the entry and the default handler set before it
    // stay.
    if (auto failed = co_await std::move(updating)) logRegistrationFailure(log, *failed);
  } catch (const std::exception& e) {
    logRegistrationFailure(log, e.what());
  }
}

}  // namespace qv::servers
