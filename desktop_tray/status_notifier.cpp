/*
 * Shows a tray icon and its menu over D-Bus, using the StatusNotifierItem and dbusmenu protocols.
 * The streaming operators define how the types look on the bus. One object serves the icon and
 * another the menu; add() exports both and then announces the item to the desktop's watcher, and
 * remove() withdraws them. Clicks come back as D-Bus calls and leave through callbacks, and menu
 * edits reach the desktop once menuChanged() is called.
 */
#include "desktop_tray/status_notifier.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusServiceWatcher>
#include <QtEndian>

namespace qv::desktop_tray {

// The order of the fields is the wire format, (iiay) in the protocol. The reading operator has to
// follow the same order.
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
  // D-Bus signatures cannot be recursive, so each child travels inside a variant. Naming the
  // element type here gives even an empty array its signature.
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
  // The target may hold children from an earlier read, and the loop only appends.
  l.children.clear();
  while (!arg.atEnd()) {
    QDBusVariant v;
    arg >> v;
    DBusMenuLayout child;
    // A nested structure arrives still packed as a QDBusArgument. Reading it calls this operator
    // again, one level deeper, until a layout has no children.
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
  // The static initializer runs once, however many items are created. Qt can marshal these types
  // only after they are registered, so the constructor calls this before anything is exported.
  static const bool once = [] {
    qDBusRegisterMetaType<SniPixmap>();
    qDBusRegisterMetaType<SniPixmapList>();
    qDBusRegisterMetaType<SniToolTip>();
    qDBusRegisterMetaType<DBusMenuLayout>();
    return true;
  }();
  (void)once;
}

}  // namespace

SniPixmap toSniPixmap(const QImage& source) {
  // Gives 32-bit pixels with alpha that is not premultiplied, whatever format the source had.
  const QImage image = source.convertToFormat(QImage::Format_ARGB32);
  SniPixmap p{image.width(), image.height(), {}};
  // Four bytes per pixel, so a 22 by 22 icon takes 1936.
  p.argb.resize(image.width() * image.height() * 4);
  auto* out = reinterpret_cast<quint32*>(p.argb.data());
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
    // The protocol wants the bytes in the order A, R, G, B. On a little-endian machine the pixel
    // 0xff102030 lies in memory as 30 20 10 ff and is turned into ff 10 20 30.
    for (int x = 0; x < image.width(); ++x) *out++ = qToBigEndian(line[x]);
  }
  return p;
}

void StatusNotifierItemObject::Activate(int, int) {
  if (onActivate) onActivate();
}
void StatusNotifierItemObject::SecondaryActivate(int, int) {}
void StatusNotifierItemObject::ContextMenu(int, int) {}
void StatusNotifierItemObject::Scroll(int, const QString&) {}

DBusMenuLayout DBusMenuObject::layout() const {
  // Id 0 is the root in dbusmenu, and the property marks it as having children. The entries hang
  // directly below it, so the menu has one level.
  DBusMenuLayout root{0, {{QStringLiteral("children-display"), QStringLiteral("submenu")}}, {}};
  for (const Entry& e : entries) root.children.push_back({e.id, e.properties, {}});
  return root;
}

// The arguments are ignored and the whole menu is returned, along with the revision it belongs to.
uint DBusMenuObject::GetLayout(int, int, const QStringList&, DBusMenuLayout& out) {
  out = layout();
  return revision;
}

void DBusMenuObject::Event(int id, const QString& eventId, const QDBusVariant&, uint) {
  if (eventId != QLatin1String("clicked") || !onClicked) return;
  for (const Entry& e : entries) {
    if (e.id != id) continue;
    // A host may send clicks for entries that cannot be chosen, so separators and disabled entries
    // are filtered here. An entry without the enabled property counts as enabled.
    if (e.properties.value(QStringLiteral("type")).toString() == QLatin1String("separator")) return;
    if (!e.properties.value(QStringLiteral("enabled"), true).toBool()) return;
    // The return right after this is needed: the callback may rebuild entries, and going on with
    // the loop would then use invalid iterators.
    onClicked(id);
    return;
  }
}

bool DBusMenuObject::AboutToShow(int) {
  // False tells the host that its layout needs no refresh before showing; changes are announced by
  // LayoutUpdated instead.
  return false;
}

StatusNotifierItem::StatusNotifierItem(QDBusConnection bus, Paths paths)
    : bus_(std::move(bus)),
      paths_(std::move(paths)),
      item_(std::make_unique<StatusNotifierItemObject>()),
      menu_(std::make_unique<DBusMenuObject>()) {
  registerTrayTypes();
  item_->menuPath_ = paths_.menu;
  // Without a bus there is no watcher to follow, and add() will return false because available()
  // does.
  if (!bus_.isConnected()) return;
  watcher_ = std::make_unique<QDBusServiceWatcher>(QString::fromLatin1(kWatcherService), bus_,
                                                   QDBusServiceWatcher::WatchForRegistration);
  // The hook is looked up when the signal comes, so it can be set after construction. item_ is the
  // context object, which ends the connection when it is destroyed.
  QObject::connect(watcher_.get(), &QDBusServiceWatcher::serviceRegistered, item_.get(), [this] {
    if (watcherRestarted_) watcherRestarted_();
  });
}

StatusNotifierItem::~StatusNotifierItem() {
  remove();
  // remove() returns early if the item was never shown. Objects exported by an add() whose
  // announcement failed are still registered then and are withdrawn here.
  if (registeredObjects_) {
    bus_.unregisterObject(paths_.item);
    bus_.unregisterObject(paths_.menu);
  }
}

void StatusNotifierItem::setWatcherRestarted(std::function<void()> hook) {
  watcherRestarted_ = std::move(hook);
}

bool StatusNotifierItem::available() const {
  // A running watcher is not enough: some host must be registered with it to draw the icon. Any
  // error, or no answer within 2 seconds, counts as not available. The call blocks meanwhile.
  if (!bus_.isConnected()) return false;
  QDBusMessage get = QDBusMessage::createMethodCall(
      QString::fromLatin1(kWatcherService), QStringLiteral("/StatusNotifierWatcher"),
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << QString::fromLatin1(kWatcherService) << QStringLiteral("IsStatusNotifierHostRegistered");
  const QDBusMessage reply = bus_.call(get, QDBus::Block, 2000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  return reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

bool StatusNotifierItem::add() {
  // shown_ stays set when the watcher restarts, so a hook that wants to announce the item again
  // has to call remove() first.
  if (shown_) return true;
  if (!available()) return false;
  // The objects are exported before the announcement because a host may read them as soon as it
  // hears of the item.
  if (!registeredObjects_) {
    registeredObjects_ =
        bus_.registerObject(paths_.item, item_.get(), QDBusConnection::ExportAllContents) &&
        bus_.registerObject(paths_.menu, menu_.get(), QDBusConnection::ExportAllContents);
    if (!registeredObjects_) {
      // If the menu could not be exported, the item may already be, so it is taken back and a
      // later add() starts clean.
      bus_.unregisterObject(paths_.item);
      return false;
    }
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QString::fromLatin1(kWatcherService), QStringLiteral("/StatusNotifierWatcher"),
      QString::fromLatin1(kWatcherService), QStringLiteral("RegisterStatusNotifierItem"));
  // An item at another path than the default names itself by its path; the
  // watcher takes the bus name from the call.
  call << (paths_.item == QLatin1String(kDefaultItemPath) ? bus_.baseService() : paths_.item);
  const QDBusMessage reply = bus_.call(call, QDBus::Block, 2000);
  // After a failed announcement the objects stay exported, and the next add() goes straight to the
  // call.
  shown_ = reply.type() == QDBusMessage::ReplyMessage;
  return shown_;
}

void StatusNotifierItem::remove() {
  // The watcher drops an item whose owner unregisters its objects; without
  // a call for it, the objects are withdrawn.
  if (!shown_) return;
  shown_ = false;
  if (registeredObjects_) {
    bus_.unregisterObject(paths_.item);
    bus_.unregisterObject(paths_.menu);
    registeredObjects_ = false;
  }
}

void StatusNotifierItem::menuChanged() {
  // The revision rises even while hidden, so a host that asks later gets a new number. The 0 in
  // the signal is the root, meaning that the whole menu changed.
  ++menu_->revision;
  if (shown_) Q_EMIT menu_->LayoutUpdated(menu_->revision, 0);
}

}  // namespace qv::desktop_tray
