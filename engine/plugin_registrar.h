#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/binary_messenger.h"
#include "engine/texture_registrar.h"

class QWidget;
class QEvent;

namespace qv::engine {

// Base of every plug-in object; the registrar owns it and destroys it when
// the engine shuts down, in reverse order of registration across all
// plug-ins.
class QV_ENGINE_EXPORT Plugin {
 public:
  virtual ~Plugin() = default;
};

// Sees every event of the top-level window before the window handles it.
// Returning true consumes the event.
using TopLevelWindowEventDelegate = std::function<bool(QWidget* window, QEvent* event)>;

class QV_ENGINE_EXPORT PluginRegistrar {
 public:
  virtual ~PluginRegistrar() = default;
  virtual const std::string& pluginName() const = 0;
  // The platform side of the messenger.
  virtual BinaryMessenger& messenger() = 0;
  virtual TextureRegistrar& textureRegistrar() = 0;
  virtual void addPlugin(std::unique_ptr<Plugin> plugin) = 0;
  // The main window hosting the view; null when there is none (tests).
  virtual QWidget* topLevelWindow() = 0;
  // Returns an id for unregistering; delegates run in registration order.
  virtual int registerTopLevelWindowEventDelegate(TopLevelWindowEventDelegate delegate) = 0;
  virtual void unregisterTopLevelWindowEventDelegate(int id) = 0;
};

}  // namespace qv::engine

// Every plug-in library exports one registration function of this shape:
//   QV_PLUGIN_EXPORT void <Name>RegisterWithRegistrar(qv::engine::PluginRegistrar* registrar);
using QvPluginRegisterFunction = void (*)(qv::engine::PluginRegistrar* registrar);
