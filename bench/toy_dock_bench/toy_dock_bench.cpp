// The toy call dock in a shown window with 4 peers that allow control (two
// vibrators each) and 3 local devices (the demo device and two more):
//  - a rebuild as the dock layer makes one (a new dock takes over the
//    body), and a first build with a fresh body;
//  - a controller change followed by the dock (every row updated in place);
//  - 100 changes of the output level: the meter repaints each time and the
//    body is not rebuilt ("rebuilds" must stay 0, "paints" 100).
// Target: a rebuild under 4 ms, within a frame. No peer library does this
// work, so there is no side-by-side figure.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <memory>

#include "base/virtual_scheduler.h"
#include "toys/native/demo_device_backend.h"
#include "toys/testing/scripted_toy_backend.h"
#include "toys_ui/controller/toy_controller.h"
#include "toys_ui/session/toy_control_session.h"
#include "toys_ui/ui/toy_call_dock.h"

namespace {

using namespace std::chrono_literals;
using namespace qv;
using toys_ui::ToyControlSession;

constexpr int kPeers = 4;

struct Bench {
  Bench() {
    toys_ui::ToyController::Options o;
    o.backendFactory = [this]() -> std::unique_ptr<toys::ToyBackend> {
      auto s = std::make_unique<toys::testing::ScriptedToyBackend>(toys::clockOf(scheduler.clock()),
                                                                   scheduler);
      inner = s.get();
      return std::make_unique<toys::DemoDeviceBackend>(std::move(s));
    };
    controller = std::make_unique<toys_ui::ToyController>(scheduler.clock(), scheduler, o);
    controller->ensureStarted();
    startPair();
    for (const char* id : {"toy-a", "toy-b"}) {
      inner->emit(toys::DeviceAdded{toys::testing::testToy(id)});
    }
    settle();
    session = std::make_shared<ToyControlSession>(
        true, *controller, std::nullopt, toys_ui::SessionKind::p2p, "me", "room",
        [](std::string, toys_ui::WireJson, std::optional<std::string>) -> QCoro::Task<bool> {
          co_return true;
        },
        toys::clockOf(scheduler.clock()));
    const auto offer = toys_ui::grantPayload(
        "offer", std::vector{toys::ControlMode::onScreen, toys::ControlMode::pattern}, true);
    for (int p = 0; p < kPeers; ++p) {
      const std::string id = "peer-" + std::to_string(p);
      session->peerJoined(id, id, false);
      toys::ToyStatusEntry e;
      e.id = id + "-toy";
      e.name = "Toy";
      e.connected = true;
      e.enabled = true;
      e.state = toys::ToyLinkStatus::connected;
      e.kinds.assign(2, toys::ToyFeatureKind::vibrate);
      controller->applyPeerStatus(id, {e});
      session->onPeerStatus(id, {e});
      session->handle(id, "TOY_GRANT", offer);
    }
    current.set(session);
    window.resize(1000, 700);
    window.show();
    settle();
  }
  void startPair() {
    auto pair = [](toys_ui::ToyController* c) -> QCoro::Task<> {
      co_await c->pair(toys::DemoDeviceBackend::kDemoId);
    };
    pair(controller.get());
    settle();
  }
  void settle() {
    for (int i = 0; i < 4; ++i) scheduler.advance(0ms);
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
  }
  toys_ui::ToyCallDock* dock(std::shared_ptr<toys_ui::ToyDockMemory> memory) {
    auto* d = new toys_ui::ToyCallDock(current, *controller, true, {scheduler, scheduler.clock()},
                                       std::move(memory), &window);
    d->setGeometry(window.rect());
    d->show();
    return d;
  }

  base::VirtualScheduler scheduler;
  toys::testing::ScriptedToyBackend* inner = nullptr;
  std::unique_ptr<toys_ui::ToyController> controller;
  std::shared_ptr<ToyControlSession> session;
  toys_ui::ToyCallDock::CurrentSession current;
  QWidget window;
};

void BM_DockRebuild(benchmark::State& state) {
  Bench b;
  auto memory = std::make_shared<toys_ui::ToyDockMemory>();
  toys_ui::ToyCallDock* old = b.dock(memory);
  if (old->body() == nullptr || old->body()->controls() == nullptr) {
    state.SkipWithError("the dock shows no controls");
    return;
  }
  for (auto _ : state) {
    toys_ui::ToyCallDock* next = b.dock(memory);
    benchmark::DoNotOptimize(next);
    state.PauseTiming();
    delete old;
    old = next;
    state.ResumeTiming();
  }
  delete old;
}
BENCHMARK(BM_DockRebuild)->Unit(benchmark::kMicrosecond);

void BM_DockFirstBuild(benchmark::State& state) {
  Bench b;
  for (auto _ : state) {
    auto* d = b.dock(std::make_shared<toys_ui::ToyDockMemory>());
    benchmark::DoNotOptimize(d);
    state.PauseTiming();
    delete d;
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DockFirstBuild)->Unit(benchmark::kMicrosecond);

void BM_DockFollowsAChange(benchmark::State& state) {
  Bench b;
  toys_ui::ToyCallDock* d = b.dock(nullptr);
  for (auto _ : state) b.controller->changes().emit();
  state.counters["refreshes"] = benchmark::Counter(d->body() ? d->body()->refreshes() : 0,
                                                   benchmark::Counter::kAvgIterations);
  delete d;
}
BENCHMARK(BM_DockFollowsAChange)->Unit(benchmark::kMicrosecond);

void BM_MeterLevels(benchmark::State& state) {
  Bench b;
  toys_ui::ToyCallDock* d = b.dock(nullptr);
  b.settle();
  toys_ui::ToySimpleCallBody* body = d->body();
  const int refreshes = body ? body->refreshes() : 0;
  long paints = 0, rebuilds = 0, runs = 0;
  for (auto _ : state) {
    const int before = d->meter()->paints();
    for (int i = 0; i < 100; ++i) {
      b.controller->demoOutputLevelValue().set((i % 10) / 10.0 + 0.05);
      d->meter()->repaint();  // what the next frame draws
    }
    paints += d->meter()->paints() - before;
    ++runs;
  }
  rebuilds = body ? body->refreshes() - refreshes : 0;
  state.counters["paints"] = benchmark::Counter(double(paints) / std::max(1L, runs));
  state.counters["rebuilds"] = benchmark::Counter(double(rebuilds));
  delete d;
}
BENCHMARK(BM_MeterLevels)->Unit(benchmark::kMicrosecond);

}  // namespace
