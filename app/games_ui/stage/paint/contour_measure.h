// Length, points and pieces of each contour of a path. QPainterPath
// measures the whole path only (its percent functions run across
// sub-paths), and dashes and trails are laid per contour.
#pragma once

#include <QPainterPath>
#include <QPointF>
#include <vector>

namespace qv::stage {

class ContourMeasure {
 public:
  struct Contour {
    std::vector<QPointF> points;  // the flattened polyline
    std::vector<double> lengths;  // running length at each point
    bool closed = false;
    double length() const { return lengths.empty() ? 0 : lengths.back(); }
  };

  ContourMeasure() = default;
  // Curves are flattened to within `tolerance` logical pixels.
  explicit ContourMeasure(const QPainterPath& path, double tolerance = 0.1);

  // Measures `path` in place of what was measured, in the storage it held:
  // a measure kept across frames allocates only when a path outgrows it.
  void measure(const QPainterPath& path, double tolerance = 0.1);

  const std::vector<Contour>& contours() const noexcept { return contours_; }
  // The point `distance` along contour `index` (clamped to its ends).
  QPointF pointAt(std::size_t index, double distance) const;
  // The angle in radians of the direction of travel there.
  double angleAt(std::size_t index, double distance) const;
  // The piece of contour `index` from `from` to `to`, appended to `out` as
  // a new sub-path; nothing when the range is empty.
  void appendPiece(std::size_t index, double from, double to, QPainterPath& out) const;

 private:
  std::size_t segmentAt(const Contour& c, double distance) const;
  std::vector<Contour> contours_;
};

}  // namespace qv::stage
