/*
 * Two desktop entry files are kept in step with the running executable: one for autostart and one
 * for the launcher. Both paths come from an XDG folder plus the sanitised id. Each update first
 * reads the Exec line already on disk, compares it with the command it would write, and touches
 * the file only when they differ. Executables go through the same quoting for writing and for
 * comparing, so an unchanged installation leads to no write.
 */
#include "desktop_calls/desktop_entries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <optional>

#include "base/desktop_exec.h"
#include "desktop_calls/app_identity.h"

namespace qv::desktop_calls {

namespace {

// An absolute path in the variable wins; a relative one is ignored as if unset. With HOME=/home/u
// and the fallback .config the result is /home/u/.config. Without HOME the result is empty, which
// callers treat as "no folder".
QString baseFolder(const char* variable, const char* fallbackUnderHome) {
  const QString set = qEnvironmentVariable(variable);
  if (!set.isEmpty() && QDir::isAbsolutePath(set)) return set;
  const QString home = qEnvironmentVariable("HOME");
  if (home.isEmpty()) return {};
  return QDir(home).filePath(QString::fromUtf8(fallbackUnderHome));
}

// The Exec line of an entry, or none when the file cannot be read.
std::optional<QString> readExecLine(const QString& path, bool* exists) {
  // Three outcomes matter to the callers: none for a missing or unreadable file, an empty string
  // for a file without an Exec line, else the command. The exists flag is separate, so that an
  // unreadable file still counts as present.
  QFile file(path);
  *exists = file.exists();
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  bool inEntry = false;
  while (!file.atEnd()) {
    const QString line = QString::fromUtf8(file.readLine()).trimmed();
    if (line.startsWith(QLatin1Char('['))) {
      // Every group header switches the flag, so an Exec line in another group, such as a desktop
      // action, is not taken for the main one.
      inEntry = line == QLatin1String("[Desktop Entry]");
    } else if (inEntry && line.startsWith(QLatin1String("Exec="))) {
      return line.mid(5);
    }
  }
  return QString();
}

// Desktop-entry string values: newline, tab and backslash escaped.
QString entryValue(const QString& text) {
  QString out = text;
  // Backslashes go first. Done later, this step would double the backslashes that the other
  // replacements add, and a newline would come back as a backslash and an n.
  out.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
  out.replace(QLatin1Char('\n'), QLatin1String("\\n"));
  out.replace(QLatin1Char('\t'), QLatin1String("\\t"));
  out.replace(QLatin1Char('\r'), QLatin1String("\\r"));
  return out;
}

// QSaveFile writes to a temporary file and renames it on commit, so a reader sees the old entry or
// the new one. A failed write also shows up in the result of commit.
bool writeEntry(const QString& path, const QString& text) {
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(text.toUtf8());
  return file.commit();
}

}  // namespace

std::optional<QString> quotedExecArgument(const QString& argument) {
  const auto quoted = base::desktopExecArgument(argument.toStdString());
  if (!quoted) return std::nullopt;
  return QString::fromStdString(*quoted);
}

std::optional<QString> runAtLoginCommand(const QString& executable) {
  const auto quoted = quotedExecArgument(executable);
  if (!quoted) return std::nullopt;
  // The switch is one that shouldStartHidden recognises, so a start at login comes up without the
  // window.
  return *quoted + QStringLiteral(" --background");
}

QString autostartEntryPath(const QString& appUserModelId) {
  const QString config = baseFolder("XDG_CONFIG_HOME", ".config");
  if (config.isEmpty()) return {};
  // Sanitising keeps the id a single file name: "My App/2:x" becomes My_App_2_x.desktop and adds
  // no subfolder.
  return QDir(config).filePath(QStringLiteral("autostart/") + sanitizeIdentifier(appUserModelId) +
                               QStringLiteral(".desktop"));
}

QString launcherEntryPath(const QString& appUserModelId) {
  const QString data = baseFolder("XDG_DATA_HOME", ".local/share");
  if (data.isEmpty()) return {};
  return QDir(data).filePath(QStringLiteral("applications/") + sanitizeIdentifier(appUserModelId) +
                             QStringLiteral(".desktop"));
}

// The action depends on the wish, the file and the opt-in. Not wanted: an existing file is
// removed. Wanted with a file: it is rewritten only if its command differs, with no opt-in asked,
// for instance after the executable moved. Wanted without a file: it is written only with the
// opt-in.
LoginItemReply updateRunAtLogin(bool wanted, bool userOptIn, const QString& appUserModelId,
                                const QString& displayName, const QString& executable) {
  const LoginItemReply failed{QStringLiteral("failed"),
                              QStringLiteral("Could not update the Windows startup entry.")};
  const QString path = autostartEntryPath(appUserModelId);
  const std::optional<QString> written = runAtLoginCommand(executable);
  if (path.isEmpty() || executable.isEmpty() || !written) return failed;
  const QString& command = *written;
  bool exists = false;
  const std::optional<QString> exec = readExecLine(path, &exists);
  // An unreadable entry has no command to compare, so it counts as different and is rewritten when
  // the entry is wanted.
  const bool same = exec && *exec == command;

  enum class Action { none, write, remove } action = Action::none;
  if (!wanted) {
    action = exists ? Action::remove : Action::none;
  } else if (exists) {
    action = same ? Action::none : Action::write;
  } else if (userOptIn) {
    action = Action::write;
  }

  bool existsAfter = exists;
  if (action == Action::write) {
    const QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=") +
                         entryValue(displayName) + QStringLiteral("\nExec=") + command +
                         QStringLiteral("\nX-GNOME-Autostart-enabled=true\nNoDisplay=true\n");
    if (!writeEntry(path, text)) return failed;
    existsAfter = true;
  } else if (action == Action::remove) {
    if (!QFile::remove(path)) return failed;
    existsAfter = false;
  }
  // The reply tells what is on disk now, not what was asked: wanted without a file and without the
  // opt-in gives "off".
  return {existsAfter ? QStringLiteral("enabled") : QStringLiteral("off"), {}};
}

bool ensureLauncherEntry(const QString& appUserModelId, const QString& displayName,
                         const QString& executable) {
  const QString path = launcherEntryPath(appUserModelId);
  if (path.isEmpty() || executable.isEmpty()) return false;
  bool exists = false;
  const std::optional<QString> exec = readExecLine(path, &exists);
  const std::optional<QString> quoted = quotedExecArgument(executable);
  if (!quoted) return false;
  const QString& wantedExec = *quoted;
  // An entry with extra arguments after the executable is left as it is. The space in the prefix
  // matters: without it, the entry of an executable named app2 would pass for that of app.
  if (exec && (*exec == wantedExec || exec->startsWith(wantedExec + QLatin1Char(' ')))) return true;
  const QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=") +
                       entryValue(displayName) + QStringLiteral("\nExec=") + wantedExec +
                       QStringLiteral("\nTerminal=false\nNoDisplay=true\n");
  return writeEntry(path, text);
}

}  // namespace qv::desktop_calls
