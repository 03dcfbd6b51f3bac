/*
 * Checks the table behind the display lettering and that the fonts it leads to are present on the
 * machine, then draws a line in each face to an image for people to judge. The second test
 * therefore depends on the installed typefaces, not on the code alone.
 */
#include "games_ui/stage/ui/text/stage_type.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFontInfo>
#include <QImage>
#include <QPainter>

namespace qv::stage {
namespace {

// At size 40 a row's spacing factor becomes pixels: blueprint 0.08 × 40 = 3.2, neon 0.04 × 40 =
// 1.6. Family and line height are set just when a style is given.
TEST(StageType, SpacingWeightAndLeanPerStyle) {
  struct Case {
    std::optional<LiquidStyle> style;
    bool askItalic;
    double spacing;
    int weight;
    bool italic;
  };
  const Case cases[] = {
      {LiquidStyle::blueprint, false, 3.2, 400, false},
      {LiquidStyle::neon, false, 1.6, 700, false},
      {LiquidStyle::paper, false, 0.4, 400, false},
      {LiquidStyle::holo, true, 1.6, 400, false},  // only neon leans
      {LiquidStyle::neon, true, 1.6, 700, true},
      {std::nullopt, true, 0, 900, true},  // no style: heavy, leaning as asked
  };
  for (const Case& c : cases) {
    const StageTypeStyle s = StageType::display(c.style, 0xFF102030, 40, c.askItalic);
    EXPECT_NEAR(s.letterSpacing, c.spacing, 1e-12);
    EXPECT_EQ(s.weight, c.weight);
    EXPECT_EQ(s.italic, c.italic);
    EXPECT_EQ(s.colour, 0xFF102030u);
    EXPECT_EQ(s.size, 40);
    EXPECT_EQ(s.family.has_value(), c.style.has_value());
    EXPECT_EQ(s.height.has_value(), c.style.has_value());
  }
  EXPECT_FALSE(StageType::family(std::nullopt));
  EXPECT_EQ(*StageType::family(LiquidStyle::sunset), QStringLiteral("GameSunset"));
}

TEST(StageType, EveryFamilyResolvesToItsTypefaceAndTheWeightAxisToDemiBold) {
  // Walks the styles by number up to the count, and the trace names the family of a failing one.
  for (int i = 0; i < kLiquidStyleCount; ++i) {
    const auto style = LiquidStyle(i);
    SCOPED_TRACE(StageType::family(style)->toStdString());
    const StageTypeStyle s = StageType::display(style, 0xFFFFFFFF, 24);
    const QFont font = s.font();
    // Fontconfig may name the foundry too, as "Nimbus Sans [urw]".
    EXPECT_TRUE(QFontInfo(font).family().startsWith(StageType::typefaceOf(style)))
        << QFontInfo(font).family().toStdString();
    const bool axis = style == LiquidStyle::stained || style == LiquidStyle::clay ||
                      style == LiquidStyle::origami;
    EXPECT_EQ(s.weightAxis.has_value(), axis);
    // 600 on the axis is DemiBold in Qt; for stained and origami it takes the place of a table
    // weight of 400.
    EXPECT_EQ(font.weight(), axis ? QFont::DemiBold : QFont::Weight(s.weight));
    EXPECT_NEAR(font.letterSpacing(), s.letterSpacing, 1.0 / 64);  // QFont keeps 1/64 px
  }
  EXPECT_EQ(StageType::display(std::nullopt, 0, 20).font().weight(), QFont::Black);

  // Every face on a sheet, for looking at.
  QImage sheet(560, 14 * 44, QImage::Format_ARGB32_Premultiplied);
  sheet.fill(QColor(0x14, 0x12, 0x1C));
  QPainter p(&sheet);
  // One round more than there are styles: the last row, with i equal to the count, is the plain
  // lettering.
  for (int i = 0; i <= kLiquidStyleCount; ++i) {
    const std::optional<LiquidStyle> style =
        i < kLiquidStyleCount ? std::optional<LiquidStyle>(LiquidStyle(i)) : std::nullopt;
    const StageTypeStyle s = StageType::display(style, 0xFFF1ECFF, 28, true);
    p.setFont(s.font());
    p.setPen(QColor::fromRgba(s.colour));
    p.drawText(QRectF(12, i * 44, 540, 44), Qt::AlignVCenter,
               QStringLiteral("YOUR TURN 123 ") + StageType::family(style).value_or("plain"));
  }
  p.end();
  // save() doesn't create folders, so the path is made first.
  QDir().mkpath(QStringLiteral(QV_SCREENS_DIR "/stage"));
  sheet.save(QStringLiteral(QV_SCREENS_DIR "/stage/display_type.png"));
}

}  // namespace
}  // namespace qv::stage
