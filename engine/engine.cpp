#include "engine/engine.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLibrary>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <exception>

#include "engine/plugin_host.h"

namespace qv::engine {

EngineProject EngineProject::fromDataFolder(const QString& dataFolder) {
  QString base = dataFolder;
  if (QDir::isRelativePath(base)) base = QCoreApplication::applicationDirPath() + "/" + base;
  base = QDir::cleanPath(base);
  EngineProject p;
  p.assetsPath = base + "/assets";
  p.icuDataPath = base + "/icudtl.dat";
  p.applicationLibraryPath = base + "/app.so";
  return p;
}

namespace {

// The view: a plain widget whose one child, the root container, always
// covers it. The container has no layout; the application sets its own.
class EngineView final : public QWidget {
 public:
  EngineView() : container_(new QWidget(this)) {
    container_->setObjectName("engineRootContainer");
    setObjectName("engineView");
  }
  QWidget* container() const { return container_; }

 protected:
  void resizeEvent(QResizeEvent*) override { container_->setGeometry(rect()); }

 private:
  QWidget* container_;
};

enum class LifeState { unknown, resumed, paused, hidden };

class EngineImpl;

class AppHostImpl final : public AppHost {
 public:
  explicit AppHostImpl(EngineImpl& engine) : engine_(engine) {}
  BinaryMessenger& messenger() override;
  TextureRegistrar& textureRegistrar() override;
  QWidget* rootContainer() override;
  void addNextFrameCallback(std::function<void()> callback) override;
  void scheduleFrame() override;
  void setLifecycleHandlers(LifecycleHandlers handlers) override;
  void requestAppExit() override;

 private:
  EngineImpl& engine_;
};

class EngineImpl final : public Engine {
 public:
  EngineImpl(int width, int height, std::unique_ptr<QLibrary> library, QvAppEntryFunction entry,
             std::vector<std::string> arguments)
      : appHost_(*this),
        library_(std::move(library)),
        entry_(entry),
        arguments_(std::move(arguments)) {
    view_ = new EngineView;
    if (width > 0 && height > 0) {
      view_->resize(width, height);
      view_->container()->setGeometry(0, 0, width, height);
    }
    container_ = view_->container();
    QPointer<QWidget> view = view_.data();
    host_.setTopLevelWindowFallback([view]() -> QWidget* {
      if (!view) return nullptr;
      QWidget* w = view->window();
      return w == view ? nullptr : w;
    });
    // The next turn, so that the host registers its plug-ins first.
    host_.poster().post([this] { runEntry(); });
  }

  // Plug-ins first (reverse order), then the application's widgets, then
  // the library. Everything queued for the application is dropped before
  // the library goes, so none of its code runs or is destroyed afterwards.
  ~EngineImpl() override {
    host_.shutdown();
    delete view_.data();
    host_.clearAppSide();
    lifecycle_ = {};
    appFrameCallbacks_.clear();
    engineFrameCallback_ = {};
    exitApproved_ = {};
    // Objects of the library's classes waiting for deleteLater are deleted
    // now: their destructors are the library's code.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Queued calls (a zero-time timer's among them) hold functors whose code
    // is the library's: destroy them now, unrun, while it is still loaded.
    QCoreApplication::removePostedEvents(nullptr, QEvent::MetaCall);
    if (library_) library_->unload();
  }

  QWidget* view() const { return view_; }
  QWidget* container() const { return container_; }
  bool shuttingDown() const { return host_.isShutDown(); }
  PluginHost& host() { return host_; }
  // The application's own exit request: as a close of the top-level window.
  void requestAppExit() {
    if (shuttingDown()) return;
    QWidget* window = host_.topLevelWindow();
    if (window == nullptr && view_) window = view_->window();
    startExitRequest(window);
  }

  // Engine
  PluginRegistrar* registrarForPlugin(const std::string& name) override {
    return host_.registrarForPlugin(name);
  }
  BinaryMessenger& messenger() override { return host_.platformMessenger(); }
  TextureRegistrar& textureRegistrar() override { return host_.textureRegistrar(); }
  void setNextFrameCallback(std::function<void()> callback) override {
    engineFrameCallback_ = std::move(callback);
    if (engineFrameCallback_) scheduleFrame();
  }
  void forceRedraw() override {
    if (view_) view_->update();
    scheduleFrame();
  }
  void reloadSystemFonts() override {
    if (lifecycle_.fontsChanged) lifecycle_.fontsChanged();
    if (!view_) return;
    // Widgets re-resolve their fonts against the current system fonts.
    QList<QWidget*> widgets = view_->findChildren<QWidget*>();
    widgets.prepend(view_);
    for (const QPointer<QWidget> w : widgets) {
      if (!w) continue;
      QEvent change(QEvent::ApplicationFontChange);
      QCoreApplication::sendEvent(w, &change);
      if (w) w->updateGeometry();
    }
    forceRedraw();
  }
  std::optional<bool> handleTopLevelWindowEvent(QWidget* window, QEvent* event) override;
  void setExitApprovedCallback(std::function<void()> callback) override {
    exitApproved_ = std::move(callback);
  }
  void requestAppQuit() override {
    if (shuttingDown()) return;
    if (lifecycle_.quitRequested) lifecycle_.quitRequested();
    if (exitPending_) {
      quitAfterPending_ = true;
      return;
    }
    requestAppExit();
  }
  void notifyResumed() override { enter(LifeState::resumed); }
  void notifyPaused() override { enter(LifeState::paused); }
  void notifyHidden() override { enter(LifeState::hidden); }

  // For the application
  void addAppFrameCallback(std::function<void()> callback) {
    if (!callback || shuttingDown()) return;
    appFrameCallbacks_.push_back(std::move(callback));
    scheduleFrame();
  }
  void setLifecycleHandlers(LifecycleHandlers handlers) {
    if (!shuttingDown()) lifecycle_ = std::move(handlers);
  }

  void scheduleFrame() {
    if (!entryRan_) {
      frameWanted_ = true;
      return;
    }
    if (frameScheduled_ || shuttingDown()) return;
    frameScheduled_ = host_.poster().post([this] { produceFrame(); });
  }

 private:
  void runEntry() {
    std::vector<const char*> argv;
    for (const auto& a : arguments_) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    try {
      int rc = entry_(&appHost_, static_cast<int>(arguments_.size()), argv.data());
      if (rc != 0) reportEngineDiagnostic("application entry returned " + std::to_string(rc));
    } catch (const std::exception& e) {
      reportEngineDiagnostic(std::string("application entry threw: ") + e.what());
    } catch (...) {
      reportEngineDiagnostic("application entry threw");
    }
    entryRan_ = true;
    // The application has built its root view: that makes the first frame.
    frameWanted_ = false;
    scheduleFrame();
  }

  // One frame. While the view is visible it is painted at once (repaint);
  // while it is not (the host keeps its window hidden until the first
  // frame), the root container is rendered offscreen into an image, which
  // lays out and paints the application's widgets just the same. The
  // callbacks waiting at that moment run afterwards, once each; callbacks
  // added by them wait for the next frame.
  void produceFrame() {
    frameScheduled_ = false;
    if (view_ && view_->isVisible()) {
      view_->repaint();
    } else if (container_ && !container_->size().isEmpty()) {
      QImage image(container_->size(), QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::transparent);
      container_->render(&image);
    }
    {
      auto appCallbacks = std::move(appFrameCallbacks_);
      appFrameCallbacks_.clear();
      for (auto& cb : appCallbacks) cb();
    }
    // The host's callback last: it may destroy the engine.
    auto engineCallback = std::move(engineFrameCallback_);
    engineFrameCallback_ = {};
    if (engineCallback) engineCallback();
  }

  void enter(LifeState state) {
    if (state == life_ || shuttingDown()) return;
    life_ = state;
    const auto& handler = state == LifeState::resumed  ? lifecycle_.resumed
                          : state == LifeState::paused ? lifecycle_.paused
                                                       : lifecycle_.hidden;
    if (handler) {
      auto copy = handler;
      copy();
    }
  }

  std::optional<bool> handleClose(QWidget* window, QEvent* event);
  void startExitRequest(QPointer<QWidget> window);
  void approveExit(QPointer<QWidget> window);
  void onExitAnswer(ExitResponse response, QPointer<QWidget> window);

  PluginHost host_;
  AppHostImpl appHost_;
  std::unique_ptr<QLibrary> library_;
  QvAppEntryFunction entry_;
  std::vector<std::string> arguments_;
  QPointer<EngineView> view_;
  QPointer<QWidget> container_;
  LifecycleHandlers lifecycle_;
  std::vector<std::function<void()>> appFrameCallbacks_;
  std::function<void()> engineFrameCallback_;
  std::function<void()> exitApproved_;
  bool entryRan_ = false;
  bool frameWanted_ = false;
  bool frameScheduled_ = false;
  bool exitPending_ = false;
  bool quitAfterPending_ = false;
  bool closeApproved_ = false;
  LifeState life_ = LifeState::unknown;
};

std::optional<bool> EngineImpl::handleTopLevelWindowEvent(QWidget* window, QEvent* event) {
  if (!event || shuttingDown()) return std::nullopt;
  if (window && !host_.topLevelWindow()) host_.setTopLevelWindow(window);
  if (host_.dispatchTopLevelWindowEvent(window, event)) return true;
  switch (event->type()) {
    case QEvent::Close:
      return handleClose(window, event);
    case QEvent::Show:
      if (window && !window->isMinimized()) notifyResumed();
      break;
    case QEvent::Hide:
      notifyHidden();
      break;
    case QEvent::WindowStateChange:
      if (window && window->isMinimized()) {
        notifyHidden();
      } else if (window && window->isVisible()) {
        notifyResumed();
      }
      break;
    default:
      break;
  }
  return std::nullopt;
}

// A close of the top-level window is the application's to decide: the event
// is consumed and the exit-approved callback runs only when it agrees.
std::optional<bool> EngineImpl::handleClose(QWidget* window, QEvent* event) {
  if (closeApproved_) {
    // Our own close() after an approval without a host callback.
    closeApproved_ = false;
    return std::nullopt;
  }
  event->ignore();
  startExitRequest(window);
  return true;
}

void EngineImpl::startExitRequest(QPointer<QWidget> target) {
  if (exitPending_) return;
  exitPending_ = true;
  if (!lifecycle_.exitRequested) {
    approveExit(target);
    return;
  }
  struct Once {
    MainThreadPoster poster;
    std::function<void(ExitResponse)> deliver;
    std::atomic<bool> used{false};
    ~Once() {
      if (used.load() || !poster.isOpen()) return;
      reportEngineDiagnostic("exit request dropped unanswered; treated as cancel");
      poster.post([d = deliver] { d(ExitResponse::cancel); });
    }
  };
  auto once = std::make_shared<Once>();
  once->poster = host_.poster();
  once->deliver = [this, target](ExitResponse r) { onExitAnswer(r, target); };
  auto answer = [once](ExitResponse r) {
    if (once->used.exchange(true)) {
      reportEngineDiagnostic("exit request answered twice; ignored");
      return;
    }
    once->poster.post([d = once->deliver, r] { d(r); });
  };
  auto handler = lifecycle_.exitRequested;
  handler(std::move(answer));
}

void EngineImpl::onExitAnswer(ExitResponse response, QPointer<QWidget> window) {
  if (!exitPending_) return;
  if (response == ExitResponse::exit) {
    approveExit(window);
  } else {
    exitPending_ = false;
    // A quit came while a close was being decided (and hidden): it goes on.
    if (std::exchange(quitAfterPending_, false)) requestAppExit();
  }
}

void EngineImpl::approveExit(QPointer<QWidget> window) {
  // Never inside the close event itself: the host destroys the window.
  host_.poster().post([this, window] {
    exitPending_ = false;
    if (exitApproved_) {
      auto cb = exitApproved_;
      cb();
    } else if (window) {
      closeApproved_ = true;
      window->close();
      closeApproved_ = false;
    }
  });
}

BinaryMessenger& AppHostImpl::messenger() {
  return engine_.host().appMessenger();
}
TextureRegistrar& AppHostImpl::textureRegistrar() {
  return engine_.host().textureRegistrar();
}
QWidget* AppHostImpl::rootContainer() {
  return engine_.container();
}
void AppHostImpl::addNextFrameCallback(std::function<void()> callback) {
  engine_.addAppFrameCallback(std::move(callback));
}
void AppHostImpl::scheduleFrame() {
  engine_.scheduleFrame();
}
void AppHostImpl::setLifecycleHandlers(LifecycleHandlers handlers) {
  engine_.setLifecycleHandlers(std::move(handlers));
}
void AppHostImpl::requestAppExit() {
  engine_.requestAppExit();
}

}  // namespace

struct EngineViewController::Impl {
  std::unique_ptr<EngineImpl> engine;
  QString failure;
};

EngineViewController::EngineViewController(int width, int height, const EngineProject& project)
    : impl_(std::make_unique<Impl>()) {
  auto fail = [this](const QString& why) {
    impl_->failure = why;
    reportEngineDiagnostic(why.toStdString());
  };
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
    fail("engine: no QApplication");
    return;
  }
  const QString path = project.applicationLibraryPath;
  if (path.isEmpty() || !QFileInfo(path).isAbsolute()) {
    fail("application library path is not absolute: \"" + path + "\"");
    return;
  }
  if (!QFileInfo(path).isFile()) {
    fail("application library not found: " + path);
    return;
  }
  auto library = std::make_unique<QLibrary>(path);
  library->setLoadHints(QLibrary::ResolveAllSymbolsHint);
  if (!library->load()) {
    fail("cannot load the application library: " + library->errorString());
    return;
  }
  const std::string symbol = project.entrypoint.empty() ? QV_APP_ENTRY_SYMBOL : project.entrypoint;
  auto entry = reinterpret_cast<QvAppEntryFunction>(library->resolve(symbol.c_str()));
  if (!entry) {
    fail(QString("entry point %1 missing in %2").arg(QString::fromStdString(symbol), path));
    library->unload();
    return;
  }
  impl_->engine = std::make_unique<EngineImpl>(width, height, std::move(library), entry,
                                               project.entrypointArguments);
}

EngineViewController::~EngineViewController() = default;

Engine* EngineViewController::engine() {
  return impl_->engine.get();
}

QWidget* EngineViewController::view() {
  return impl_->engine ? impl_->engine->view() : nullptr;
}

const QString& EngineViewController::failureReason() const {
  return impl_->failure;
}

}  // namespace qv::engine
