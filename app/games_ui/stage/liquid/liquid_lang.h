// The shape language of each liquid style (which outline, how round, how
// thick the rim, which extras) and the look of one liquid surface.
#pragma once

#include <optional>

#include "games_ui/stage/model/stage_enums.h"
#include "games_ui/stage/paint/colour.h"

namespace qv::stage {

enum class LiquidShapeKind { chamfer, squircle, round, rect, step, lancet, facet };

struct LiquidLang {
  LiquidStyle style;
  LiquidShapeKind shape;
  double radius;  // corner size; the step size for step
  double strokeWidth;
  bool innerRing;
  double gloss;  // 0: none
  bool foldCorner;
  bool dashedRing;
  double emphasisFactor;

  // One constant per style: the table every liquid surface reads.
  static const LiquidLang& of(LiquidStyle style) noexcept;
};

struct LiquidLook {
  Argb fill = 0;
  Argb rimColor = 0;
  Argb accent = 0;
  double press = 0;  // read by the clay finish only
  bool selected = false;
  bool disabled = false;
  bool win = false;
  bool lose = false;
  double alpha = 1;
  bool detail = false;
  Argb good = 0;
  Argb bad = 0;
  std::optional<Argb> top;  // absent: lighten(fill, 0.06)
  bool elevated = true;

  bool emphasised() const noexcept { return selected || win || lose; }
  double dim() const noexcept { return disabled ? 0.45 : 1.0; }
  Argb rimNow() const noexcept {
    if (win) return good;
    if (lose) return bad;
    if (selected) return accent;
    return rimColor;
  }
  Argb topColor() const noexcept { return top ? *top : lighten(fill, 0.06); }
  friend bool operator==(const LiquidLook&, const LiquidLook&) = default;
};

}  // namespace qv::stage
