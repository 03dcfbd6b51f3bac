/*
 * Builds the tray item, its menu and its count badge, and keeps them up to date over D-Bus. The
 * constructor fills the item and routes its clicks to the hooks; the setters later change the
 * stored state first and then announce it. Item signals go out only while the icon is shown,
 * whereas the launcher count needs just a connected bus.
 */
#include "desktop_calls/tray_icon.h"

#include <QDBusMessage>
#include <QPainter>

namespace qv::desktop_calls {

QImage drawBadgeIcon(int count) {
  // Painting uses premultiplied alpha; the image is converted to plain ARGB32 only at the end,
  // once the painter has let go of it.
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
  // One or two characters, such as 7 or 42, get 20 pixels; the three of "99+" get 15 to fit the
  // disc.
  font.setPixelSize(text.size() < 3 ? 20 : 15);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter | Qt::TextSingleLine, text);
  painter.end();
  return image.convertToFormat(QImage::Format_ARGB32);
}

// bus_ is declared before sni_, so it copies the connection before sni_ takes it by move.
TrayIcon::TrayIcon(QDBusConnection bus, QString title, Hooks hooks)
    : bus_(bus),
      hooks_(std::move(hooks)),
      sni_(std::move(bus), {QString::fromLatin1(kItemPath), QString::fromLatin1(kMenuPath)}),
      openLabel_(QStringLiteral("Open ") + title) {
  TrayItemObject* item = sni_.item();
  item->category_ = QStringLiteral("Communications");
  item->id_ = title;
  item->title_ = title;
  item->iconName_ = QStringLiteral("call-start");
  // The callbacks capture this, which holds because a TrayIcon can be neither copied nor moved.
  item->onActivate = [this] {
    if (hooks_.activate) hooks_.activate();
  };
  sni_.menu()->onClicked = [this](int id) {
    // Only Open and Quit reach the hook; ids 10 to 12 are separators and the status line.
    if ((id == kMenuOpen || id == kMenuQuit) && hooks_.command) hooks_.command(id);
  };
  sni_.setWatcherRestarted([this] {
    if (hooks_.watcherRestarted) hooks_.watcherRestarted();
  });
  // Needs openLabel_, so it comes after the initialisers; the status line is still empty here.
  rebuildMenu();
}

TrayIcon::~TrayIcon() = default;

void TrayIcon::rebuildMenu() {
  auto entry = [](int id, QVariantMap properties) {
    return desktop_tray::DBusMenuObject::Entry{id, std::move(properties)};
  };
  const QVariantMap separator{{QStringLiteral("type"), QStringLiteral("separator")}};
  sni_.menu()->entries = {
      entry(kMenuOpen, {{QStringLiteral("label"), openLabel_}}),
      entry(10, separator),
      entry(11, {{QStringLiteral("label"), statusLine_}, {QStringLiteral("enabled"), false}}),
      entry(12, separator),
      entry(kMenuQuit, {{QStringLiteral("label"), QStringLiteral("Quit")}}),
  };
}

void TrayIcon::setToolTip(const QString& text) {
  TrayItemObject* item = sni_.item();
  if (item->toolTip_ == text) return;
  item->toolTip_ = text;
  if (sni_.shown()) Q_EMIT item->NewToolTip();
}

void TrayIcon::setStatusLine(const QString& text) {
  if (statusLine_ == text) return;
  // Menu entries hold copies of the text, so they are rebuilt before the change is announced.
  statusLine_ = text;
  rebuildMenu();
  sni_.menuChanged();
}

void TrayIcon::setBadge(int count, const QString& desktopFileName) {
  TrayItemObject* item = sni_.item();
  // Clearing first keeps at most one overlay, and a count of 0 leaves none.
  item->overlay_.clear();
  if (count > 0) item->overlay_.push_back(toSniPixmap(drawBadgeIcon(count)));
  if (sni_.shown()) Q_EMIT item->NewOverlayIcon();
  if (!bus_.isConnected()) return;
  QDBusMessage update = QDBusMessage::createSignal(
      QStringLiteral("/com/canonical/unity/launcherentry/quorvanta"),
      QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
  // A count of 0 is sent too, with count-visible false, so that the launcher drops an earlier
  // number.
  update << QStringLiteral("application://") + desktopFileName + QStringLiteral(".desktop")
         << QVariantMap{{QStringLiteral("count"), QVariant::fromValue<qint64>(count)},
                        {QStringLiteral("count-visible"), count > 0}};
  bus_.send(update);
}

}  // namespace qv::desktop_calls
