/*
 * Drives a PluginHost through its registrars and checks two orders: plug-ins are destroyed
 * last-registered first, and window event delegates run first-registered first until one returns
 * true. Both tests interleave the registrations of two registrars, so the expected order spans the
 * whole host. Destruction shows in a log the plug-ins share; replies come back over the
 * application side's messenger and need the main loop to turn.
 */
#include <gtest/gtest.h>

#include <QEvent>
#include <QWidget>

#include "engine/method_channel.h"
#include "engine/plugin_host.h"
#include "test_support.h"

namespace qv::engine {
namespace {

using testing::drain;
using testing::spinUntil;

class RecordingPlugin : public Plugin {
 public:
  // The handler captures this and reads name_, so the plug-in must stay at one address while calls
  // can reach it. name_ is declared ahead of channel_ because the channel's name is built from it;
  // with the two fields swapped, an unconstructed string would be read.
  RecordingPlugin(std::string name, std::vector<std::string>& log, PluginRegistrar& registrar)
      : name_(std::move(name)), log_(log), channel_(registrar.messenger(), "test/" + name_) {
    channel_.setMethodCallHandler(
        [this](const MethodCall&, std::unique_ptr<MethodResult> r) { r->success(name_); });
  }
  ~RecordingPlugin() override { log_.push_back(name_); }

 private:
  std::string name_;
  std::vector<std::string>& log_;
  MethodChannel channel_;
};

TEST(EnginePluginRegistrar, DestroysPluginsAtShutdownInReverseRegistrationOrder) {
  // Declared before the host, as the plug-ins write to it from their destructors and must find it
  // alive.
  std::vector<std::string> destroyed;
  PluginHost host;
  PluginRegistrar* audio = host.registrarForPlugin("AudioPlugin");
  PluginRegistrar* vision = host.registrarForPlugin("VisionPlugin");
  EXPECT_EQ(host.registrarForPlugin("AudioPlugin"), audio);
  EXPECT_EQ(audio->pluginName(), "AudioPlugin");
  audio->addPlugin(std::make_unique<RecordingPlugin>("a1", destroyed, *audio));
  vision->addPlugin(std::make_unique<RecordingPlugin>("v1", destroyed, *vision));
  // Registered after v1 though it shares a1's registrar: tearing down one registrar at a time
  // would give a2, a1, v1 or v1, a2, a1 and fail the check below.
  audio->addPlugin(std::make_unique<RecordingPlugin>("a2", destroyed, *audio));

  // Registered plug-ins answer the application side.
  std::optional<MethodResponse> response;
  MethodChannel(host.appMessenger(), "test/v1").invokeMethod("who", {}, [&](MethodResponse r) {
    response = std::move(r);
  });
  ASSERT_TRUE(spinUntil([&] { return response.has_value(); }));
  EXPECT_TRUE(response->value == EncodableValue("v1"));

  EXPECT_TRUE(destroyed.empty());
  host.shutdown();
  EXPECT_EQ(destroyed, (std::vector<std::string>{"a2", "v1", "a1"}));
  EXPECT_EQ(host.registrarForPlugin("Late"), nullptr);

  // Their handlers are gone with them.
  response.reset();
  MethodChannel(host.appMessenger(), "test/v1").invokeMethod("who", {}, [&](MethodResponse r) {
    response = std::move(r);
  });
  drain();
  EXPECT_FALSE(response.has_value());
}

TEST(EnginePluginRegistrar, WindowEventDelegatesRunInRegistrationOrderUntilOneConsumes) {
  PluginHost host;
  QWidget window;
  host.setTopLevelWindow(&window);
  PluginRegistrar* a = host.registrarForPlugin("A");
  PluginRegistrar* b = host.registrarForPlugin("B");
  EXPECT_EQ(a->topLevelWindow(), &window);

  std::vector<std::string> seen;
  int idB = 0;
  a->registerTopLevelWindowEventDelegate([&](QWidget* w, QEvent*) {
    EXPECT_EQ(w, &window);
    seen.push_back("a1");
    return false;
  });
  idB = b->registerTopLevelWindowEventDelegate([&](QWidget*, QEvent* e) {
    seen.push_back("b");
    return e->type() == QEvent::Close;
  });
  // On Close, b returns true and this delegate is skipped; on WindowActivate b returns false, so
  // the walk gets here and dispatch reports false.
  a->registerTopLevelWindowEventDelegate([&](QWidget*, QEvent*) {
    seen.push_back("a2");
    return false;
  });

  QEvent close(QEvent::Close);
  EXPECT_TRUE(host.dispatchTopLevelWindowEvent(&window, &close));
  EXPECT_EQ(seen, (std::vector<std::string>{"a1", "b"}));

  seen.clear();
  QEvent other(QEvent::WindowActivate);
  EXPECT_FALSE(host.dispatchTopLevelWindowEvent(&window, &other));
  EXPECT_EQ(seen, (std::vector<std::string>{"a1", "b", "a2"}));

  seen.clear();
  b->unregisterTopLevelWindowEventDelegate(idB);
  EXPECT_FALSE(host.dispatchTopLevelWindowEvent(&window, &close));
  EXPECT_EQ(seen, (std::vector<std::string>{"a1", "a2"}));
}

}  // namespace
}  // namespace qv::engine
