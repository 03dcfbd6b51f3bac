#include "desktop_calls/desktop_calls.h"

#include <QTimer>
#include <QWidget>

#include "desktop_calls/app_identity.h"
#include "desktop_calls/desktop_presence.h"
#include "desktop_calls/single_instance.h"

namespace qv::desktop_calls {

namespace {
DesktopCalls* gCurrent = nullptr;
}  // namespace

DesktopCallsOptions defaultDesktopCallsOptions() {
  DesktopCallsOptions options;
  options.startedHidden = shouldStartHidden(processArguments());
  return options;
}

DesktopCalls* createDesktopCalls(engine::PluginRegistrar* registrar, DesktopCallsOptions options) {
  auto calls = std::make_unique<DesktopCalls>(registrar, options);
  DesktopCalls* raw = calls.get();
  registrar->addPlugin(std::move(calls));
  return raw;
}

DesktopCalls* DesktopCalls::current() {
  return gCurrent;
}

DesktopCalls::DesktopCalls(engine::PluginRegistrar* registrar, DesktopCallsOptions options)
    : registrar_(registrar),
      startedHidden_(options.startedHidden),
      singleInstance_(std::make_unique<SingleInstanceServer>([this] { showMainWindow(); })) {
  gCurrent = this;
  appIdentity();  // the defaults, before anything names the process
  if (startedHidden_) {
    hiddenStartTimer_ = std::make_unique<QTimer>();
    hiddenStartTimer_->setSingleShot(true);
    hiddenStartTimer_->setInterval(options.hiddenStartCheckMs);
    QObject::connect(hiddenStartTimer_.get(), &QTimer::timeout, [this] { onHiddenStartCheck(); });
    hiddenStartTimer_->start();
  }
  setPresenceListener([this] { onPresenceChanged(); });
  onPresenceChanged();
}

DesktopCalls::~DesktopCalls() {
  setPresenceListener({});
  hiddenStartTimer_.reset();
  singleInstance_.reset();
  if (gCurrent == this) gCurrent = nullptr;
}

QWidget* DesktopCalls::mainWindow() const {
  QWidget* window = registrar_ ? registrar_->topLevelWindow() : nullptr;
  return window ? window->window() : nullptr;
}

void DesktopCalls::showMainWindow() {
  QWidget* window = mainWindow();
  if (window == nullptr) return;
  if (window->isMinimized()) {
    window->showNormal();
  } else {
    window->show();
  }
  window->raise();
  window->activateWindow();
}

void DesktopCalls::hideMainWindow() {
  if (QWidget* window = mainWindow()) window->hide();
}

bool DesktopCalls::hideOnClose() {
  if (!desktopPresence().inBackground()) return false;
  hideMainWindow();
  return true;
}

bool DesktopCalls::singleInstanceListening() const {
  return singleInstance_ && singleInstance_->listening();
}

void DesktopCalls::onPresenceChanged() {
  // Other launches are forwarded exactly while closing only hides.
  singleInstance_->setListening(desktopPresence().inBackground(), appIdentity().appUserModelId);
}

void DesktopCalls::onHiddenStartCheck() {
  if (desktopPresence().inBackground()) return;
  QWidget* window = mainWindow();
  if (window && !window->isVisible()) showMainWindow();
}

}  // namespace qv::desktop_calls
