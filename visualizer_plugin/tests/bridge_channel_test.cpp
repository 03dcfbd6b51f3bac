// The application's renderer over the built library and its real texture
// channel: the library's plug-in registered with a plug-in host, its own
// render thread on the steady clock drawing a small stage, the bridge's
// polls on virtual time.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/detached_task.h"
#include "base/virtual_scheduler.h"
#include "engine/plugin_host.h"
#include "engine/plugin_registrar.h"
#include "native_visualizer/ffi_native_renderer.h"
#include "native_visualizer/native_visualizer_controller.h"
#include "native_visualizer/visualizer_bindings.h"

namespace qv::visualizer {
namespace {

using namespace std::chrono_literals;

class BridgeOverChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    library = ::dlopen(QVV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    const auto registration = reinterpret_cast<QvPluginRegisterFunction>(
        ::dlsym(library, "LumastagePluginRegisterWithRegistrar"));
    ASSERT_NE(registration, nullptr);
    registration(host.registrarForPlugin("LumastagePlugin"));
    auto bindings = FfiNativeVisualizerBindings::open(
        QVV_LIBRARY_PATH,
        std::make_unique<MethodChannelNativeVisualizerTextureHost>(host.appMessenger()));
    renderer = std::make_unique<FfiNativeRenderer>(std::move(bindings), scheduler);
    controller = std::make_unique<NativeVisualizerController>(*renderer);
    subscription =
        renderer->events().subscribe([this](const RendererEvent& e) { events.push_back(e); });
  }
  void TearDown() override {
    subscription = {};
    controller.reset();
    renderer.reset();
    host.shutdown();
  }

  // Qt's loop for the channel's answers, virtual time for the polls.
  template <typename Pred>
  bool runUntil(Pred pred) {
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
      if (timer.elapsed() > 120000) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      scheduler.advance(16ms);
    }
    return true;
  }
  bool has(bool (*match)(const RendererEvent&)) const {
    return std::any_of(events.begin(), events.end(), match);
  }

  void* library = nullptr;
  engine::PluginHost host;
  base::VirtualScheduler scheduler;
  std::unique_ptr<FfiNativeRenderer> renderer;
  std::unique_ptr<NativeVisualizerController> controller;
  base::Subscription subscription;
  std::vector<RendererEvent> events;
};

TEST_F(BridgeOverChannel, TheRealTextureReportsReadyFramesAndFpsAndDisposeDetachesFirst) {
  bool initialized = false;
  base::runDetached(
      [](FfiNativeRenderer& r, bool& done) -> QCoro::Task<> {
        co_await r.initialize();
        done = true;
      }(*renderer, initialized),
      "test");
  ASSERT_TRUE(runUntil([&] { return initialized; }));
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(events.front().ok);
  EXPECT_EQ(events.front().message, "Native visualizer control ready");
  ASSERT_TRUE(controller->resize(false, 160, 90, 1));

  std::optional<std::int64_t> textureId;
  ASSERT_TRUE(runUntil([&] {
    for (const RendererEvent& e : events) {
      if (e.ok && e.textureId) textureId = e.textureId;
    }
    return textureId && has([](const RendererEvent& e) { return e.frameMicros.has_value(); }) &&
           controller->fps().value().has_value();
  }));
  EXPECT_FALSE(has([](const RendererEvent& e) { return !e.ok; }));  // no fallback
  // The frames reach the engine's texture.
  bool copied = false;
  ASSERT_TRUE(runUntil([&] {
    host.textureRegistrar().copyFrame(*textureId, 160, 90, [&](const engine::PixelBuffer& f) {
      copied = f.width > 0 && f.height > 0;
    });
    return copied;
  }));

  // Dispose waits for the detach's answer, which comes once the texture is
  // unregistered; only then is the renderer destroyed.
  bool disposed = false;
  base::runDetached(
      [](FfiNativeRenderer& r, bool& done) -> QCoro::Task<> {
        co_await r.dispose();
        done = true;
      }(*renderer, disposed),
      "test");
  ASSERT_TRUE(runUntil([&] { return disposed; }));
  EXPECT_FALSE(host.textureRegistrar().copyFrame(*textureId, 160, 90, [](const auto&) {}));
}

}  // namespace
}  // namespace qv::visualizer
