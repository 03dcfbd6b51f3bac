#include "base/ui/image_blur.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace qv::ui {

namespace {

// The four channels of a pixel as one vector: the same float operations
// per channel as one at a time, in one instruction.
using Px = float __attribute__((vector_size(16)));

// One box pass over every line of one direction; values beyond the line's
// ends count as zero.
void boxPass4(std::vector<Px>& data, std::vector<Px>& line, int w, int h, int r,
              bool horizontal) {
  const int len = horizontal ? w : h;
  const int lines = horizontal ? h : w;
  const std::size_t step = horizontal ? 1 : static_cast<std::size_t>(w);
  const std::size_t lineStep = horizontal ? static_cast<std::size_t>(w) : 1;
  const float scale = 1.0f / static_cast<float>(2 * r + 1);
  const Px scaleV = {scale, scale, scale, scale};
  line.resize(static_cast<std::size_t>(len));
  for (int l = 0; l < lines; ++l) {
    Px* base = data.data() + static_cast<std::size_t>(l) * lineStep;
    const auto at = [&](int i) -> Px& { return base[static_cast<std::size_t>(i) * step]; };
    Px sum = {0, 0, 0, 0};
    for (int i = 0; i <= std::min(r, len - 1); ++i) sum += at(i);
    for (int i = 0; i < len; ++i) {
      line[static_cast<std::size_t>(i)] = sum * scaleV;
      const int leaving = i - r;
      const int entering = i + r + 1;
      if (leaving >= 0) sum -= at(leaving);
      if (entering < len) sum += at(entering);
    }
    for (int i = 0; i < len; ++i) at(i) = line[static_cast<std::size_t>(i)];
  }
}

// lround then clamped to a byte: for these values x + 0.5 is exact in
// double, so truncating it rounds half away from zero as lround does, and
// anything below 0.5 ends at 0 either way.
inline QRgb toByte(float x) {
  const double v = static_cast<double>(x) + 0.5;
  if (v < 1) return 0;
  if (v >= 255) return 255;
  return static_cast<QRgb>(static_cast<int>(v));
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
  thread_local std::vector<Px> data;
  thread_local std::vector<Px> line;
  data.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    Px* out = data.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
    for (int x = 0; x < w; ++x) {
      const QRgb v = row[x];
      out[x] = Px{static_cast<float>(v & 0xFF), static_cast<float>((v >> 8) & 0xFF),
                  static_cast<float>((v >> 16) & 0xFF), static_cast<float>(v >> 24)};
    }
  }
  for (int pass = 0; pass < 3; ++pass) {
    boxPass4(data, line, w, h, r, true);
    boxPass4(data, line, w, h, r, false);
  }
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    const Px* in = data.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
    for (int x = 0; x < w; ++x) {
      const Px& p = in[x];
      row[x] = toByte(p[0]) | toByte(p[1]) << 8 | toByte(p[2]) << 16 | toByte(p[3]) << 24;
    }
  }
}

}  // namespace qv::ui
