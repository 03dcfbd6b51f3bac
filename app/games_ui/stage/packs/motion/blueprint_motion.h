// The blueprint pack's moving parts besides its background: the turn
// transition that sweeps two rails with chevrons across the turn strip,
// the tuning of its particle recipes, and its banner lettering, wiped in
// from the left under a scan cursor, underlined with a dimension line and,
// for results, framed in three steps.
#pragma once

#include <QSizeF>
#include <QWidget>

#include <optional>
#include <string_view>

#include "games_ui/stage/particles/fx_recipe.h"
#include "games_ui/stage/ui/text/stage_banner.h"

class QPainter;

namespace qv::stage {

namespace blueprint {

// The rails, head bar and chevrons of a turn transition at progress t.
struct TurnPainter {
  double t = 0;
  int direction = 1;  // +1 on the local player's turn
  Argb color = 0;
  bool minimal = false;

  void paint(QPainter& canvas, QSizeF size) const;
  bool shouldRepaint(const TurnPainter& old) const noexcept { return t != old.t; }
};

// What a banner draws over its text box (W × H): the scan cursor, the
// underline and the frame.
struct BannerPainter {
  double t = 0;
  double reveal = 0;
  double fontSize = 32;
  Argb ink = 0;
  Argb accent = 0;
  bool cursor = false;
  bool underline = false;
  bool frame = false;

  void paint(QPainter& canvas, QSizeF size) const;
  bool shouldRepaint(const BannerPainter& old) const noexcept { return t != old.t; }
};

}  // namespace blueprint

// The banner text style of the blueprint pack; one constant instance.
class BlueprintText final : public StageTextStyle {
 public:
  static const BlueprintText& instance();

  base::Millis entry(const StageBannerSpec& spec) const override;
  void build(QPainter& canvas, const QRectF& box, const StageBannerSpec& spec,
             double t) const override;

  // What build draws with: the lettering, the wipe and the painter over
  // the text box, and where that box lies in `box`.
  static StageTypeStyle lettering(const StageBannerSpec& spec);
  static double reveal(double t);
  static blueprint::BannerPainter painterFor(const StageBannerSpec& spec, double t);
  static QRectF textBox(const QRectF& box, const StageBannerSpec& spec);
};

// The turn transition at progress t: the rails under the turn
// label, both under the transition's envelope.
QWidget* blueprintTurnTransition(QWidget* parent, const StageTurnSpec& spec, double t);
// The envelope of the transition at t.
double blueprintTurnEnvelope(double t);

// The pack's particle recipe for an effect name; none for a name the
// stock recipes do not know.
std::optional<FxRecipe> blueprintFx(std::string_view name, const StageFxCtx& ctx);

}  // namespace qv::stage
