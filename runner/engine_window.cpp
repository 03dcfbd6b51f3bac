#include "runner/engine_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>

#include "runner/exit_watchdog.h"
#include "runner/plugin_registration.h"

namespace qv::runner {

EngineWindow::EngineWindow(engine::EngineProject project, DesktopCalls desktopCalls,
                           ExitWatchdog& watchdog)
    : project_(std::move(project)), desktopCalls_(std::move(desktopCalls)), watchdog_(watchdog) {}

EngineWindow::~EngineWindow() {
  // Shut the engine down while this object is still whole; the base
  // destructor then finds nothing left to guard.
  viewController_.reset();
}

bool EngineWindow::onCreate() {
  if (!HostWindow::onCreate()) return false;
  failureReason_.clear();
  viewController_.reset();
  viewController_ = std::make_unique<engine::EngineViewController>(width(), height(), project_);
  engine::Engine* engine = viewController_->engine();
  QWidget* view = viewController_->view();
  if (engine == nullptr || view == nullptr) {
    failureReason_ = viewController_->failureReason();
    if (failureReason_.isEmpty()) {
      failureReason_ = engine == nullptr ? QStringLiteral("the engine could not be created")
                                         : QStringLiteral("the engine view could not be created");
    }
    viewController_.reset();
    return false;
  }
  registerPlugins(*engine);
  setChildContent(view);

  QPointer<EngineWindow> self(this);
  engine->setExitApprovedCallback([self] {
    // Not from inside the engine's own call: destroying the window shuts
    // the engine down.
    if (self) QTimer::singleShot(0, self, [self] { self->destroyWindow(); });
  });
  engine->setNextFrameCallback([self] {
    if (self) self->showOnFirstFrame();
  });
  // A frame may already have been produced before the callback was set.
  engine->forceRedraw();
  return true;
}

void EngineWindow::requestQuit() {
  engine::Engine* engine = viewController_ ? viewController_->engine() : nullptr;
  if (engine == nullptr) {
    QCoreApplication::quit();
    return;
  }
  engine->requestAppQuit();
}

void EngineWindow::showOnFirstFrame() {
  if (!isCreated()) return;
  if (!startHidden_) show();
  if (firstFrame_) {
    auto handler = std::move(firstFrame_);
    firstFrame_ = nullptr;
    handler();
  }
}

void EngineWindow::onDestroy() {
  if (viewController_) {
    watchdog_.arm();
    // Destroys the plug-ins and the application's widgets, unloads it.
    setChildContent(nullptr);
    viewController_.reset();
  }
  HostWindow::onDestroy();
}

bool EngineWindow::event(QEvent* event) {
  // A close by the user (not one made by code) may mean "hide" in
  // background mode.
  if (event->type() == QEvent::Close && event->spontaneous() && desktopCalls_.hideOnClose &&
      desktopCalls_.hideOnClose(this)) {
    event->ignore();
    return true;
  }
  if (viewController_) {
    if (engine::Engine* engine = viewController_->engine()) {
      if (engine->handleTopLevelWindowEvent(this, event).has_value()) {
        // A close the engine took over is decided by the application
        // through the exit protocol, not by Qt.
        if (event->type() == QEvent::Close) event->ignore();
        return true;
      }
      // The system's fonts changed (Qt tells every widget).
      if (event->type() == QEvent::ApplicationFontChange) engine->reloadSystemFonts();
    }
  }
  return HostWindow::event(event);
}

}  // namespace qv::runner
