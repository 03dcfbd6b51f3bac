/*
 * Shows and withdraws the signs that a window's camera is on. set() is the switch and acts only on
 * a change: switching on saves and extends the title, publishes the notification-area item over a
 * bus connection opened for it and starts a timed alert, and switching off restores the title and
 * closes the item with its connection. A click on the item's entry only calls the callback given
 * at construction; the indicator stays on until set(false).
 */
#include "plugin/taskbar_indicator.h"

#include <QApplication>
#include <QDBusConnection>
#include <QStyleHints>
#include <QWidget>
#include <atomic>

#include "desktop_tray/status_notifier.h"
#include "engine/plugin_registrar.h"

namespace quorvanta_vision {

namespace {

// Counts showings across all indicators of the process, which keeps their connection names
// distinct.
std::atomic<int> gConnectionSerial{0};

std::function<void(QWidget*, int)>& alertHook() {
  static std::function<void(QWidget*, int)> hook;
  return hook;
}

}  // namespace

int cameraOnAlertMillis() {
  // Three flashes at the system's blink rate (a whole on-and-off cycle);
  // a system that does not blink gets a second a flash. Never 0, which
  // would hold the alert until the window is focused.
  const int cycle = QGuiApplication::styleHints()->cursorFlashTime();
  return 3 * (cycle > 0 ? cycle : 1000);
}

void setWindowAlertForTests(std::function<void(QWidget*, int)> alert) {
  alertHook() = std::move(alert);
}

QImage cameraOnIcon() {
  QImage icon(16, 16, QImage::Format_ARGB32);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      // The centre lies between pixels 7 and 8. At x = 7, row 1 gives 0.25 + 42.25 = 42.5 (red)
      // and row 0 gives 56.5 (transparent), so the disc spans rows 1 to 14.
      const double dx = x - 7.5, dy = y - 7.5;
      icon.setPixel(x, y, dx * dx + dy * dy <= 49.0 ? 0xFFE02020u : 0u);
    }
  return icon;
}

TaskbarIndicator::TaskbarIndicator(qv::engine::PluginRegistrar* registrar,
                                   std::function<void()> stop, QString busAddress)
    : registrar_(registrar), stop_(std::move(stop)), busAddress_(std::move(busAddress)) {}

TaskbarIndicator::~TaskbarIndicator() {
  set(false);
  // set(false) does nothing once the window is gone, so the item is taken down here as well; after
  // a normal switch-off this returns at once.
  hideItem();
}

QWidget* TaskbarIndicator::window() const {
  QWidget* view = registrar_ != nullptr ? registrar_->topLevelWindow() : nullptr;
  return view != nullptr ? view->window() : nullptr;
}

void TaskbarIndicator::set(bool on) {
  if (on == on_) return;
  QWidget* top = window();
  // Leaves on_ unchanged, so the same request takes effect when repeated with a window.
  if (top == nullptr) return;
  on_ = on;
  if (on) {
    savedTitle_ = top->windowTitle().left(kTitleLimit);
    if (!savedTitle_.contains(QLatin1String(kCameraOnSuffix)))
      top->setWindowTitle(savedTitle_ + QLatin1String(kCameraOnSuffix));
    showItem();
    if (alertHook()) {
      alertHook()(top, cameraOnAlertMillis());
    } else {
      QApplication::alert(top, cameraOnAlertMillis());
    }
  } else {
    top->setWindowTitle(savedTitle_);
    hideItem();
  }
}

void TaskbarIndicator::showItem() {
  // Qt finds connections by name; a shared name would let one indicator close another's
  // connection.
  connectionName_ = QStringLiteral("qv-camera-indicator-") + QString::number(++gConnectionSerial);
  QDBusConnection bus =
      busAddress_.isEmpty()
          ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName_)
          : QDBusConnection::connectToBus(busAddress_, connectionName_);
  item_ = std::make_unique<qv::desktop_tray::StatusNotifierItem>(
      bus, qv::desktop_tray::StatusNotifierItem::Paths{QString::fromLatin1(kIndicatorItemPath),
                                                       QString::fromLatin1(kIndicatorMenuPath)});
  qv::desktop_tray::StatusNotifierItemObject* object = item_->item();
  object->category_ = QStringLiteral("Hardware");
  object->id_ = QStringLiteral("quorvanta-camera");
  object->title_ = QStringLiteral("Camera on");
  object->iconName_ = QStringLiteral("camera-web");
  object->icon_ = {qv::desktop_tray::toSniPixmap(cameraOnIcon())};
  object->toolTip_ = QStringLiteral("Camera on");
  item_->menu()->entries = {
      {kStopCameraEntry, {{QStringLiteral("label"), QStringLiteral("Stop camera")}}}};
  item_->menu()->onClicked = [this](int id) {
    // The application decides whether to stop.
    if (id == kStopCameraEntry && on_ && stop_) stop_();
  };
  // A watcher that starts again has forgotten its items.
  item_->setWatcherRestarted([this] {
    item_->remove();
    item_->add();
  });
  // Without a watcher (no notification area) the title and alert remain.
  item_->add();
}

void TaskbarIndicator::hideItem() {
  if (!item_) return;
  // The item is withdrawn and destroyed while its connection is still open.
  item_->remove();
  item_.reset();
  QDBusConnection::disconnectFromBus(connectionName_);
  connectionName_.clear();
}

}  // namespace quorvanta_vision
