/*
 * Checks the signal sources, which hold named values and hand them out through read. A value
 * passes a clamp or gate on its way in, and read returns nothing once it is too old, the source is
 * disabled or the value was cleared. The tests also pin the defaults of each source kind, the
 * conversions for durations and video values, and the way a pattern is published on tick. Time
 * comes from a clock moved by hand, so age and pattern phase are exact.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "toys/core/signal_source.h"

#include "toys/core/tests/manual_time.h"

namespace qv::toys {
namespace {

using namespace std::chrono_literals;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A clock tests move by hand.
using testing::ManualTime;

TEST(SignalSource, ClampsIgnoresNotANumberAndGoesStale) {
  ManualTime t;
  VoiceControlSource voice(t.clock());
  voice.set("x", 1.7);
  EXPECT_EQ(voice.read("x"), 1.0);
  voice.set("x", -3);
  EXPECT_EQ(voice.read("x"), -1.0);
  // NaN is dropped rather than stored, so the earlier -1.0 stays readable.
  voice.set("x", kNaN);
  EXPECT_EQ(voice.read("x"), -1.0);
  voice.update(1.0);
  // The voice limit is 500 ms: at 400 ms the level still reads, at 600 ms it is gone.
  t.now += 400ms;
  EXPECT_EQ(voice.read("level"), 1.0);
  t.now += 200ms;
  EXPECT_EQ(voice.read("level"), std::nullopt);  // 600 ms old

  ManualSource manual(t.clock());
  manual.setActuator(ActuatorRef{"1", 0}, 0.4);
  t.now += 1h;
  EXPECT_EQ(manual.read("1/0"), 0.4);
  manual.setEnabled(false);
  EXPECT_EQ(manual.read("1/0"), std::nullopt);
  // Enabled again before clearing, so the empty read below comes from clear and not from the
  // disabled state. The key itself stays listed.
  manual.setEnabled(true);
  manual.clear();
  EXPECT_EQ(manual.read("1/0"), std::nullopt);
  EXPECT_EQ(manual.keys(), (std::vector<std::string>{"1/0"}));
}

TEST(SignalSource, KindDefaults) {
  struct Case {
    SourceKind kind;
    int priority;
    BlendMode blend;
    std::optional<Micros> stale;
  };
  const Case cases[] = {
      {SourceKind::manual, 40, BlendMode::override, std::nullopt},
      {SourceKind::pattern, 20, BlendMode::max, std::nullopt},
      {SourceKind::audio, 10, BlendMode::max, 500ms},
      {SourceKind::remote, 50, BlendMode::override, 500ms},
      {SourceKind::voice, 30, BlendMode::max, 500ms},
      {SourceKind::video, 30, BlendMode::max, 500ms},
      {SourceKind::sensor, 25, BlendMode::max, 1s},
  };
  ManualTime t;
  for (const auto& c : cases) {
    // The kind alone sets priority, blend and age limit here; the id plays no part.
    SignalSource s(t.clock(), "s", c.kind);
    EXPECT_EQ(s.priority(), c.priority) << toString(c.kind);
    EXPECT_EQ(s.blend(), c.blend) << toString(c.kind);
    EXPECT_EQ(s.staleAfter(), c.stale) << toString(c.kind);
  }
  // The remote sensor source replaces its kind's default age limit with 2 s.
  EXPECT_EQ(RemoteSensorSource(t.clock(), "p").staleAfter(), Micros(2s));
  EXPECT_EQ(RemoteSensorSource(t.clock(), "p").id(), "sensor.remote.p");
}

TEST(SignalSource, VoiceGateDurationsAndBallValues) {
  ManualTime t;
  VoiceControlSource voice(t.clock());
  // The gate takes off 0.05 and stretches the rest to full range: 0.525 gives 0.475 / 0.95 = 0.5.
  // Levels beyond 1 are cut to 1.
  for (const auto& [level, expected] : std::vector<std::pair<double, double>>{
           {0.05, 0.0}, {0.0, 0.0}, {1.0, 1.0}, {0.525, 0.5}, {2.0, 1.0}}) {
    voice.update(level);
    EXPECT_NEAR(*voice.read("level"), expected, 1e-12) << level;
  }
  voice.update(kNaN);
  EXPECT_EQ(voice.read("level"), 1.0);

  // Durations are milliseconds on a scale where 10000 is 1.0, so 15000 saturates and comes back as
  // 10000. Going back, the sign is ignored: -0.25 gives 2500.
  EXPECT_EQ(durationToSignal(15000), 1.0);
  EXPECT_EQ(durationFromSignal(durationToSignal(15000)), 10000);
  EXPECT_EQ(durationToSignal(1000), 0.1);
  EXPECT_EQ(durationFromSignal(-0.25), 2500);
  EXPECT_EQ(durationToSignal(-5), 0.0);

  using K = ToyFeatureKind;
  // The kind picks which of the three numbers is used: the first for vibrate, the last for
  // oscillate and rotate, the middle one for constrict and linear. A false flag or a NaN gives 0.
  EXPECT_EQ(videoBallValue(K::vibrate, true, 0.3, 0.6, 0.9), 0.3);
  EXPECT_EQ(videoBallValue(K::oscillate, true, 0.3, 0.6, 0.9), 0.9);
  EXPECT_EQ(videoBallValue(K::rotate, true, 0.3, 0.6, 0.9), 0.9);
  EXPECT_EQ(videoBallValue(K::constrict, true, 0.3, 0.6, 0.9), 0.6);
  EXPECT_EQ(videoBallValue(K::linear, true, 0.3, 1.6, 0.9), 1.0);
  EXPECT_EQ(videoBallValue(K::vibrate, false, 0.3, 0.6, 0.9), 0.0);
  EXPECT_EQ(videoBallValue(K::vibrate, true, kNaN, 0.6, 0.9), 0.0);

  AudioAnalysisSource audio(t.clock());
  // Audio bands are held to 0..1, so -1 becomes 0.0, while a NaN band with no earlier value stays
  // unset.
  audio.update({.energy = 0.5, .low = kNaN, .mid = -1, .high = 3});
  EXPECT_EQ(audio.read("energy"), 0.5);
  EXPECT_EQ(audio.read("low"), std::nullopt);
  EXPECT_EQ(audio.read("mid"), 0.0);
  EXPECT_EQ(audio.read("high"), 1.0);
}

TEST(PatternSource, PublishesItsPatternUnderTheRightKeys) {
  ManualTime t;
  PatternSource source(t.clock());
  EXPECT_EQ(source.keys(), (std::vector<std::string>{"value"}));
  source.tick();
  EXPECT_EQ(source.read("value"), std::nullopt);  // not started

  source.start(StrokePattern{.period = 2s, .maximum = 1});
  EXPECT_EQ(source.keys(), (std::vector<std::string>{"value", "stroke", "stroke.dur"}));
  // Half of the 2 s period brings the stroke to its maximum. The published duration is that half
  // period, 1000 ms, as 0.1.
  t.now += 1s;
  source.tick();
  EXPECT_EQ(source.read("stroke"), 1.0);
  EXPECT_EQ(source.read("stroke.dur"), 0.1);
  t.now += 1h;
  EXPECT_EQ(source.read("stroke"), 1.0);  // never stale

  // Switching to a sine empties the stroke value, though the key is still known to has. A quarter
  // of the 1 s period puts the sine at its peak.
  source.start(SinePattern{.frequencyHz = 1, .maximum = 1});
  t.now += 250ms;
  source.tick();
  EXPECT_EQ(source.read("stroke"), std::nullopt);
  EXPECT_TRUE(source.has("stroke"));
  EXPECT_DOUBLE_EQ(*source.read("value"), 1.0);

  source.stop();
  // Ticking after stop must not publish the old pattern again.
  source.tick();
  EXPECT_EQ(source.read("value"), std::nullopt);
}

}  // namespace
}  // namespace qv::toys
