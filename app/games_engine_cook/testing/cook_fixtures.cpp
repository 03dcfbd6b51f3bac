/*
 * Builds small kitchens from rows of text and drives them by hand for tests. The map from levelMap
 * goes through level, which parses it against the content pack, and a simulation of that level can
 * then have its chefs placed and buttons pressed. Inputs persist until replaced, so the helpers
 * that press buttons also set them back to zero.
 */
#include "games_engine_cook/testing/cook_fixtures.h"

namespace qv::games::cook::testing {

Json levelMap(const std::string& id, const std::vector<std::string>& rows,
              std::pair<int, int> spawn0, std::pair<int, int> spawn1,
              const std::vector<std::string>& recipes, Json hazards, Json options) {
  static const std::pair<const char*, const char*> kLegend[] = {
      {"#", "wall"},     {".", "floor"},       {"l", "crate:lettuce"}, {"t", "crate:tomato"},
      {"B", "board"},    {"P", "pot"},         {"G", "grill"},         {"C", "counter"},
      {"R", "plates"},   {"W", "window"},      {"X", "trash"},         {"E", "mount"},
      {"K", "sink"},     {"D", "return"},      {"T", "table"},         {"H", "hatch"},
      {"F", "fryer"},    {"b", "crate:bun"},   {"s", "crate:sausage"}, {"p", "crate:potato"},
      {"A", "assembly"}, {"m", "crate:patty"}, {"f", "crate:fish"},    {"d", "crate:dough"},
      {"O", "oven"}};
  Json legend = Json::object();
  for (const auto& [key, value] : kLegend) {
    // A symbol enters the legend only if some row uses it; one outside the table gets no entry.
    for (const auto& r : rows) {
      if (r.find(key) != std::string::npos) {
        legend[key] = value;
        break;
      }
    }
  }
  Json map = Json::object();
  map["id"] = id;
  map["v"] = 1;
  map["theme"] = "bistro";
  map["name"] = id;
  // The width comes from the first row, so rows must not be empty.
  map["size"] = Json::array({static_cast<int>(rows[0].size()), static_cast<int>(rows.size())});
  map["time"] = 180;
  map["stars"] = Json::array({100, 200, 300});
  map["players"] = Json::array({Json{{"spawn", {spawn0.first, spawn0.second}}},
                                Json{{"spawn", {spawn1.first, spawn1.second}}}});
  map["rows"] = rows;
  map["legend"] = legend;
  map["hazards"] = std::move(hazards);
  map["recipes"] = recipes;
  map["orders"] = Json::object();
  map["options"] = std::move(options);
  return map;
}

CookLevel level(const Json& map) {
  return CookContent::parseLevel(map, CookContent::pack());
}

void place(CookSim& sim, int i, int col, int row, int fx, int fy, int held) {
  CookChef& c = sim.chefs[i];
  // Cells are 256 units wide, so column 2 gives its centre, 2 * 256 + 128 = 640.
  c.x = col * 256 + 128;
  c.y = row * 256 + 128;
  c.vx = c.vy = 0;
  c.fx = fx;
  c.fy = fy;
  c.held = held;
}

void tap(CookSim& sim, int i, int buttons) {
  sim.setInput(i, {0, 0, buttons});
  sim.tick();
  // The second tick runs with nothing pressed, so a following tap starts from released buttons.
  sim.setInput(i, {0, 0, 0});
  sim.tick();
}

void hold(CookSim& sim, int i, int buttons, int ticks) {
  sim.setInput(i, {0, 0, buttons});
  run(sim, ticks);
  // The release is only set here; the simulation sees it at the next tick.
  sim.setInput(i, {0, 0, 0});
}

void run(CookSim& sim, int ticks) {
  for (int t = 0; t < ticks; ++t) sim.tick();
}

}  // namespace qv::games::cook::testing
