// The painter of a liquid surface: the style's outline on the rect 5.5 px
// inside the painted size (kept while the surface is at rest), the breathing
// scale with the stage clock, and the style's body with the look of the
// press depth. On the raster engine the body of a surface at rest is drawn
// once and kept; other engines (print, the test recorder) get the shapes.
#pragma once

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSizeF>

#include <cstddef>
#include <functional>
#include <optional>

#include "games_ui/stage/liquid/liquid_lang.h"
#include "games_ui/stage/liquid/ui/scaled_lay.h"

namespace qv::stage {

class LiquidSurfacePainter {
 public:
  using Look = std::function<LiquidLook(double press)>;
  static constexpr double kInset = 5.5;
  // The press depth is drawn within these bounds.
  static constexpr double kPressMin = -0.4;
  static constexpr double kPressMax = 1.2;

  // `key` changes whenever the look would: the picture of a surface at rest
  // is kept until then.
  void setInputs(const LiquidLang& lang, Look look, int seed, bool fold, double breath,
                 std::size_t key = 0) {
    if (&lang != lang_ || seed != seed_ || fold != fold_ || key != key_) dropBody();
    lang_ = &lang;
    look_ = std::move(look);
    seed_ = seed;
    fold_ = fold;
    breath_ = breath;
    key_ = key;
  }
  // `clock` is the stage clock's seconds while the surface breathes.
  void paint(QPainter& canvas, const QSizeF& size, double press, std::optional<double> clock);
  // Outlines built and bodies drawn since creation.
  int pathBuilds() const noexcept { return pathBuilds_; }
  int bodyRenders() const noexcept { return bodyRenders_; }
  void dropPath() {
    cachedSize_.reset();
    dropBody();
  }

 private:
  const LiquidLang* lang_ = nullptr;
  Look look_;
  int seed_ = 0;
  bool fold_ = false;
  double breath_ = 0;
  std::size_t key_ = 0;
  QPainterPath cached_;
  std::optional<QSizeF> cachedSize_;
  int pathBuilds_ = 0;
  // On the raster engine a surface at rest is its kept picture, laid down
  // (breathing: scaled) at every paint.
  QImage body_;
  std::optional<ScaledLay> lay_;  // the body's lay under a breath, once it breathes
  int bodyRenders_ = 0;
  void dropBody() {
    body_ = QImage();
    lay_.reset();
  }
};

}  // namespace qv::stage
