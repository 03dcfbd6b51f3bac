#pragma once
// Who this application is to the desktop: notifications, the tray, the
// launcher entry and the single-instance lookup are named after it. One per
// process; the runner sets it before anything else. Platform thread.
#include <QString>
#include <QStringList>

namespace qv::desktop_calls {

struct AppIdentity {
  QString appUserModelId;
  // Kept for the shape of the identity; this platform activates through
  // the notification server instead.
  QString activatorClsid;
  QString displayName;
  bool callUi = true;
};

// The process's identity, its defaults filled in from the executable when
// no id is set yet.
AppIdentity& appIdentity();
// Empty or missing id and display name leave the stored ones; a given
// class id always replaces (an empty one clears it).
void setAppIdentity(const QString* appUserModelId, const QString* activatorClsid,
                    const QString* displayName);
// Back to nothing set (tests).
void resetAppIdentity();

// Every unit but A–Z, a–z, 0–9, "-", "." and "_" becomes "_"; empty gives "_".
QString sanitizeIdentifier(const QString& text);
// "{8-4-4-4-12 hex digits}", exactly 38 units.
bool isClsidString(const QString& text);
// The file name without folder and last extension; anything from a ":" on
// is dropped; ".", ".." and names whose only dot leads keep their dot.
QString executableStem(const QString& path);
// The running executable's full path, empty when it cannot be read.
QString moduleFilePath();

// True when an argument (the program path included) equals "--background",
// "-ToastActivated" or "-Embedding", ignoring case.
bool shouldStartHidden(const QStringList& arguments);
// The process's own arguments, the program path first.
QStringList processArguments();

}  // namespace qv::desktop_calls
