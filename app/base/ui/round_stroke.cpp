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
    QLineF line(prev, e);
    QLineF normal = line.normalVector();
    setLength(normal, offset);
    line.translate(normal.dx(), normal.dy());
    if (first) {
      if (capFirst) {
        cap(prev, last, line, offset);
      } else {
        sink_.moveTo(line.p1());
      }
      startTangent = line;
      first = false;
    } else {
      join(prev, last, line, offset);
    }
    sink_.lineTo(line.p2());
    last = line;
    prev = e;
  }
  return !first;
}

void RoundStroke::join(QPointF focal, const QLineF& prev, const QLineF& next, qreal offset) {
  if (qFuzzyCompare(prev.x2(), next.x1()) && qFuzzyCompare(prev.y2(), next.y1())) return;
  // On the inside of the turn the outline runs through the joint, unless
  // the next segment is shorter than the pen's radius; elsewhere it goes
  // round the joint on the pen's circle by the turn's angle. The engine
  // tells the inside by where the offset lines cross and the angle of the
  // gap between them: the sign of the turn, but where the turn is none or
  // a full reversal.
  const qreal ax = prev.dx(), ay = prev.dy(), bx = next.dx(), by = next.dy();
  const qreal turn = ax * by - ay * bx;
  bool inside;
  if (turn * turn > 1e-18 * (ax * ax + ay * ay) * (bx * bx + by * by)) {
    inside = turn < 0;
  } else {
    QPointF crossing;
    const QLineF::IntersectionType type = prev.intersects(next, &crossing);
    const qreal angle = QLineF(prev.p2(), next.p1()).angleTo(prev);
    inside =
        type == QLineF::BoundedIntersection || (angle > 90 && !qFuzzyCompare(angle, qreal(90)));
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
  // Two cubics round the end, through the point a radius past it.
  QLineF l1 = prev;
  l1.translate(l1.dx(), l1.dy());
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
