#pragma once
// A notification-area item of our own over D-Bus: the StatusNotifierItem
// object, its dbusmenu, and the registration with the watcher. Each user
// gives its own object paths, so several items can share one connection.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QImage>
#include <QList>
#include <QObject>
#include <QVariantMap>
#include <functional>
#include <memory>

class QDBusServiceWatcher;

namespace qv::desktop_tray {

inline constexpr const char* kWatcherService = "org.kde.StatusNotifierWatcher";
// The path a watcher assumes for an item registered by its bus name.
inline constexpr const char* kDefaultItemPath = "/StatusNotifierItem";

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

SniPixmap toSniPixmap(const QImage& image);

class StatusNotifierItemObject : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
  Q_PROPERTY(QString Category READ category)
  Q_PROPERTY(QString Id READ id)
  Q_PROPERTY(QString Title READ title)
  Q_PROPERTY(QString Status READ status)
  Q_PROPERTY(QString IconName READ iconName)
  Q_PROPERTY(qv::desktop_tray::SniPixmapList IconPixmap READ iconPixmap)
  Q_PROPERTY(qv::desktop_tray::SniPixmapList OverlayIconPixmap READ overlayIconPixmap)
  Q_PROPERTY(qv::desktop_tray::SniToolTip ToolTip READ toolTip)
  Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
  Q_PROPERTY(QDBusObjectPath Menu READ menu)
 public:
  QString category() const { return category_; }
  QString id() const { return id_; }
  QString title() const { return title_; }
  QString status() const { return QStringLiteral("Active"); }
  QString iconName() const { return iconName_; }
  SniPixmapList iconPixmap() const { return icon_; }
  SniPixmapList overlayIconPixmap() const { return overlay_; }
  SniToolTip toolTip() const { return {{}, {}, title_, toolTip_}; }
  bool itemIsMenu() const { return false; }
  QDBusObjectPath menu() const { return QDBusObjectPath(menuPath_); }

  QString category_;
  QString id_;
  QString title_;
  QString iconName_;
  SniPixmapList icon_;
  SniPixmapList overlay_;
  QString toolTip_;
  QString menuPath_;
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

// One flat menu. A click reaches onClicked for entries that are neither
// separators nor disabled.
class DBusMenuObject : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
  Q_PROPERTY(uint Version READ version)
  Q_PROPERTY(QString Status READ status)
 public:
  struct Entry {
    int id = 0;
    QVariantMap properties;  // "label", "enabled", "type", ...
  };
  uint version() const { return 3; }
  QString status() const { return QStringLiteral("normal"); }

  QList<Entry> entries;
  uint revision = 1;
  std::function<void(int id)> onClicked;

  DBusMenuLayout layout() const;

 public Q_SLOTS:
  uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                 qv::desktop_tray::DBusMenuLayout& layout);
  void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp);
  bool AboutToShow(int id);

 Q_SIGNALS:
  void LayoutUpdated(uint revision, int parent);
};

class StatusNotifierItem {
 public:
  struct Paths {
    QString item;
    QString menu;
  };
  StatusNotifierItem(QDBusConnection bus, Paths paths);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  StatusNotifierItemObject* item() const { return item_.get(); }
  DBusMenuObject* menu() const { return menu_.get(); }

  // A watcher with a host is there to show the item.
  bool available() const;
  // Registers with the watcher; true when it accepted the item.
  bool add();
  void remove();
  bool shown() const { return shown_; }
  // After changing the menu's entries.
  void menuChanged();
  // The watcher came (back): items must be added again.
  void setWatcherRestarted(std::function<void()> hook);

 private:
  QDBusConnection bus_;
  Paths paths_;
  std::unique_ptr<StatusNotifierItemObject> item_;
  std::unique_ptr<DBusMenuObject> menu_;
  std::unique_ptr<QDBusServiceWatcher> watcher_;
  std::function<void()> watcherRestarted_;
  bool shown_ = false;
  bool registeredObjects_ = false;
};

}  // namespace qv::desktop_tray

Q_DECLARE_METATYPE(qv::desktop_tray::SniPixmap)
Q_DECLARE_METATYPE(qv::desktop_tray::SniToolTip)
Q_DECLARE_METATYPE(qv::desktop_tray::DBusMenuLayout)
