// Grounds and ink for tests of what reads on the stage: the darkest ground
// a light stage gives the text near its foot, and the contrast of a
// picture's ink.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <map>

#include "games_ui/stage/ambient/ui/ambient_scenes.h"
#include "games_ui/stage/liquid/pack_palette.h"

namespace qv::games::testing {

// The contrast of the strongest ink in a picture against its commonest
// colour (its face).
inline double inkContrast(const QImage& image) {
  auto luminance = [](QColor c) {
    auto lin = [](double v) {
      return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
  };
  std::map<QRgb, int> counts;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
  const QRgb face = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                      return a.second < b.second;
                    })->first;
  const double lf = luminance(QColor(face));
  double best = 1;
  for (const auto& [rgb, n] : counts) {
    const double l = luminance(QColor(rgb));
    best = std::max(best, (std::max(l, lf) + 0.05) / (std::min(l, lf) + 0.05));
  }
  return best;
}

// The pack's dim surface under the paper scene's three layers of hills at
// full strength, in the pack's own colours: a control in the accent must
// read on it in every pack.
class HillsGround final : public QWidget {
 public:
  HillsGround(stage::LiquidStyle style, stage::Argb dim, QWidget* parent = nullptr)
      : QWidget(parent), style_(style), dim_(dim) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(dim_));
    const stage::PackPalette& pal = stage::PackPalette::of(style_);
    stage::PaperScene hills(5);
    hills.paint(p, QSizeF(size()),
                {.primary = pal.primary, .secondary = pal.secondary, .good = pal.good}, 0);
  }

 private:
  stage::LiquidStyle style_;
  stage::Argb dim_;
};

}  // namespace qv::games::testing
