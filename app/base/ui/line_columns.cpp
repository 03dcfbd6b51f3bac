/*
 * Turns a clipped line that is nearly level or upright into at most three runs of pixel columns
 * and a range of rows, from which LineColumns::coverage works out each pixel. lineColumns rewrites
 * pa, pb and width in place as it goes, and fills out only when it returns columns.
 */
#include "base/ui/line_columns.h"

#include <cmath>
#include <utility>

namespace qv::ui {

namespace {

constexpr std::int64_t kColumnOne = 65536;
// A clip within this many pixels of the origin keeps every 16.16 value
// below within the 32 bits Qt holds it in; past it Qt's own sums overflow.
constexpr int kColumnReach = 32765;

std::int64_t columnFixed(double v) {
  return static_cast<std::int64_t>(v * double(kColumnOne));
}

// Whether two coordinates fall within a 64th of a pixel of each other.
bool sameColumn64th(double a, double b) {
  return static_cast<int>((b - a) * 64.) == 0;
}

}  // namespace

QRectF lineClipBounds(QPointF a, QPointF b, double width, const QRect& clip) {
  const QPointF offs = QPointF(std::abs(b.y() - a.y()), std::abs(b.x() - a.x())) * width * 0.5;
  return {QPointF(clip.topLeft()) - offs, QPointF(clip.bottomRight() + QPoint(1, 1)) + offs};
}

LineColumns::Kind lineColumns(QPointF a, QPointF b, QPointF& pa, QPointF& pb, double& width,
                              const QRect& clip, LineColumns& out) {
  {
    const QPointF d0 = a - b;
    const double w0 = d0.x() * d0.x() + d0.y() * d0.y();
    const QPointF d = pa - pb;
    const double w = d.x() * d.x() + d.y() * d.y();
    if (w == 0) return LineColumns::Kind::nothing;
    // Thickness is width times length, so a line clipped to half its length needs twice the width.
    // The check above keeps the divisor from being zero.
    width *= std::sqrt(w0 / w);  // the width is relative to the length
  }
  if (sameColumn64th(pa.y(), pb.y())) {
    // Level: turned into the upright case about its middle.
    const double x = (pa.x() + pb.x()) * 0.5;
    const double dx = std::abs(pb.x() - pa.x()) * 0.5;
    const double y = pa.y();
    const double dy = width * dx;
    pa = QPointF(x, y - dy);
    pb = QPointF(x, y + dy);
    // For (10, 5) to (30, 5) at width 0.1, the ends become (20, 4) and (20, 6) and the width 10,
    // which still spans x from 10 to 30.
    width = 1 / width;
  }
  if (!sameColumn64th(pa.x(), pb.x())) return LineColumns::Kind::slanted;
  if (clip.left() < -kColumnReach || clip.top() < -kColumnReach || clip.right() > kColumnReach ||
      clip.bottom() > kColumnReach) {
    return LineColumns::Kind::beyond;
  }

  QPointF top = pa, bottom = pb;
  if (top.y() > bottom.y()) std::swap(top, bottom);
  const double halfWidth = 0.5 * width * (bottom.y() - top.y());
  // clip.right() is the last column inside, so the clip's outer edge is one more. A line wholly
  // beside the clip collapses to equal edges and is dropped below.
  const double left = std::clamp(top.x() - halfWidth, double(clip.left()), clip.right() + 1.0);
  const double right = std::clamp(top.x() + halfWidth, double(clip.left()), clip.right() + 1.0);
  const double y0 = std::clamp(top.y(), double(clip.top()), clip.bottom() + 1.0);
  const double y1 = std::clamp(bottom.y(), double(clip.top()), clip.bottom() + 1.0);
  if (sameColumn64th(left, right) || sameColumn64th(y0, y1)) return LineColumns::Kind::nothing;

  const int iLeft = static_cast<int>(left);
  const int iRight = static_cast<int>(right);
  const std::int64_t leftWidth = (iLeft + 1) * kColumnOne - columnFixed(left);
  const std::int64_t rightWidth = columnFixed(right) - iRight * kColumnOne;
  out.left = iLeft;
  out.right = iRight;
  out.n = 1;
  out.x[0] = iLeft;
  out.len[0] = 1;
  if (iLeft == iRight) {
    out.share[0] = (leftWidth == kColumnOne ? rightWidth : leftWidth + rightWidth) * 255;
  } else {
    out.share[0] = leftWidth * 255;
    // Edges 2.0 and 5.5 give columns 2 to 4 as one full run; from 2.25, column 2 has a share of
    // 0.75 and columns 3 and 4 get their own run.
    if (leftWidth == kColumnOne) {
      out.len[0] = iRight - iLeft;
    } else if (iRight - iLeft > 1) {
      out.share[1] = 255 * kColumnOne;
      out.x[1] = iLeft + 1;
      out.len[1] = iRight - iLeft - 1;
      ++out.n;
    }
    // A right edge on a column boundary covers nothing of iRight, which may then be clip.right() +
    // 1.
    if (rightWidth != 0) {
      out.share[out.n] = rightWidth * 255;
      out.x[out.n] = iRight;
      out.len[out.n] = 1;
      ++out.n;
    }
  }
  out.top = columnFixed(y0);
  out.bottom = columnFixed(y1);
  out.firstRow = static_cast<int>(y0);
  // y1 can be clip.bottom() + 1, which would name a row outside the clip.
  out.lastRow = std::min(static_cast<int>(y1), clip.bottom());
  return LineColumns::Kind::columns;
}

}  // namespace qv::ui
