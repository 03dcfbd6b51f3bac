#pragma once
// Small kitchens for tests, built through the content parser, and helpers
// that drive one chef at a time.
#include <string>
#include <vector>

#include "games_engine_cook/content/cook_content.h"
#include "games_engine_cook/sim/cook_sim.h"

namespace qv::games::cook::testing {

// A level map with the common legend; rows use "#", ".", "l", "t", "B",
// "P", "G", "C", "R", "W", "X", "E", "K", "D", "T", "H", "F", "b", "s", "p".
Json levelMap(const std::string& id, const std::vector<std::string>& rows,
              std::pair<int, int> spawn0, std::pair<int, int> spawn1,
              const std::vector<std::string>& recipes = {"salad", "soup"},
              Json hazards = Json::array(), Json options = Json::object());
// Parses a map against the built-in pack; throws CookContentError.
CookLevel level(const Json& map);

// Puts chef i on the centre of (col, row), facing (fx, fy), holding held.
void place(CookSim& sim, int i, int col, int row, int fx, int fy, int held = kNoItem);
// Presses buttons for one tick (then releases them for one tick).
void tap(CookSim& sim, int i, int buttons);
// Holds buttons for n ticks, then releases them.
void hold(CookSim& sim, int i, int buttons, int ticks);
// Ticks n times with the inputs as they are.
void run(CookSim& sim, int ticks);

}  // namespace qv::games::cook::testing
