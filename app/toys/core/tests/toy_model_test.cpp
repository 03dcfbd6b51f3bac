/*
 * Checks the toy core's value types: how sensor values are scaled, how caps are bounded and
 * copied, how a device finds its parts, and the exact display texts. The first two tests run a
 * table of cases through one loop; the others build single objects and compare their fields and
 * texts. Apart from two constants for non-finite input the tests share nothing, so their order
 * does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "toys/core/toy_events.h"
#include "toys/core/toy_model.h"

namespace qv::toys {
namespace {

// NaN compares unequal even to itself, so the rows that feed it in expect a plain 0.0, which an
// equality check can confirm.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Pressure rows expect the distance from min over the width: -50 in -100..100 gives (-50 + 100) /
// 200 = 0.25. Signed results need a position or depth sensor whose range reaches below 0 and up to
// at least 1; then -10 against a min of -20 gives -0.5. An empty or reversed range must give 0.0,
// since its width cannot be divided by.
TEST(ToySensorNormalize, UnipolarAndBipolarRanges) {
  struct Case {
    ToySensorKind kind;
    int min, max;
    double raw;
    double expected;
  };
  const Case cases[] = {
      {ToySensorKind::position, -100, 100, -50, -0.5},
      {ToySensorKind::position, -100, 100, 50, 0.5},
      {ToySensorKind::depth, -20, 100, -10, -0.5},  // each side scaled by its own bound
      {ToySensorKind::depth, -20, 100, 150, 1.0},
      {ToySensorKind::pressure, -100, 100, -50, 0.25},  // not a bipolar kind
      {ToySensorKind::position, 0, 100, 25, 0.25},      // range not below 0
      {ToySensorKind::position, -1, 0, -1, 0.0},        // max below 1: unipolar
      {ToySensorKind::pressure, 5, 5, 7, 0.0},          // empty range
      {ToySensorKind::pressure, 10, 0, 5, 0.0},
      {ToySensorKind::pressure, 0, 10, -3, 0.0},
      {ToySensorKind::pressure, 0, 10, kNaN, 0.0},
  };
  for (const auto& c : cases) {
    ToySensor s{.index = 0, .kind = c.kind, .min = c.min, .max = c.max};
    // The streamed text names the sensor and raw value, because the failing line alone would not
    // tell which row broke.
    EXPECT_DOUBLE_EQ(s.normalize(c.raw), c.expected) << s.toString() << " raw " << c.raw;
  }
}

// The rate is expected to be held to 20..60, so 5 becomes 20 and 100 becomes 60. A ramp that is
// zero, negative or infinite counts as no ramp limit, and a NaN cap falls to 0.0 rather than to
// full intensity.
TEST(ToyCaps, EffectiveValuesAndCopies) {
  struct Case {
    ToyCaps caps;
    int rate;
    std::optional<double> ramp;
    double cap;
  };
  const Case cases[] = {
      {ToyCaps{}, 30, std::nullopt, 0.5},
      {ToyCaps{.maxRateHz = 5}, 20, std::nullopt, 0.5},
      {ToyCaps{.maxRateHz = 100}, 60, std::nullopt, 0.5},
      {ToyCaps{.maxRampPerSec = 0}, 30, std::nullopt, 0.5},
      {ToyCaps{.maxRampPerSec = -1}, 30, std::nullopt, 0.5},
      {ToyCaps{.maxRampPerSec = kInf}, 30, std::nullopt, 0.5},
      {ToyCaps{.maxRampPerSec = 2}, 30, 2.0, 0.5},
      {ToyCaps{.intensityCap = 1.5}, 30, std::nullopt, 1.0},
      {ToyCaps{.intensityCap = kNaN}, 30, std::nullopt, 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.caps.effectiveRateHz(), c.rate);
    EXPECT_EQ(c.caps.effectiveRampPerSec(), c.ramp);
    EXPECT_EQ(c.caps.effectiveCap(), c.cap);
  }

  const ToyCaps ramped = ToyCaps{}.copyWith({.maxRampPerSec = 2.0});
  EXPECT_EQ(ramped, (ToyCaps{0.5, 30, 2.0}));
  EXPECT_EQ(ramped.copyWith({.maxRateHz = 40}), (ToyCaps{0.5, 40, 2.0}));
  // The clear flag wins over a ramp given in the same call. It is needed because leaving the ramp
  // out means "keep it", as the line above shows with 2.0.
  EXPECT_EQ(ramped.copyWith({.maxRampPerSec = 3.0, .clearRamp = true}), (ToyCaps{0.5, 30, {}}));
  EXPECT_EQ(ramped.copyWith({}), ramped);
}

TEST(ToyDeviceModel, CopiesLookupsAndDisplay) {
  ToyDevice d{.id = "7",
              .name = "Wand",
              .state = ToyConnectionState::connected,
              .hardwareId = "hw",
              .battery = 0.4,
              .features = {ToyFeature(0, ToyFeatureKind::vibrate, 20),
                           ToyFeature(1, ToyFeatureKind::rotate, 0)},
              .sensors = {ToySensor{.index = 2, .kind = ToySensorKind::button}}};
  EXPECT_EQ(d.copyWith({}), d);
  const ToyDevice off = d.copyWith({.state = ToyConnectionState::disconnected});
  EXPECT_EQ(off.state, ToyConnectionState::disconnected);
  EXPECT_EQ(off.battery, 0.4);
  EXPECT_EQ(off.features, d.features);
  EXPECT_EQ(d.feature(1)->steps, 1);  // at least one step
  EXPECT_EQ(d.feature(2), nullptr);
  // Lookup goes by the index field, not by position: this sensor is the first in its list, yet it
  // is found as 2.
  EXPECT_EQ(d.sensor(2)->kind, ToySensorKind::button);
  EXPECT_EQ(d.toString(), "ToyDevice(7, Wand, connected)");
  EXPECT_EQ(d.features[0].toString(), "ToyFeature(0, vibrate, steps=20)");
  ToySensor s{.index = 1, .kind = ToySensorKind::depth, .label = "tip", .min = -5, .max = 9};
  EXPECT_EQ(s.toString(), "ToySensor(1, depth, \"tip\", -5..9)");

  EXPECT_EQ(toString(ToyFeatureKind::vibrate), "ToyFeatureKind.vibrate");
  EXPECT_EQ(tryParse<ToyFeatureKind>("linear"), ToyFeatureKind::linear);
  EXPECT_EQ(tryParse<ToyFeatureKind>("Linear"), std::nullopt);
  // The template argument picks the name table, so a text is valid only for the enumeration asked
  // for.
  EXPECT_EQ(tryParse<ToyLinkStatus>("disconnected"), ToyLinkStatus::disconnected);
  EXPECT_EQ(tryParse<ToySensorKind>("stopped"), std::nullopt);
}

// The reading of 250 is cut to the sensor's max of 100 before it is stored, so raw and normalized
// agree.
TEST(SensorReadingOf, ClampsRawAndNormalises) {
  const ToySensor s{.index = 3, .kind = ToySensorKind::position, .min = -100, .max = 100};
  const SensorReading r = SensorReading::of("9", s, 250, true);
  EXPECT_EQ(r.raw, 100);
  EXPECT_EQ(r.normalized, 1.0);
  EXPECT_EQ(r.kind, ToySensorKind::position);
  EXPECT_EQ(toString(r), "SensorReading(9/s3 position raw=100 norm=1.0)");
  EXPECT_EQ(toString(SensorSubscription{"9", 3, true, false}),
            "SensorSubscription(9/s3 active=true resumed=false)");
}

TEST(ToyFaultDisplay, NamesCommandDeviceAndKind) {
  EXPECT_EQ(toString(ToyFault{.error = ToyAdapterOff(), .command = ToyCommandKind::scan}),
            "ToyFault(scan, null, adapterOff)");
  EXPECT_EQ(toString(ToyFault{.error = ToyWriteFailed(),
                              .deviceId = "4",
                              .command = ToyCommandKind::stop,
                              .backendRetries = true}),
            "ToyFault(stop, 4, writeFailed, backend retries)");
}

}  // namespace
}  // namespace qv::toys
