// Draws one "X" or "O" of a placement cell for every frame of its life:
// the ghost preview, the fall from a random direction with its echoes, the
// landing squash and wobble, the settle with its sheen, the idle gleam and
// embers of a placed mark and the win pulse. Each style shapes the motion
// through its signature row; retro, blueprint and origami hand parts of
// the drawing to their pack's art.
#pragma once

#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QSizeF>

#include <optional>
#include <string>

#include "games_ui/stage/fx/easing.h"
#include "games_ui/stage/model/stage_enums.h"
#include "games_ui/stage/paint/colour.h"

namespace qv::stage {

struct PackPalette;

// The motion signature of a style.
struct MarkSig {
  double fromScale;
  EaseCurve fall;
  double squash, damping, wobble, stretch;
  int echoes;
  double arc;
  // The style's row; the last (generic) row without a style.
  static const MarkSig& of(std::optional<LiquidStyle> style);
};

struct MarkInputs {
  double u = 0;  // 0 → 0.46 fall, 0.46 landing, → 1 settle
  bool ghost = false;
  std::string ghostMark = "X";
  std::optional<std::string> mark;
  const PackPalette* palette = nullptr;
  double k = 1;
  double angle = 0;
  double pulse = 0;
  bool reduced = false;
  bool opponent = false;
  std::optional<LiquidStyle> style;
  std::optional<double> clock;  // seconds
  bool win = false;
};

// The mark's pose of the full animation (steps 4 to 7) for a cell of
// shortest side `side`.
struct MarkPose {
  QPointF offset;         // approach offset from the centre
  double tilt = 0;        // radians
  double hx = 1, hy = 1;  // squash or stretch
  double scale = 1;       // overall scale B
  double alpha = 1;       // fade-in q
  double progress = 1;    // path progress d
  int echoes = 0;         // trail copies while falling
  Argb body = 0;          // body colour
};

class MarkPainter {
 public:
  static constexpr double kFall = 0.46;
  static constexpr double kORing = 6.660176425610362;  // 1.06 turns

  explicit MarkPainter(MarkInputs in) : in_(std::move(in)) {}
  const MarkInputs& inputs() const noexcept { return in_; }

  void paint(QPainter& canvas, const QSizeF& size) const;
  // A new painter must redraw when what it shows differs.
  static bool shouldRepaint(const MarkInputs& now, const MarkInputs& before);

  // The mark colour p: primary, the accent for a winning mark, the
  // secondary for an "O".
  Argb colour() const;
  double strokeWidth(double side) const;
  MarkPose pose(double side) const;
  QPointF approach(double t, double side) const;
  // The mark's outline drawn up to `progress`.
  static QPainterPath path(std::optional<LiquidStyle> style, const std::string& mark, QPointF c,
                           double r, double progress);
  static void stroke(QPainter& canvas, std::optional<LiquidStyle> style, const QPainterPath& path,
                     const QColor& colour, double width);

 private:
  void paintGhost(QPainter& canvas, QPointF c, double r, double w) const;
  void sheen(QPainter& canvas, const QPainterPath& path, QPointF c, double size, double width,
             double position, double strength) const;
  bool is(LiquidStyle s) const { return in_.style == s; }

  MarkInputs in_;
};

}  // namespace qv::stage
