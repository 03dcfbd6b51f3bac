// Cue recipes: short choreographies of effects under a name, each a
// function from a count to its steps. Process-wide.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::fx {

struct FxCueStep {
  std::string effect;
  double delay = 0;  // seconds after the cue starts
  double offsetX = 0;
  double offsetY = 0;  // fractions of the stage
  double intensity = 1;
  std::optional<double> size;  // none: the effect's default
  int index = 0;
  std::map<std::string, double> params;
};

using FxCueRecipe = std::function<std::vector<FxCueStep>(int count)>;

class FxCues {
 public:
  // Stores or replaces the recipe under `name` and returns it. (The
  // table's "register"; that word is taken in C++.)
  static FxCueRecipe registerRecipe(const std::string& name, FxCueRecipe recipe);
  // The recipe of that name, or an empty function.
  static FxCueRecipe recipe(std::string_view name);
  static bool has(std::string_view name);
  // The registered names, sorted.
  static std::vector<std::string> names();
};

}  // namespace qv::fx
