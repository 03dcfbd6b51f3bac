// The look of a liquid surface for a pack's liquid spec: the style's rim and
// accent colours over its palette, and the state the caller gives.
#pragma once

#include <optional>

#include "games_ui/stage/liquid/liquid_lang.h"
#include "games_ui/stage/style/style_pack.h"

namespace qv::stage {

struct LiquidLookState {
  bool detail = true;
  bool disabled = false;
  bool lose = false;
  double press = 0;
  bool selected = false;
  bool win = false;
};

// `color` none: the palette's raised surface colour.
LiquidLook liquidLook(const LiquidSpec& spec, std::optional<Argb> color,
                      const LiquidLookState& state = {});

}  // namespace qv::stage
