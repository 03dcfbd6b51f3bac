#pragma once
// The process's desktop presence: background mode (set by the desktop shell
// channel's "configure") and whether the tray icon shows. Hide on close and
// single-instance forwarding read it. Platform thread.
#include <functional>

namespace qv::desktop_calls {

struct DesktopPresence {
  bool backgroundMode = false;
  bool trayShown = false;
  // Closing hides and other launches are forwarded here.
  bool inBackground() const { return backgroundMode && trayShown; }
  bool operator==(const DesktopPresence&) const = default;
};

const DesktopPresence& desktopPresence();
void setBackgroundMode(bool on);
void setTrayShown(bool shown);
// One listener (the desktop-call object); told after every change.
void setPresenceListener(std::function<void()> listener);

}  // namespace qv::desktop_calls
