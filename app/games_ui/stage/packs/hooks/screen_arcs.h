// Pack art gives its arcs in radians, clockwise on screen from the positive
// x axis (y grows downward); Qt's arcs take degrees counter-clockwise on
// screen. Every pack arc goes through this one conversion.
#pragma once

#include <QPainterPath>
#include <QPointF>
#include <QRectF>

#include <numbers>

namespace qv::stage {

struct QtArc {
  double start = 0;  // degrees, counter-clockwise on screen
  double sweep = 0;
  friend constexpr bool operator==(const QtArc&, const QtArc&) = default;
};

constexpr QtArc qtArc(double startCw, double sweepCw) noexcept {
  constexpr double kDegrees = 180 / std::numbers::pi;
  return {-startCw * kDegrees, -sweepCw * kDegrees};
}

// An arc of the circle about `centre` from the clockwise angle `startCw`
// through `sweepCw` (negative: counter-clockwise on screen), joined to the
// path's current point by a line.
inline void arcTo(QPainterPath& path, const QPointF& centre, double radius, double startCw,
                  double sweepCw) {
  const QtArc a = qtArc(startCw, sweepCw);
  path.arcTo(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), a.start,
             a.sweep);
}

}  // namespace qv::stage
