#pragma once
// The tray icon as our own StatusNotifierItem with a small menu over
// D-Bus, its count badge (an overlay pixmap and the launcher entry's count)
// and the watcher it registers with.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QImage>
#include <QList>
#include <QObject>
#include <QVariantMap>
#include <functional>
#include <memory>

class QDBusServiceWatcher;

namespace qv::desktop_calls {

inline constexpr const char* kWatcherService = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kItemPath = "/StatusNotifierItem";
inline constexpr const char* kMenuPath = "/MenuBar";
inline constexpr int kMenuOpen = 1;
inline constexpr int kMenuQuit = 2;

struct SniPixmap {
  int width = 0;
  int height = 0;
  QByteArray argb;  // ARGB32, network byte order
};
using SniPixmapList = QList<SniPixmap>;
struct SniToolTip {
  QString iconName;
  SniPixmapList pixmaps;
  QString title;
  QString text;
};
struct DBusMenuLayout {
  int id = 0;
  QVariantMap properties;
  QList<DBusMenuLayout> children;
};

QDBusArgument& operator<<(QDBusArgument& arg, const SniPixmap& p);
const QDBusArgument& operator>>(const QDBusArgument& arg, SniPixmap& p);
QDBusArgument& operator<<(QDBusArgument& arg, const SniToolTip& t);
const QDBusArgument& operator>>(const QDBusArgument& arg, SniToolTip& t);
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuLayout& l);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuLayout& l);

// The badge: a red disc with the count in white, "99+" from 100 on.
QImage drawBadgeIcon(int count);
SniPixmap toSniPixmap(const QImage& image);

class TrayItemObject;
class TrayMenuObject;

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

  // A watcher with a host is there to show the icon.
  bool available() const;
  // Registers with the watcher; true when it accepted the item.
  bool add();
  void remove();
  bool shown() const { return shown_; }

  void setToolTip(const QString& text);
  void setStatusLine(const QString& text);
  // 0 removes the overlay; the launcher entry's count follows.
  void setBadge(int count, const QString& desktopFileName);

  TrayItemObject* item() const { return item_.get(); }

 private:
  QDBusConnection bus_;
  Hooks hooks_;
  std::unique_ptr<TrayItemObject> item_;
  std::unique_ptr<TrayMenuObject> menu_;
  std::unique_ptr<QDBusServiceWatcher> watcher_;
  bool shown_ = false;
  bool registeredObjects_ = false;
};

class TrayItemObject : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
  Q_PROPERTY(QString Category READ category)
  Q_PROPERTY(QString Id READ id)
  Q_PROPERTY(QString Title READ title)
  Q_PROPERTY(QString Status READ status)
  Q_PROPERTY(QString IconName READ iconName)
  Q_PROPERTY(qv::desktop_calls::SniPixmapList IconPixmap READ iconPixmap)
  Q_PROPERTY(qv::desktop_calls::SniPixmapList OverlayIconPixmap READ overlayIconPixmap)
  Q_PROPERTY(qv::desktop_calls::SniToolTip ToolTip READ toolTip)
  Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
  Q_PROPERTY(QDBusObjectPath Menu READ menu)
 public:
  QString category() const { return QStringLiteral("Communications"); }
  QString id() const { return title_; }
  QString title() const { return title_; }
  QString status() const { return QStringLiteral("Active"); }
  QString iconName() const { return QStringLiteral("call-start"); }
  SniPixmapList iconPixmap() const { return {}; }
  SniPixmapList overlayIconPixmap() const { return overlay_; }
  SniToolTip toolTip() const { return {{}, {}, title_, toolTip_}; }
  bool itemIsMenu() const { return false; }
  QDBusObjectPath menu() const { return QDBusObjectPath(kMenuPath); }

  QString title_;
  QString toolTip_;
  SniPixmapList overlay_;
  std::function<void()> onActivate;

 public Q_SLOTS:
  void Activate(int x, int y);
  void SecondaryActivate(int x, int y);
  void ContextMenu(int x, int y);
  void Scroll(int delta, const QString& orientation);

 Q_SIGNALS:
  void NewTitle();
  void NewIcon();
  void NewOverlayIcon();
  void NewToolTip();
  void NewStatus(const QString& status);
};

class TrayMenuObject : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
  Q_PROPERTY(uint Version READ version)
  Q_PROPERTY(QString Status READ status)
 public:
  uint version() const { return 3; }
  QString status() const { return QStringLiteral("normal"); }

  QString openLabel;
  QString statusLine;
  uint revision = 1;
  std::function<void(int)> onCommand;

  DBusMenuLayout layout() const;

 public Q_SLOTS:
  uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                 qv::desktop_calls::DBusMenuLayout& layout);
  void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp);
  bool AboutToShow(int id);

 Q_SIGNALS:
  void LayoutUpdated(uint revision, int parent);
};

}  // namespace qv::desktop_calls

Q_DECLARE_METATYPE(qv::desktop_calls::SniPixmap)
Q_DECLARE_METATYPE(qv::desktop_calls::SniToolTip)
Q_DECLARE_METATYPE(qv::desktop_calls::DBusMenuLayout)
