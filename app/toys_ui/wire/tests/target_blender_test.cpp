// The blend rule and the pattern objects as tables.
#include <gtest/gtest.h>

#include "toys_ui/wire/target_blender.h"

namespace qv::toys_ui {
namespace {

using namespace std::chrono_literals;
using toys::ControlMode;
using K = toys::ToyFeatureKind;
// Both actuators sit on the same device and differ in feature and kind, so they must get separate
// slots.
const toys::ActuatorRef kVib{"d", 0, K::vibrate};
const toys::ActuatorRef kLin{"d", 1, K::linear};
// Voice stands first on purpose: a zero sent for want of a usable wish carries the first allowed
// mode, so it shows up as voice and not as the mode that was ignored. The order has no say in
// which wish wins.
const std::vector<ControlMode> kAll = {ControlMode::voice, ControlMode::onScreen,
                                       ControlMode::pattern, ControlMode::videoTracking,
                                       ControlMode::audio};

// Every row fills only the vibrating actuator, which gets an output even without a usable wish, so
// exactly one is expected each time.
TEST(TargetBlender, ResolveRules) {
  struct Row {
    const char* name;
    std::function<void(TargetBlender&)> fill;
    toys::Micros now;
    std::vector<ControlMode> allowed;
    ControlMode mode;
    double value;
  } rows[] = {
      {"on-screen 0 beats pattern 0.8",
       [](TargetBlender& b) {
         b.set(ControlMode::pattern, kVib, 0.8, 0us);
         // A zero is a wish like any other, so the on-screen control can hold the actuator still
         // against a running pattern.
         b.set(ControlMode::onScreen, kVib, 0.0, 0us);
       },
       0us, kAll, ControlMode::onScreen, 0.0},
      {"pattern wins when on-screen is not allowed",
       [](TargetBlender& b) {
         b.set(ControlMode::pattern, kVib, 0.8, 0us);
         b.set(ControlMode::onScreen, kVib, 0.0, 0us);
       },
       0us,
       {ControlMode::pattern},
       ControlMode::pattern,
       0.8},
      {"exactly 500 ms old still counts",
       [](TargetBlender& b) { b.set(ControlMode::audio, kVib, 0.6, 0us); }, 500ms, kAll,
       ControlMode::audio, 0.6},
      {"older than 500 ms is ignored",
       [](TargetBlender& b) { b.set(ControlMode::audio, kVib, 0.6, 0us); }, 500001us, kAll,
       ControlMode::voice, 0.0},
      {"on-screen never goes stale",
       [](TargetBlender& b) { b.set(ControlMode::onScreen, kVib, 0.3, 0us); }, 60s, kAll,
       ControlMode::onScreen, 0.3},
      {"ties go to the mode set first",
       [](TargetBlender& b) {
         b.set(ControlMode::audio, kVib, 0.5, 0us);
         b.set(ControlMode::voice, kVib, 0.5, 0us);
       },
       0us, kAll, ControlMode::audio, 0.5},
      {"replacing keeps the place",
       [](TargetBlender& b) {
         b.set(ControlMode::audio, kVib, 0.5, 0us);
         b.set(ControlMode::voice, kVib, 0.5, 0us);
         // The newer time does not move audio behind voice, so audio still wins the tie.
         b.set(ControlMode::audio, kVib, 0.5, 1us);
       },
       1us, kAll, ControlMode::audio, 0.5},
      {"removing and setting again moves it last",
       [](TargetBlender& b) {
         b.set(ControlMode::audio, kVib, 0.5, 0us);
         b.set(ControlMode::voice, kVib, 0.5, 0us);
         // Erases audio, so the next set appends it behind voice and voice wins the tie.
         b.set(ControlMode::audio, kVib, std::nullopt, 0us);
         b.set(ControlMode::audio, kVib, 0.5, 0us);
       },
       0us, kAll, ControlMode::voice, 0.5},
      {"NaN removes the wish",
       [](TargetBlender& b) {
         b.set(ControlMode::audio, kVib, 0.5, 0us);
         // Handled like a missing value; the output is then the explicit zero, labelled with the
         // one allowed mode.
         b.set(ControlMode::audio, kVib, std::nan(""), 0us);
       },
       0us,
       {ControlMode::audio},
       ControlMode::audio,
       0.0},
      {"with no mode allowed the zero is on-screen",
       [](TargetBlender& b) { b.set(ControlMode::audio, kVib, 0.5, 0us); },
       0us,
       {},
       ControlMode::onScreen,
       0.0},
      {"values are clamped", [](TargetBlender& b) { b.set(ControlMode::onScreen, kVib, 3.0, 0us); },
       0us, kAll, ControlMode::onScreen, 1.0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    TargetBlender b;
    r.fill(b);
    const auto out = b.resolve(r.now, r.allowed);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].mode, r.mode);
    // Exact comparison is fine, as a value within 0..1 passes through the clamp unchanged.
    EXPECT_EQ(out[0].value, r.value);
  }
}

// Clearing removes wishes, not actuators. The vibrating one then gets an explicit zero, while the
// linear one is left out, as a zero would be a position to move to.
TEST(TargetBlender, LinearKeepsItsPlaceAndClearAllZeroesTheRest) {
  TargetBlender b;
  b.set(ControlMode::onScreen, kVib, 0.7, 0us);
  b.set(ControlMode::onScreen, kLin, 0.4, 0us, true, 250);
  auto out = b.resolve(0us, kAll);
  ASSERT_EQ(out.size(), 2u);
  // Index 1 is the linear actuator, because outputs follow the order in which actuators were first
  // set.
  EXPECT_EQ(out[1].durationMs, 250);
  b.clearAll();
  out = b.resolve(0us, kAll);
  ASSERT_EQ(out.size(), 1u);  // the linear actuator gets none
  EXPECT_EQ(out[0].actuator, kVib);
  EXPECT_EQ(out[0].value, 0.0);
  // Both are still listed after clearAll, including the one that no longer gets an output.
  EXPECT_EQ(b.actuators().size(), 2u);
}

// The frequency is speed * 3.8 + 0.2, so speed 0.5 gives 2.1 Hz. From that come the ramp's 1000 /
// 2.1 = 476 ms, the stroke's 2000 / 2.1 = 952 ms and the random step's 500 / 2.1 = 238 ms, each
// rounded to whole milliseconds.
TEST(BuildToyPattern, PeriodsFollowTheSpeed) {
  using std::chrono::milliseconds;
  struct Row {
    ToyPatternKind kind;
    double speed;
    toys::Micros period;  // ramp and stroke period, random step
  } rows[] = {
      {ToyPatternKind::stroke, 0, milliseconds(10000)},
      {ToyPatternKind::ramp, 0, 5000ms},
      {ToyPatternKind::stroke, 1, 500ms},
      {ToyPatternKind::ramp, 1, 250ms},
      {ToyPatternKind::ramp, 0.5, 476ms},
      {ToyPatternKind::random, 0.5, 238ms},
      {ToyPatternKind::stroke, 0.5, 952ms},
      {ToyPatternKind::random, 0, 2500ms},
      {ToyPatternKind::random, 1, 125ms},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(toys::nameOf(r.kind)) + " " + std::to_string(r.speed));
    const auto p = buildToyPattern(r.kind, r.speed, 0.5);
    ASSERT_TRUE(p);
    // get_if gives null for the other pattern types, so only the check that fits the row's kind
    // runs.
    if (const auto* s = std::get_if<toys::StrokePattern>(&*p)) {
      EXPECT_EQ(s->period, r.period);
    }
    if (const auto* s = std::get_if<toys::RampPattern>(&*p)) {
      EXPECT_EQ(s->period, r.period);
    }
    if (const auto* s = std::get_if<toys::RandomPattern>(&*p)) {
      EXPECT_EQ(s->step, r.period);
    }
  }
  const auto sine = std::get<toys::SinePattern>(*buildToyPattern(ToyPatternKind::sine, 0.5, 0.8));
  // Compared with a tolerance, since 3.8 and 0.2 have no exact binary form.
  EXPECT_DOUBLE_EQ(sine.frequencyHz, 2.1);
  EXPECT_EQ(sine.maximum, 0.8);
  const auto low = std::get<toys::StrokePattern>(*buildToyPattern(ToyPatternKind::stroke, 0, 0.01));
  EXPECT_EQ(low.maximum, 0.1);  // the stroke's top is at least 0.1
  // Off is built like constant and keeps the level it is given, here 0.3, rather than forcing
  // zero.
  EXPECT_EQ(std::get<toys::ConstantPattern>(*buildToyPattern(ToyPatternKind::off, 0, 0.3)).level,
            0.3);
}

}  // namespace
}  // namespace qv::toys_ui
