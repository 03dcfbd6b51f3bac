/*
 * Builds the steps of the stock cues and keeps all recipes in one name-keyed table behind a mutex.
 * A lookup hands out a copy of the recipe, so it runs outside the lock and a later replacement
 * does not change a copy already taken.
 */
#include "game_fx/fx_cues.h"

#include <algorithm>
#include <mutex>

namespace qv::fx {

namespace {

std::vector<FxCueStep> tapCue(int) {
  return {{"touchRipple", 0, 0, 0, 0.8, std::nullopt, 0, {}},
          {"sparkBurst", 0.04, 0, 0, 0.45, 0.07, 0, {}}};
}

std::vector<FxCueStep> popCue(int) {
  return {{"sparkBurst", 0, 0, 0, 0.8, 0.1, 0, {}},
          {"touchRipple", 0.06, 0, 0, 0.6, std::nullopt, 0, {}}};
}

std::vector<FxCueStep> winCue(int) {
  return {{"touchRipple", 0, 0, 0, 0.9, std::nullopt, 0, {}},
          {"sparkBurst", 0.06, 0, 0, 1.0, 0.2, 0, {}},
          {"sparkBurst", 0.4, -0.2, 0.08, 0.85, 0.15, 1, {}},
          {"sparkBurst", 0.75, 0.2, 0.1, 0.85, 0.15, 2, {}}};
}

// The count is held to 1..5. For 3, the bursts start at 0.06, 0.46 and 0.86 s, sit 0, 0.06 and
// -0.12 sideways, and all have intensity 0.84 and size 0.15.
std::vector<FxCueStep> comboCue(int count) {
  const int n = std::clamp(count, 1, 5);
  std::vector<FxCueStep> steps = {{"touchRipple", 0, 0, 0, 0.7, std::nullopt, 0, {}}};
  for (int i = 0; i < n; ++i) {
    const double s = i % 2 == 1 ? 1 : -1;
    steps.push_back({"sparkBurst",
                     0.4 * i + 0.06,
                     s * 0.06 * i,
                     -0.03 * i,
                     0.08 * n + 0.6,
                     0.02 * n + 0.09,
                     i,
                     {}});
  }
  return steps;
}

struct CueTable {
  std::mutex mutex;
  std::map<std::string, FxCueRecipe, std::less<>> recipes = {
      {"tap", tapCue}, {"pop", popCue}, {"win", winCue}, {"combo", comboCue}};
};

// Built on first use; the language makes that initialisation thread-safe, and the mutex covers
// what follows.
CueTable& table() {
  static CueTable t;
  return t;
}

}  // namespace

FxCueRecipe FxCues::registerRecipe(const std::string& name, FxCueRecipe recipe) {
  CueTable& t = table();
  std::lock_guard lock(t.mutex);
  t.recipes[name] = recipe;
  return recipe;
}

FxCueRecipe FxCues::recipe(std::string_view name) {
  CueTable& t = table();
  std::lock_guard lock(t.mutex);
  if (auto it = t.recipes.find(name); it != t.recipes.end()) return it->second;
  return {};
}

bool FxCues::has(std::string_view name) {
  // An empty function stored under a name counts as absent here.
  return static_cast<bool>(recipe(name));
}

std::vector<std::string> FxCues::names() {
  CueTable& t = table();
  std::lock_guard lock(t.mutex);
  std::vector<std::string> out;
  for (const auto& [name, recipe] : t.recipes) out.push_back(name);
  return out;
}

}  // namespace qv::fx
