// The tracking service over the camera channel client and the tracker
// binding, with the plug-in's library (tracker and camera plug-in in one
// shared object) fed by a synthetic camera, and OSC to a loopback receiver.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QWidget>
#include <climits>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/qt_poster.h"
#include "base/qt_scheduler.h"
#include "base/testing/await_task.h"
#include "base/testing/eventually.h"
#include "engine/method_channel.h"
#include "engine/method_channel_coro.h"
#include "engine/plugin_host.h"
#include "fake_desktop_bus/fake_desktop_bus.h"
#include "vision/ball_tracking_service.h"
#include "vision/channel_camera_bridge.h"
#include "vision/ffi_tracker_engine.h"

namespace qv::tracking {
namespace {

using Log = std::shared_ptr<std::vector<std::string>>;

// Finds the plug-in relative to the test's own executable, whatever the working directory:
// /build/tests/run gives /build/bin/libvision_synthetic_plugin.so.
std::string syntheticLibrary() {
  char exe[PATH_MAX];
  // readlink writes no terminating null, so the string is built from the returned length. On
  // failure that is -1, taken as 0, which leaves a relative path starting at bin.
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  const std::filesystem::path path(std::string(exe, n > 0 ? static_cast<std::size_t>(n) : 0));
  return (path.parent_path().parent_path() / "bin" / "libvision_synthetic_plugin.so").string();
}

// Gives a task without a result the value true, which awaitTask can hand back. An exception from
// the inner task still passes through.
QCoro::Task<bool> done(QCoro::Task<> task) {
  co_await std::move(task);
  co_return true;
}

// Notes when the camera's stop was answered.
class LoggingBridge final : public CameraBridge {
 public:
  LoggingBridge(engine::BinaryMessenger& messenger, Log log) : inner_(messenger), log_(log) {}
  QCoro::Task<std::vector<CameraDevice>> list() override { return inner_.list(); }
  QCoro::Task<bool> requestPermission() override { return inner_.requestPermission(); }
  QCoro::Task<CameraStarted> start(CameraStartRequest r) override { return inner_.start(r); }
  QCoro::Task<> stop() override {
    // The entry follows the wait, so it marks the answer and not the request. A stop that throws
    // leaves no entry.
    co_await inner_.stop();
    log_->push_back("stop answered");
  }
  QCoro::Task<bool> lockAuto(bool locked) override { return inner_.lockAuto(locked); }
  QCoro::Task<> setIndicator(bool on) override { return inner_.setIndicator(on); }
  QCoro::Task<std::optional<std::string>> fault() override { return inner_.fault(); }
  base::Broadcast<>& stopRequests() override { return inner_.stopRequests(); }

 private:
  ChannelCameraBridge inner_;
  // Shared with the engine wrapper, so the entries of both land in one list and their order can be
  // compared.
  Log log_;
};

// Notes when the tracker's release begins and ends.
class LoggingEngine final : public TrackerEngine {
 public:
  LoggingEngine(std::unique_ptr<FfiTrackerEngine> inner, Log log)
      : inner_(std::move(inner)), log_(log) {}
  base::Broadcast<TrackerResult>& results() override { return inner_->results(); }
  void setParams(const BallParams& p) override { inner_->setParams(p); }
  std::optional<SmallImage> readSmall() override { return inner_->readSmall(); }
  void startAutotune(int ms) override { inner_->startAutotune(ms); }
  void cancelAutotune() override { inner_->cancelAutotune(); }
  AutotuneStatus autotuneStatus() override { return inner_->autotuneStatus(); }
  std::optional<Json> takeAutotuneReport() override { return inner_->takeAutotuneReport(); }
  // Two entries enclose the inner release: the first alone would show only that it had begun.
  QCoro::Task<> dispose() override {
    log_->push_back("dispose");
    co_await inner_->dispose();
    log_->push_back("destroyed");
  }
  std::int64_t trackerHandle() const override { return inner_->trackerHandle(); }

 private:
  std::unique_ptr<FfiTrackerEngine> inner_;
  Log log_;
};

// Loads the library and registers its plug-in, tracks until ten results have come, stops, and lets
// the service go. The checks after the inner block then work on what was collected: packets,
// results, log entries and datagrams.
TEST(VisionEndToEnd, TracksTheCameraSendsOscAndReleasesTheTrackerAfterTheStop) {
  testing::FakeDesktopBus bus;
  ASSERT_TRUE(bus.ok()) << bus.reason();
  QWidget window;
  engine::PluginHost host;
  host.setTopLevelWindow(&window);

  const std::string library = syntheticLibrary();
  // RTLD_NOW binds every function at load, so an unresolved one fails here with a message and not
  // at a later call.
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_TRUE(handle) << ::dlerror();
  using Register = void (*)(engine::PluginRegistrar*, const char*, int);
  // dlsym returns an untyped pointer, so the compiler cannot check this signature. It must be kept
  // equal to the exported function's by hand.
  auto registerPlugin = reinterpret_cast<Register>(::dlsym(handle, "vision_synthetic_register"));
  ASSERT_TRUE(registerPlugin);
  // The plug-in gets the fake bus's address, so the bus must be up by now. The 30 is the camera's
  // frame interval in milliseconds.
  registerPlugin(host.registrarForPlugin("QuorvantaVisionPluginCApi"), bus.address().c_str(), 30);
  const auto bindings = VisionBindings::open(library);
  ASSERT_TRUE(bindings);

  QUdpSocket receiver;
  ASSERT_TRUE(receiver.bind(QHostAddress(QHostAddress::LocalHost), 0));
  base::RealClock clock;
  base::QtScheduler scheduler;
  base::QtPoster poster;
  Log log = std::make_shared<std::vector<std::string>>();
  LoggingBridge bridge(host.appMessenger(), log);
  // Kept outside the block because the handle is needed once more after its tracker is gone. The
  // vectors below also outlive the service whose callbacks fill them.
  std::int64_t tracker = 0;
  std::vector<BallPacket> packets;
  std::vector<TrackerResult> results;
  {
    BallTrackingService service({clock, scheduler, bridge, [&]() -> std::unique_ptr<TrackerEngine> {
                                   auto engine = FfiTrackerEngine::create(bindings, poster);
                                   if (!engine) return nullptr;
                                   // The handle is read before the engine moves into its wrapper.
                                   // The service then owns the wrapper, and the wrapper owns the
                                   // engine.
                                   tracker = engine->trackerHandle();
                                   return std::make_unique<LoggingEngine>(std::move(engine), log);
                                 }});
    auto packetSub =
        service.packets().subscribe([&](const BallPacket& p) { packets.push_back(p); });
    auto resultSub = service.result().listen([&] {
      // A change may also leave the result empty. Such changes are skipped, so the last entry is a
      // real result even after the stop.
      if (service.result().value()) results.push_back(*service.result().value());
    });
    // Set before the start so that OSC sees the run's packets from the first one on. The datagram
    // count below depends on it.
    service.setOsc(true, "127.0.0.1", receiver.localPort());

    app::testing::awaitTask(done(service.start()));
    ASSERT_EQ(service.state(), TrackingState::running) << service.error().value_or("");
    EXPECT_EQ(service.cameras().size(), 1u);
    ASSERT_TRUE(service.started());
    // The width of the synthetic camera's only mode, 320 by 240.
    EXPECT_EQ(service.started()->width, 320);
    ASSERT_TRUE(base::testing::eventually([&] { return results.size() >= 10; }, 30000));
    app::testing::awaitTask(done(service.stop()));
    EXPECT_EQ(service.state(), TrackingState::off);
  }

  // Every frame's result reached the page and the packet stream in order.
  for (std::size_t i = 1; i < packets.size(); ++i) EXPECT_GT(packets[i].seq, packets[i - 1].seq);
  EXPECT_GT(results.back().trackWidth, 0);
  // The stream ends with an inactive packet, which tells receivers that tracking is over.
  EXPECT_FALSE(packets.back().active);
  // The tracker went only after the camera had answered its stop.
  const auto at = [&](const char* what) { return std::find(log->begin(), log->end(), what); };
  // Both entries must be shown to exist before they are compared: a missing one is found at the
  // end, and a missing "dispose" would then pass the order check.
  ASSERT_NE(at("stop answered"), log->end());
  ASSERT_NE(at("dispose"), log->end());
  EXPECT_LT(at("stop answered"), at("dispose"));
  EXPECT_NE(at("destroyed"), log->end());

  // One datagram per packet but the first, which opened the socket.
  std::vector<QByteArray> datagrams;
  ASSERT_TRUE(base::testing::eventually([&] {
    while (receiver.hasPendingDatagrams()) datagrams.push_back(receiver.receiveDatagram().data());
    // With 12 packets this waits for 11 datagrams. Adding one on the left avoids an unsigned
    // subtraction, and the equality check afterwards also catches surplus datagrams.
    return datagrams.size() + 1 >= packets.size();
  }));
  ASSERT_EQ(datagrams.size() + 1, packets.size());
  const auto last = encodeBallOsc(packets.back());
  // The inactive packet of the stop was sent too, and arrived last.
  EXPECT_EQ(datagrams.back(), QByteArray(reinterpret_cast<const char*>(last.data()), 48));

  // The plug-in no longer knows the destroyed tracker.
  engine::MethodChannel channel(host.appMessenger(), kCameraChannel);
  engine::EncodableValue args =
      engine::EncodableMap{{engine::EncodableValue("tracker"), engine::EncodableValue(tracker)}};
  const auto response =
      app::testing::awaitTask(engine::invokeMethodAsync(channel, "start", std::move(args)));
  EXPECT_EQ(response.error.message, "unknown tracker");
  // Shut down after the last channel call, while the window and the bus still exist.
  host.shutdown();
}

}  // namespace
}  // namespace qv::tracking
