// One pump of a call-wide session with 16 peers that each allow control of
// 32 vibrators, on virtual time, with a send that only counts:
//  - every level changes on every tick (each peer gets a full body);
//  - steady levels (only the 200 ms repeats go out).
// Target: under 1 ms a pump. No peer library does this work, so there is
// no side-by-side figure.
#include <benchmark/benchmark.h>

#include "base/virtual_scheduler.h"
#include "toys/native/demo_device_backend.h"
#include "toys/testing/scripted_toy_backend.h"
#include "toys_ui/controller/toy_controller.h"
#include "toys_ui/session/toy_control_session.h"

namespace {

using namespace std::chrono_literals;
using namespace qv;
using toys_ui::ToyControlSession;

constexpr int kPeers = 16;
constexpr int kActuators = 32;

struct Bench {
  Bench() {
    toys_ui::ToyController::Options o;
    o.backendFactory = [this]() -> std::unique_ptr<toys::ToyBackend> {
      return std::make_unique<toys::DemoDeviceBackend>(
          std::make_unique<toys::testing::ScriptedToyBackend>(toys::clockOf(scheduler.clock()),
                                                              scheduler));
    };
    controller = std::make_unique<toys_ui::ToyController>(scheduler.clock(), scheduler, o);
    controller->ensureStarted();
    session = std::make_unique<ToyControlSession>(
        true, *controller, std::nullopt, toys_ui::SessionKind::p2p, "me", "room",
        [this](std::string, toys_ui::WireJson, std::optional<std::string>) -> QCoro::Task<bool> {
          ++sends;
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
      e.state = toys::ToyLinkStatus::connected;
      e.kinds.assign(kActuators, toys::ToyFeatureKind::vibrate);
      controller->applyPeerStatus(id, {e});
      session->handle(id, "TOY_GRANT", offer);
      ids.push_back(id);
    }
  }
  void drive(double level) {
    for (const auto& id : ids)
      for (const auto& a : session->refsFor(id)) session->driveOnScreen(id, a, level);
  }

  base::VirtualScheduler scheduler;
  std::unique_ptr<toys_ui::ToyController> controller;
  std::unique_ptr<ToyControlSession> session;
  std::vector<std::string> ids;
  long sends = 0;
};

void BM_PumpAllChanging(benchmark::State& state) {
  Bench b;
  double level = 0.1;
  for (auto _ : state) {
    state.PauseTiming();
    level = level > 0.9 ? 0.1 : level + 0.01;
    b.drive(level);
    b.scheduler.advance(33ms);
    state.ResumeTiming();
    b.session->pump();
  }
  state.counters["sends/pump"] =
      static_cast<double>(b.sends) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PumpAllChanging)->Unit(benchmark::kMicrosecond);

void BM_PumpSteady(benchmark::State& state) {
  Bench b;
  b.drive(0.5);
  for (auto _ : state) {
    state.PauseTiming();
    b.scheduler.advance(33ms);
    state.ResumeTiming();
    b.session->pump();
  }
  state.counters["sends/pump"] =
      static_cast<double>(b.sends) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PumpSteady)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
