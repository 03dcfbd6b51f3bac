#include "desktop_calls/tray_icon.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusServiceWatcher>
#include <QPainter>
#include <QtEndian>

namespace qv::desktop_calls {

QDBusArgument& operator<<(QDBusArgument& arg, const SniPixmap& p) {
  arg.beginStructure();
  arg << p.width << p.height << p.argb;
  arg.endStructure();
  return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, SniPixmap& p) {
  arg.beginStructure();
  arg >> p.width >> p.height >> p.argb;
  arg.endStructure();
  return arg;
}
QDBusArgument& operator<<(QDBusArgument& arg, const SniToolTip& t) {
  arg.beginStructure();
  arg << t.iconName << t.pixmaps << t.title << t.text;
  arg.endStructure();
  return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, SniToolTip& t) {
  arg.beginStructure();
  arg >> t.iconName >> t.pixmaps >> t.title >> t.text;
  arg.endStructure();
  return arg;
}
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuLayout& l) {
  arg.beginStructure();
  arg << l.id << l.properties;
  arg.beginArray(qMetaTypeId<QDBusVariant>());
  for (const DBusMenuLayout& child : l.children) arg << QDBusVariant(QVariant::fromValue(child));
  arg.endArray();
  arg.endStructure();
  return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuLayout& l) {
  arg.beginStructure();
  arg >> l.id >> l.properties;
  arg.beginArray();
  l.children.clear();
  while (!arg.atEnd()) {
    QDBusVariant v;
    arg >> v;
    DBusMenuLayout child;
    const QDBusArgument inner = v.variant().value<QDBusArgument>();
    inner >> child;
    l.children.push_back(child);
  }
  arg.endArray();
  arg.endStructure();
  return arg;
}

namespace {

void registerTrayTypes() {
  static const bool once = [] {
    qDBusRegisterMetaType<SniPixmap>();
    qDBusRegisterMetaType<SniPixmapList>();
    qDBusRegisterMetaType<SniToolTip>();
    qDBusRegisterMetaType<DBusMenuLayout>();
    return true;
  }();
  (void)once;
}

DBusMenuLayout menuItem(int id, QVariantMap properties) {
  return {id, std::move(properties), {}};
}

}  // namespace

QImage drawBadgeIcon(int count) {
  QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(217, 45, 32));
  painter.drawEllipse(QRectF(0, 0, 32, 32));
  const QString text = count < 100 ? QString::number(count) : QStringLiteral("99+");
  QFont font(QStringLiteral("Sans"));
  font.setBold(true);
  font.setPixelSize(text.size() < 3 ? 20 : 15);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter | Qt::TextSingleLine, text);
  painter.end();
  return image.convertToFormat(QImage::Format_ARGB32);
}

SniPixmap toSniPixmap(const QImage& source) {
  const QImage image = source.convertToFormat(QImage::Format_ARGB32);
  SniPixmap p{image.width(), image.height(), {}};
  p.argb.resize(image.width() * image.height() * 4);
  auto* out = reinterpret_cast<quint32*>(p.argb.data());
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) *out++ = qToBigEndian(line[x]);
  }
  return p;
}

void TrayItemObject::Activate(int, int) {
  if (onActivate) onActivate();
}
void TrayItemObject::SecondaryActivate(int, int) {}
void TrayItemObject::ContextMenu(int, int) {}
void TrayItemObject::Scroll(int, const QString&) {}

DBusMenuLayout TrayMenuObject::layout() const {
  DBusMenuLayout root{0, {{QStringLiteral("children-display"), QStringLiteral("submenu")}}, {}};
  root.children.push_back(menuItem(kMenuOpen, {{QStringLiteral("label"), openLabel}}));
  root.children.push_back(menuItem(10, {{QStringLiteral("type"), QStringLiteral("separator")}}));
  root.children.push_back(
      menuItem(11, {{QStringLiteral("label"), statusLine}, {QStringLiteral("enabled"), false}}));
  root.children.push_back(menuItem(12, {{QStringLiteral("type"), QStringLiteral("separator")}}));
  root.children.push_back(menuItem(kMenuQuit, {{QStringLiteral("label"), QStringLiteral("Quit")}}));
  return root;
}

uint TrayMenuObject::GetLayout(int, int, const QStringList&, DBusMenuLayout& out) {
  out = layout();
  return revision;
}

void TrayMenuObject::Event(int id, const QString& eventId, const QDBusVariant&, uint) {
  if (eventId == QLatin1String("clicked") && (id == kMenuOpen || id == kMenuQuit) && onCommand)
    onCommand(id);
}

bool TrayMenuObject::AboutToShow(int) {
  return false;
}

TrayIcon::TrayIcon(QDBusConnection bus, QString title, Hooks hooks)
    : bus_(std::move(bus)),
      hooks_(std::move(hooks)),
      item_(std::make_unique<TrayItemObject>()),
      menu_(std::make_unique<TrayMenuObject>()) {
  registerTrayTypes();
  item_->title_ = title;
  item_->onActivate = [this] {
    if (hooks_.activate) hooks_.activate();
  };
  menu_->openLabel = QStringLiteral("Open ") + title;
  menu_->onCommand = [this](int command) {
    if (hooks_.command) hooks_.command(command);
  };
  if (!bus_.isConnected()) return;
  watcher_ = std::make_unique<QDBusServiceWatcher>(QString::fromLatin1(kWatcherService), bus_,
                                                   QDBusServiceWatcher::WatchForRegistration);
  QObject::connect(watcher_.get(), &QDBusServiceWatcher::serviceRegistered, item_.get(), [this] {
    if (hooks_.watcherRestarted) hooks_.watcherRestarted();
  });
}

TrayIcon::~TrayIcon() {
  remove();
  if (registeredObjects_) {
    bus_.unregisterObject(QString::fromLatin1(kItemPath));
    bus_.unregisterObject(QString::fromLatin1(kMenuPath));
  }
}

bool TrayIcon::available() const {
  if (!bus_.isConnected()) return false;
  QDBusMessage get = QDBusMessage::createMethodCall(
      QString::fromLatin1(kWatcherService), QStringLiteral("/StatusNotifierWatcher"),
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << QString::fromLatin1(kWatcherService) << QStringLiteral("IsStatusNotifierHostRegistered");
  const QDBusMessage reply = bus_.call(get, QDBus::Block, 2000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  return reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

bool TrayIcon::add() {
  if (shown_) return true;
  if (!available()) return false;
  if (!registeredObjects_) {
    registeredObjects_ = bus_.registerObject(QString::fromLatin1(kItemPath), item_.get(),
                                             QDBusConnection::ExportAllContents) &&
                         bus_.registerObject(QString::fromLatin1(kMenuPath), menu_.get(),
                                             QDBusConnection::ExportAllContents);
    if (!registeredObjects_) return false;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QString::fromLatin1(kWatcherService), QStringLiteral("/StatusNotifierWatcher"),
      QString::fromLatin1(kWatcherService), QStringLiteral("RegisterStatusNotifierItem"));
  call << bus_.baseService();
  const QDBusMessage reply = bus_.call(call, QDBus::Block, 2000);
  shown_ = reply.type() == QDBusMessage::ReplyMessage;
  return shown_;
}

void TrayIcon::remove() {
  // The watcher drops an item whose owner unregisters its objects; without
  // a call for it, the objects are withdrawn.
  if (!shown_) return;
  shown_ = false;
  if (registeredObjects_) {
    bus_.unregisterObject(QString::fromLatin1(kItemPath));
    bus_.unregisterObject(QString::fromLatin1(kMenuPath));
    registeredObjects_ = false;
  }
}

void TrayIcon::setToolTip(const QString& text) {
  if (item_->toolTip_ == text) return;
  item_->toolTip_ = text;
  if (shown_) Q_EMIT item_->NewToolTip();
}

void TrayIcon::setStatusLine(const QString& text) {
  if (menu_->statusLine == text) return;
  menu_->statusLine = text;
  ++menu_->revision;
  if (shown_) Q_EMIT menu_->LayoutUpdated(menu_->revision, 0);
}

void TrayIcon::setBadge(int count, const QString& desktopFileName) {
  item_->overlay_.clear();
  if (count > 0) item_->overlay_.push_back(toSniPixmap(drawBadgeIcon(count)));
  if (shown_) Q_EMIT item_->NewOverlayIcon();
  if (!bus_.isConnected()) return;
  QDBusMessage update = QDBusMessage::createSignal(
      QStringLiteral("/com/canonical/unity/launcherentry/quorvanta"),
      QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
  update << QStringLiteral("application://") + desktopFileName + QStringLiteral(".desktop")
         << QVariantMap{{QStringLiteral("count"), QVariant::fromValue<qint64>(count)},
                        {QStringLiteral("count-visible"), count > 0}};
  bus_.send(update);
}

}  // namespace qv::desktop_calls
