// Comparing painted images in the canvas boards' tests.
#pragma once

#include <QImage>

#include <algorithm>
#include <cstdlib>

namespace qv::games::canvas::testing {

// The largest difference of any channel over two images of one size.
inline int maxDifference(const QImage& a, const QImage& b) {
  int most = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb u = a.pixel(x, y), v = b.pixel(x, y);
      for (int shift : {0, 8, 16, 24}) {
        most = std::max(most, std::abs(int((u >> shift) & 0xFF) - int((v >> shift) & 0xFF)));
      }
    }
  }
  return most;
}

}  // namespace qv::games::canvas::testing
