/*
 * Holds the motion constants of the liquid styles in one table and hands out references to its
 * rows. Callers pick a row by style, and a missing or unlisted style gets the last one.
 */
#include "games_ui/stage/choreo/choreo_sig.h"

#include <array>

namespace qv::stage {
namespace {

// Arguments are matched by position alone. Two neighbouring numbers swapped in a table row would
// still compile and just change the motion.
ChoreoSig row(int windUp, int travel, EaseCurve curve, double peak, double arc, double stretch,
              int trail, double squash, double damping, double wobble, int hitStop, int react) {
  return ChoreoSig{windUp, travel, curve,   peak,   arc,     stretch,
                   trail,  squash, damping, wobble, hitStop, react};
}

EaseCurve named(Easing e) {
  return EaseCurve::named(e);
}

}  // namespace

// Rows are found by the enum's numeric value, so a style added or moved in LiquidStyle needs the
// same change here. The table is built on the first call and lives until the program ends, so the
// returned reference stays valid. As an example of reading a row, neon winds up for 60 ms and
// travels for 240, so its pieces land after 300 ms.
const ChoreoSig& ChoreoSig::of(std::optional<LiquidStyle> style) noexcept {
  // In LiquidStyle order, then the row for no style.
  static const std::array<ChoreoSig, 14> table = {
      row(60, 240, named(Easing::easeInExpo), 1.2, 0.12, 0.12, 7, 0.1, 9.0, 15.0, 40, 300),  // neon
      row(110, 420, named(Easing::easeInOutCubic), 1.28, 0.22, 0.05, 6, 0.14, 4.5, 9.0, 30,
          520),                                                                             // glass
      row(50, 280, named(Easing::easeInQuart), 1.55, 0.04, 0.0, 0, 0.12, 10.0, 13.0, 36, 260),  // paper
      row(100, 340, named(Easing::easeInCubic), 1.4, 0.04, 0.0, 4, 0.07, 9.0, 10.0, 34, 380),   // ink
      row(120, 380, named(Easing::easeInQuad), 1.3, 0.26, 0.2, 5, 0.26, 3.6, 18.0, 24, 480),    // candy
      row(130, 520, named(Easing::easeInOutCubic), 1.3, 0.38, 0.06, 8, 0.09, 3.4, 7.5, 30,
          560),  // cosmic
      row(50, 260, named(Easing::easeInOutQuad), 1.15, 0.0, 0.0, 5, 0.03, 13.0, 22.0, 22,
          260),  // holo
      row(66, 264, retroStep(4, named(Easing::easeInCubic)), 1.15, 0.0, 0.0, 3, 0.06, 14.0, 12.0,
          66, 264),  // retro
      row(140, 520, named(Easing::easeInCubic), 1.18, 0.1, 0.0, 4, 0.08, 5.0, 8.0, 60,
          700),  // stained
      row(140, 460, named(Easing::easeInOutSine), 1.22, 0.3, 0.12, 3, 0.2, 3.2, 10.0, 22,
          560),  // clay
      row(50, 260, named(Easing::easeOutQuart), 1.12, 0.0, 0.0, 6, 0.04, 14.0, 20.0, 24,
          240),  // blueprint
      row(140, 520, named(Easing::easeInOutCubic), 1.22, 0.3, 0.03, 6, 0.1, 4.0, 8.0, 24,
          640),  // sunset
      row(50, 260, named(Easing::easeOutCubic), 1.25, 0.02, 0.0, 4, 0.05, 14.0, 16.0, 24,
          240),  // origami
      row(70, 300, named(Easing::easeInCubic), 1.2, 0.1, 0.0, 3, 0.1, 9.0, 12.0, 30, 320),  // none
  };
  if (!style) return table.back();
  const auto i = static_cast<std::size_t>(*style);
  // The last row is left out of the index range: 14 rows serve values 0 to 12. A larger value gets
  // the no-style row, as does a negative one, which the cast turns into a huge index.
  return i < table.size() - 1 ? table[i] : table.back();
}

}  // namespace qv::stage
