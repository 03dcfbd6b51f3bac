// Golden images: a painter drawn at device ratio 1 with DejaVu Sans as the
// default font, compared with a stored PNG within 2 per channel.
#pragma once

#include <QImage>
#include <QPainter>
#include <QString>
#include <functional>
#include <string>

namespace qv::stage::testing {

// A transparent premultiplied image of `size` painted by `draw`, with
// anti-aliasing on.
QImage renderImage(QSize size, const std::function<void(QPainter&)>& draw);

// Largest difference of any channel between two pictures of one size.
int worstDifference(const QImage& a, const QImage& b);

struct GoldenResult {
  bool ok = false;
  std::string message;  // why not, and where the actual image went
};

// Compares `actual` with `<dir>/<name>.png`. With QV_UPDATE_GOLDENS=1 in
// the environment the golden is written instead (and the result is ok).
// On a mismatch the actual image is written beside the build's working
// directory as `<name>.actual.png`.
GoldenResult compareGolden(const QImage& actual, const QString& dir, const QString& name,
                           int tolerance = 2);

}  // namespace qv::stage::testing
