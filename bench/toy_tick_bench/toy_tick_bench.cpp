// The haptic engine's main-loop work, on virtual time over a back end that
// only counts what it is told:
//  - one tick of 8 toys × 4 actuators, 24 mappings and 7 sources (manual,
//    pattern, voice, audio, remote, video and the toys' sensors), with the
//    sources refreshed as the controller would between ticks. Target:
//    under 200 µs; heap allocations per tick are printed.
//  - the parse and apply of 32 control commands from a peer, one per
//    actuator: from the JSON values the toy module rebuilds from its frames
//    (target: under 50 µs), and for comparison from text.
//  - fitToyStatus of 16 full entries (16 labelled sensors each), which
//    needs all three encodings. Target: under 1 ms.
// No peer library does this work, so there is no side-by-side figure.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../support/thread_allocations.h"
#include "base/virtual_scheduler.h"
#include "toys/core/toy_json.h"
#include "toys/engine/hapticore.h"
#include "toys/engine/remote_control_receiver.h"

namespace {

using namespace qv;
using namespace qv::toys;
using namespace std::chrono_literals;

// Counts calls; records nothing that allocates.
class CountingBackend final : public ToyBackend {
 public:
  ToyEventStream& events() override { return bus; }
  QCoro::Task<> startScan() override { co_return; }
  QCoro::Task<> stopScan() override { co_return; }
  QCoro::Task<> rescan() override { co_return; }
  QCoro::Task<> connect(std::string) override { co_return; }
  QCoro::Task<> disconnect(std::string) override { co_return; }
  // Scalar, rotate and linear commands share one counter, so BM_Tick reports their sum per tick.
  // Nothing is stored, so this class adds no heap allocations to the tick being measured.
  void sendScalar(const std::string&, int, double) override { ++outputs; }
  void sendRotate(const std::string&, int, double, bool) override { ++outputs; }
  void sendLinear(const std::string&, int, double, int) override { ++outputs; }
  // A stop counts once per call: stopAll() adds 1 however many toys there are.
  void stopDevice(const std::string&) override { ++stops; }
  void stopAll() override { ++stops; }
  void readBattery(const std::string&) override {}
  // Subscribing does nothing here, because feed() puts sensor readings on the bus itself.
  void subscribeSensor(const std::string&, int) override {}
  void unsubscribeSensor(const std::string&, int) override {}
  QCoro::Task<> dispose() override {
    bus.close();
    co_return;
  }

  // Public so that the bench can play the hardware: the constructor adds toys through it and
  // feed() adds sensor readings.
  ToyEventBus bus;
  long outputs = 0;
  long stops = 0;
};

constexpr int kToys = 8;

// The engine with its toys, sources and mappings, ready to tick. Members are declared in
// dependency order: the clock is made from the scheduler, and the core, declared after both, is
// destroyed before them.
struct Bench {
  Bench() {
    auto owned = std::make_unique<CountingBackend>();
    // Taken before the move below, which leaves `owned` empty.
    backend = owned.get();
    core = std::make_unique<Hapticore>(std::move(owned), clock, ToyReconnectPolicy{}, scheduler,
                                       [] { return 0.5; });
    core->safety().authorizeLocal();
    for (int t = 0; t < kToys; ++t) {
      ToyDevice toy;
      toy.id = std::to_string(t);
      toy.name = "Toy " + toy.id;
      toy.state = ToyConnectionState::connected;
      toy.features = {
          ToyFeature(0, ToyFeatureKind::vibrate, 20), ToyFeature(1, ToyFeatureKind::oscillate, 20),
          ToyFeature(2, ToyFeatureKind::rotate, 20), ToyFeature(3, ToyFeatureKind::linear, 1)};
      toy.sensors = {ToySensor{
          .index = 0, .kind = ToySensorKind::pressure, .min = 0, .max = 100, .subscribable = true}};
      // The core is told of the toy through this event, so it has to come before enableDevice()
      // and setCaps(), which name the toy by id.
      backend->bus.add(DeviceAdded{toy});
      core->enableDevice(toy.id);
      // With ticks 16 ms apart, a ramp of 4.0 per second comes to 0.064 a tick.
      core->channel().setCaps(toy.id, ToyCaps{.intensityCap = 0.8, .maxRampPerSec = 4.0});
    }
    manual = std::make_shared<ManualSource>(clock);
    pattern = std::make_shared<PatternSource>(clock);
    voice = std::make_shared<VoiceControlSource>(clock);
    audio = std::make_shared<AudioAnalysisSource>(clock);
    remote = std::make_shared<RemoteSource>(clock, "remote:call");
    video = std::make_shared<SignalSource>(clock, "video", SourceKind::video);
    for (const auto& s :
         std::vector<std::shared_ptr<SignalSource>>{manual, pattern, voice, audio, remote, video}) {
      core->mixer().addSource(s);
    }
    pattern->start(SinePattern{.frequencyHz = 0.5, .maximum = 1});
    // Three mappings a toy: 24 in all, over all seven sources.
    for (int t = 0; t < kToys; ++t) {
      const std::string id = std::to_string(t);
      // Adds one mapping to the toy of this loop turn. The id joins source, signal and target, so
      // it differs for each mapping: toy 0's first is "manual:0/0->0/0".
      const auto map = [&](const std::string& source, const std::string& signal, int feature,
                           ToyFeatureKind kind, bool bipolar = false) {
        Mapping m;
        m.id = source + ":" + signal + "->" + id + "/" + std::to_string(feature);
        m.sourceId = source;
        m.signal = signal;
        m.actuator = ActuatorRef{id, feature, kind};
        m.bipolar = bipolar;
        core->mixer().addMapping(m);
      };
      // Each case serves two of the eight toys and maps three of their four actuators, so 24 of
      // the 32 actuators are driven and 8 have no mapping.
      switch (t % 4) {
        case 0:
          map("manual", id + "/0", 0, ToyFeatureKind::vibrate);
          map("voice", "level", 1, ToyFeatureKind::oscillate);
          map("video", "speed", 2, ToyFeatureKind::rotate);
          break;
        case 1:
          map("pattern", "value", 0, ToyFeatureKind::vibrate);
          map("audio", "low", 1, ToyFeatureKind::oscillate);
          map("video", "pos", 3, ToyFeatureKind::linear);
          break;
        case 2:
          map("audio", "energy", 0, ToyFeatureKind::vibrate);
          // Bipolar because feed() gives this signal values on both sides of zero, from -0.48 to
          // 0.5.
          map("remote:call", id + "/2", 2, ToyFeatureKind::rotate, true);
          map("pattern", "value", 1, ToyFeatureKind::oscillate);
          break;
        default:
          // The seventh source: the toy's own pressure sensor drives its vibrator. The core builds
          // this mapping itself and may return none, hence the check.
          ASSERT_MAPPED(core->mapSensor(
              {.deviceId = id, .sensorIndex = 0, .actuator = {id, 0, ToyFeatureKind::vibrate}}));
          map("voice", "level", 2, ToyFeatureKind::rotate);
          map("manual", id + "/3", 3, ToyFeatureKind::linear);
          break;
      }
    }
  }
  // Aborts in release builds too, where assert() may be compiled out. Otherwise a refused sensor
  // mapping would leave 22 mappings instead of 24, and the tick would look cheaper than it is.
  static void ASSERT_MAPPED(const std::optional<Mapping>& m) {
    if (!m) std::abort();
  }

  // What the controller does between ticks: fresh levels from its inputs.
  void feed(long step) {
    // A sawtooth from 0 to 0.98 in steps of 0.02, starting again every 50 steps (800 ms at 16 ms a
    // step). At step 75 it is 0.5, so "low" is 0.5, "speed" is 0 and the sensor reads 50.
    const double wave = static_cast<double>(step % 50) / 50.0;
    voice->update(wave);
    audio->update({.energy = wave, .low = 1 - wave, .mid = 0.5, .high = 0.2});
    video->set("speed", wave - 0.5);
    video->set("pos", wave);
    for (int t = 0; t < kToys; ++t) {
      const std::string& id = ids[t];
      remote->set(keys2[t], 0.5 - wave);
      // The cast truncates to 0..98, which stays inside the sensor's range of 0 to 100.
      backend->bus.add(SensorReading::of(id, sensor, static_cast<int>(wave * 100), false));
    }
    // Manual levels move rarely, like a slider: every 25 steps, when `wave` is either 0 or 0.5, so
    // they alternate between those two every 400 ms.
    if (step % 25 == 0) {
      for (int t = 0; t < kToys; ++t) manual->set(keys0[t], wave);
    }
  }

  base::VirtualScheduler scheduler;
  Clock clock = clockOf(scheduler.clock());
  // Not owned: it points into the back end that `core` holds, and is valid only as long as that
  // is.
  CountingBackend* backend = nullptr;
  std::unique_ptr<Hapticore> core;
  std::shared_ptr<ManualSource> manual;
  std::shared_ptr<PatternSource> pattern;
  std::shared_ptr<VoiceControlSource> voice;
  std::shared_ptr<AudioAnalysisSource> audio;
  std::shared_ptr<RemoteSource> remote;
  std::shared_ptr<SignalSource> video;
  // Matches sensor 0 of each toy; the readings in feed() are built from it.
  const ToySensor sensor{.index = 0, .kind = ToySensorKind::pressure, .min = 0, .max = 100};
  // Ids and signal keys are built once, so feed() doesn't put strings together on each step. The
  // keys must be spelled as in the mappings, such as "2/2" for toy 2's rotator.
  std::vector<std::string> ids = [] {
    std::vector<std::string> v;
    for (int t = 0; t < kToys; ++t) v.push_back(std::to_string(t));
    return v;
  }();
  std::vector<std::string> keys0 = suffixed("/0");
  std::vector<std::string> keys2 = suffixed("/2");
  static std::vector<std::string> suffixed(const char* s) {
    std::vector<std::string> v;
    for (int t = 0; t < kToys; ++t) v.push_back(std::to_string(t) + s);
    return v;
  }
};

void BM_Tick(benchmark::State& state) {
  Bench b;
  long step = 0;
  // Warm up: every table and buffer reaches its steady size.
  for (; step < 200; ++step) {
    b.feed(step);
    b.core->tick();
    b.scheduler.clock().advance(16ms);
  }
  // Leaves the warm-up's outputs out of the average. The "stops" counter has no such baseline: it
  // is a total that includes the warm-up.
  const long before = b.backend->outputs;
  std::size_t allocations = 0;
  for (auto _ : state) {
    // The step count runs on from the warm-up, so the waves continue without a jump. feed() and
    // the clock step are inside the timed region, while the allocation count covers tick() alone.
    b.feed(step++);
    bench::allocations = 0;
    bench::counting = true;
    b.core->tick();
    bench::counting = false;
    allocations += bench::allocations;
    b.scheduler.clock().advance(16ms);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["allocs/tick"] = static_cast<double>(allocations) / n;
  state.counters["outputs/tick"] = static_cast<double>(b.backend->outputs - before) / n;
  state.counters["stops"] = static_cast<double>(b.backend->stops);
}
BENCHMARK(BM_Tick)->Unit(benchmark::kMicrosecond);

// The peer's commands as the toy module hands them over: JSON values it
// rebuilt from its frames (`fromText` false), or text parsed first.
void parseAndApply(benchmark::State& state, bool fromText) {
  Bench b;
  CallWideConsent consent("me", "room");
  // Membership and the local grant are set up before any command arrives; the "applied" counter
  // shows whether the receiver accepted them.
  consent.addMember("peer");
  consent.grant("me");
  RemoteControlReceiver receiver(b.clock, consent, "me", b.core->mixer(), b.core->registry(),
                                 b.core->safety(), b.remote);
  // 32 commands a batch, one per actuator; batches far enough apart for
  // the rate limit, sequence numbers rising across the run.
  constexpr int kBatches = 512;
  // All 16,384 commands are built before the timed loop, as text and as parsed values, so encoding
  // isn't measured.
  std::vector<std::string> texts;
  std::vector<nlohmann::json> values;
  texts.reserve(kBatches * 32);
  for (int batch = 0; batch < kBatches; ++batch) {
    for (int t = 0; t < kToys; ++t) {
      for (int f = 0; f < 4; ++f) {
        // Values run from 0.1 to 0.82; batch 3, feature 2 gives 0.5. Sequence numbers have no gaps
        // and equal the index in `texts`: batch 1, toy 2, feature 3 is 32 + 8 + 3 = 43.
        ControlCommand c{.mode = ControlMode::onScreen,
                         .device = std::to_string(t),
                         .feature = f,
                         .kind = f == 2 ? ControlKind::rotate
                                        : (f == 3 ? ControlKind::linear : ControlKind::scalar),
                         .value = 0.1 + 0.8 * ((batch + f) % 10) / 10.0,
                         .clockwise = batch % 2 == 0,
                         .durationMs = f == 3 ? 300 : 0,
                         .seq = batch * 32 + t * 4 + f};
        texts.push_back(RemoteCommand(c).encode());
        // Parsed from the encoded text, so both variants handle the same commands.
        values.push_back(nlohmann::json::parse(texts.back()));
      }
    }
  }
  long batch = 0;
  long applied = 0;
  for (auto _ : state) {
    // Each pass over the commands gets its own sequence scope.
    const std::string scope = "p" + std::to_string(batch / kBatches);
    // Batch 513 is the second batch of the second pass: scope "p1", commands 32 to 63. Without a
    // new scope, the sequence numbers would fall from 16383 back to 0 within one scope.
    const std::size_t first = static_cast<std::size_t>(batch % kBatches) * 32;
    for (std::size_t i = first; i < first + 32; ++i) {
      // Dereferenced without a check because each text comes from encode() above.
      const auto command = fromText ? RemoteCommand::fromJson(*parseBoundedJson(texts[i]))
                                    : RemoteCommand::fromJson(values[i]);
      if (receiver.handle("peer", command, scope) == RemoteResult::applied) ++applied;
    }
    ++batch;
    b.scheduler.clock().advance(17ms);
  }
  // The share of commands applied, 1.0 when all were. A lower value means the time partly measures
  // refusals.
  state.counters["applied"] = static_cast<double>(applied) / (32.0 * state.iterations());
  // The receiver holds references into `b`, so it is shut down while the engine still exists.
  receiver.dispose();
}

void BM_ParseAndApply32Commands(benchmark::State& state) {
  parseAndApply(state, false);
}
BENCHMARK(BM_ParseAndApply32Commands)->Unit(benchmark::kMicrosecond);

void BM_ParseTextAndApply32Commands(benchmark::State& state) {
  // Parsing happens inside the timed loop here, so the gap to the benchmark above is the cost of
  // reading text.
  parseAndApply(state, true);
}
BENCHMARK(BM_ParseTextAndApply32Commands)->Unit(benchmark::kMicrosecond);

void BM_FitToyStatus16(benchmark::State& state) {
  std::vector<ToyStatusEntry> entries;
  for (int d = 0; d < 16; ++d) {
    ToyStatusEntry e{
        .id = std::to_string(100000 + d),
        .name = std::string(64, 'N'),
        .connected = true,
        .enabled = true,
        .battery = 0.61,
        .kinds = {ToyFeatureKind::vibrate, ToyFeatureKind::rotate, ToyFeatureKind::linear},
        .state = ToyLinkStatus::connected,
        .cap = 0.75,
        .ramp = 2.5};
    // 256 sensors in all, whose labels alone take 16,384 characters; the long fractions lengthen
    // the entries further.
    for (int s = 0; s < 16; ++s) {
      e.sensors.push_back({s, ToySensorKind::pressure, std::string(64, 'L'), 0.123456789 * s});
    }
    entries.push_back(std::move(e));
  }
  std::size_t sensors = 0;
  for (auto _ : state) {
    const auto fitted = fitToyStatus(entries);
    // Looks at the first entry only, so "sensors kept" is how many of its 16 sensors remain,
    // averaged over the iterations.
    sensors += fitted[0].sensors.size();
    benchmark::DoNotOptimize(fitted);
  }
  state.counters["sensors kept"] = static_cast<double>(sensors) / state.iterations();
}
BENCHMARK(BM_FitToyStatus16)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
