#include "games_ui/stage/ui/text/stage_type.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>
#include <string>

namespace qv::stage {

namespace {

struct Face {
  std::string_view family;
  int weight;
  double spacing;  // × size
  std::optional<int> axis;
};

// In LiquidStyle order.
constexpr Face kFaces[kLiquidStyleCount] = {
    {"GameNeon", 700, 0.04, std::nullopt},
    {"GameGlass", 600, 0.02, std::nullopt},
    {"GamePaper", 400, 0.01, std::nullopt},
    {"GameInk", 400, 0.02, std::nullopt},
    {"GameCandy", 400, 0.03, std::nullopt},
    {"GameCosmic", 400, 0.05, std::nullopt},
    {"GameHolo", 400, 0.04, std::nullopt},
    {"GameRetro", 700, 0.01, std::nullopt},
    {"GameStained", 400, 0.01, 600},
    {"GameClay", 600, 0.01, 600},
    {"GameBlueprint", 400, 0.08, std::nullopt},
    {"GameSunset", 400, 0.05, std::nullopt},
    {"GameOrigami", 400, 0.01, 600},
};

const Face* faceOf(std::optional<LiquidStyle> style) {
  if (!style) return nullptr;
  const int i = static_cast<int>(*style);
  return i >= 0 && i < kLiquidStyleCount ? &kFaces[i] : nullptr;
}

}  // namespace

std::optional<std::string_view> StageType::family(std::optional<LiquidStyle> style) noexcept {
  const Face* face = faceOf(style);
  if (face == nullptr) return std::nullopt;
  return face->family;
}

DisplayType StageType::display(std::optional<LiquidStyle> style, Argb colour, double size,
                               bool italic) {
  DisplayType t;
  t.colour = colour;
  t.size = size;
  const Face* face = faceOf(style);
  if (face == nullptr) {
    t.weight = 900;
    t.italic = italic;
    return t;
  }
  t.weight = face->weight;
  // Only the neon family has italics; the others stay upright.
  t.italic = italic && style == LiquidStyle::neon;
  t.letterSpacing = face->spacing * size;
  t.height = 1.05;
  t.weightAxis = face->axis;
  t.family = face->family;
  return t;
}

QFont DisplayType::font(int pixelSize) const {
  QFont f;
  if (family)
    f.setFamily(QString::fromLatin1(family->data(), static_cast<qsizetype>(family->size())));
  f.setPixelSize(std::max(1, pixelSize));
  // Qt 6.4 has no variation axes: the weight axis stands in as the weight.
  f.setWeight(static_cast<QFont::Weight>(std::clamp(weightAxis.value_or(weight), 1, 1000)));
  f.setItalic(italic);
  if (letterSpacing != 0 && size > 0) {
    f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing * pixelSize / size);
  }
  return f;
}

QFont DisplayType::font() const {
  return font(static_cast<int>(std::lround(size)));
}

double DisplayType::lineHeight() const {
  if (height) return *height * size;
  const double ref = std::max(1.0, std::round(size));
  return QFontMetricsF(font()).height() * size / ref;
}

}  // namespace qv::stage
