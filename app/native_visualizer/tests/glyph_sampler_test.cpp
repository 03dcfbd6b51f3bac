// The outline reader and the glyph sampler over small fonts built here.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "native_visualizer/glyph_sampler.h"
#include "native_visualizer/outline_font.h"
#include "native_visualizer/tests/test_font.h"

namespace qv::visualizer {
namespace {

using namespace testing;

// The sides start inverted, so the first point replaces all four; without points the box stays
// inverted.
struct Box {
  double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
};
// Reads a flat list of x, y pairs, so its length must be even.
Box bounds(const std::vector<double>& seg) {
  Box b;
  for (std::size_t i = 0; i < seg.size(); i += 2) {
    b.x0 = std::min(b.x0, seg[i]), b.x1 = std::max(b.x1, seg[i]);
    b.y0 = std::min(b.y0, seg[i + 1]), b.y1 = std::max(b.y1, seg[i + 1]);
  }
  return b;
}

TEST(OutlineFont, CharacterMapsByFormatAndPlatform) {
  struct Case {
    const char* name;
    Bytes cmap;
    std::optional<std::uint32_t> glyphOfA;  // none: no font
  };
  // The last two cases expect no font at all rather than a font that maps the letter to glyph 0.
  // In the third, both tables map the letter and the glyph 3 of format 12 must be chosen over
  // glyph 1.
  const Case cases[] = {
      {"format 4", cmap({{3, 1, cmapFormat4('A', 1)}}), 1},
      {"unicode platform", cmap({{0, 3, cmapFormat4('A', 2)}}), 2},
      {"format 12 wins", cmap({{3, 1, cmapFormat4('A', 1)}, {3, 10, cmapFormat12('A', 3)}}), 3},
      {"format 6 only", cmap({{3, 1, cmapFormat6('A', 1)}}), std::nullopt},
      {"format 4 on a symbol encoding", cmap({{3, 0, cmapFormat4('A', 1)}}), std::nullopt},
  };
  for (const Case& c : cases) {
    FontPlan plan = standardFont();
    plan.cmap = c.cmap;
    const Bytes bytes = buildFont(plan);
    const auto font = OutlineFont::tryParse(bytes);
    ASSERT_EQ(font.has_value(), c.glyphOfA.has_value()) << c.name;
    if (font) {
      EXPECT_EQ(font->glyphId('A'), *c.glyphOfA) << c.name;
    }
  }
}

TEST(OutlineFont, MetricsAndTruncation) {
  const Bytes bytes = buildFont(standardFont());
  const auto font = OutlineFont::tryParse(bytes);
  ASSERT_TRUE(font);
  EXPECT_EQ(font->unitsPerEm(), 1000);
  EXPECT_EQ(font->ascent(), 800);
  EXPECT_EQ(font->descent(), 200);
  EXPECT_EQ(font->advanceWidth(3), 600);
  // A character without a mapping gives glyph 0 and is no error.
  EXPECT_EQ(font->glyphId('B'), 0u);
  for (std::size_t cut : {std::size_t{0}, std::size_t{10}, std::size_t{100}}) {
    EXPECT_FALSE(OutlineFont::tryParse(std::span(bytes.data(), cut))) << cut;
  }
}

TEST(OutlineFont, OutlinesAreClosedAndTransformed) {
  const Bytes bytes = buildFont(standardFont());
  const auto font = OutlineFont::tryParse(bytes);
  ASSERT_TRUE(font);

  std::vector<double> square;
  // The six numbers form an affine transform: x becomes 2x + 10 and y becomes 1000 - 2y. The
  // 500-unit square thus spans 10 to 1010 across and 0 to 1000 down, flipped from font to image
  // direction.
  font->outline(1, square, 2, 0, 0, -2, 10, 1000);
  // A line takes four numbers, its two end points, so 4 lines make 16.
  ASSERT_EQ(square.size(), 16u);  // four lines, closed
  const Box b = bounds(square);
  EXPECT_EQ(b.x0, 10);
  EXPECT_EQ(b.x1, 1010);
  EXPECT_EQ(b.y0, 0);
  EXPECT_EQ(b.y1, 1000);

  // Only control points: begins halfway between the first two and closes.
  std::vector<double> round;
  font->outline(2, round, 1, 0, 0, 1, 0, 0);
  // Only a lower bound, since the number of lines that stand for a curve is not part of the
  // contract.
  ASSERT_GE(round.size(), 16u);
  EXPECT_DOUBLE_EQ(round[0], 100);
  EXPECT_DOUBLE_EQ(round[1], 300);
  EXPECT_DOUBLE_EQ(round[round.size() - 2], 100);
  EXPECT_DOUBLE_EQ(round[round.size() - 1], 300);
  const Box r = bounds(round);
  EXPECT_GT(r.x0, 0);  // the curve stays inside its control points
  EXPECT_LT(r.x1, 400);

  // Negative signed-byte offsets move the component left and down.
  std::vector<double> moved;
  font->outline(3, moved, 1, 0, 0, 1, 0, 0);
  const Box m = bounds(moved);
  EXPECT_EQ(m.x0, -100);
  EXPECT_EQ(m.y0, -50);
  // The 500-unit square moved by -100 ends at 400.
  EXPECT_EQ(m.x1, 400);
}

TEST(OutlineFont, GlyphDataPastTheEndAddsNothing) {
  FontPlan plan = standardFont();
  Bytes broken = simpleGlyph(kSquare);
  // A glyph begins with a ten-byte header, so these two bytes are the big-endian end point of its
  // first contour.
  broken[10] = 0xEA, broken[11] = 0x60;  // 60,000 points: flags run past the font
  plan.glyphs = {Bytes{}, broken};
  const Bytes bytes = buildFont(plan);
  const auto font = OutlineFont::tryParse(bytes);
  ASSERT_TRUE(font);
  // Starts with values in it, so the test shows that a failed outline neither appends nor clears.
  std::vector<double> seg{1, 2, 3, 4};
  font->outline(1, seg, 1, 0, 0, 1, 0, 0);
  font->outline(40, seg, 1, 0, 0, 1, 0, 0);  // past loca
  EXPECT_EQ(seg, (std::vector<double>{1, 2, 3, 4}));
}

TEST(GlyphSampler, ASquareFillsItsPixelsAtTheStride) {
  const Bytes bytes = buildFont(standardFont());
  const auto font = OutlineFont::tryParse(bytes);
  ASSERT_TRUE(font);
  // 500 units at k = 0.04: a 20-pixel square from (10, 30) up to (30, 10).
  const auto points = sampleGlyph(*font, 1, 40, 40, 2, 0.04, 10, 30);
  // Twenty pixels at stride 2 give 10 positions a side, or 11 when both edges count, hence 100 to
  // 121 points.
  EXPECT_GE(points.size(), 100u);
  EXPECT_LE(points.size(), 121u);
  for (const auto& [x, y] : points) {
    EXPECT_GE(x, 9);
    EXPECT_LE(x, 30);
    EXPECT_GE(y, 9);
    EXPECT_LE(y, 30);
    EXPECT_EQ(x % 2, 0);
    EXPECT_EQ(y % 2, 0);
  }
  EXPECT_TRUE(sampleGlyph(*font, 0, 40, 40, 2, 0.04, 10, 30).empty());
}

TEST(GlyphSampler, JobsSendWhatTheFontLacksToTheImage) {
  const Bytes bytes = buildFont(standardFont());
  SampleJob job;
  job.fontBytes = bytes;
  job.fontSize = 20;
  job.density = 1;
  job.stride = 2;
  job.width = 200;
  job.height = 100;
  job.boxes = {GlyphBox{20, "A", 30, 10, 10, 12}, std::nullopt, GlyphBox{20, "B", 30, 30, 10, 12},
               GlyphBox{20, "A", 30, 50, 10, 12}, GlyphBox{20, "e\u0301", 30, 70, 10, 12}};
  const SampleResult r = runSampleJob(job);
  // Box 1 is empty and is skipped, not sent to the image. Box 2 holds a letter the font does not
  // map, and box 4 a letter followed by a combining accent.
  EXPECT_EQ(r.fallback, (std::vector<int>{2, 4}));
  // Five boxes need six offsets: the points of box i run from offsets[i] to offsets[i + 1], and an
  // empty run has two equal offsets.
  ASSERT_EQ(r.offsets.size(), 6u);
  const int first = r.offsets[1] - r.offsets[0];
  EXPECT_GT(first, 0);
  EXPECT_EQ(r.offsets[4] - r.offsets[3], first);  // the same cell, shifted
  // Box 3 holds the same letter as box 0 but starts at 50 instead of 10. The shift of 40 is a
  // multiple of the stride, so the same grid positions are hit.
  EXPECT_EQ(r.coords[2 * static_cast<std::size_t>(r.offsets[3])], r.coords[0] + 40);
  // Offsets count points while coords holds two numbers a point.
  EXPECT_EQ(r.offsets.back() * 2, static_cast<int>(r.coords.size()));

  job.fontBytes.clear();
  const SampleResult none = runSampleJob(job);
  // Without font bytes all present boxes go to the image, and the offsets keep their length with
  // nothing in them.
  EXPECT_EQ(none.fallback, (std::vector<int>{0, 2, 3, 4}));
  EXPECT_EQ(none.offsets, std::vector<int>(6, 0));
}

}  // namespace
}  // namespace qv::visualizer
