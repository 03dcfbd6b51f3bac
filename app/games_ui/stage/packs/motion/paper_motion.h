// The paper pack's motion: a strip of orange paper with notched edges and
// fold lines that slides across the turn strip, confetti and fireworks as
// slow falling petals, and banner words on cream cards that flip up toward
// the viewer, letter by letter at full quality.
#pragma once

#include <QPainter>
#include <QPainterPath>
#include <QSizeF>
#include <QTransform>

#include <optional>
#include <string_view>

#include "games_ui/stage/particles/fx_recipe.h"
#include "games_ui/stage/ui/text/stage_banner.h"

class QWidget;

namespace qv::stage {

// The strip has no animated input: drawn again only at another size.
class StripPainter {
 public:
  int folds = 4;

  void paint(QPainter& canvas, QSizeF size) const;
  bool shouldRepaint(const StripPainter&) const noexcept { return false; }
  QPainterPath outline(QSizeF size) const;
  // Times the strip's picture was drawn (tests).
  static int renders() noexcept;
};

void paintPaperTransition(QPainter& canvas, QSizeF size, const StageTurnSpec& spec, double t);
QWidget* paperTurnTransition(QWidget* parent, const StageTurnSpec& spec, double t);
// The content's horizontal shift on a strip W wide at t.
double paperShift(double t, bool myTurn, double W) noexcept;

std::optional<FxRecipe> paperFx(std::string_view name, const StageFxCtx& ctx);

class PaperText final : public StageTextStyle {
 public:
  static constexpr Argb kInk = 0xFF3A2F2A;
  static constexpr Argb kCard = 0xFFFFF4DC;

  static const PaperText& instance();
  base::Millis entry(const StageBannerSpec& spec) const override;
  void build(QPainter& canvas, const QRectF& box, const StageBannerSpec& spec,
             double t) const override;

  // The card's swing toward the viewer at p, as a 2D transform about the
  // origin (the card's centre).
  static QTransform flip(double p);
  // The fixed lean of letter `index` of that character.
  static double tilt(int index, const QString& character) noexcept;
  // Draws the words on a card centred at the origin, leaning by `angle`.
  static void card(QPainter& canvas, const QString& text, const StageTypeStyle& ink, double angle);
  // The card's size for those words.
  static QSizeF cardSize(const QString& text, const StageTypeStyle& ink);
};

}  // namespace qv::stage
