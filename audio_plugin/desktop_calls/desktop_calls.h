#pragma once
// The desktop-call part of the audio plug-in: the application's desktop
// presence (hidden start, hide on close, single-instance forwarding, the
// tray icon, alerts). One per process, owned by the plug-in registrar.
// Platform thread.
#include <QString>
#include <memory>

#include "engine/plugin_registrar.h"

class QTimer;
class QWidget;

namespace qv::desktop_calls {

class SingleInstanceServer;

inline constexpr int kHiddenStartCheckMs = 20000;

struct DesktopCallsOptions {
  // Whether this launch started hidden; by default from the command line.
  bool startedHidden = false;
  int hiddenStartCheckMs = kHiddenStartCheckMs;
};
DesktopCallsOptions defaultDesktopCallsOptions();

class DesktopCalls : public engine::Plugin {
 public:
  DesktopCalls(engine::PluginRegistrar* registrar, DesktopCallsOptions options);
  ~DesktopCalls() override;
  DesktopCalls(const DesktopCalls&) = delete;
  DesktopCalls& operator=(const DesktopCalls&) = delete;

  // The object of this process, or null.
  static DesktopCalls* current();

  QWidget* mainWindow() const;
  // Shows (restored when minimised) and raises the main window.
  void showMainWindow();
  void hideMainWindow();
  // Hides instead of closing while in the background; true when it did.
  bool hideOnClose();

  bool startedHidden() const { return startedHidden_; }
  bool singleInstanceListening() const;

 private:
  void onPresenceChanged();
  void onHiddenStartCheck();

  engine::PluginRegistrar* registrar_;
  bool startedHidden_ = false;
  std::unique_ptr<QTimer> hiddenStartTimer_;
  std::unique_ptr<SingleInstanceServer> singleInstance_;
};

// Creates the object and hands it to the registrar.
DesktopCalls* createDesktopCalls(engine::PluginRegistrar* registrar,
                                 DesktopCallsOptions options = defaultDesktopCallsOptions());

}  // namespace qv::desktop_calls
