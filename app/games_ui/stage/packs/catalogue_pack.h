// What the thirteen style packs answer, one constant row each, and the base
// class whose operations read it. Pack classes hold no fields: every call
// returns the same value for the same arguments.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "games_ui/stage/style/style_pack.h"

namespace qv::stage {

struct PackRow {
  std::string_view id;
  LiquidSpec liquid;
  std::vector<Argb> fxColors;
  Brightness brightness = Brightness::dark;
  std::optional<Argb> seed;
  int transitionMs = 800;
  std::set<TurnExtra> extras;
  StageWinStyle win = StageWinStyle::youWin;
  std::string_view pointerFx = "ripple";
  std::string_view trail;  // empty: none
  std::map<StageEvent, std::string> fx;
};

// The row of a pack id; null outside the thirteen.
const PackRow* packRow(std::string_view id);
// The rows in list order.
const std::vector<PackRow>& packRows();

class CataloguePack : public StylePack {
 public:
  std::string_view id() const override { return row().id; }
  std::optional<LiquidSpec> liquid() const override { return row().liquid; }
  std::optional<Argb> seed() const override { return row().seed; }
  Brightness brightness() const override { return row().brightness; }
  std::vector<Argb> fxColors() const override { return row().fxColors; }
  // Until a pack draws its own: the calm backdrop of its style.
  QWidget* buildBackground(QWidget* parent, const StageBuildCtx& ctx) const override;
  const std::map<StageEvent, std::string>& fx() const override;
  std::string_view pointerFx() const override { return row().pointerFx; }
  std::optional<std::string_view> pointerTrailFx() const override;
  TurnVariant turnDefault() const override { return TurnVariant::duel; }
  int turnTransitionDurationMs() const override { return row().transitionMs; }
  std::set<TurnExtra> extrasDefault() const override { return row().extras; }
  StageWinStyle winStyle() const override { return row().win; }

 protected:
  virtual const PackRow& row() const = 0;
};

}  // namespace qv::stage
