#include "base/ui/round_stroke.h"

#include <QtMath>

#include <algorithm>
#include <cmath>

namespace qv::ui {
namespace {

// The control distance of a quarter circle's cubic, as the engine builds
// ellipses and round caps.
constexpr qreal kKappa = 0.5522847498;

struct Cubic {
  qreal x1, y1, x2, y2, x3, y3, x4, y4;
};

// Cuts `b` at `t`: `left` becomes its part up to `t`, `b` the rest.
void splitLeft(Cubic& b, qreal t, Cubic& left) {
  left.x1 = b.x1;
  left.y1 = b.y1;
  left.x2 = b.x1 + t * (b.x2 - b.x1);
  left.y2 = b.y1 + t * (b.y2 - b.y1);
  left.x3 = b.x2 + t * (b.x3 - b.x2);
  left.y3 = b.y2 + t * (b.y3 - b.y2);
  b.x3 = b.x3 + t * (b.x4 - b.x3);
  b.y3 = b.y3 + t * (b.y4 - b.y3);
  b.x2 = left.x3 + t * (b.x3 - left.x3);
  b.y2 = left.y3 + t * (b.y3 - left.y3);
  left.x3 = left.x2 + t * (left.x3 - left.x2);
  left.y3 = left.y2 + t * (left.y3 - left.y2);
  left.x4 = b.x1 = left.x3 + t * (b.x2 - left.x3);
  left.y4 = b.y1 = left.y3 + t * (b.y2 - left.y3);
}

// The part of `b` between the parameters `t0` and `t1`.
Cubic between(Cubic b, qreal t0, qreal t1) {
  if (t0 == 0 && t1 == 1) return b;
  Cubic left;
  splitLeft(b, t0, left);
  splitLeft(b, (t1 - t0) / (1 - t0), left);
  return left;
}

// The parameter of the quarter circle's cubic (from (1, 0) to (0, 1)) at
// `angle` degrees into it, of cosine and sine `dir`, as the engine
// approximates it: two Newton steps each on the cubic's x and y, averaged.
qreal quarterParameter(qreal angle, QPointF dir) {
  if (qFuzzyIsNull(angle)) return 0;
  if (qFuzzyCompare(angle, qreal(90))) return 1;
  const qreal cosAngle = dir.x(), sinAngle = dir.y();
  constexpr qreal k = kKappa;
  qreal tc = angle / 90;
  for (int i = 0; i < 2; ++i) {
    tc -= ((((2 - 3 * k) * tc + 3 * (k - 1)) * tc) * tc + 1 - cosAngle) /
          (((6 - 9 * k) * tc + 6 * (k - 1)) * tc);
  }
  qreal ts = tc;
  for (int i = 0; i < 2; ++i) {
    ts -= ((((3 * k - 2) * ts - 6 * k + 3) * ts + 3 * k) * ts - sinAngle) /
          (((9 * k - 6) * ts + 12 * k - 6) * ts + 3 * k);
  }
  return 0.5 * (tc + ts);
}

// The cosine and sine of an angle `quarters` right angles less than the
// one of `dir`.
QPointF turnedBack(QPointF dir, int quarters) {
  switch (((quarters % 4) + 4) % 4) {
    case 1:
      return {dir.y(), -dir.x()};
    case 2:
      return {-dir.x(), -dir.y()};
    case 3:
      return {-dir.y(), dir.x()};
    default:
      return dir;
  }
}

// The cosine and sine of 90 degrees less the angle of `dir`.
QPointF complement(QPointF dir) {
  return {dir.y(), dir.x()};
}

// The point of the circle's cubics at `angle` degrees (counter-clockwise on
// the screen from the right; `dir` its cosine and sine), as the engine finds
// an arc's end.
QPointF circlePoint(QPointF centre, qreal radius, qreal angle, QPointF dir) {
  const qreal theta = angle - 360 * std::floor(angle / 360);
  qreal t = theta / 90;
  const int quadrant = static_cast<int>(t);
  t = quarterParameter(90 * (t - quadrant), turnedBack(dir, quadrant));
  if (quadrant & 1) t = 1 - t;
  const qreal mt = 1. - t;
  qreal b = mt * mt, c = t * t;
  const qreal d = c * t, a = b * mt;
  b *= 3. * t;
  c *= 3. * mt;
  QPointF p(a + b + c * kKappa, d + c + b * kKappa);
  if (quadrant == 1 || quadrant == 2) p.rx() = -p.x();
  if (quadrant == 0 || quadrant == 1) p.ry() = -p.y();
  return centre + QPointF(radius * p.x(), radius * p.y());
}

// A line's direction as the cosine and sine of its angle (counter-clockwise
// on the screen).
QPointF directionOf(const QLineF& line) {
  const qreal length = std::sqrt(line.dx() * line.dx() + line.dy() * line.dy());
  return {line.dx() / length, -line.dy() / length};
}

// `line` made `length` long from its start, as QLineF::setLength makes it
// (with a square root for the hypotenuse).
void setLength(QLineF& line, qreal length) {
  const qreal dx = line.dx(), dy = line.dy();
  const qreal old = std::sqrt(dx * dx + dy * dy);
  if (old > 0) {
    line.setP2(QPointF(line.x1() + length * (dx / old), line.y1() + length * (dy / old)));
  }
}

// The cubic's point at `t`, by repeated interpolation as the engine finds it.
QPointF pointAt(const Cubic& b, qreal t) {
  const qreal u = 1 - t;
  const auto at = [u, t](qreal p1, qreal p2, qreal p3, qreal p4) {
    qreal a = p1 * u + p2 * t, m = p2 * u + p3 * t;
    const qreal c = p3 * u + p4 * t;
    a = a * u + m * t;
    m = m * u + c * t;
    return a * u + m * t;
  };
  return {at(b.x1, b.x2, b.x3, b.x4), at(b.y1, b.y2, b.y3, b.y4)};
}

// A normal of the cubic at `t` (the derivative turned, unscaled).
QPointF normalAt(const Cubic& b, qreal t) {
  const qreal u = 1 - t;
  const qreal a = u * u, m = t * u, c = t * t;
  return {(b.y2 - b.y1) * a + (b.y3 - b.y2) * m + (b.y4 - b.y3) * c,
          -(b.x2 - b.x1) * a - (b.x3 - b.x2) * m - (b.x4 - b.x3) * c};
}

// Halves `b` at t = 0.5: `first` takes the start, `b` the rest.
void halve(Cubic& b, Cubic& first) {
  const auto cut = [](qreal& p1, qreal& p2, qreal& p3, qreal& p4, qreal& f1, qreal& f2, qreal& f3,
                      qreal& f4) {
    const qreal c = (p2 + p3) * .5;
    f1 = p1;
    f2 = (p1 + p2) * .5;
    p3 = (p3 + p4) * .5;
    f3 = (f2 + c) * .5;
    p2 = (p3 + c) * .5;
    f4 = p1 = (f3 + p2) * .5;
  };
  cut(b.x1, b.x2, b.x3, b.x4, first.x1, first.x2, first.x3, first.x4);
  cut(b.y1, b.y2, b.y3, b.y4, first.y1, first.y2, first.y3, first.y4);
}

QPointF start(const Cubic& b) {
  return {b.x1, b.y1};
}

// The direction the cubic leaves its start in, from the first control
// point that is not on it.
QLineF leaving(const Cubic& b) {
  QLineF tangent(start(b), QPointF(b.x2, b.y2));
  if (tangent.isNull()) tangent = QLineF(start(b), QPointF(b.x3, b.y3));
  if (tangent.isNull()) tangent = QLineF(start(b), QPointF(b.x4, b.y4));
  return tangent;
}

enum class Offset { ok, discard, split, circle };

// Whether `shifted` stays `offset` from `b` at three inner points, within
// the threshold's share of the offset (squared distance and along the
// normal).
Offset closeEnough(const Cubic& b, const Cubic& shifted, qreal offset, qreal threshold) {
  const qreal o2 = offset * offset;
  const qreal maxSquared = threshold * offset * offset, maxNormal = threshold * offset;
  qreal t = 0.25;
  for (int i = 1; i < 4; ++i, t += 0.25) {
    const QPointF p = pointAt(b, t), q = pointAt(shifted, t);
    const qreal d = (p.x() - q.x()) * (p.x() - q.x()) + (p.y() - q.y()) * (p.y() - q.y());
    if (std::abs(d - o2) > maxSquared) return Offset::split;
    const QPointF n = normalAt(b, t);
    const qreal l = std::abs(n.x()) + std::abs(n.y());
    if (l != 0 && std::abs(n.x() * (p.y() - q.y()) - n.y() * (p.x() - q.x())) / l > maxNormal) {
      return Offset::split;
    }
  }
  return Offset::ok;
}

bool same(qreal a, qreal b) {
  return qFuzzyCompare(a, b);
}

// The cubic through the control points moved `offset` along the normals of
// the control polygon (mitred at its inner corners), and whether that
// curve is close enough to the true offset.
Offset shiftOnce(const Cubic& b, Cubic& shifted, qreal offset, qreal threshold) {
  QPointF points[4];
  int map[4];
  int n = 0;
  points[n++] = QPointF(b.x1, b.y1);
  map[0] = 0;
  if (!(same(b.x1, b.x2) && same(b.y1, b.y2))) points[n++] = QPointF(b.x2, b.y2);
  map[1] = n - 1;
  if (!(same(b.x2, b.x3) && same(b.y2, b.y3))) points[n++] = QPointF(b.x3, b.y3);
  map[2] = n - 1;
  if (!(same(b.x3, b.x4) && same(b.y3, b.y4))) points[n++] = QPointF(b.x4, b.y4);
  map[3] = n - 1;
  if (n == 1) return Offset::discard;
  if (n == 4) {
    const qreal width = std::max({b.x1, b.x2, b.x3, b.x4}) - std::min({b.x1, b.x2, b.x3, b.x4});
    const qreal height = std::max({b.y1, b.y2, b.y3, b.y4}) - std::min({b.y1, b.y2, b.y3, b.y4});
    if (width < .1 * offset && height < .1 * offset) {
      // Tiny and turning back on itself: the engine's weighting of the two
      // end legs, products and all.
      const qreal l = (b.x1 - b.x2) * (b.x1 - b.x2) +
                      (b.y1 - b.y2) * (b.y1 - b.y2) * (b.x3 - b.x4) * (b.x3 - b.x4) +
                      (b.y3 - b.y4) * (b.y3 - b.y4);
      const qreal dot = (b.x1 - b.x2) * (b.x3 - b.x4) + (b.y1 - b.y2) * (b.y3 - b.y4);
      if (dot < 0 && dot * dot < 0.8 * l) return Offset::circle;
    }
  }
  const QLineF first(QPointF(), points[1] - points[0]);
  if (first.length() == 0) return Offset::discard;
  QPointF normal = first.normalVector().unitVector().p2();
  QPointF moved[4];
  moved[0] = points[0] + offset * normal;
  for (int i = 1; i < n - 1; ++i) {
    const QPointF next =
        QLineF(QPointF(), points[i + 1] - points[i]).normalVector().unitVector().p2();
    const qreal r = 1 + normal.x() * next.x() + normal.y() * next.y();
    moved[i] =
        qFuzzyIsNull(r) ? points[i] + offset * normal : points[i] + (offset / r) * (normal + next);
    normal = next;
  }
  moved[n - 1] = points[n - 1] + offset * normal;
  const QPointF p1 = moved[map[0]], p2 = moved[map[1]], p3 = moved[map[2]], p4 = moved[map[3]];
  shifted = Cubic{p1.x(), p1.y(), p2.x(), p2.y(), p3.x(), p3.y(), p4.x(), p4.y()};
  return n > 2 ? closeEnough(b, shifted, offset, threshold) : Offset::ok;
}

// The offset of a tiny cubic that turns back: two cubics round a half
// circle-like turn through its middle. False when an end has no direction.
bool circleOffset(const Cubic& b, qreal offset, Cubic* out) {
  QPointF normals[3];
  normals[0] = QPointF(b.y2 - b.y1, b.x1 - b.x2);
  qreal dist = std::sqrt(normals[0].x() * normals[0].x() + normals[0].y() * normals[0].y());
  if (qFuzzyIsNull(dist)) return false;
  normals[0] /= dist;
  normals[2] = QPointF(b.y4 - b.y3, b.x3 - b.x4);
  dist = std::sqrt(normals[2].x() * normals[2].x() + normals[2].y() * normals[2].y());
  if (qFuzzyIsNull(dist)) return false;
  normals[2] /= dist;
  normals[1] = QPointF(b.x1 - b.x2 - b.x3 + b.x4, b.y1 - b.y2 - b.y3 + b.y4);
  normals[1] /= -1 * std::sqrt(normals[1].x() * normals[1].x() + normals[1].y() * normals[1].y());
  qreal angles[2];
  qreal sign = 1;
  for (int i = 0; i < 2; ++i) {
    const qreal cosine =
        std::clamp(normals[i].x() * normals[i + 1].x() + normals[i].y() * normals[i + 1].y(),
                   qreal(-1), qreal(1));
    angles[i] = std::acos(cosine) * qreal(M_1_PI);
  }
  if (angles[0] + angles[1] > 1) {
    // More than half a turn.
    normals[1] = -normals[1];
    angles[0] = 1 - angles[0];
    angles[1] = 1 - angles[1];
    sign = -1;
  }
  const QPointF circle[3] = {
      QPointF(b.x1, b.y1) + normals[0] * offset,
      QPointF(qreal(0.5) * (b.x1 + b.x4), qreal(0.5) * (b.y1 + b.y4)) + normals[1] * offset,
      QPointF(b.x4, b.y4) + normals[2] * offset};
  for (int i = 0; i < 2; ++i) {
    const qreal k = qreal(2.0) * kKappa * sign * offset * angles[i];
    out[i] = Cubic{circle[i].x(),
                   circle[i].y(),
                   circle[i].x() - normals[i].y() * k,
                   circle[i].y() + normals[i].x() * k,
                   circle[i + 1].x() + normals[i + 1].y() * k,
                   circle[i + 1].y() - normals[i + 1].x() * k,
                   circle[i + 1].x(),
                   circle[i + 1].y()};
  }
  return true;
}

// The cubic's offset curve as the engine's stroker builds it: the cubic
// is halved until each piece's shifted control polygon is close enough,
// with a looser threshold (× 1.5, up to 2) whenever the pieces would not
// fit in `room` or the cuts go ten deep. How many pieces went to `out`.
int offsetCurve(const Cubic& b, Cubic* out, int room, qreal offset, float threshold) {
  if (same(b.x1, b.x2) && same(b.x1, b.x3) && same(b.x1, b.x4) && same(b.y1, b.y2) &&
      same(b.y1, b.y3) && same(b.y1, b.y4)) {
    return 0;
  }
  --room;
  constexpr int kDepth = 10;
  Cubic stack[kDepth];
  int top = 0, n = 0;
  bool giveUp = false;
  for (bool again = true; again;) {
    again = false;
    stack[0] = b;
    top = 0;
    n = 0;
    while (top >= 0) {
      const int depth = top + 1;
      if (depth == kDepth || n == room - depth) {
        threshold *= qreal(1.5);
        if (threshold > qreal(2.0)) {
          giveUp = true;
        } else {
          again = true;
        }
        break;
      }
      const Offset res = shiftOnce(stack[top], out[n], offset, threshold);
      if (res == Offset::discard) {
        --top;
      } else if (res == Offset::ok) {
        ++n;
        --top;
      } else if (res == Offset::circle && room - n >= 2) {
        if (circleOffset(stack[top], offset, out + n)) n += 2;
        --top;
      } else {
        halve(stack[top], stack[top + 1]);
        ++top;
      }
    }
  }
  if (giveUp) {
    for (; top >= 0; --top) {
      const Offset res = shiftOnce(stack[top], out[n], offset, threshold);
      if (res == Offset::ok || res == Offset::split) ++n;
    }
  }
  return n;
}

// The segment from `a` to `b` moved `offset` along the normal the stroker
// takes.
QLineF offsetLine(QPointF a, QPointF b, qreal offset) {
  QLineF line(a, b);
  QLineF normal = line.normalVector();
  setLength(normal, offset);
  line.translate(normal.dx(), normal.dy());
  return line;
}

}  // namespace

bool RoundStroke::polyline(const QPointF* points, int count, qreal width) {
  if (count < 1) return false;
  // The engine's stroker (6.4): along one side with its joins, a round cap
  // at the end, back along the other side, a round cap at the start. It
  // strokes a polyline open even where it ends where it began.
  const qreal offset = width / 2;
  QLineF last, startTangent, backTangent;
  if (!strokeSide(points, count, true, false, offset, last, startTangent)) return false;
  strokeSide(points, count, false, true, offset, last, backTangent);
  cap(points[0], last, startTangent, offset);
  return true;
}

void RoundStroke::subpath(const QPointF* points, int count, qreal width) {
  if (count < 2) return;
  if (!(points[count - 1] == points[0])) {
    polyline(points, count, width);
    return;
  }
  // Closed: each side is an outline of its own, joined where it began.
  const qreal offset = width / 2;
  QLineF last, startTangent;
  if (!strokeSide(points, count, true, false, offset, last, startTangent)) return;
  join(points[0], last, startTangent, offset);
  strokeSide(points, count, false, false, offset, last, startTangent);
  join(points[0], last, startTangent, offset);
}

void RoundStroke::elements(const QPainterPath& path, int first, int end, qreal width) {
  if (end - first < 2) return;
  exactJoins_ = true;
  // As the stroker goes: one side, the other side (capped at its start
  // unless the first closed), and the cap at the start when open.
  const qreal offset = width / 2;
  QLineF last, forwardTangent, backTangent;
  const bool closed = elementSide(path, first, end, true, false, offset, last, forwardTangent);
  if (!elementSide(path, first, end, false, !closed, offset, last, backTangent) &&
      !forwardTangent.isNull()) {
    cap(QPointF(path.elementAt(first)), last, forwardTangent, offset);
  }
  exactJoins_ = false;
}

bool RoundStroke::elementSide(const QPainterPath& path, int first, int end, bool forward,
                              bool capFirst, qreal offset, QLineF& last, QLineF& startTangent) {
  constexpr int kPieces = 16;
  Cubic pieces[kPieces];
  // The stroker's tolerance for offset curves, finer for wider pens.
  const auto threshold = static_cast<float>(std::clamp(1 / (2 * offset), 0.00025, 0.25));
  const auto at = [&path](int i) { return QPointF(path.elementAt(i)); };
  const QPointF from = forward ? at(first) : at(end - 1);
  QPointF prev = from;
  bool none = true;
  int i = forward ? first + 1 : end - 1;
  while (forward ? i < end : i > first) {
    // The next piece: a line, or a cubic (backwards: its control points
    // taken in turn from the end).
    bool curve = false;
    QPointF c1, c2, to;
    const QPainterPath::Element& e = path.elementAt(i);
    if (forward) {
      curve = e.isCurveTo() && i + 2 < end;
      if (curve) {
        c1 = at(i);
        c2 = at(i + 1);
        to = at(i + 2);
        i += 3;
      } else {
        to = at(i++);
      }
    } else {
      curve = e.type == QPainterPath::CurveToDataElement && i - 3 >= first;
      if (curve) {
        c1 = at(i - 1);
        c2 = at(i - 2);
        to = at(i - 3);
        i -= 3;
      } else {
        to = at(--i);
      }
    }
    if (!curve) {
      if (to == prev) continue;  // no length (within the fuzzy compare)
      const QLineF line = offsetLine(prev, to, offset);
      begin(prev, last, line, none, capFirst, offset, startTangent);
      sink_.lineTo(line.p2());
      last = line;
      prev = to;
      continue;
    }
    const Cubic b{prev.x(), prev.y(), c1.x(), c1.y(), c2.x(), c2.y(), to.x(), to.y()};
    const int count = offsetCurve(b, pieces, kPieces, offset, threshold);
    if (count > 0) {
      QLineF tangent = leaving(b);
      tangent.translate(start(pieces[0]) - start(b));
      begin(prev, last, tangent, none, capFirst, offset, startTangent);
      for (int k = 0; k < count; ++k) {
        const Cubic& p = pieces[k];
        sink_.cubicTo(QPointF(p.x2, p.y2), QPointF(p.x3, p.y3), QPointF(p.x4, p.y4));
      }
      last = QLineF(QPointF(pieces[count - 1].x3, pieces[count - 1].y3),
                    QPointF(pieces[count - 1].x4, pieces[count - 1].y4));
    }
    prev = to;
  }
  if (!(from == prev)) return false;
  if (!none) join(prev, last, startTangent, offset);
  return true;
}

bool RoundStroke::strokeSide(const QPointF* points, int count, bool forward, bool capFirst,
                             qreal offset, QLineF& last, QLineF& startTangent) {
  const int step = forward ? 1 : -1;
  int i = forward ? 0 : count - 1;
  QPointF prev = points[i];
  bool first = true;
  for (int k = 1; k < count; ++k) {
    i += step;
    const QPointF e = points[i];
    if (e == prev) continue;  // no length (within the fuzzy compare)
    const QLineF line = offsetLine(prev, e, offset);
    begin(prev, last, line, first, capFirst, offset, startTangent);
    sink_.lineTo(line.p2());
    last = line;
    prev = e;
  }
  return !first;
}

void RoundStroke::begin(QPointF focal, const QLineF& last, const QLineF& line, bool& first,
                        bool capFirst, qreal offset, QLineF& startTangent) {
  if (!first) {
    join(focal, last, line, offset);
    return;
  }
  if (capFirst) {
    cap(focal, last, line, offset);
  } else {
    sink_.moveTo(line.p1());
  }
  startTangent = line;
  first = false;
}

void RoundStroke::join(QPointF focal, const QLineF& prev, const QLineF& next, qreal offset) {
  if (qFuzzyCompare(prev.x2(), next.x1()) && qFuzzyCompare(prev.y2(), next.y1())) return;
  // On the inside of the turn the outline runs through the joint, unless
  // the next segment is shorter than the pen's radius; elsewhere it goes
  // round the joint on the pen's circle by the turn's angle. The engine
  // tells the inside by where the offset lines cross and the angle of the
  // gap between them (over 90.01°). Between the offset lines of straight
  // segments that is the sign of the turn, but where the turn is none or a
  // full reversal; next to a curve (its last control leg, its tangent) it
  // is not, and the engine's own test is taken throughout.
  const qreal ax = prev.dx(), ay = prev.dy(), bx = next.dx(), by = next.dy();
  const qreal turn = ax * by - ay * bx;
  bool inside;
  if (!exactJoins_ && turn * turn > 1e-18 * (ax * ax + ay * ay) * (bx * bx + by * by)) {
    inside = turn < 0;
  } else {
    QPointF crossing;
    const QLineF::IntersectionType type = prev.intersects(next, &crossing);
    const qreal angle = QLineF(prev.p2(), next.p1()).angleTo(prev);
    inside = type == QLineF::BoundedIntersection || angle > qreal(90.01);
  }
  if (inside && bx * bx + by * by > offset * offset) {
    sink_.lineTo(focal);
    sink_.lineTo(next.p1());
    return;
  }
  // The arc starts a right angle past the previous line's angle and turns
  // back by the difference of the lines' angles.
  const qreal from = angleOf(prev), to = angleOf(next);
  const QPointF u = directionOf(prev), v = directionOf(next);
  const QPointF start(-u.y(), u.x());
  // At the next line's angle past the right angle, or as far the other side
  // of the previous line's: i u² conj(v).
  const QPointF u2(u.x() * u.x() - u.y() * u.y(), 2 * u.x() * u.y());
  const QPointF mirrored(u2.x() * v.x() + u2.y() * v.y(), u2.y() * v.x() - u2.x() * v.y());
  const QPointF end = to <= from ? QPointF(-v.y(), v.x()) : QPointF(-mirrored.y(), mirrored.x());
  arc(focal, offset, from + 90, -std::abs(to - from), start, end);
  sink_.lineTo(next.p1());
}

void RoundStroke::cap(QPointF focal, const QLineF& prev, const QLineF& next, qreal offset) {
  if (qFuzzyCompare(prev.x2(), next.x1()) && qFuzzyCompare(prev.y2(), next.y1())) return;
  // Two cubics round the end, through the point a radius past it. A last
  // piece running the way the next one does was turned round by its offset.
  QLineF l1 = prev;
  if (prev.dx() * next.dx() + prev.dy() * next.dy() > 0) {
    l1 = QLineF(prev.p2(), prev.p1());
  } else {
    l1.translate(l1.dx(), l1.dy());
  }
  setLength(l1, kKappa * offset);
  QLineF l2(focal, prev.p2());
  l2.translate(-l2.dy(), l2.dx());
  setLength(l2, kKappa * offset);
  sink_.cubicTo(l1.p2(), l2.p2(), l2.p1());
  l2 = QLineF(l2.p1(), l2.p1() - QPointF(l2.dx(), l2.dy()));
  l1.translate(next.p1() - l1.p1());
  sink_.cubicTo(l2.p2(), l1.p2(), l1.p1());
}

void RoundStroke::arc(QPointF centre, qreal radius, qreal startAngle, qreal sweep, QPointF startDir,
                      QPointF endDir) {
  // The engine's arc of the pen's circle: the circle's quarter cubics, the
  // first and last cut where the arc begins and ends, the last ending on
  // the point the engine finds for the end angle.
  const qreal x = centre.x() - radius, y = centre.y() - radius, w = radius * 2;
  const qreal w2 = w / 2, k = w2 * kKappa;
  const QPointF quarter[13] = {{x + w, y + w2}, {x + w, y + w2 + k}, {x + w2 + k, y + w},
                               {x + w2, y + w}, {x + w2 - k, y + w}, {x, y + w2 + k},
                               {x, y + w2},     {x, y + w2 - k},     {x + w2 - k, y},
                               {x + w2, y},     {x + w2 + k, y},     {x + w, y + w2 - k},
                               {x + w, y + w2}};
  sweep = std::clamp(sweep, qreal(-360), qreal(360));
  int startSegment = static_cast<int>(std::floor(startAngle / 90));
  int endSegment = static_cast<int>(std::floor((startAngle + sweep) / 90));
  qreal startT = (startAngle - startSegment * 90) / 90;
  qreal endT = (startAngle + sweep - endSegment * 90) / 90;
  const int startQuarter = startSegment, endQuarter = endSegment;
  const int delta = sweep > 0 ? 1 : -1;
  if (delta < 0) {
    startT = 1 - startT;
    endT = 1 - endT;
  }
  if (qFuzzyIsNull(startT - qreal(1))) {
    startT = 0;
    startSegment += delta;
  }
  if (qFuzzyIsNull(endT)) {
    endT = 1;
    endSegment -= delta;
  }
  // The parameters' angles are right angles less the arc's ends' (or their
  // complements, going clockwise).
  const QPointF startAt = turnedBack(startDir, startQuarter);
  const QPointF endAt = turnedBack(endDir, endQuarter);
  startT = quarterParameter(startT * 90, delta < 0 ? complement(startAt) : startAt);
  endT = quarterParameter(endT * 90, delta < 0 ? complement(endAt) : endAt);
  const bool splitAtStart = !qFuzzyIsNull(startT);
  const bool splitAtEnd = !qFuzzyIsNull(endT - qreal(1));
  const int end = endSegment + delta;
  if (startSegment == end) return;
  if (startSegment == endSegment && qFuzzyCompare(startT, endT)) return;
  Cubic pieces[6];
  int n = 0;
  for (int i = startSegment; i != end && n < 6; i += delta) {
    const int j = 3 * (3 - ((i % 4) + 4) % 4);
    const QPointF& p0 = quarter[delta > 0 ? j + 3 : j];
    const QPointF& p1 = quarter[delta > 0 ? j + 2 : j + 1];
    const QPointF& p2 = quarter[delta > 0 ? j + 1 : j + 2];
    const QPointF& p3 = quarter[delta > 0 ? j : j + 3];
    Cubic b{p0.x(), p0.y(), p1.x(), p1.y(), p2.x(), p2.y(), p3.x(), p3.y()};
    if (i == startSegment) {
      if (i == endSegment && splitAtEnd) {
        b = between(b, startT, endT);
      } else if (splitAtStart) {
        b = between(b, startT, 1);
      }
    } else if (i == endSegment && splitAtEnd) {
      b = between(b, 0, endT);
    }
    pieces[n++] = b;
  }
  const QPointF last = circlePoint(centre, radius, startAngle + sweep, endDir);
  pieces[n - 1].x4 = last.x();
  pieces[n - 1].y4 = last.y();
  for (int i = 0; i < n; ++i) {
    const Cubic& b = pieces[i];
    sink_.cubicTo(QPointF(b.x2, b.y2), QPointF(b.x3, b.y3), QPointF(b.x4, b.y4));
  }
}

qreal RoundStroke::angleOf(const QLineF& line) {
  // An offset line's angle is asked for at both of its joins.
  if (line != angleLine_) {
    angleLine_ = line;
    angle_ = line.angle();
  }
  return angle_;
}

}  // namespace qv::ui
