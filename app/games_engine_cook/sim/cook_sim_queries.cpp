// Read-only questions the screens ask of a running kitchen: the progress
// bar over a station and the predicted chef's target.
#include "games_engine_cook/sim/cook_sim.h"

namespace qv::games::cook {

namespace {

// A full wash, so a sink with progress 30 shows 30 / 120 = 0.25.
constexpr int kMeterWashTicks = 120;

}  // namespace

// The 8 bit of the station's aux byte hides the bar before any tile is considered. For cooking
// stations the low three bits then choose which length the progress is divided by.
std::optional<CookSim::Meter> CookSim::meter(int cell) const noexcept {
  const int d = stationAt(cell);
  if (d < 0) return std::nullopt;
  const int k = tileAt(cell);
  const int a = aux_[d];
  const int v = prog_[d];
  if (a & 8) return std::nullopt;
  if (k == kBoard || k == kBowl) {
    const CookStep* s = v >= 1 ? stepFor(k, d) : nullptr;
    if (s && s->timeTicks > 0) return Meter{static_cast<double>(v) / s->timeTicks, 0};
    return std::nullopt;
  }
  if (k >= kStove && k <= kFryer) {
    switch (a & 7) {
      case 1: {
        const CookStep* s = stepFor(k, d);
        if (s && s->timeTicks > 0) return Meter{static_cast<double>(v) / s->timeTicks, 1};
        return std::nullopt;
      }
      case 2: {
        // The burn length depends on the item in the first of the station's four slots.
        const int b = burnFor(k, slots_[d * 4]);
        if (b >= 1 && v >= 1) return Meter{static_cast<double>(v) / b, 2};
        return std::nullopt;
      }
      case 3: {
        // A drill level keeps this countdown even when the difficulty has fire off.
        if ((!difficulty_.fire && !level_->drill) || v < 1) return std::nullopt;
        const auto& def = level_->pack->stations[k];
        // Without a station definition the length is 300 ticks, so progress 150 gives 0.5.
        const int fire = def ? def->fireTicks : 300;
        if (fire < 1) return std::nullopt;
        return Meter{static_cast<double>(v) / fire, 2};
      }
      default:
        return std::nullopt;
    }
  }
  if (k == kSink && slots_[d * 4] > 0 && v >= 1) {
    return Meter{static_cast<double>(v) / kMeterWashTicks, 3};
  }
  return std::nullopt;
}

int CookSim::predictedTarget(int index) const noexcept {
  // There are just two chefs, so another index must not reach the arrays.
  if (index != 0 && index != 1) return -1;
  return targetOf(predActive[index] ? predChefs[index] : chefs[index]);
}

}  // namespace qv::games::cook
