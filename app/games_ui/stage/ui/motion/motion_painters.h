// The motion field's two painters: under the board the breathing glow, the
// win rings and the style's drifting motes; over it the pointer glow, the
// ring of the last local hit, the turn bands along the edges and the
// outcome vignette. Each advances the field before it draws.
#pragma once

#include <QImage>
#include <QPainter>
#include <QSizeF>

#include <cstdint>
#include <optional>
#include <vector>

#include "games_ui/stage/fx/motion_field.h"

namespace qv::stage {

class MotionUnderPainter {
 public:
  explicit MotionUnderPainter(MotionField& field) : field_(field) {}
  void paint(QPainter& canvas, const QSizeF& size);
  const std::vector<Mote>& layout() const noexcept { return motes_; }
  // The motes drawn by the last paint.
  int motesDrawn() const noexcept { return drawn_; }

 private:
  void paintMote(QPainter& canvas, MoteShape shape, QPointF at, double a, double angle,
                 double opacity, Argb colour);
  const QImage& sprite(MoteShape shape, Argb colour);

  MotionField& field_;
  std::optional<std::pair<LiquidStyle, std::int64_t>> layoutKey_;
  std::vector<Mote> motes_;
  int drawn_ = 0;
  // The blurred shapes, drawn once at their largest size and scaled down.
  QImage sprite_;
  std::optional<std::pair<MoteShape, Argb>> spriteKey_;
  double spriteSize_ = 0;
  QPen pen_;
};

class MotionOverPainter {
 public:
  explicit MotionOverPainter(MotionField& field) : field_(field) {}
  void paint(QPainter& canvas, const QSizeF& size);

 private:
  MotionField& field_;
  QPen pen_;
};

}  // namespace qv::stage
