#pragma once

#include <functional>

#include "engine/binary_messenger.h"
#include "engine/texture_registrar.h"

class QWidget;

namespace qv::engine {

enum class ExitResponse { exit, cancel };

// Lifecycle events the application may ask for. Unset members are ignored;
// with no exit handler an exit request proceeds.
struct LifecycleHandlers {
  // Answer exactly once (on the main thread); the host waits for it.
  std::function<void(std::function<void(ExitResponse)> answer)> exitRequested;
  // The host ends the program (a signal, the session ending): the exit
  // request that follows is a quit, not one background mode may turn into
  // hiding the window.
  std::function<void()> quitRequested;
  std::function<void()> resumed;
  std::function<void()> paused;
  std::function<void()> hidden;
  std::function<void()> fontsChanged;
};

// What the engine gives the application library.
class QV_ENGINE_EXPORT AppHost {
 public:
  virtual ~AppHost() = default;
  // The application side of the messenger.
  virtual BinaryMessenger& messenger() = 0;
  // For showing textures by id (see texture_view.h).
  virtual TextureRegistrar& textureRegistrar() = 0;
  // The widget that fills the view; the application puts its root view in it
  // (it has no layout of its own; the application may set one). Null after
  // shutdown.
  virtual QWidget* rootContainer() = 0;
  // Runs once, after the next frame has been painted (a frame is scheduled).
  virtual void addNextFrameCallback(std::function<void()> callback) = 0;
  // Ask for a new frame soon.
  virtual void scheduleFrame() = 0;
  virtual void setLifecycleHandlers(LifecycleHandlers handlers) = 0;
  // Asks for an exit the application may still cancel: it runs as a close
  // of the main window does (the exit handler decides; an approved exit
  // destroys the window). Ignored while another exit request is pending.
  virtual void requestAppExit() {}
};

}  // namespace qv::engine

// The entry point the application library exports. It runs on the main
// thread after the host registered its plug-ins; arguments are UTF-8.
// Returns 0 when the application started.
#define QV_APP_ENTRY_SYMBOL "quorvanta_app_main"
using QvAppEntryFunction = int (*)(qv::engine::AppHost* host, int argc, const char* const* argv);
