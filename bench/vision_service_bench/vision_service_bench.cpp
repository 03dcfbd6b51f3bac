// One tracker result on the main loop, from its notification to the emitted
// packet: the binding reads the record from the tracker library and converts
// it, the service updates the latest result and the history, sends the OSC
// datagram to a loopback receiver and delivers the packet to its listener.
// Goal: at most 100 µs. The library is libquorvanta_vision_plugin.so beside
// this program's bin folder, fed a few frames of a red ball first.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QUdpSocket>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "base/detached_task.h"
#include "base/thread_safe_poster.h"
#include "base/virtual_scheduler.h"
#include "quorvanta_vision.h"
#include "vision/ball_tracking_service.h"
#include "vision/ffi_tracker_engine.h"
#include "vision/testing/fake_camera_bridge.h"

namespace {

using namespace std::chrono_literals;
using qv::tracking::BallTrackingService;
using qv::tracking::FfiTrackerEngine;

std::string libraryPath() {
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  const std::filesystem::path path(std::string(exe, n > 0 ? static_cast<std::size_t>(n) : 0));
  const auto beside = path.parent_path() / qv::tracking::kVisionLibraryFile;
  if (std::filesystem::exists(beside)) return beside.string();
  return (path.parent_path().parent_path() / "bin" / qv::tracking::kVisionLibraryFile).string();
}

std::vector<std::uint8_t> ballFrame(int index, int w, int h) {
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(w) * h * 4, 80);
  const double cx = w * (0.3 + 0.4 * (0.5 + 0.5 * std::sin(index * 0.3)));
  const double cy = h * 0.5;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      auto* p = &bgra[(static_cast<std::size_t>(y) * w + x) * 4];
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < 20 * 20) {
        p[0] = 30;
        p[1] = 20;
        p[2] = 230;
      }
      p[3] = 255;
    }
  }
  return bgra;
}

struct Rig {
  std::shared_ptr<const qv::tracking::VisionBindings> bindings;
  qv::base::VirtualScheduler scheduler;
  qv::base::QueuedPoster poster;
  qv::tracking::testing::CallLog log = std::make_shared<std::vector<std::string>>();
  qv::tracking::testing::FakeCameraBridge camera{scheduler, log};
  FfiTrackerEngine* engine = nullptr;
  std::unique_ptr<BallTrackingService> service;
  QUdpSocket receiver;
  std::int64_t packets = 0;
  qv::base::Subscription sub;

  bool open(bool osc) {
    bindings = qv::tracking::VisionBindings::open(libraryPath());
    if (!bindings) return false;
    service = std::make_unique<BallTrackingService>(
        BallTrackingService::Dependencies{scheduler.clock(), scheduler, camera,
                                          [this]() -> std::unique_ptr<qv::tracking::TrackerEngine> {
                                            auto e = FfiTrackerEngine::create(bindings, poster);
                                            engine = e.get();
                                            return e;
                                          }});
    sub = service->packets().subscribe([this](const qv::tracking::BallPacket&) { ++packets; });
    if (osc) {
      receiver.bind(QHostAddress(QHostAddress::LocalHost), 0);
      service->setOsc(true, "127.0.0.1", receiver.localPort());
    }
    qv::base::runDetached(service->start(), "bench start");
    scheduler.advance(0ms);
    if (service->state() != qv::tracking::TrackingState::running || !engine) return false;
    // The camera is a fake: feed the tracker ourselves until it has a result.
    auto push = reinterpret_cast<decltype(&qvvis_push_frame)>(
        ::dlsym(::dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD), "qvvis_push_frame"));
    auto now = reinterpret_cast<decltype(&qvvis_now_ms)>(
        ::dlsym(::dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD), "qvvis_now_ms"));
    auto* handle =
        reinterpret_cast<qvvis_tracker*>(static_cast<std::uintptr_t>(engine->trackerHandle()));
    for (int i = 0; i < 200 && engine->lastSeq() < 3; ++i) {
      const auto frame = ballFrame(i, 320, 240);
      push(handle, frame.data(), 320, 240, 320 * 4, QVVIS_FORMAT_BGRA, now());
      std::this_thread::sleep_for(20ms);
      poster.drain();
    }
    return engine->lastSeq() >= 3;
  }
};

void notificationToPacket(benchmark::State& state) {
  Rig rig;
  if (!rig.open(state.range(0) != 0)) {
    state.SkipWithError("tracker library not available or gave no result");
    return;
  }
  std::int64_t seq = rig.engine->lastSeq();
  // The first OSC packet opens the socket.
  rig.engine->handleNotification(++seq);
  const std::int64_t before = rig.packets;
  for (auto _ : state) {
    rig.engine->handleNotification(++seq);
    // Keep the receiver's queue short, outside the measured work.
    if (rig.receiver.state() == QAbstractSocket::BoundState) {
      state.PauseTiming();
      while (rig.receiver.hasPendingDatagrams()) rig.receiver.readDatagram(nullptr, 0);
      state.ResumeTiming();
    }
  }
  state.counters["packets"] = static_cast<double>(rig.packets - before);
  state.SetLabel(state.range(0) ? "with OSC send" : "without OSC");
}
BENCHMARK(notificationToPacket)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
