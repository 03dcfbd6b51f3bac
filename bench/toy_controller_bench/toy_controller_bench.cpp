// The toy controller's main-loop work, on virtual time over a back end that
// only counts what it is told:
//  - one 16 ms tick with 8 enabled toys (a vibrator and two subscribed
//    sensors each, shared with the call): the controller's tick, the
//    engine's tick alone, and the difference, the controller's share.
//    Target: under 0.1 ms.
//  - stopAll() up to the back end's first stop, which comes in the same
//    loop turn. Target: under 1 ms.
// No peer library does this work, so there is no side-by-side figure.
#include <benchmark/benchmark.h>

#include <chrono>

#include "base/virtual_scheduler.h"
#include "toys/native/demo_device_backend.h"
#include "toys_ui/controller/toy_controller.h"

namespace {

using namespace std::chrono_literals;
using namespace qv::toys;
using qv::toys_ui::ToyController;

class CountingBackend final : public ToyBackend {
 public:
  ToyEventStream& events() override { return bus; }
  QCoro::Task<> startScan() override { co_return; }
  QCoro::Task<> stopScan() override { co_return; }
  QCoro::Task<> rescan() override { co_return; }
  QCoro::Task<> connect(std::string) override { co_return; }
  QCoro::Task<> disconnect(std::string) override { co_return; }
  void sendScalar(const std::string&, int, double) override { ++outputs; }
  void sendRotate(const std::string&, int, double, bool) override {}
  void sendLinear(const std::string&, int, double, int) override {}
  void stopDevice(const std::string&) override {}
  void stopAll() override {
    if (!firstStop) firstStop = std::chrono::steady_clock::now();
  }
  void readBattery(const std::string&) override {}
  void subscribeSensor(const std::string&, int) override {}
  void unsubscribeSensor(const std::string&, int) override {}
  QCoro::Task<> dispose() override {
    bus.close();
    co_return;
  }
  ToyEventBus bus;
  long outputs = 0;
  std::optional<std::chrono::steady_clock::time_point> firstStop;
};

constexpr int kToys = 8;

struct Bench {
  Bench() {
    ToyController::Options o;
    o.backendFactory = [this]() -> std::unique_ptr<ToyBackend> {
      auto b = std::make_unique<CountingBackend>();
      backend = b.get();
      return std::make_unique<DemoDeviceBackend>(std::move(b));
    };
    controller = std::make_unique<ToyController>(scheduler.clock(), scheduler, o);
    controller->ensureStarted();
    controller->setSensorSharing(true);
    addToys();
  }
  void addToys() {
    for (int t = 0; t < kToys; ++t) {
      ToyDevice toy;
      toy.id = std::to_string(t);
      toy.name = "Toy " + toy.id;
      toy.state = ToyConnectionState::connected;
      toy.features = {ToyFeature(0, ToyFeatureKind::vibrate, 20)};
      for (int s = 0; s < 2; ++s)
        toy.sensors.push_back(ToySensor{.index = s,
                                        .kind = ToySensorKind::pressure,
                                        .min = 0,
                                        .max = 100,
                                        .subscribable = true});
      backend->bus.add(DeviceAdded{toy});
      controller->setEnabled(toy.id, true);
      controller->drive({toy.id, 0, ToyFeatureKind::vibrate}, 0.2 + 0.05 * t);
    }
  }
  qv::base::VirtualScheduler scheduler;
  CountingBackend* backend = nullptr;
  std::unique_ptr<ToyController> controller;
};

void BM_ControllerTick(benchmark::State& state) {
  Bench b;
  for (auto _ : state) {
    b.scheduler.advance(16ms);  // the driver's own tick runs here
  }
  state.counters["outputs"] = static_cast<double>(b.backend->outputs);
  state.counters["sensors_subscribed"] =
      static_cast<double>(b.controller->engine()->sensors().subscribed().size());
}
BENCHMARK(BM_ControllerTick)->Unit(benchmark::kMicrosecond);

void BM_EngineTickAlone(benchmark::State& state) {
  Bench b;
  for (auto _ : state) {
    b.scheduler.clock().advance(std::chrono::microseconds(16000));
    b.controller->engine()->tick();
  }
}
BENCHMARK(BM_EngineTickAlone)->Unit(benchmark::kMicrosecond);

void BM_ControllerShareOfATick(benchmark::State& state) {
  Bench b;
  for (auto _ : state) {
    b.scheduler.clock().advance(std::chrono::microseconds(16000));
    const auto t0 = std::chrono::steady_clock::now();
    b.controller->tick();
    const auto t1 = std::chrono::steady_clock::now();
    b.controller->engine()->tick();
    const auto t2 = std::chrono::steady_clock::now();
    // The controller's tick holds the engine's: what it adds is the share.
    const auto share = (t1 - t0) - (t2 - t1);
    state.SetIterationTime(std::max(0.0, std::chrono::duration<double>(share).count()));
  }
}
BENCHMARK(BM_ControllerShareOfATick)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_StopAllToFirstBackendStop(benchmark::State& state) {
  Bench b;
  for (auto _ : state) {
    b.backend->firstStop.reset();
    const auto t0 = std::chrono::steady_clock::now();
    auto task = b.controller->stopAll();
    if (!b.backend->firstStop) {
      state.SkipWithError("the stop did not reach the back end in the same turn");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(*b.backend->firstStop - t0).count());
    state.PauseTiming();
    b.scheduler.advance(0ms);
    b.controller->resume();
    b.scheduler.advance(100ms);
    b.addToys();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StopAllToFirstBackendStop)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
