// Painting into images for the art tests: a transparent canvas, and what
// a picture holds.
#pragma once

#include <QImage>
#include <QPainter>

#include <functional>

namespace qv::games_art::testing {

inline QImage paintedImage(QSize size, const std::function<void(QPainter&)>& paint) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  paint(painter);
  painter.end();
  return image;
}

inline bool isBlank(const QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(image.pixel(x, y)) != 0) return false;
    }
  }
  return true;
}

// Pixels that differ beyond a small tolerance per channel.
inline int differingPixels(const QImage& a, const QImage& b, int tolerance = 0) {
  if (a.size() != b.size()) return a.width() * a.height() + b.width() * b.height();
  int count = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y);
      const QRgb q = b.pixel(x, y);
      if (std::abs(qRed(p) - qRed(q)) > tolerance || std::abs(qGreen(p) - qGreen(q)) > tolerance ||
          std::abs(qBlue(p) - qBlue(q)) > tolerance ||
          std::abs(qAlpha(p) - qAlpha(q)) > tolerance) {
        ++count;
      }
    }
  }
  return count;
}

// Whether the pixel is `argb` within a tolerance (opaque colours).
inline bool pixelIs(const QImage& image, int x, int y, QRgb argb, int tolerance = 6) {
  const QRgb p = image.pixel(x, y);
  return std::abs(qRed(p) - qRed(argb)) <= tolerance &&
         std::abs(qGreen(p) - qGreen(argb)) <= tolerance &&
         std::abs(qBlue(p) - qBlue(argb)) <= tolerance &&
         std::abs(qAlpha(p) - qAlpha(argb)) <= tolerance;
}

}  // namespace qv::games_art::testing
