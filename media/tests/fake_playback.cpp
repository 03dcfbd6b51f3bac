/*
 * Replaces the sound card in tests by installing a factory whose back end either works or fails in
 * init. The working one keeps the render callback from init, so init has to come before start, and
 * calls it from its own thread until stop. A process-wide counter of those calls lets tests see
 * whether a device is running.
 */
#include "tests/fake_playback.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "engine/local_playback_device.h"

namespace quorvanta::media::testing {

namespace {

std::atomic<uint64_t> gFakeCallbacks{0};

class FakeBackend final : public PlaybackBackend {
 public:
  explicit FakeBackend(bool works) : works_(works) {}
  ~FakeBackend() override { stop(); }
  int32_t init(RenderFn render, void* user) override {
    if (!works_) return -7;
    render_ = render;
    user_ = user;
    return 0;
  }
  int32_t start() override {
    run_.store(true);
    thread_ = std::thread([this] {
      int16_t buffer[960];
      while (run_.load()) {
        render_(user_, buffer, 480);
        // Counted after the render returns, and stop joins this thread, so the count stands still
        // once stop is back.
        gFakeCallbacks.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    return 0;
  }
  void stop() override {
    run_.store(false);
    if (thread_.joinable()) thread_.join();
  }
  void uninit() override {}

 private:
  bool works_;
  RenderFn render_ = nullptr;
  void* user_ = nullptr;
  std::atomic<bool> run_{false};
  std::thread thread_;
};

std::unique_ptr<PlaybackBackend> working() {
  return std::make_unique<FakeBackend>(true);
}
std::unique_ptr<PlaybackBackend> failing() {
  return std::make_unique<FakeBackend>(false);
}

}  // namespace

void installFakePlayback(FakePlayback mode) {
  setPlaybackBackendFactory(mode == FakePlayback::working ? &working : &failing);
}

void restoreRealPlayback() {
  setPlaybackBackendFactory(nullptr);
}

uint64_t fakePlaybackCallbacks() {
  return gFakeCallbacks.load();
}

}  // namespace quorvanta::media::testing
