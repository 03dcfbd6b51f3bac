#include "base/ui/image_blur.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace qv::ui {

namespace {

// One box pass over every line of one direction; values beyond the line's
// ends count as zero. Four interleaved channels per pixel.
void boxPass4(std::vector<float>& data, std::vector<float>& line, int w, int h, int r,
              bool horizontal) {
  const int len = horizontal ? w : h;
  const int lines = horizontal ? h : w;
  const std::size_t step = horizontal ? 4 : static_cast<std::size_t>(w) * 4;
  const std::size_t lineStep = horizontal ? static_cast<std::size_t>(w) * 4 : 4;
  const float scale = 1.0f / static_cast<float>(2 * r + 1);
  line.resize(static_cast<std::size_t>(len) * 4);
  for (int l = 0; l < lines; ++l) {
    float* base = data.data() + static_cast<std::size_t>(l) * lineStep;
    const auto at = [&](int i) { return base + static_cast<std::size_t>(i) * step; };
    float sum[4] = {0, 0, 0, 0};
    for (int i = 0; i <= std::min(r, len - 1); ++i) {
      const float* p = at(i);
      for (int c = 0; c < 4; ++c) sum[c] += p[c];
    }
    for (int i = 0; i < len; ++i) {
      float* out = line.data() + static_cast<std::size_t>(i) * 4;
      for (int c = 0; c < 4; ++c) out[c] = sum[c] * scale;
      const int leaving = i - r;
      const int entering = i + r + 1;
      if (leaving >= 0) {
        const float* p = at(leaving);
        for (int c = 0; c < 4; ++c) sum[c] -= p[c];
      }
      if (entering < len) {
        const float* p = at(entering);
        for (int c = 0; c < 4; ++c) sum[c] += p[c];
      }
    }
    for (int i = 0; i < len; ++i) {
      float* p = at(i);
      const float* in = line.data() + static_cast<std::size_t>(i) * 4;
      for (int c = 0; c < 4; ++c) p[c] = in[c];
    }
  }
}

}  // namespace

void blurImage(QImage& image, double sigma) {
  if (sigma <= 0.01 || image.isNull()) return;
  if (image.format() != QImage::Format_ARGB32_Premultiplied) {
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }
  const int w = image.width();
  const int h = image.height();
  // Three box passes of this radius approximate a Gaussian of sigma.
  const int r = std::max(1, static_cast<int>(std::lround(std::sqrt(4 * sigma * sigma + 1) / 2)));
  // Reused between calls: painters blur every frame.
  thread_local std::vector<float> data;
  thread_local std::vector<float> line;
  data.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    float* out = data.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 4;
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 4; ++c) out[x * 4 + c] = static_cast<float>((row[x] >> (8 * c)) & 0xFF);
    }
  }
  for (int pass = 0; pass < 3; ++pass) {
    boxPass4(data, line, w, h, r, true);
    boxPass4(data, line, w, h, r, false);
  }
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    const float* in = data.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 4;
    for (int x = 0; x < w; ++x) {
      QRgb v = 0;
      for (int c = 0; c < 4; ++c) {
        const auto channel =
            static_cast<QRgb>(std::clamp(static_cast<int>(std::lround(in[x * 4 + c])), 0, 255));
        v |= channel << (8 * c);
      }
      row[x] = v;
    }
  }
}

}  // namespace qv::ui
