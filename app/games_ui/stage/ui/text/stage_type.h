// The stage's display lettering: the text style of banners, turn displays,
// plates and other large stage texts, in the typeface of the liquid style.
// Without a style it is a plain heavy weight of the application's font.
#pragma once

#include <QFont>

#include <optional>
#include <string_view>

#include "games_ui/stage/model/stage_enums.h"
#include "games_ui/stage/paint/colour.h"

namespace qv::stage {

struct DisplayType {
  Argb colour = 0;
  double size = 14;  // logical pixels
  int weight = 400;  // CSS scale, 100..900
  bool italic = false;
  double letterSpacing = 0;                // logical pixels
  std::optional<double> height;            // line height as a multiple of the size
  std::optional<int> weightAxis;           // the family's "wght" variation
  std::optional<std::string_view> family;  // none: the application's font

  // At `pixelSize` rather than `size`: Qt sizes fonts in whole pixels, so
  // painters that need a fractional size lay out at a reference size and
  // scale (letter spacing follows the size).
  QFont font(int pixelSize) const;
  QFont font() const;
  // The height of one line: height × size when set, else the font's.
  double lineHeight() const;
};

class StageType {
 public:
  static constexpr std::string_view kPackage = "quorvanta_games_ui";

  static std::optional<std::string_view> family(std::optional<LiquidStyle> style) noexcept;
  static DisplayType display(std::optional<LiquidStyle> style, Argb colour, double size,
                             bool italic = false);
};

}  // namespace qv::stage
