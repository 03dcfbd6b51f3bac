#include "game_fx/fallbacks/paint_support.h"

#include <cstring>

namespace qv::fx::paint {

Argb mix(Argb a, Argb b, double k) {
  Argb out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const double ca = (a >> shift) & 0xFF;
    const double cb = (b >> shift) & 0xFF;
    const auto c = static_cast<Argb>(std::clamp(std::lround(ca + (cb - ca) * k), 0L, 255L));
    out |= c << shift;
  }
  return out;
}

QGradientStops stops(std::initializer_list<std::pair<double, QColor>> list) {
  std::vector<std::pair<double, QColor>> in;
  double previous = 0;
  for (const auto& [position, c] : list) {
    previous = std::max(previous, std::clamp(position, 0.0, 1.0));
    in.emplace_back(previous, c);
  }
  // Far below the 1024 steps of Qt's gradient tables, so a step stays sharp.
  constexpr double kStep = 1e-6;
  QGradientStops out;
  for (std::size_t i = 0; i < in.size();) {
    std::size_t j = i;
    while (j + 1 < in.size() && in[j + 1].first == in[i].first) ++j;
    const double at = in[i].first;
    if (j == i) {
      out.push_back({at, in[i].second});
    } else if (at + kStep <= 1) {
      out.push_back({at, in[i].second});
      out.push_back({at + kStep, in[j].second});
    } else {
      out.push_back({at - kStep, in[i].second});
      out.push_back({at, in[j].second});
    }
    i = j + 1;
  }
  // A nudge forward may have met the next stop.
  for (qsizetype i = 1; i < out.size(); ++i) {
    if (out[i].first <= out[i - 1].first) out[i].first = std::min(1.0, out[i - 1].first + kStep);
  }
  return out;
}

double pixelScale(const QPainter& painter) {
  const double device = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  const double world = std::sqrt(std::abs(painter.worldTransform().determinant()));
  return std::clamp(device * world, 1e-3, 8.0);
}

QImage& Scratch::image(QSize size, bool clear) {
  const auto bytesPerLine = static_cast<qsizetype>(size.width()) * 4;
  const auto bytes =
      static_cast<std::size_t>(bytesPerLine) * static_cast<std::size_t>(size.height());
  if (buffer_.size() < bytes) buffer_.resize(bytes, 0);
  if (image_.size() != size || image_.constBits() != buffer_.data()) {
    image_ = QImage(buffer_.data(), size.width(), size.height(), bytesPerLine,
                    QImage::Format_ARGB32_Premultiplied);
  }
  if (clear) std::memset(buffer_.data(), 0, bytes);
  return image_;
}

void Scratch::clear(const QRect& rect) {
  const QRect r = rect & image_.rect();
  if (r.isEmpty()) return;
  for (int y = r.top(); y <= r.bottom(); ++y) {
    std::memset(image_.scanLine(y) + static_cast<std::size_t>(r.left()) * 4, 0,
                static_cast<std::size_t>(r.width()) * 4);
  }
}

}  // namespace qv::fx::paint
