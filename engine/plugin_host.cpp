/*
 * Gives plug-ins one shared set of services and controls the order in which it all goes away.
 * Registrars are thin per-name views: they hold a reference to the same Impl, so their plug-ins
 * and window delegates land in common containers. Window events walk the delegates until one
 * returns true. shutdown() first raises a flag that makes registrars turn new registrations away,
 * then stops messaging, destroys plug-ins and clears what they left behind.
 */
#include "engine/plugin_host.h"

#include <QPointer>
#include <QWidget>
#include <exception>
#include <map>
#include <vector>

#include "engine/texture_registrar_impl.h"

namespace qv::engine {

struct PluginHost::Impl {
  class Registrar final : public PluginRegistrar {
   public:
    Registrar(Impl& impl, std::string name) : impl_(impl), name_(std::move(name)) {}
    const std::string& pluginName() const override { return name_; }
    BinaryMessenger& messenger() override { return impl_.messenger.platformSide(); }
    TextureRegistrar& textureRegistrar() override { return impl_.textures; }
    void addPlugin(std::unique_ptr<Plugin> plugin) override {
      if (!plugin) return;
      // Reached when a plug-in's destructor adds another one during shutdown(). The parameter owns
      // the object, so returning destroys it and the list being emptied cannot grow.
      if (impl_.shutDown) {
        reportEngineDiagnostic("plug-in of " + name_ + " added after shutdown; destroyed");
        return;
      }
      impl_.plugins.push_back(std::move(plugin));
    }
    QWidget* topLevelWindow() override { return impl_.topLevelWindow(); }
    int registerTopLevelWindowEventDelegate(TopLevelWindowEventDelegate delegate) override {
      // Ids start at 1, so 0 can stand for "not registered"; erasing id 0 later does nothing.
      if (!delegate || impl_.shutDown) return 0;
      const int id = impl_.nextDelegate++;
      impl_.delegates.emplace(id, std::move(delegate));
      return id;
    }
    void unregisterTopLevelWindowEventDelegate(int id) override { impl_.delegates.erase(id); }

   private:
    Impl& impl_;
    std::string name_;
  };

  Impl() : poster(MainThreadPoster::create()), messenger(poster), textures(poster) {}

  // Must stay declared before messenger and textures: members are initialised in declaration
  // order, and both are constructed from it.
  MainThreadPoster poster;
  InProcessMessenger messenger;
  TextureRegistrarImpl textures;
  std::map<std::string, std::unique_ptr<Registrar>> registrars;
  std::vector<std::unique_ptr<Plugin>> plugins;  // registration order
  std::map<int, TopLevelWindowEventDelegate>
      delegates;  // ids grow, so map order is registration order
  int nextDelegate = 1;
  // QPointer becomes null when the widget is deleted, so topLevelWindow() then moves on to the
  // fallback instead of returning a dangling pointer.
  QPointer<QWidget> window;
  std::function<QWidget*()> windowFallback;
  QWidget* topLevelWindow() const {
    if (window) return window;
    return windowFallback ? windowFallback() : nullptr;
  }
  bool shutDown = false;
};

PluginHost::PluginHost() : impl_(std::make_unique<Impl>()) {}

PluginHost::~PluginHost() {
  shutdown();
  clearAppSide();
}

PluginRegistrar* PluginHost::registrarForPlugin(const std::string& name) {
  if (impl_->shutDown) return nullptr;
  // The registrar stays in the map through shutdown(), so a pointer handed out earlier remains
  // valid until the host is destroyed.
  auto& slot = impl_->registrars[name];
  if (!slot) slot = std::make_unique<Impl::Registrar>(*impl_, name);
  return slot.get();
}

BinaryMessenger& PluginHost::platformMessenger() {
  return impl_->messenger.platformSide();
}
BinaryMessenger& PluginHost::appMessenger() {
  return impl_->messenger.appSide();
}
InProcessMessenger& PluginHost::messenger() {
  return impl_->messenger;
}
TextureRegistrar& PluginHost::textureRegistrar() {
  return impl_->textures;
}
MainThreadPoster PluginHost::poster() {
  return impl_->poster;
}

void PluginHost::setTopLevelWindow(QWidget* window) {
  impl_->window = window;
}
void PluginHost::setTopLevelWindowFallback(std::function<QWidget*()> fallback) {
  impl_->windowFallback = std::move(fallback);
}
QWidget* PluginHost::topLevelWindow() const {
  return impl_->topLevelWindow();
}

bool PluginHost::dispatchTopLevelWindowEvent(QWidget* window, QEvent* event) {
  if (impl_->delegates.empty()) return false;
  // Iterates over a snapshot of ids because a delegate may change the map. One registered during
  // this dispatch first sees the next event; one removed is skipped by the lookup below.
  std::vector<int> ids;
  for (const auto& [id, d] : impl_->delegates) ids.push_back(id);
  for (int id : ids) {
    // A delegate may unregister itself or others while we go.
    auto it = impl_->delegates.find(id);
    if (it == impl_->delegates.end()) continue;
    // Called through a copy, so a delegate that unregisters itself does not destroy the callable
    // it is running in.
    auto delegate = it->second;
    try {
      if (delegate(window, event)) return true;
    } catch (const std::exception& e) {
      reportEngineDiagnostic(std::string("window event delegate threw: ") + e.what());
    } catch (...) {
      reportEngineDiagnostic("window event delegate threw");
    }
  }
  return false;
}

void PluginHost::shutdown() {
  if (impl_->shutDown) return;
  // Set before any plug-in is destroyed, so whatever the destructors call already sees the host as
  // shut down; it also makes a nested shutdown() return at once.
  impl_->shutDown = true;
  impl_->messenger.close();
  auto& plugins = impl_->plugins;
  while (!plugins.empty()) {
    // Popped before destruction: a destructor may still call its registrar.
    std::unique_ptr<Plugin> last = std::move(plugins.back());
    plugins.pop_back();
    last.reset();
  }
  // Cleared only after the plug-ins are gone, as their destructors may still unregister delegates
  // by id.
  impl_->delegates.clear();
  impl_->windowFallback = {};
  impl_->messenger.clearHandlers(MessengerSide::platform);
  impl_->textures.shutdown();
}

void PluginHost::clearAppSide() {
  impl_->messenger.clearHandlers(MessengerSide::app);
}

bool PluginHost::isShutDown() const {
  return impl_->shutDown;
}

}  // namespace qv::engine
