/*
 * Flattens one frame of the liquid field into a flat float array. Scalars sit in 0..5, the three
 * spec colours in 12..23, up to eight blobs in 24..55, up to eight impulses in 56..87 and their
 * colours in 88..119. Writer and reader share only these offsets, so moving a block means changing
 * both.
 */
#include "games_ui/stage/liquid/liquid_inputs.h"

#include <algorithm>

namespace qv::stage {

int liquidStyleNumber(LiquidStyle style) noexcept {
  if (style == LiquidStyle::clay) return static_cast<int>(LiquidStyle::paper);
  if (style == LiquidStyle::sunset) return static_cast<int>(LiquidStyle::glass);
  return static_cast<int>(style);
}

void packLiquidInputs(const LiquidController& c, const LiquidSpec& spec, double width,
                      double height, double intensity, LiquidInputs& out) noexcept {
  // Clearing first matters because `out` is reused: with three blobs after five, the last two
  // would otherwise linger.
  out.fill(0);
  out[0] = float(width);
  out[1] = float(height);
  out[2] = float(c.time);
  out[3] = float(liquidStyleNumber(spec.style));
  out[4] = 1;
  out[5] = float(intensity);
  // 6..11: no offset, a transparent tint.
  const Argb colours[3] = {spec.a, spec.b, spec.c};
  for (int i = 0; i < 3; ++i) {
    float* slot = &out[12 + 4 * i];
    slot[0] = redOf(colours[i]) / 255.0f;
    slot[1] = greenOf(colours[i]) / 255.0f;
    slot[2] = blueOf(colours[i]) / 255.0f;
    slot[3] = 1;
  }
  // A ninth blob would start at 56, inside the impulse block.
  const std::size_t blobs = std::min<std::size_t>(c.blobs.size(), 8);
  for (std::size_t i = 0; i < blobs; ++i) {
    float* slot = &out[24 + 4 * i];
    slot[0] = float(c.blobs[i].x);
    slot[1] = float(c.blobs[i].y);
    slot[2] = float(c.blobs[i].radius);
  }
  const std::size_t impulses = std::min<std::size_t>(c.impulses.size(), 8);
  for (std::size_t i = 0; i < impulses; ++i) {
    const LiquidImpulse& im = c.impulses[i];
    float* slot = &out[56 + 4 * i];
    slot[0] = float(im.pos.x);
    slot[1] = float(im.pos.y);
    // Age, not birth time, so an impulse born at `c.time` packs 0.
    slot[2] = float(c.time - im.born);
    slot[3] = float(im.strength);
    float* colour = &out[88 + 4 * i];
    colour[0] = redOf(im.color) / 255.0f;
    colour[1] = greenOf(im.color) / 255.0f;
    colour[2] = blueOf(im.color) / 255.0f;
    // The fourth number carries the impulse kind, not an alpha.
    colour[3] = float(static_cast<int>(im.kind));
  }
}

}  // namespace qv::stage
