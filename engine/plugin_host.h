#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/in_process_messenger.h"
#include "engine/plugin_registrar.h"

class QWidget;
class QEvent;

namespace qv::engine {

// The plug-in half of the engine: the messenger, the texture registrar and
// one registrar per plug-in name. The engine owns one; plug-in tests can use
// one on its own:
//   PluginHost host;
//   SomePluginRegisterWithRegistrar(host.registrarForPlugin("SomePlugin"));
//   MethodChannel channel(host.appMessenger(), "some/channel");
class QV_ENGINE_EXPORT PluginHost {
 public:
  PluginHost();  // main thread
  // shutdown(), if it has not run yet.
  ~PluginHost();
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  // One registrar per name, created on first request; null after shutdown.
  PluginRegistrar* registrarForPlugin(const std::string& name);
  BinaryMessenger& platformMessenger();
  BinaryMessenger& appMessenger();
  InProcessMessenger& messenger();
  TextureRegistrar& textureRegistrar();
  // The queue everything of this host posts to; closed by shutdown().
  MainThreadPoster poster();

  // What registrars report as the top-level window: the window set here, or
  // else what the fallback answers (the engine: the view's window).
  void setTopLevelWindow(QWidget* window);
  void setTopLevelWindowFallback(std::function<QWidget*()> fallback);
  QWidget* topLevelWindow() const;
  // Offers the event to the delegates in registration order; true when one
  // consumed it.
  bool dispatchTopLevelWindowEvent(QWidget* window, QEvent* event);

  // Shutting down in order: queued work is dropped and delivery stops, the
  // plug-ins are destroyed in reverse order of registration (across all
  // registrars), then their delegates, handlers and textures are forgotten.
  // The application side's handlers stay until clearAppSide(), so that they
  // can be dropped while the code that made them is still loaded.
  void shutdown();
  void clearAppSide();
  bool isShutDown() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::engine
