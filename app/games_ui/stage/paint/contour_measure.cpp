/*
 * Flattens each sub-path into a polyline with running lengths, then answers distance queries by
 * searching those lengths and interpolating along one segment. measure fills contours_, which the
 * queries only read, so an index holds until the next measure. Every stored contour has at least
 * two points, and segmentAt depends on that. An index out of range throws from at().
 */
#include "games_ui/stage/paint/contour_measure.h"

#include <QLineF>
#include <algorithm>
#include <cmath>

namespace qv::stage {

namespace {

QPointF cubicAt(const QPointF& a, const QPointF& b, const QPointF& c, const QPointF& d, double t) {
  const double u = 1 - t;
  return a * (u * u * u) + b * (3 * u * u * t) + c * (3 * u * t * t) + d * (t * t * t);
}

}  // namespace

ContourMeasure::ContourMeasure(const QPainterPath& path, double tolerance) {
  measure(path, tolerance);
}

void ContourMeasure::measure(const QPainterPath& path, double tolerance) {
  // Contours are written into the slots already there; `used` counts those
  // finished, and a slot left with fewer than two points is written again.
  std::size_t used = 0;
  // Points into contours_, which grows only while this is null, so a reallocation cannot leave it
  // dangling.
  Contour* current = nullptr;
  QPointF start;
  auto push = [&](const QPointF& p) {
    if (current == nullptr) {
      if (used == contours_.size()) contours_.emplace_back();
      current = &contours_[used];
      current->points.clear();
      current->lengths.clear();
    }
    if (current->points.empty()) {
      current->points.push_back(p);
      current->lengths.push_back(0);
      return;
    }
    const double step = QLineF(current->points.back(), p).length();
    // Repeated points are dropped, so each segment has a direction for angleAt.
    if (step <= 0) return;
    current->points.push_back(p);
    current->lengths.push_back(current->lengths.back() + step);
  };
  auto finish = [&] {
    if (current != nullptr && current->points.size() >= 2) {
      // Judged by where the points end, so an outline drawn back to its start counts as closed
      // without closeSubpath.
      current->closed = current->points.front() == current->points.back();
      ++used;
    }
    current = nullptr;
  };
  const int n = path.elementCount();
  for (int i = 0; i < n; ++i) {
    const QPainterPath::Element e = path.elementAt(i);
    switch (e.type) {
      case QPainterPath::MoveToElement:
        finish();
        start = e;
        push(start);
        break;
      case QPainterPath::LineToElement:
        push(e);
        break;
      case QPainterPath::CurveToElement: {
        const QPointF from =
            current == nullptr || current->points.empty() ? start : current->points.back();
        const QPointF c1 = e, c2 = path.elementAt(i + 1), to = path.elementAt(i + 2);
        // The control polygon bounds the curve's length.
        const double hull =
            QLineF(from, c1).length() + QLineF(c1, c2).length() + QLineF(c2, to).length();
        // Steps grow with the square root of the length: a hull of 40 at tolerance 0.1 gives 20. A
        // hull of 0 still takes one step.
        const int steps =
            std::clamp(static_cast<int>(std::ceil(std::sqrt(hull / tolerance))), 1, 256);
        for (int s = 1; s <= steps; ++s) push(cubicAt(from, c1, c2, to, double(s) / steps));
        // A cubic fills three elements; the two data elements were read above.
        i += 2;
        break;
      }
      case QPainterPath::CurveToDataElement:
        break;
    }
  }
  finish();
  // Drops slots left from a longer earlier path, and a last one that never reached two points.
  contours_.resize(used);
}

std::size_t ContourMeasure::segmentAt(const Contour& c, double distance) const {
  // Finds the first point beyond the distance; the segment starts one before it. With lengths 0,
  // 10, 25, distance 10 gives segment 1, and 25 is capped from 2 to 1.
  const auto it = std::upper_bound(c.lengths.begin(), c.lengths.end(), distance);
  std::size_t seg = it == c.lengths.begin() ? 0 : std::size_t(it - c.lengths.begin()) - 1;
  return std::min(seg, c.points.size() - 2);
}

QPointF ContourMeasure::pointAt(std::size_t index, double distance) const {
  const Contour& c = contours_.at(index);
  distance = std::clamp(distance, 0.0, c.length());
  const std::size_t seg = segmentAt(c, distance);
  const double span = c.lengths[seg + 1] - c.lengths[seg];
  const double t = span > 0 ? (distance - c.lengths[seg]) / span : 0;
  return c.points[seg] + (c.points[seg + 1] - c.points[seg]) * t;
}

double ContourMeasure::angleAt(std::size_t index, double distance) const {
  const Contour& c = contours_.at(index);
  // On a corner this is the direction of the outgoing segment, and at the far end that of the last
  // one.
  const std::size_t seg = segmentAt(c, std::clamp(distance, 0.0, c.length()));
  const QPointF d = c.points[seg + 1] - c.points[seg];
  return std::atan2(d.y(), d.x());
}

void ContourMeasure::appendPiece(std::size_t index, double from, double to,
                                 QPainterPath& out) const {
  const Contour& c = contours_.at(index);
  // A range running past the end of a closed contour is cut there, not carried round to its start.
  from = std::clamp(from, 0.0, c.length());
  to = std::clamp(to, 0.0, c.length());
  if (to <= from) return;
  out.moveTo(pointAt(index, from));
  for (std::size_t i = 0; i < c.points.size(); ++i) {
    // Strict bounds keep a vertex lying exactly on either end from being added twice.
    if (c.lengths[i] > from && c.lengths[i] < to) out.lineTo(c.points[i]);
  }
  out.lineTo(pointAt(index, to));
}

}  // namespace qv::stage
