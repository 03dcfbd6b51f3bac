/*
 * Answers each lookup with a reference into one constant table, built on the first call and kept
 * until the program exits, so callers may hold the reference.
 */
#include "games_ui/stage/fx/style_motion.h"

#include <array>

namespace qv::stage {

namespace {

// Arguments follow MotionSpec's field order; ms and stagger are both ints, so swapping them still
// compiles.
MotionSpec row(MotionSpring spring, EaseCurve curve, int ms, int stagger, double press,
               double breathe) {
  return MotionSpec{spring, curve, ms, stagger, press, breathe};
}

EaseCurve named(Easing e) {
  return EaseCurve::named(e);
}

}  // namespace

// Damping / (2 × sqrt(stiffness × mass)) tells how springy a row is: candy's 9 / (2 × sqrt(300))
// is about 0.26 and overshoots, retro's 51 / (2 × sqrt(640)) is about 1.01 and does not.
const MotionSpec& MotionSpec::of(std::optional<LiquidStyle> style) noexcept {
  // In LiquidStyle order.
  static const std::array<MotionSpec, kLiquidStyleCount> kRows = {
      row({1, 520, 30}, named(Easing::easeOutCubic), 380, 35, 0.04, 0.004),         // neon
      row({1, 140, 16}, named(Easing::easeOutQuint), 760, 75, 0.03, 0.008),         // glass
      row({1, 520, 22}, named(Easing::easeOutBack), 360, 40, 0.035, 0),             // paper
      row({1, 220, 26}, named(Easing::easeOutQuart), 640, 70, 0.02, 0.003),         // ink
      row({1, 300, 9}, EaseCurve({0.2, 1.8, 0.4, 1.0}), 600, 55, 0.09, 0.01),       // candy
      row({1, 110, 12}, named(Easing::easeOutQuint), 900, 90, 0.02, 0.01),          // cosmic
      row({1, 600, 40}, named(Easing::easeOutCubic), 320, 28, 0.02, 0.003),         // holo
      row({1, 640, 51}, retroStep(5, named(Easing::easeOutCubic)), 340, 50, 0, 0),  // retro
      row({1.6, 120, 24}, named(Easing::easeOutQuart), 900, 110, 0.02, 0),          // stained
      row({1, 170, 11}, named(Easing::easeOutBack), 720, 65, 0.07, 0.006),          // clay
      row({1, 600, 49}, named(Easing::easeOutQuart), 300, 28, 0.02, 0),             // blueprint
      row({1, 120, 17}, named(Easing::easeInOutCubic), 820, 80, 0.025, 0.008),      // sunset
      row({1, 560, 31}, EaseCurve({0.2, 0.85, 0.3, 1.07}), 320, 38, 0.02, 0),       // origami
  };
  // The enum value is the row index, so a style added or moved in the enum needs its row at the
  // same position.
  return kRows[static_cast<std::size_t>(style.value_or(LiquidStyle::neon))];
}

}  // namespace qv::stage
