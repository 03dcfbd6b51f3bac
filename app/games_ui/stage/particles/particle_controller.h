// The stage's particle controller (a namesake of the effects engine's
// event-effect controller): thinned bursts of short-lived particles, moved
// by step() and painted by the particle layer.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "base/broadcast.h"
#include "games_ui/stage/model/stage_enums.h"
#include "games_ui/stage/model/stage_random.h"
#include "games_ui/stage/particles/fx_recipe.h"

namespace qv::base {
class Clock;
}

namespace qv::stage {

using Argb = std::uint32_t;

struct Particle {
  double x = 0, y = 0;
  double vx = 0, vy = 0;
  double age = 0;  // ms
  double size = 0;
  double rotation = 0;
  double life = 0;  // ms
  double gravity = 0, drag = 0, grow = 0;
  Argb colour = 0;
  FxShape shape = FxShape::dot;
};

struct LayerSize {
  double width = 0;
  double height = 0;
};

class FxController {
 public:
  static constexpr std::int64_t kMinGapMs = 300;
  static constexpr std::int64_t kWindowMs = 1000;

  // Burst times are monotonic: a clock set back would block bursts for as
  // long as the jump.
  FxController(std::function<StageQuality()> qualityOf, const base::Clock& clock);
  FxController(std::function<StageQuality()> qualityOf, const base::Clock& clock,
               std::uint64_t seed);
  FxController(const FxController&) = delete;
  FxController& operator=(const FxController&) = delete;

  bool reduced = false;
  int maxBursts = 2;
  // Written by the painter.
  LayerSize size;

  // Point in layer pixels; colours as 0xAARRGGBB. False when dropped.
  bool burst(const FxRecipe& recipe, double x, double y, const std::vector<Argb>& colours);
  void step(double dtSeconds);
  const std::vector<Particle>& particles() const noexcept { return particles_; }

  base::Subscription listen(std::function<void()> fn) { return changed_.subscribe(std::move(fn)); }
  void dispose() noexcept { disposed_ = true; }

 private:
  void notify();

  std::function<StageQuality()> qualityOf_;
  const base::Clock& clock_;
  StageRandom random_;
  std::vector<Particle> particles_;
  std::deque<std::int64_t> bursts_;
  base::Broadcast<> changed_;
  bool disposed_ = false;
};

}  // namespace qv::stage
