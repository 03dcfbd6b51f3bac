// The 120 numbers the liquid fragment program reads, in its order.
#pragma once

#include <array>

#include "games_ui/stage/liquid/liquid_controller.h"
#include "games_ui/stage/style/style_pack.h"

namespace qv::stage {

using LiquidInputs = std::array<float, 120>;

// The style number the program draws: clay is drawn as paper and sunset as
// glass.
int liquidStyleNumber(LiquidStyle style) noexcept;

// Refills `out` in place for a field of `width` × `height` logical pixels.
void packLiquidInputs(const LiquidController& controller, const LiquidSpec& spec, double width,
                      double height, double intensity, LiquidInputs& out) noexcept;

}  // namespace qv::stage
