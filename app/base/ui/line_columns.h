// The first steps of Qt's (6.4) anti-aliased line rasteriser, for a line
// whose pixels are whole columns: the width made relative to the clipped
// length, a level line turned into an upright one about its middle, and
// the upright line's columns and their shares, clamped to the clip, in
// the rasteriser's 16.16 fixed point. Those drawing a line as Qt does and
// those drawing a rect as Qt covers it (a thick level line) both start here.
#pragma once

#include <QPointF>
#include <QRect>
#include <QRectF>

#include <algorithm>
#include <cstdint>

namespace qv::ui {

struct LineColumns {
  enum class Kind {
    columns,  // upright: the fields below
    nothing,  // nothing to draw
    slanted,  // neither level nor upright
    beyond,   // the clip reaches past what 16.16 holds
  };
  int left = 0, right = 0;  // the device columns of the left and right edges
  // Up to three runs of columns, each at a coverage × 255 in 16.16.
  int x[3] = {};
  int len[3] = {};
  std::int64_t share[3] = {};
  int n = 0;
  std::int64_t top = 0, bottom = 0;  // the line's ends in 16.16
  int firstRow = 0, lastRow = -1;    // the rows it covers within the clip

  // Run i's coverage (0 to 255) in `row`.
  int coverage(int row, int i) const {
    const std::int64_t y = std::int64_t{row} * 65536;
    const std::int64_t height = std::min(y + 65536, bottom) - std::max(y, top);
    return static_cast<int>(((height * share[i]) >> 16) >> 16);
  }
};

// The rect a line a–b of `width` (relative to its length) is clipped to:
// the clip widened by half the width across the line.
QRectF lineClipBounds(QPointF a, QPointF b, double width, const QRect& clip);

// For the line a–b of `width` clipped (or extended) to pa–pb: its columns
// where it is upright or level. Where it is slanted, pa, pb and width are
// left as the rasteriser goes on with them (width relative to pa–pb).
LineColumns::Kind lineColumns(QPointF a, QPointF b, QPointF& pa, QPointF& pb, double& width,
                              const QRect& clip, LineColumns& out);

}  // namespace qv::ui
