// A cubic flattened as Qt's raster engine flattens one before it fills or
// moves an outline. The stage's own fills and kept outlines must land on
// the engine's pixels exactly, so they take the same end points: the same
// halvings in the same order, with the same arithmetic.
#pragma once

#include <QPointF>

#include <array>
#include <cmath>

namespace qv::stage {

// Calls `emit(QPointF)` with the end of each flat piece of the cubic from
// `a` through `b` and `c` to `d`, in order (not `a` itself). A piece is flat
// once both inner control points lie within `threshold` of its chord (the
// cross products against the chord's L1 length; a chord under a unit long
// measures the L1 offsets of the control points from its start), or after
// nine halvings.
template <class Emit>
void flattenCubic(QPointF a, QPointF b, QPointF c, QPointF d, double threshold, Emit&& emit) {
  struct Piece {
    QPointF a, b, c, d;
    int left;
  };
  // Nine halvings leave at most ten pieces waiting.
  std::array<Piece, 10> stack;
  int top = 0;
  stack[0] = {a, b, c, d, 9};
  while (top >= 0) {
    Piece& p = stack[static_cast<std::size_t>(top)];
    const double dy = p.d.y() - p.a.y(), dx = p.d.x() - p.a.x();
    double l = std::abs(dx) + std::abs(dy);
    double off;
    if (l > 1) {
      off = std::abs(dx * (p.a.y() - p.b.y()) - dy * (p.a.x() - p.b.x())) +
            std::abs(dx * (p.a.y() - p.c.y()) - dy * (p.a.x() - p.c.x()));
    } else {
      off = std::abs(p.a.x() - p.b.x()) + std::abs(p.a.y() - p.b.y()) +
            std::abs(p.a.x() - p.c.x()) + std::abs(p.a.y() - p.c.y());
      l = 1;
    }
    if (off < threshold * l || p.left == 0) {
      emit(p.d);
      --top;
      continue;
    }
    const QPointF ab = (p.a + p.b) * .5, bc = (p.b + p.c) * .5, cd = (p.c + p.d) * .5;
    const QPointF abc = (ab + bc) * .5, bcd = (bc + cd) * .5, mid = (abc + bcd) * .5;
    const int left = p.left - 1;
    const Piece first{p.a, ab, abc, mid, left};
    p = {mid, bcd, cd, p.d, left};
    stack[static_cast<std::size_t>(top) + 1] = first;
    ++top;
  }
}

}  // namespace qv::stage
