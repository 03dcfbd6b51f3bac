// Views over virtual time: programs loaded from a bundle of the test's own
// on the real headless device, tickers driven by hand.
#pragma once

#include <QImage>
#include <QPainter>
#include <QWidget>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/asset_bundle.h"
#include "base/virtual_scheduler.h"
#include "game_fx/fx_catalog.h"
#include "game_fx/programs/fx_asset_paths.h"
#include "game_fx/programs/fx_gpu.h"
#include "game_fx/programs/fx_programs.h"

namespace qv::fx::testing {

// Fills the layer with one colour.
inline std::string solidProgram(const char* rgba) {
  return std::string("vec4 fxEffect(vec2 p) { return vec4(") + rgba + "); }";
}

// Every quality's file of the effect gets the same body.
inline void addProgram(std::map<std::string, std::string>& assets, const FxDescriptor& d,
                       const std::string& body) {
  for (FxQuality q : {FxQuality::low, FxQuality::medium, FxQuality::high}) {
    assets[fxAssetFor(d, q)] = body;
  }
}

struct ViewRig {
  explicit ViewRig(std::map<std::string, std::string> assets = {},
                   std::shared_ptr<base::AssetBundle> bundle = nullptr)
      : bundle(bundle ? std::move(bundle)
                      : std::make_shared<base::MemoryAssetBundle>(std::move(assets))),
        programs(
            scheduler, [this] { return this->bundle; }, &fxMainDevice,
            [this](std::string_view line) { lines.emplace_back(line); }) {}

  // Runs what is due now a few turns over: program loads and their waiters.
  void drain() {
    for (int i = 0; i < 6; ++i) scheduler.advance(std::chrono::milliseconds(0));
  }

  base::VirtualScheduler scheduler;
  std::shared_ptr<base::AssetBundle> bundle;
  std::vector<std::string> lines;
  FxPrograms programs;
};

// What a view draws over transparency, without its background.
inline QImage renderView(QWidget& view) {
  QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

inline int litPixels(const QImage& image) {
  int lit = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) lit += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
  }
  return lit;
}

}  // namespace qv::fx::testing
