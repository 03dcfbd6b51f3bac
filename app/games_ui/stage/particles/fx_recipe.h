// Particle recipes of the stage's own light particle layer (not the
// shader effects engine's), the 22 stock ones, and the context style packs
// tune theirs with.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv::stage {

enum class FxShape { dot, spark, ring, petal, star, pixel };

struct FxRecipe {
  std::string name;
  int count = 1;
  double speed = 0;
  double spread = 0;
  double direction = 0;
  double gravity = 0;
  double drag = 0;
  int life = 0;
  double size = 0;
  FxShape shape = FxShape::dot;
  double grow = 0;

  struct Changes {
    std::optional<int> count;
    std::optional<double> drag;
    std::optional<double> gravity;
    std::optional<int> life;
    std::optional<FxShape> shape;
    std::optional<double> size;
    std::optional<double> speed;
  };
  // Name, spread, direction and grow always stay.
  FxRecipe copyWith(const Changes& c) const;
  friend bool operator==(const FxRecipe&, const FxRecipe&) = default;
};

struct FxRecipes {
  static std::span<const FxRecipe> all();
  static const FxRecipe* byName(std::string_view name);
};

// What a pack's recipe hook is given: whether full effects are on.
struct StageFxCtx {
  bool full = false;

  struct Tune {
    double count = 1;
    std::optional<double> drag;
    std::optional<double> gravity;
    double life = 1;
    std::optional<FxShape> shape;
    double size = 1;
    double speed = 1;
  };
  // The stock recipe scaled by the factors (count × 1.35 more with full
  // effects, at least 1); none for an unknown name.
  std::optional<FxRecipe> tune(std::string_view name, const Tune& t) const;
  std::optional<FxRecipe> tune(std::string_view name) const { return tune(name, Tune{}); }
};

}  // namespace qv::stage
