#pragma once
// The tray icon as a StatusNotifierItem with a small menu over D-Bus, its
// count badge (an overlay pixmap and the launcher entry's count) and the
// watcher it registers with.
#include <QDBusConnection>
#include <QImage>
#include <functional>
#include <memory>

#include "desktop_tray/status_notifier.h"

namespace qv::desktop_calls {

using desktop_tray::DBusMenuLayout;
using desktop_tray::SniPixmap;
using desktop_tray::SniPixmapList;
using desktop_tray::SniToolTip;
using desktop_tray::toSniPixmap;
using TrayItemObject = desktop_tray::StatusNotifierItemObject;

inline constexpr const char* kWatcherService = desktop_tray::kWatcherService;
inline constexpr const char* kItemPath = "/StatusNotifierItem";
inline constexpr const char* kMenuPath = "/MenuBar";
inline constexpr int kMenuOpen = 1;
inline constexpr int kMenuQuit = 2;

// The badge: a red disc with the count in white, "99+" from 100 on.
QImage drawBadgeIcon(int count);

class TrayIcon {
 public:
  struct Hooks {
    std::function<void()> activate;            // a click on the icon
    std::function<void(int command)> command;  // kMenuOpen, kMenuQuit
    std::function<void()> watcherRestarted;    // icons must be added again
  };

  TrayIcon(QDBusConnection bus, QString title, Hooks hooks);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  bool available() const { return sni_.available(); }
  // Registers with the watcher; true when it accepted the item.
  bool add() { return sni_.add(); }
  void remove() { sni_.remove(); }
  bool shown() const { return sni_.shown(); }

  void setToolTip(const QString& text);
  void setStatusLine(const QString& text);
  // 0 removes the overlay; the launcher entry's count follows.
  void setBadge(int count, const QString& desktopFileName);

  TrayItemObject* item() const { return sni_.item(); }

 private:
  void rebuildMenu();

  QDBusConnection bus_;
  Hooks hooks_;
  desktop_tray::StatusNotifierItem sni_;
  QString openLabel_;
  QString statusLine_;
};

}  // namespace qv::desktop_calls
