#pragma once
// The desktop entries of this installation: the launcher entry that names
// the application for notifications and the tray, and the XDG autostart
// entry that starts it hidden at login.
#include <QString>

#include <optional>

namespace qv::desktop_calls {

// A desktop-entry Exec argument (base::desktopExecArgument); none for one
// with a control character.
std::optional<QString> quotedExecArgument(const QString& argument);
// The quoted executable followed by " --background".
std::optional<QString> runAtLoginCommand(const QString& executable);

// $XDG_CONFIG_HOME/autostart/<sanitised id>.desktop; empty without a
// configuration folder.
QString autostartEntryPath(const QString& appUserModelId);
// $XDG_DATA_HOME/applications/<id>.desktop.
QString launcherEntryPath(const QString& appUserModelId);

// The reply of "configure": "enabled" or "off", or "failed" with its
// sentence.
struct LoginItemReply {
  QString loginItem;
  QString error;
};

// Brings the autostart entry in step with the wish: removed when not
// wanted, rewritten when its command differs, created only on the user's
// opt-in.
LoginItemReply updateRunAtLogin(bool wanted, bool userOptIn, const QString& appUserModelId,
                                const QString& displayName, const QString& executable);

// Writes the launcher entry unless one whose Exec names this executable is
// there already; replaced atomically. False when it could not be written.
bool ensureLauncherEntry(const QString& appUserModelId, const QString& displayName,
                         const QString& executable);

}  // namespace qv::desktop_calls
