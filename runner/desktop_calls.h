#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace qv::runner {

// Who this application is to the desktop (notifications, taskbar grouping,
// the single-instance lookup).
struct AppIdentity {
  std::string_view userModelId;
  std::string_view toastActivatorClsid;
  std::string_view displayName;
};

inline constexpr AppIdentity kAppIdentity{"Quorvanta.Lantern",
                                          "{6F0B7C3E-2A41-4E8D-9B57-3C1D8E4A2F90}", "Hushlantern"};

// What the runner asks of the desktop integration while it starts and when
// the user closes the window. Every member is set.
struct DesktopCalls {
  std::function<void(const AppIdentity& identity)> setIdentity;
  // The deep-link hand-off: true when a running instance took this launch.
  std::function<bool(const std::vector<std::string>& arguments)> handOffToRunningInstance;
  // True when a running instance was found and brought to the front.
  std::function<bool(const std::vector<std::string>& arguments)> forwardToRunningInstance;
  // True when this launch should not show the main window (started in the
  // background).
  std::function<bool(const std::vector<std::string>& arguments)> startHidden;
  // Asked when the user closes the main window; true when the window was
  // hidden instead and the close must be swallowed.
  std::function<bool(QWidget* window)> hideOnClose;
};

// This platform's desktop integration: the desktop-call part of the audio
// plug-in (single instance over a local socket, hidden start, hide on close
// in background mode).
DesktopCalls linuxDesktopCalls();

}  // namespace qv::runner
