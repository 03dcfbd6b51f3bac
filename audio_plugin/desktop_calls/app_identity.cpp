/*
 * Holds the process's one desktop identity and derives its defaults from the executable's name.
 * Reads and updates go through appIdentity(), which fills the defaults whenever the stored id is
 * empty; resetting empties the record so that the next access derives them again. The remaining
 * functions are stateless helpers that check or clean up text, or read the process's path and
 * arguments from /proc.
 */
#include "desktop_calls/app_identity.h"

#include <QFile>
#include <QFileInfo>

namespace qv::desktop_calls {

namespace {

AppIdentity& storedIdentity() {
  static AppIdentity identity;
  return identity;
}

// The empty id alone marks the defaults as missing, so a display name stored without an id is
// overwritten too. For an executable "My App" the id ends in "My_App" while the display name keeps
// the space.
void fillDefaults(AppIdentity& identity) {
  if (!identity.appUserModelId.isEmpty()) return;
  const QString stem = executableStem(moduleFilePath());
  identity.appUserModelId = QStringLiteral("Quorvanta.") +
                            sanitizeIdentifier(stem.isEmpty() ? QStringLiteral("app") : stem);
  identity.displayName = stem.isEmpty() ? QStringLiteral("Quorvanta") : stem;
}

bool isHexUnit(QChar c) {
  const char16_t u = c.unicode();
  return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

}  // namespace

AppIdentity& appIdentity() {
  AppIdentity& identity = storedIdentity();
  fillDefaults(identity);
  return identity;
}

void setAppIdentity(const QString* appUserModelId, const QString* activatorClsid,
                    const QString* displayName) {
  // Taking the filled-in identity first matters: a call that gives only a display name then
  // already has an id, so a later fillDefaults() leaves that name alone.
  AppIdentity& identity = appIdentity();
  if (appUserModelId && !appUserModelId->isEmpty()) identity.appUserModelId = *appUserModelId;
  if (activatorClsid) identity.activatorClsid = *activatorClsid;
  if (displayName && !displayName->isEmpty()) identity.displayName = *displayName;
}

void resetAppIdentity() {
  // Assigned in place, so references handed out by appIdentity() stay valid but now see empty
  // fields.
  storedIdentity() = AppIdentity{};
}

QString sanitizeIdentifier(const QString& text) {
  if (text.isEmpty()) return QStringLiteral("_");
  QString out = text;
  // Works unit by unit, so the length is kept and a character outside the BMP becomes two
  // underscores.
  for (QChar& c : out) {
    const char16_t u = c.unicode();
    const bool keep = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                      u == '-' || u == '.' || u == '_';
    if (!keep) c = QLatin1Char('_');
  }
  return out;
}

bool isClsidString(const QString& text) {
  if (text.size() != 38) return false;
  for (int i = 0; i < 38; ++i) {
    const QChar c = text.at(i);
    if (i == 0) {
      if (c != QLatin1Char('{')) return false;
    } else if (i == 37) {
      // Two braces, 32 hex digits and four dashes make 38. The first dash follows the brace and
      // eight digits, at index 9; the others come after groups of four, at 14, 19 and 24.
      if (c != QLatin1Char('}')) return false;
    } else if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (c != QLatin1Char('-')) return false;
    } else if (!isHexUnit(c)) {
      return false;
    }
  }
  return true;
}

QString executableStem(const QString& path) {
  // Without a slash lastIndexOf gives -1, so the whole path is taken as the name.
  QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
  const int colon = name.indexOf(QLatin1Char(':'));
  if (colon >= 0) name.truncate(colon);
  // Must come before the dot search, which would cut ".." down to ".".
  if (name == QLatin1String(".") || name == QLatin1String("..")) return name;
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  // Only the last extension goes: "tool.tar.gz" gives "tool.tar". A dot at index 0 is kept, so
  // ".profile" stays whole.
  if (dot > 0) name.truncate(dot);
  return name;
}

QString moduleFilePath() {
  const QFileInfo self(QStringLiteral("/proc/self/exe"));
  return self.exists() ? self.canonicalFilePath() : QString();
}

bool shouldStartHidden(const QStringList& arguments) {
  for (const QString& argument : arguments) {
    // The argument is lowered, so the literals compared with it must be lower case. The whole
    // argument has to match; "--background=1" does not.
    const QString lower = argument.toLower();
    if (lower == QLatin1String("--background") || lower == QLatin1String("-toastactivated") ||
        lower == QLatin1String("-embedding")) {
      return true;
    }
  }
  return false;
}

QStringList processArguments() {
  QFile file(QStringLiteral("/proc/self/cmdline"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  QByteArray bytes = file.readAll();
  // Each argument ends in a NUL, so the last one would make split() add an empty entry. Only one
  // is removed, which preserves a genuinely empty last argument.
  if (bytes.endsWith('\0')) bytes.chop(1);
  QStringList out;
  for (const QByteArray& part : bytes.split('\0')) out.push_back(QString::fromUtf8(part));
  return out;
}

}  // namespace qv::desktop_calls
