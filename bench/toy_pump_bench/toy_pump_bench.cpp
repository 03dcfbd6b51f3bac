// The native back end's main-loop work, over in-process library functions
// (so the figure is the back end's, not the engine's):
//  - one pump run that takes 256 queued events (battery, sensor readings,
//    faults and scan ends for a known toy) and publishes them. Target:
//    under 300 µs.
//  - one snapshot read of a toy with four features and two sensors.
// No peer library does this work, so there is no side-by-side figure.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>

#include "base/virtual_scheduler.h"
#include "toys/native/native_toy_backend.h"
#include "toys/native/tests/fake_library.h"

namespace {

using namespace std::chrono_literals;
using namespace qv::toys;

int gQueued = 0;
bool gAddPending = false;

extern "C" std::int32_t benchCreate(const ToyConfigStruct*, HapticoreEngine* out, char*,
                                    std::uint32_t) {
  *out = 1;
  return 0;
}
extern "C" std::int32_t benchPoll(HapticoreEngine, ToyEventStruct* out) {
  if (gAddPending) {
    gAddPending = false;
    *out = ToyEventStruct{};
    out->kind = TOY_EVENT_DEVICE_ADDED;
    out->device = 7;
    return 1;
  }
  if (gQueued == 0) return 0;
  const int n = gQueued--;
  *out = ToyEventStruct{};
  out->device = 7;
  switch (n % 4) {
    case 0:
      out->kind = TOY_EVENT_BATTERY;
      out->value = n % 100;
      break;
    case 1:
      out->kind = TOY_EVENT_READING;
      out->value = n;
      out->code = TOY_READING_CODE(TOY_SENSOR_PRESSURE, 1);
      break;
    case 2:
      out->kind = TOY_EVENT_ERROR;
      out->value = 7;
      out->code = TOY_POSITION_ERROR_CODE(3);
      std::memcpy(out->text, "write failed", 12);
      break;
    default:
      out->kind = TOY_EVENT_SCAN_FINISHED;
      out->device = 0;
  }
  return 1;
}
extern "C" void benchDestroy(HapticoreEngine) {}

// A toy with four features (vibrate, vibrate + rotate, oscillate, linear)
// and two sensors.
void fourFeatureToy() {
  auto d = testing::deviceRecord(7, "Bench Toy", 80, true);
  d.record.feature_count = 4;
  d.features = {testing::featureRecord(0, {{1, 20}}), testing::featureRecord(1, {{1, 20}, {2, 20}}),
                testing::featureRecord(2, {{3, 20}}),
                testing::featureRecord(3, {{7, 100}, {8, 100}})};
  d.sensors = {testing::sensorRecord(1, 4, 0, 1000, 3, "squeeze"),
               testing::sensorRecord(2, 3, 0, 1, 2, "button")};
  d.hardwareId = 0xC0FFEE;
  testing::gFake = {};
  testing::gFake.devices.push_back(d);
}

ToyNative benchNative() {
  ToyNative n = testing::fakeNative();
  n.create = &benchCreate;
  n.pollEvent = &benchPoll;
  n.destroy = &benchDestroy;
  return n;
}

void BM_Pump256Events(benchmark::State& state) {
  fourFeatureToy();
  qv::base::VirtualScheduler scheduler;
  auto backend =
      NativeToyBackend::create(benchNative(), scheduler, {.ble = false, .simulated = {}});
  while (backend->creating()) {
    QCoreApplication::processEvents();
    scheduler.advance(0ms);
  }
  gAddPending = true;
  backend->pump();
  scheduler.advance(0ms);
  if (backend->device("7") == nullptr) {
    state.SkipWithError("the toy was not added");
    return;
  }
  std::size_t delivered = 0;
  auto sub = backend->events().listen([&](const ToyBackendEvent&) { ++delivered; });
  for (auto _ : state) {
    gQueued = NativeToyBackend::kMaxEventsPerPump;
    backend->pump();
    scheduler.advance(0ms);  // the asynchronous stream's delivery turn
  }
  state.counters["events_per_run"] = static_cast<double>(delivered) / state.iterations();
  state.SetItemsProcessed(state.iterations() * NativeToyBackend::kMaxEventsPerPump);
}
BENCHMARK(BM_Pump256Events)->Unit(benchmark::kMicrosecond);

void BM_FourFeatureSnapshotRead(benchmark::State& state) {
  fourFeatureToy();
  const ToyNative native = testing::fakeNative();
  for (auto _ : state) {
    auto d = readNativeDevice(native, HapticoreEngine{1}, 7);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_FourFeatureSnapshotRead)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
