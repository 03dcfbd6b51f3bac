// The painter of a liquid surface: the style's outline on the rect 5.5 px
// inside the painted size (kept while the surface is still), the breathing
// scale with the stage clock, and the style's body with the look of the
// press depth.
#pragma once

#include <QPainter>
#include <QPainterPath>
#include <QSizeF>

#include <functional>
#include <optional>

#include "games_ui/stage/liquid/liquid_lang.h"

namespace qv::stage {

class LiquidSurfacePainter {
 public:
  using Look = std::function<LiquidLook(double press)>;
  static constexpr double kInset = 5.5;
  // The press depth is drawn within these bounds.
  static constexpr double kPressMin = -0.4;
  static constexpr double kPressMax = 1.2;

  void setInputs(const LiquidLang& lang, Look look, int seed, bool fold, double breath) {
    lang_ = &lang;
    look_ = std::move(look);
    seed_ = seed;
    fold_ = fold;
    breath_ = breath;
  }
  // `clock` is the stage clock's seconds while the surface breathes.
  void paint(QPainter& canvas, const QSizeF& size, double press, std::optional<double> clock);
  // Outlines built since creation.
  int pathBuilds() const noexcept { return pathBuilds_; }
  void dropPath() { cachedSize_.reset(); }

 private:
  const LiquidLang* lang_ = nullptr;
  Look look_;
  int seed_ = 0;
  bool fold_ = false;
  double breath_ = 0;
  QPainterPath cached_;
  std::optional<QSizeF> cachedSize_;
  int pathBuilds_ = 0;
};

}  // namespace qv::stage
