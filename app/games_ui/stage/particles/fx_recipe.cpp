/*
 * Keeps a fixed table of stock particle recipes and derives tuned copies from it. A lookup by name
 * hands out a pointer into that table; tuning starts from such a row, scales its numbers and puts
 * the results into a copy. The table itself is never written to, so a tuned recipe is a separate
 * value.
 */
#include "games_ui/stage/particles/fx_recipe.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace qv::stage {

namespace {

constexpr double kPi = std::numbers::pi;

const std::array<FxRecipe, 22>& stock() {
  using S = FxShape;
  // Columns follow the field order of FxRecipe: name, count, speed, spread, direction, gravity,
  // drag, life, size, shape, grow. Angles are in radians and y grows downwards, so -kPi / 2 points
  // up and a negative gravity lifts. Being static, the rows keep their addresses, which the
  // pointers from byName() rely on.
  static const std::array<FxRecipe, 22> kStock = {{
      {"ripple", 1, 0, 2 * kPi, 0, 0, 1.5, 800, 6, S::ring, 120},
      {"embers", 18, 110, kPi, -kPi / 2, -20, 1.5, 1200, 3, S::dot, 0},
      {"frost", 12, 140, 2 * kPi, 0, 80, 1.5, 900, 5, S::spark, 0},
      {"chromatic", 22, 160, 2 * kPi, 0, 0, 1.5, 900, 4, S::dot, 0},
      {"needle", 14, 260, 2 * kPi, 0, 0, 1.5, 500, 8, S::spark, 0},
      {"ribbon", 20, 200, 0.8, -kPi / 2, 60, 1.5, 1100, 3, S::dot, 0},
      {"helix", 24, 150, 0.5, -kPi / 2, 0, 1.5, 1100, 3, S::dot, 0},
      {"bloom", 20, 90, 2 * kPi, 0, 0, 2.2, 1000, 5, S::petal, 0},
      {"drift", 10, 30, 2 * kPi, 0, 10, 1.5, 1800, 6, S::dot, 0},
      {"slag", 16, 130, 1.4, -kPi / 2, 260, 1.5, 1100, 4, S::dot, 0},
      {"vapor", 10, 40, 1.0, -kPi / 2, -20, 1.5, 1500, 9, S::dot, 0},
      {"fireworks", 44, 230, 2 * kPi, 0, 90, 1.8, 1400, 3.5, S::star, 0},
      {"confetti", 30, 220, 1.6, -kPi / 2, 320, 1.5, 1500, 5, S::petal, 0},
      {"petals", 18, 50, kPi, kPi / 2, 40, 1.5, 2000, 6, S::petal, 0},
      {"ink", 9, 60, 2 * kPi, 0, 0, 2.5, 1100, 10, S::dot, 0},
      {"sprinkles", 24, 170, 2 * kPi, 0, 280, 1.5, 1200, 4, S::spark, 0},
      {"bubbles", 14, 60, 1.2, -kPi / 2, -60, 1.5, 1400, 6, S::ring, 0},
      {"shatter", 26, 190, 2 * kPi, 0, 200, 1.5, 700, 4, S::dot, 0},
      {"lineburst", 16, 300, 2 * kPi, 0, 0, 1.5, 450, 12, S::spark, 0},
      {"ringburst", 2, 0, 2 * kPi, 0, 0, 1.5, 700, 10, S::ring, 220},
      {"sparkle", 10, 70, 2 * kPi, 0, 0, 1.5, 800, 4, S::star, 0},
      {"trail", 2, 25, 2 * kPi, 0, 0, 1.5, 450, 3, S::dot, 0},
  }};
  return kStock;
}

}  // namespace

FxRecipe FxRecipe::copyWith(const Changes& c) const {
  FxRecipe r = *this;
  if (c.count) r.count = *c.count;
  if (c.drag) r.drag = *c.drag;
  if (c.gravity) r.gravity = *c.gravity;
  if (c.life) r.life = *c.life;
  if (c.shape) r.shape = *c.shape;
  if (c.size) r.size = *c.size;
  if (c.speed) r.speed = *c.speed;
  return r;
}

std::span<const FxRecipe> FxRecipes::all() {
  return stock();
}

const FxRecipe* FxRecipes::byName(std::string_view name) {
  for (const auto& r : stock()) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

std::optional<FxRecipe> StageFxCtx::tune(std::string_view name, const Tune& t) const {
  const FxRecipe* base = FxRecipes::byName(name);
  if (base == nullptr) return std::nullopt;
  const double boost = full ? 1.35 : 1.0;
  // Confetti with a count factor of 2 gives 30 × 2 × 1.35 = 81 with full effects. Ripple at 0.1
  // rounds to 0 and is raised to 1 below.
  const auto count = static_cast<int>(std::lround(base->count * t.count * boost));
  // Drag, gravity and shape replace the stock value when set, while life, size and speed are
  // factors on it.
  return base->copyWith({.count = std::max(1, count),
                         .drag = t.drag,
                         .gravity = t.gravity,
                         .life = static_cast<int>(std::lround(base->life * t.life)),
                         .shape = t.shape,
                         .size = base->size * t.size,
                         .speed = base->speed * t.speed});
}

}  // namespace qv::stage
