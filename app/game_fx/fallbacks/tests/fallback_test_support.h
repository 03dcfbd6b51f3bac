// Drawing painters onto small images for tests.
#pragma once

#include <QImage>
#include <QPainter>

#include <string>
#include <vector>

#include "game_fx/fallbacks/fx_fallbacks.h"
#include "game_fx/fx_catalog.h"

namespace qv::fx::testing {

inline constexpr int kW = 320;
inline constexpr int kH = 180;

inline QImage canvasOf(QColor backdrop = Qt::transparent, QSize size = {kW, kH}) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(backdrop);
  return image;
}

inline QImage paintOn(const FxFallbackPainter& painter, const FxFallbackRequest& request,
                      QImage canvas = canvasOf()) {
  QPainter p(&canvas);
  painter.paint(p, QSizeF(canvas.size()), request);
  return canvas;
}

// A request for the named effect at the centre of the test layer, with the
// effect's life (1 s for effects without one).
inline FxFallbackRequest requestFor(const std::string& name, double t, QSize size = {kW, kH}) {
  FxFallbackRequest r;
  r.descriptor = FxCatalog::byName(name);
  r.origin = {size.width() / 2.0, size.height() / 2.0};
  r.life = r.descriptor && r.descriptor->life > 0 ? r.descriptor->life : 1;
  r.t = t;
  r.seed = 7;
  return r;
}

// Pixels that differ from the backdrop by more than `tolerance` in a channel.
inline int changedPixels(const QImage& image, QColor backdrop, int tolerance = 0) {
  const QRgb b = QColor(backdrop).rgba();
  const QImage plain = image.convertToFormat(QImage::Format_ARGB32);
  int changed = 0;
  for (int y = 0; y < plain.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(plain.constScanLine(y));
    for (int x = 0; x < plain.width(); ++x) {
      const QRgb c = row[x];
      const int d = std::max({std::abs(qRed(c) - qRed(b)), std::abs(qGreen(c) - qGreen(b)),
                              std::abs(qBlue(c) - qBlue(b)), std::abs(qAlpha(c) - qAlpha(b))});
      if (d > tolerance) ++changed;
    }
  }
  return changed;
}

// The smallest rectangle holding every pixel that is not transparent.
inline QRect drawnBounds(const QImage& image) {
  QRect bounds;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(image.pixel(x, y)) > 0) bounds |= QRect(x, y, 1, 1);
    }
  }
  return bounds;
}

struct NamedPainter {
  std::string name;  // an effect name, or "" for the generic painter
  const FxFallbackPainter* painter;
};

// The generic painter under an ambient effect's name, then every
// registered painter under its effect's name.
inline std::vector<NamedPainter> everyPainter() {
  std::vector<NamedPainter> all{{"auroraVeil", &FxFallbacks::generic()}};
  for (const auto& [name, painter] : fxRegisteredFallbacks().entries()) {
    all.push_back({name, painter});
  }
  return all;
}

}  // namespace qv::fx::testing
