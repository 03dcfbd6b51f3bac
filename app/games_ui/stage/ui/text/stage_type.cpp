/*
 * Turns a liquid style into display lettering, and that lettering into a QFont. One table row per
 * style holds the family name, weight, spacing and the typeface the family stands for. display()
 * copies a row into a StageTypeStyle, and font() registers the substitutions before it builds a
 * face, so that a family name such as GameNeon leads to its typeface.
 */
#include "games_ui/stage/ui/text/stage_type.h"

#include <QFontMetricsF>

#include <algorithm>
#include <array>
#include <cmath>

namespace qv::stage {

namespace {

struct Row {
  const char* family;
  int weight;
  double spacing;  // × size
  std::optional<int> axis;
  const char* typeface;  // what the family stands for on this platform
};

// In LiquidStyle order. Typefaces from fonts-urw-base35, fonts-dejavu-core,
// fonts-ebgaramond, fonts-unifont and fonts-osifont.
const std::array<Row, kLiquidStyleCount> kRows = {{
    {"GameNeon", 700, 0.04, std::nullopt, "Nimbus Sans Narrow"},
    {"GameGlass", 600, 0.02, std::nullopt, "Nimbus Sans"},
    {"GamePaper", 400, 0.01, std::nullopt, "URW Bookman"},
    {"GameInk", 400, 0.02, std::nullopt, "EB Garamond"},
    {"GameCandy", 400, 0.03, std::nullopt, "DejaVu Sans"},
    {"GameCosmic", 400, 0.05, std::nullopt, "URW Gothic"},
    {"GameHolo", 400, 0.04, std::nullopt, "Nimbus Mono PS"},
    {"GameRetro", 700, 0.01, std::nullopt, "Unifont"},
    {"GameStained", 400, 0.01, 600, "P052"},
    {"GameClay", 600, 0.01, 600, "DejaVu Serif"},
    {"GameBlueprint", 400, 0.08, std::nullopt, "osifont"},
    {"GameSunset", 400, 0.05, std::nullopt, "Z003"},
    {"GameOrigami", 400, 0.01, 600, "C059"},
}};

// The style is used as an index without a range check, so the table must keep the order of the
// enum.
const Row& rowOf(LiquidStyle style) {
  return kRows[static_cast<std::size_t>(style)];
}

}  // namespace

QFont StageTypeStyle::font(int pixelSize) const {
  StageType::installTypefaces();
  QFont f;
  if (family) f.setFamily(*family);
  f.setPixelSize(std::max(1, pixelSize));
  f.setWeight(static_cast<QFont::Weight>(std::clamp(weightAxis.value_or(weight), 1, 1000)));
  f.setItalic(italic);
  // Spacing is stored for `size` and scaled to the pixels asked for: 1.6 px at size 40 becomes 4
  // px at 100. A size of 0 would divide by zero.
  if (letterSpacing != 0 && size > 0) {
    f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing * f.pixelSize() / size);
  }
  f.setStyleStrategy(QFont::PreferAntialias);
  return f;
}

QFont StageTypeStyle::font() const {
  QFont f = font(static_cast<int>(std::lround(size)));
  // At its own size the spacing is the style's, unrounded.
  if (letterSpacing != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
  return f;
}

double StageTypeStyle::lineHeight() const {
  if (height) return *height * size;
  // font() is built at the rounded size, so its height is scaled back: at size 14.4 the 14 px
  // face's height is multiplied by 14.4 / 14.
  const double ref = std::max(1.0, std::round(size));
  return QFontMetricsF(font()).height() * size / ref;
}

std::optional<QString> StageType::family(std::optional<LiquidStyle> style) {
  if (!style) return std::nullopt;
  return QString::fromLatin1(rowOf(*style).family);
}

StageTypeStyle StageType::display(std::optional<LiquidStyle> style, Argb colour, double size,
                                  bool italic) {
  StageTypeStyle out;
  out.colour = colour;
  out.size = size;
  // Without a style, family, line height and weight axis stay unset and the lean is as asked.
  if (!style) {
    out.weight = 900;
    out.italic = italic;
    return out;
  }
  const Row& row = rowOf(*style);
  out.family = QString::fromLatin1(row.family);
  out.weight = row.weight;
  // Only the neon face leans.
  out.italic = italic && *style == LiquidStyle::neon;
  out.letterSpacing = row.spacing * size;
  out.height = 1.05;
  out.weightAxis = row.axis;
  return out;
}

QString StageType::typefaceOf(LiquidStyle style) {
  return QString::fromLatin1(rowOf(style).typeface);
}

void StageType::installTypefaces() {
  // A function-local static runs its initialiser once, even with several threads calling.
  static const bool installed = [] {
    for (const Row& row : kRows) {
      QFont::insertSubstitution(QString::fromLatin1(row.family), QString::fromLatin1(row.typeface));
    }
    return true;
  }();
  (void)installed;
}

}  // namespace qv::stage
