#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/app_host.h"
#include "engine/plugin_registrar.h"

class QWidget;
class QEvent;

namespace qv::engine {

// Where the engine finds the application: an assets folder, the ICU data
// file (kept for the shape of the project, unused here), the application
// library, its entry-point name (empty: the default) and its arguments.
struct QV_ENGINE_EXPORT EngineProject {
  QString assetsPath;
  QString icuDataPath;
  QString applicationLibraryPath;
  std::string entrypoint;
  std::vector<std::string> entrypointArguments;

  // The standard layout under a data folder: <data>/assets,
  // <data>/icudtl.dat, <data>/app.so. A relative folder is taken relative
  // to the executable's folder; the paths come back absolute.
  static EngineProject fromDataFolder(const QString& dataFolder);
};

class QV_ENGINE_EXPORT Engine {
 public:
  virtual ~Engine() = default;
  // One registrar per plug-in name, created on first request.
  virtual PluginRegistrar* registrarForPlugin(const std::string& name) = 0;
  // The platform side of the messenger.
  virtual BinaryMessenger& messenger() = 0;
  virtual TextureRegistrar& textureRegistrar() = 0;
  // Runs once, after the next frame has been painted; replaces a callback
  // still waiting, and schedules a frame. Frames start after the
  // application's entry point ran. While the view is visible a frame is a
  // repaint of it; while it is hidden (the host shows its window only on the
  // first frame) the root container is rendered offscreen instead.
  virtual void setNextFrameCallback(std::function<void()> callback) = 0;
  virtual void forceRedraw() = 0;
  virtual void reloadSystemFonts() = 0;
  // The host offers every top-level window event here (e.g. from an event
  // filter on its main window). The plug-ins' delegates see it first, in
  // registration order; then the engine: a QEvent::Close is ignored and
  // consumed while the application decides (see setExitApprovedCallback);
  // Show / Hide / minimise become resumed / hidden. A value means the event
  // was handled and must not be processed further (return true from the
  // filter).
  virtual std::optional<bool> handleTopLevelWindowEvent(QWidget* window, QEvent* event) = 0;
  // The host's exit protocol: called (on a later turn, never inside the close
  // event) when a close of the top-level window was approved by the
  // application, or at once when it has no exit handler. The host then
  // destroys the window. Without this callback the engine closes the window
  // itself once approved.
  virtual void setExitApprovedCallback(std::function<void()> callback) = 0;
  // The program is to end (a signal, the session ending): the application
  // hears quitRequested and then an exit request, answered through the
  // same protocol. One that arrives while another request is pending is
  // made again if that one is answered cancel.
  virtual void requestAppQuit() = 0;
  // Lifecycle notifications from the host to the application; a repeat of
  // the current state is not passed on.
  virtual void notifyResumed() = 0;
  virtual void notifyPaused() = 0;
  virtual void notifyHidden() = 0;
};

// Creates an engine and its view from a project; the application library is
// loaded at once and its entry point runs on the next turn of the event
// loop (after the host registered its plug-ins). engine() or view() is null
// when creation failed, with the reason in failureReason().
class QV_ENGINE_EXPORT EngineViewController {
 public:
  EngineViewController(int width, int height, const EngineProject& project);
  // Shuts the engine down: drops all queued work, destroys the plug-ins
  // (reverse registration order), then the application's widgets (the view
  // with them), then unloads the library. Destroy the controller before the
  // window that holds the view deletes its children.
  ~EngineViewController();
  EngineViewController(const EngineViewController&) = delete;
  EngineViewController& operator=(const EngineViewController&) = delete;

  Engine* engine();
  QWidget* view();
  const QString& failureReason() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::engine
