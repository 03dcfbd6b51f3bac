/*
 * Checks the parts of the effect pipeline that need no graphics device: asset paths, the packing
 * of uniforms and the generated lookup textures. The uniform tests write into a plain
 * FxUniformBlock through FxUniformWriter, calling begin first, and read the floats or sampler
 * units back from the block. The texture tests index the generated bytes directly and compare some
 * of them with the formulas behind them. Together they pin the layout that shader code has to
 * agree with.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "game_fx/fx_catalog.h"
#include "game_fx/programs/fx_asset_paths.h"
#include "game_fx/programs/fx_atlas_gen.h"
#include "game_fx/programs/fx_uniform_writer.h"

namespace qv::fx {
namespace {

TEST(FxAssetPaths, PlainAndPerQualityPaths) {
  FxDescriptor plain;
  plain.name = "glow";
  FxDescriptor variants;
  variants.name = "tap";
  variants.shaderDir = "touch";
  variants.qualityVariants = true;
  // Without variants the quality has no influence on the path, so the three loads share one file.
  for (FxQuality q : {FxQuality::low, FxQuality::medium, FxQuality::high}) {
    EXPECT_EQ(fxAssetFor(plain, q), "packages/quorvanta_game_fx/shaders/glow.frag");
  }
  EXPECT_EQ(fxAssetFor(variants, FxQuality::low),
            "packages/quorvanta_game_fx/shaders/touch/tap_q0.frag");
  EXPECT_EQ(fxAssetFor(variants, FxQuality::medium),
            "packages/quorvanta_game_fx/shaders/touch/tap_q1.frag");
  // fxAsset takes no quality and so adds no suffix, even for an effect that has variants.
  EXPECT_EQ(fxAsset(variants), "packages/quorvanta_game_fx/shaders/touch/tap.frag");
}

TEST(FxUniformWriter, HeaderThenParametersPaddedToFour) {
  // Written is the declared count rounded up to a multiple of four, so 5 becomes 8, 1 becomes 4,
  // and 0 stays 0.
  struct Case {
    int declared;
    int written;
  };
  for (const Case c : {Case{5, 8}, Case{4, 4}, Case{0, 0}, Case{1, 4}}) {
    FxDescriptor d;
    for (int i = 0; i < c.declared; ++i) d.params.push_back({"p" + std::to_string(i), 0, 0, 9});
    const std::vector<double> values = {1, 2, 3, 4, 5};
    FxUniformBlock block;
    block.set(16 + c.written, 42);  // stays: nothing writes past the padding
    FxUniformWriter w;
    w.begin(block);
    w.header({.width = 320,
              .height = 180,
              .time = 2.5,
              .seed = 7,
              .intensity = 0.5,
              .quality = FxQuality::medium,
              .reduceMotion = true,
              .flashCap = 0.55,
              .primary = FxRgb::of(0xFFFF0000),
              .light = true,
              .secondary = FxRgb::of(0xFF0000FF)});
    // Passes exactly as many values as the descriptor declares; min keeps the span inside the five
    // available.
    w.params(d, std::span(values).first(std::min<std::size_t>(values.size(), c.declared)));
    EXPECT_EQ(block.used(), 16 + c.written);
    // Four groups of four: size, time, seed; intensity, quality index, reduced motion, flash cap;
    // primary colour, then the light flag; secondary colour, then a 1 that no field set above
    // supplies. Medium quality is stored as 1, and the flags are stored as 1 when true.
    const float header[] = {320, 180, 2.5, 7, 0.5, 1, 1, 0.55f, 1, 0, 0, 1, 0, 0, 1, 1};
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(block.at(i), header[i]) << i;
    // With five declared, slots 16 to 20 hold 1 to 5 and slots 21 to 23 must be zero.
    for (int i = 0; i < c.written; ++i) {
      EXPECT_EQ(block.at(16 + i), i < c.declared ? float(i + 1) : 0.f) << c.declared << ":" << i;
    }
    EXPECT_EQ(block.at(16 + c.written), 42);
  }
}

// Units are handed out without gaps: the atlas takes 0 when present, the ease table takes the next
// free one, and -1 marks a texture that is not used. The ease table therefore sits at 0 alone but
// at 1 beside the atlas.
TEST(FxUniformWriter, SamplerUnitsFollowTheAtlasFlag) {
  struct Case {
    bool atlas;
    bool ease;
    int atlasUnit;
    int easeUnit;
  };
  for (const Case c : {Case{false, false, -1, -1}, Case{false, true, -1, 0},
                       Case{true, false, 0, -1}, Case{true, true, 0, 1}}) {
    FxDescriptor d;
    d.atlas = c.atlas;
    d.easeTable = c.ease;
    FxUniformBlock block;
    FxUniformWriter w;
    w.begin(block);
    w.samplers(d);
    EXPECT_EQ(block.samplerUnits().atlas, c.atlasUnit);
    EXPECT_EQ(block.samplerUnits().ease, c.easeUnit);
  }
}

TEST(FxAtlasGen, TheNoiseAtlasTilesInEveryChannel) {
  const std::vector<std::uint8_t> atlas = FxAtlasGen::noiseAtlas();
  ASSERT_EQ(atlas.size(), 256u * 256u * 4u);
  // Bytes are stored row by row with four channels per texel, so channel 1 of column 2, row 1 is
  // at (256 + 2) * 4 + 1 = 1033.
  auto at = [&](int c, int r, int ch) { return int(atlas[(std::size_t(r) * 256 + c) * 4 + ch]); };
  // Across the wrap, neighbours differ no more than neighbours inside do.
  for (int ch = 0; ch < 3; ++ch) {
    // Inner is the largest step between columns or rows 127 and 128; wrap is the largest step
    // between 255 and 0, where the texture repeats.
    int inner = 0;
    int wrap = 0;
    for (int i = 0; i < 256; ++i) {
      inner = std::max({inner, std::abs(at(128, i, ch) - at(127, i, ch)),
                        std::abs(at(i, 128, ch) - at(i, 127, ch))});
      wrap = std::max(
          {wrap, std::abs(at(0, i, ch) - at(255, i, ch)), std::abs(at(i, 0, ch) - at(i, 255, ch))});
    }
    SCOPED_TRACE(ch);
    // The floor of 12 keeps a very smooth channel from failing over a few levels of difference at
    // the seam.
    EXPECT_LE(wrap, std::max(inner, 12));
    // A constant channel would pass the seam check trivially, so some variation is required.
    EXPECT_GT(inner, 0);
  }
  // The assertion stops at the first texel that is not opaque, avoiding up to 65536 repeated
  // failures.
  for (std::size_t i = 3; i < atlas.size(); i += 4) ASSERT_EQ(atlas[i], 255);
  // The formulas at a known point.
  EXPECT_DOUBLE_EQ(FxAtlasGen::valueNoise(16, 3, 0, 0), FxAtlasGen::hash(3LL * 1274126177LL));
  EXPECT_EQ(at(0, 0, 0), int(std::round(255 * FxAtlasGen::valueNoise(16, 3, 0, 0))));
}

TEST(FxAtlasGen, EaseRowsStoreOvershootAndEnds) {
  const std::vector<std::uint8_t> lut = FxAtlasGen::easeLut();
  ASSERT_EQ(lut.size(), 256u * 8u * 4u);
  // Each curve has its own row of 256 samples; only the first of the four channels is read.
  auto row = [&](int k, int j) { return int(lut[(std::size_t(k) * 256 + j) * 4]); };
  // An end value of 1 is stored as 191, leaving room above it. Curve 1 has to use that room on its
  // way and still come back to 191.
  int peak = 0;
  for (int j = 0; j < 256; ++j) peak = std::max(peak, row(1, j));
  EXPECT_GT(peak, 191);
  EXPECT_EQ(row(1, 255), 191);
  // Zero is stored as 64, not 0: a quarter of 255 is 63.75. One is stored as 191, from three
  // quarters, 191.25.
  EXPECT_EQ(row(2, 0), 64);
  EXPECT_EQ(row(2, 255), 191);
  // Every curve starts at 0 and ends at 1 (bounce included).
  for (int k = 0; k < 8; ++k) {
    // The start is held to 1e-9, while the end only has to come within a thousandth of 1.
    EXPECT_NEAR(FxAtlasGen::ease(k, 0), 0, 1e-9) << k;
    EXPECT_NEAR(FxAtlasGen::ease(k, 1), 1, 1e-3) << k;
  }
}

}  // namespace
}  // namespace qv::fx
