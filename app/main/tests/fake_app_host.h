#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/testing/eventually.h"
#include "engine/app_host.h"
#include "store_host.h"

namespace qv::app::testing {

// An engine host without an engine: a plain container widget, the
// persistence plug-in as the only plug-in, and a record of what the
// application registered.
class FakeAppHost : public engine::AppHost {
 public:
  // The application's widgets go first, while the host they talk to on the
  // way out is still whole.
  ~FakeAppHost() override { container.reset(); }
  engine::BinaryMessenger& messenger() override { return storeMessenger(); }
  engine::TextureRegistrar& textureRegistrar() override { return textures_; }
  QWidget* rootContainer() override { return container.get(); }
  void addNextFrameCallback(std::function<void()> callback) override {
    nextFrame.push_back(std::move(callback));
  }
  void scheduleFrame() override { ++framesScheduled; }
  void setLifecycleHandlers(engine::LifecycleHandlers h) override {
    handlers = std::move(h);
    ++handlerChanges;
  }

  // What the host answers to a close of the window (exit steps may answer
  // on later turns of the loop; none when nothing came within 5 s).
  std::optional<engine::ExitResponse> requestExit() {
    if (!handlers.exitRequested) return engine::ExitResponse::exit;
    auto response = std::make_shared<std::optional<engine::ExitResponse>>();
    handlers.exitRequested([response](engine::ExitResponse r) { *response = r; });
    QElapsedTimer timer;
    timer.start();
    while (!*response && timer.elapsed() < 5000) {
      base::testing::handleEventsOrWait(5);
    }
    return *response;
  }

  std::unique_ptr<QWidget> container = std::make_unique<QWidget>();
  engine::LifecycleHandlers handlers;
  int handlerChanges = 0;
  int framesScheduled = 0;
  std::vector<std::function<void()>> nextFrame;

 private:
  class NullTextures : public engine::TextureRegistrar {
   public:
    int64_t registerTexture(engine::PixelBufferTexture*) override { return -1; }
    bool markTextureFrameAvailable(int64_t) override { return false; }
    void unregisterTexture(int64_t, std::function<void()> done) override {
      if (done) done();
    }
  };
  NullTextures textures_;
};

}  // namespace qv::app::testing
