/*
 * Checks how raw sensor readings turn into calibrated signals, and how automatic mappings from
 * signals to toy features are built. The sensor tests feed readings through update and read them
 * back as a calibrated value and as a raw one. Bounds and smoothing are kept per toy and sensor,
 * so each step depends on the ones before it, and a clock moved by hand decides smoothing and
 * staleness. The mapper test offers four sources to a connected and a reconnecting toy and
 * compares the resulting ids in order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "toys/core/auto_mapper.h"
#include "toys/core/sensor_source.h"

#include "toys/core/tests/manual_time.h"

namespace qv::toys {
namespace {

using namespace std::chrono_literals;

using testing::ManualTime;

TEST(SensorSource, CalibratesReadings) {
  struct Step {
    // Time that passes before this reading arrives; with smoothing on, it decides how far the
    // value moves.
    Micros after;
    double reading;
    double expected;
  };
  struct Case {
    const char* what;
    SensorCalibration calibration;
    std::vector<Step> steps;
  };
  // With no smoothing a result follows from the bounds and the reading alone. Rest 0.2 and max 0.8
  // put 0.5 at half the span; taking off the 0.05 deadband and stretching what is left gives (0.5
  // - 0.05) / 0.95.
  const SensorCalibration raw{.smoothing = Micros(0)};
  // Without a usable span the result is 0, even when inverted: that case starts at 0.0 and flips
  // only after 1.0 has set the max. A span of 0.04, from 0.5 to 0.54, still counts as none.
  const Case cases[] = {
      // One reading: rest = max, no span, 0; then the span is learned.
      {"learns its range", raw, {{0ms, 0.2, 0.0}, {10ms, 0.8, 1.0}, {10ms, 0.5, 0.45 / 0.95}}},
      {"deadband",
       raw,
       {{0ms, 0.0, 0.0}, {10ms, 1.0, 1.0}, {10ms, 0.04, 0.0}, {10ms, 0.1, 0.05 / 0.95}}},
      {"bipolar reading keeps its sign",
       raw,
       {{0ms, 0.0, 0.0}, {10ms, -0.6, -1.0}, {10ms, 0.3, 0.45 / 0.95}}},
      {"inverted",
       SensorCalibration{.smoothing = Micros(0), .invert = true},
       {{0ms, 0.0, 0.0}, {10ms, 1.0, 0.0}, {10ms, 0.0, 1.0}}},
      {"span below the minimum", raw, {{0ms, 0.5, 0.0}, {10ms, 0.54, 0.0}}},
      {"fixed range",
       SensorCalibration{.autoRange = false, .smoothing = Micros(0)},
       {{0ms, 0.5, 0.45 / 0.95}}},
      // τ = 100 ms: after 100 ms a step reaches 1 − 1/e of its height.
      {"smoothing",
       SensorCalibration{.autoRange = false},
       {{0ms, 0.0, 0.0}, {100ms, 1.0, 1 - std::exp(-1.0)}}},
  };
  for (const auto& c : cases) {
    // A fresh clock and source per case keep learned bounds from leaking into the next one.
    ManualTime t;
    SensorSource source(t.clock());
    source.setCalibration("7", 0, c.calibration);
    for (const auto& step : c.steps) {
      t.now += step.after;
      source.update("7", 0, step.reading);
      EXPECT_NEAR(*source.read("s:7/0"), step.expected, 1e-9) << c.what << " " << step.reading;
      EXPECT_EQ(source.read("s:7/0.raw"), step.reading) << c.what;
      EXPECT_NEAR(*source.calibratedValue("7", 0), step.expected, 1e-9) << c.what;
    }
  }
}

TEST(SensorSource, BoundsClearsAndMoves) {
  ManualTime t;
  SensorSource source(t.clock());
  source.restoreBounds("7", 0, 0.3, 0.5);  // max below rest: nothing
  EXPECT_EQ(source.calibrationState("7", 0), nullptr);
  // The max comes first, then the rest value. The max of 1.4 is cut to 1.0, which leaves a span of
  // 0.8 for the check below.
  source.restoreBounds("7", 0, 1.4, 0.2);
  const SensorCalState* s = source.calibrationState("7", 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->max, 1.0);
  EXPECT_EQ(s->rest, 0.2);
  EXPECT_TRUE(s->maxFixed && s->restFixed);
  source.update("7", 0, 0.9);  // fixed bounds are not learned
  EXPECT_EQ(source.calibrationState("7", 0)->rest, 0.2);
  EXPECT_NEAR(*source.calibratedValue("7", 0), (0.7 / 0.8 - 0.05) / 0.95, 1e-9);

  t.now += 1001ms;
  EXPECT_EQ(source.calibratedValue("7", 0), std::nullopt);  // older than 1 s
  source.update("7", 1, 0.4);
  source.clearSensor("7", 1);
  EXPECT_EQ(source.read("s:7/1"), std::nullopt);
  EXPECT_EQ(source.read("s:7/1.raw"), std::nullopt);
  EXPECT_EQ(source.calibrationState("7", 1)->max, 0.4);  // learned bounds stay
  EXPECT_EQ(source.calibrationState("7", 1)->smoothed, std::nullopt);

  source.update("7", 0, 0.9);
  // The bounds and their fixed flags follow the toy to its new id, and the old id keeps neither
  // state nor a readable value.
  source.moveDevice("7", "8");
  EXPECT_EQ(source.calibrationState("7", 0), nullptr);
  EXPECT_EQ(source.calibrationState("8", 0)->rest, 0.2);
  EXPECT_TRUE(source.calibrationState("8", 0)->restFixed);
  EXPECT_EQ(source.read("s:7/0"), std::nullopt);

  source.update("8", 0, 0.9);
  source.update("80", 0, 0.9);
  source.clearDevice("8");
  EXPECT_EQ(source.read("s:8/0"), std::nullopt);
  EXPECT_TRUE(source.read("s:80/0"));  // another toy whose id starts alike
}

TEST(AutoMapper, BuildsMappingsForConnectedToys) {
  ManualTime t;
  auto manual = std::make_shared<ManualSource>(t.clock());
  auto pattern = std::make_shared<PatternSource>(t.clock());
  auto voice = std::make_shared<VoiceControlSource>(t.clock());
  auto sensors = std::make_shared<SensorSource>(t.clock());
  manual->declare("1/0");
  manual->declare("1/1");
  // A live sensor reading still yields no automatic mapping: no sensor id appears in the list
  // below.
  sensors->update("1", 0, 0.5);
  ToyDevice toy{
      .id = "1",
      .state = ToyConnectionState::connected,
      .features = {ToyFeature(0, ToyFeatureKind::vibrate), ToyFeature(1, ToyFeatureKind::rotate),
                   ToyFeature(2, ToyFeatureKind::linear)}};
  ToyDevice away{.id = "2",
                 .state = ToyConnectionState::reconnecting,
                 .features = {ToyFeature(0, ToyFeatureKind::vibrate)}};
  pattern->start(StrokePattern{.period = 1s});
  const auto mappings =
      AutoMapper{}.build({toy, away}, {manual.get(), pattern.get(), voice.get(), sensors.get()});
  std::vector<std::string> ids;
  for (const auto& m : mappings) {
    ids.push_back(m.id);
    EXPECT_TRUE(m.isAuto);
    EXPECT_EQ(m.gain, 1.0);
  }
  // The order is feature by feature, then source by source as passed in. Manual appears only for
  // the two declared actuators, voice only for the vibrate feature, and the linear feature takes
  // the stroke signal instead of the plain value. The reconnecting toy adds nothing.
  EXPECT_EQ(ids, (std::vector<std::string>{
                     "auto:manual:1/0->1/0",
                     "auto:pattern:value->1/0",
                     "auto:voice:level->1/0",
                     "auto:manual:1/1->1/1",
                     "auto:pattern:value->1/1",
                     "auto:pattern:stroke->1/2",
                 }));
  EXPECT_FALSE(mappings[0].bipolar);
  EXPECT_TRUE(mappings[3].bipolar);   // direct rotate mapping
  EXPECT_FALSE(mappings[4].bipolar);  // table mapping
  EXPECT_EQ(mappings[5].durationSignal, "stroke.dur");
  EXPECT_EQ(mappings[0].durationSignal, std::nullopt);
}

}  // namespace
}  // namespace qv::toys
