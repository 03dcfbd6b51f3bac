#pragma once
// The desktop-call part of the audio plug-in: the application's desktop
// presence. Hidden start, hide on close and single-instance forwarding; the
// desktop shell channel (background mode, tray icon, badge, alerts, start
// at login); call alerts with their incoming-call channel and the hand-off
// of what the user did with them. One per process, owned by the plug-in
// registrar. Platform thread: other threads reach it only by posting.
#include <QDBusConnection>
#include <QSet>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/scheduler.h"
#include "desktop_calls/call_alert_codec.h"
#include "engine/plugin_registrar.h"

class QTimer;
class QWidget;

namespace qv::engine {
class EncodableValue;
class EventChannel;
class EventSink;
class MethodChannel;
class MethodResult;
struct MethodCall;
}  // namespace qv::engine

namespace qv::desktop_calls {

class DesktopNotifier;
class SingleInstanceServer;
class TrayIcon;

inline constexpr int kHiddenStartCheckMs = 20000;
inline constexpr int kQuitTickMs = 6000;
inline constexpr int kTrayTipLimit = 127;
inline constexpr const char* kShellChannel = "quorvanta/desktop_shell";
inline constexpr const char* kShellEvents = "quorvanta/desktop_shell/events";
inline constexpr const char* kIncomingCallChannel = "quorvanta/incoming_call";
inline constexpr const char* kIncomingCallEvents = "quorvanta/incoming_call/events";

struct DesktopCallsOptions {
  // Whether this launch started hidden; by default from the command line.
  bool startedHidden = false;
  int hiddenStartCheckMs = kHiddenStartCheckMs;
  // Empty: the session bus.
  std::string sessionBusAddress;
  // The tray retries and the quit ticks; null: Qt timers.
  base::Scheduler* scheduler = nullptr;
  // How a quit from the tray ends the process.
  std::function<void(int code)> exitProcess;
};
DesktopCallsOptions defaultDesktopCallsOptions();

// After a failed attempt to add the tray icon: 1 s, doubling, 30 s from
// 15 s on.
std::uint32_t nextTrayRetryMs(std::uint32_t previousMs);

// $XDG_DATA_HOME/Quorvanta/Calls/<sanitised id>; empty without a data folder.
QString callsDataFolder(const QString& appUserModelId);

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
  bool trayRetryPending() const { return trayRetryTimer_.active(); }
  std::uint32_t trayRetryMs() const { return trayRetryMs_; }
  int badgeCount() const { return badgeCount_; }
  QString trayToolTip() const;
  QString trayStatusLine() const;
  const std::map<QString, QString>& activeCalls() const { return activeCalls_; }
  const std::vector<CallAlertEvent>& pendingEvents() const { return pendingEvents_; }
  const QSet<QString>& openedPushCalls() const { return openedPushCalls_; }
  TrayIcon& tray() { return *tray_; }

  // Tray operations (also run by the tray's own retries and its menu).
  void addTrayIcon();
  void removeTrayIcon();
  void setBadge(int count);
  void quit();

  // Call alerts.
  using Done = std::function<void(const QString& error)>;
  void showCallAlert(const QString& uuid, const QString& caller, Done done);
  void updateCallAlert(const QString& uuid, const QString& caller, Done done);
  void endCallAlert(const QString& uuid);
  void showMessageAlert(const QString& title, const QString& body, bool flash, bool silent);
  void handleToastActivation(const QString& arguments);
  void deliverCallAlertEvent(const CallAlertEvent& event);

 private:
  void onPresenceChanged();
  void onHiddenStartCheck();
  void onWatcherRestarted();
  void onQuitTick();
  void registerLauncherEntry();
  void applyDesktopSettings(bool background);
  void updateTrayTip();
  void notifyCall(const QString& uuid, const QString& caller, Done done);
  void onNotificationAction(quint32 id, const QString& key);
  void savePendingEvents();
  void loadPendingEvents();
  void sendToIncomingListener(const CallAlertEvent& event);

  void handleShellCall(const engine::MethodCall& call,
                       std::unique_ptr<engine::MethodResult> result);
  void handleIncomingCall(const engine::MethodCall& call,
                          std::unique_ptr<engine::MethodResult> result);
  void installChannels();

  engine::PluginRegistrar* registrar_;
  DesktopCallsOptions options_;
  bool startedHidden_ = false;
  bool callUi_ = true;
  QDBusConnection bus_;
  std::unique_ptr<base::Scheduler> ownScheduler_;
  base::Scheduler* scheduler_;
  std::unique_ptr<QTimer> hiddenStartTimer_;
  std::unique_ptr<SingleInstanceServer> singleInstance_;
  std::unique_ptr<TrayIcon> tray_;
  std::unique_ptr<DesktopNotifier> notifier_;

  std::unique_ptr<engine::MethodChannel> shellChannel_;
  std::unique_ptr<engine::EventChannel> shellEvents_;
  std::unique_ptr<engine::MethodChannel> incomingChannel_;
  std::unique_ptr<engine::EventChannel> incomingEvents_;
  std::unique_ptr<engine::EventSink> shellSink_;
  std::unique_ptr<engine::EventSink> incomingSink_;

  int badgeCount_ = 0;
  std::uint32_t trayRetryMs_ = 0;
  base::TimerHandle trayRetryTimer_;
  base::TimerHandle quitTimer_;
  bool launcherRegistered_ = false;

  // Call alerts, ordered by uuid (code units); the tray names the first.
  std::map<QString, QString> activeCalls_;
  // What the application is doing ("In a call with Ann"), or empty: the
  // tray says so instead of "Ready for calls".
  QString activity_;
  bool closeNoticeShown_ = false;
  std::map<QString, quint32> notificationIds_;
  std::map<quint32, QString> callOfNotification_;
  // Sequence of the newest show or update of a uuid, and of its end, so a
  // late reply never undoes what followed it.
  std::map<QString, std::uint32_t> latestShow_;
  std::map<QString, std::uint32_t> latestEnd_;
  std::uint32_t notificationSequence_ = 1;
  QSet<quint32> messageNotifications_;
  bool pendingDrained_ = false;
  std::vector<CallAlertEvent> pendingEvents_;
  QSet<QString> openedPushCalls_;
  QSet<QString> handledActions_;

  std::shared_ptr<DesktopCalls*> self_;
};

// Creates the object and hands it to the registrar.
DesktopCalls* createDesktopCalls(engine::PluginRegistrar* registrar,
                                 DesktopCallsOptions options = defaultDesktopCallsOptions());

}  // namespace qv::desktop_calls
