/*
 * Pins the colour helpers to worked values: blending, alpha changes, luminance and the trip
 * through HSL and back.
 */
#include <gtest/gtest.h>

#include "games_ui/stage/paint/colour.h"

namespace qv::stage {
namespace {

TEST(StageColour, LerpRoundsEveryChannelAlphaIncluded) {
  struct Case {
    Argb a, b;
    double k;
    Argb want;
  } cases[] = {
      {0xFF000000, 0xFFFFFFFF, 0, 0xFF000000},    {0xFF000000, 0xFFFFFFFF, 1, 0xFFFFFFFF},
      {0xFF000000, 0xFFFFFFFF, 0.5, 0xFF808080},  // 127.5 rounds up
      {0x00FF0000, 0xFF0000FF, 0.25, 0x40BF0040}, {0xFF102030, 0xFF102030, 0.7, 0xFF102030},
      {0xFF000000, 0xFFFFFFFF, 1.5, 0xFFFFFFFF},  // clamped, not wrapped
  };
  // Channels blend apart, without premultiplying: 0x00FF0000 to 0xFF0000FF at 0.25 gives alpha and
  // blue 63.75, rounded to 0x40, and red 191.25, rounded to 0xBF.
  for (const auto& c : cases) EXPECT_EQ(lerpArgb(c.a, c.b, c.k), c.want) << std::hex << c.a;
  EXPECT_EQ(lighten(0xFF000000, 0.5), 0xFF808080u);
  // 255 × 0.86 = 219.3, which rounds to 0xDB.
  EXPECT_EQ(darken(0xFFFFFFFF, 0.14), 0xFFDBDBDBu);
}

TEST(StageColour, AlphaForms) {
  EXPECT_EQ(withAlpha(0xFF123456, 0.5), 0x80123456u);
  EXPECT_EQ(withAlpha(0xFF123456, 2), 0xFF123456u);
  EXPECT_EQ(withAlpha(0xFF123456, -1), 0x00123456u);
  // Scaling multiplies the alpha already there, 128 × 0.5 = 64, where withAlpha replaces it.
  EXPECT_EQ(scaleAlpha(0x80123456, 0.5), 0x40123456u);
}

TEST(StageColour, WcagLuminance) {
  struct Case {
    Argb c;
    double want;
  } cases[] = {
      {0xFFFFFFFF, 1.0},     {0xFF000000, 0.0},
      {0x00FFFFFF, 1.0},  // alpha ignored
      {0xFFFF0000, 0.2126},  {0xFF00FF00, 0.7152},
      {0xFF0000FF, 0.0722},  {0xFF0A0A0A, 10 / 255.0 / 12.92},  // 0.0392 is below the knee
      {0xFF808080, 0.21586},
  };
  for (const auto& c : cases) EXPECT_NEAR(relativeLuminance(c.c), c.want, 1e-4) << std::hex << c.c;
}

TEST(StageColour, HslRoundTrips) {
  const Hsl red = toHsl(0xFFFF0000);
  EXPECT_NEAR(red.h, 0, 1e-9);
  EXPECT_NEAR(red.s, 1, 1e-9);
  EXPECT_NEAR(red.l, 0.5, 1e-9);
  EXPECT_NEAR(toHsl(0xFF0000FF).h, 240, 1e-9);
  EXPECT_NEAR(toHsl(0xFF808080).s, 0, 1e-9);
  // The trip must be exact to the bit, also for a half-transparent colour and for white and black,
  // which have no hue of their own.
  for (Argb c : {0xFF19E3FFu, 0x80B9441Cu, 0xFF2E2118u, 0xFFFFFFFFu, 0xFF000000u, 0xFF7FE9FFu})
    EXPECT_EQ(fromHsl(toHsl(c)), c) << std::hex << c;
  // -120 degrees is 240, pure blue.
  EXPECT_EQ(fromHsl({-120, 1, 0.5, 1}), 0xFF0000FFu);  // hue wraps
}

}  // namespace
}  // namespace qv::stage
