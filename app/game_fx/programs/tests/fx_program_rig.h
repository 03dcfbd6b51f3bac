// Drawing one effect program at its defaults, as the program tests see it.
#pragma once

#include <QImage>

#include "game_fx/fx_descriptor.h"
#include "game_fx/fx_palette.h"
#include "game_fx/programs/fx_program.h"
#include "game_fx/programs/fx_uniform_writer.h"

namespace qv::fx::testing {

// Header at time 1 s, the default settings, parameter defaults, and one
// live slot (centre, age 0.2 s, strength 1) where the effect has slots.
inline void writeDefaults(FxUniformBlock& block, const FxDescriptor& d, int w, int h) {
  const FxSettings settings;
  FxUniformWriter writer;
  writer.begin(block);
  writer.header({.width = double(w),
                 .height = double(h),
                 .time = 1.0,
                 .seed = 1,
                 .intensity = 1,
                 .quality = settings.quality,
                 .reduceMotion = false,
                 .flashCap = settings.flashCap(),
                 .primary = FxRgb::of(settings.palette.primaryFor(d.name, d.roles)),
                 .light = false,
                 .secondary = FxRgb::of(settings.palette.secondaryFor(d.name, d.roles))});
  std::vector<double> defaults;
  for (const FxParam& p : d.params) defaults.push_back(p.defaultValue);
  writer.params(d, defaults);
  if (d.slotKind != FxSlotKind::none) {
    for (int j = 0; j < d.slots; ++j) {
      if (j == 0) {
        writer.vec4(0.5, 0.5, 0.2, 1);
      } else {
        writer.vec4(0, 0, -1, 0);
      }
      if (d.slotStride > 1) writer.vec4(j == 0 ? 1 : 0, 0, j == 0 ? 1 : 0, 0);
    }
  }
  writer.samplers(d);
}

inline int litPixels(const QImage& image) {
  int lit = 0;
  for (int y = 0; y < image.height(); ++y) {
    const uchar* row = image.constScanLine(y);
    for (int x = 0; x < image.width(); ++x) lit += row[x * 4 + 3] > 8 ? 1 : 0;
  }
  return lit;
}

}  // namespace qv::fx::testing
