// The stage's display lettering: banners, turn displays, plates and letter
// tiles are set in the typeface of the current liquid style; without a
// style, in a plain heavy weight of the application's font. The thirteen
// display families are names that resolve to typefaces of Debian's font
// packages.
#pragma once

#include <QFont>
#include <QString>

#include <optional>

#include "games_ui/stage/model/stage_enums.h"
#include "games_ui/stage/paint/colour.h"

namespace qv::stage {

// A text style of the stage.
struct StageTypeStyle {
  std::optional<QString> family;  // none: the application's font
  Argb colour = 0;
  double size = 14;  // logical px
  int weight = 400;  // CSS weights; QFont takes them as they are
  bool italic = false;
  double letterSpacing = 0;       // logical px
  std::optional<double> height;   // line height as a factor of the size
  std::optional<int> weightAxis;  // the "wght" variation
  friend bool operator==(const StageTypeStyle&, const StageTypeStyle&) = default;

  // The face to draw with. A "wght" variation picks the weight it names,
  // since these faces have no variable axes.
  QFont font() const;
  // At `pixelSize` rather than `size`: Qt sizes fonts in whole pixels, so
  // painters that need a fractional size lay out at a reference size and
  // scale (the letter spacing follows the size).
  QFont font(int pixelSize) const;
  // The height of one line: height × size when set, else the font's.
  double lineHeight() const;
};

class StageType {
 public:
  static constexpr const char* kPackage = "quorvanta_games_ui";

  static std::optional<QString> family(std::optional<LiquidStyle> style);
  static StageTypeStyle display(std::optional<LiquidStyle> style, Argb colour, double size,
                                bool italic = false);
  // The typeface each display family resolves to; installed with the first
  // display style, or by the caller before.
  static QString typefaceOf(LiquidStyle style);
  static void installTypefaces();
};

}  // namespace qv::stage
