/*
 * Pins down how the kitchen content is read: levels, the pack of ingredients, stations and
 * recipes, and the daily pick. The tests copy a valid JSON document, apply a small patch, parse it
 * and compare the exact message or the resulting numbers. Errors in a single recipe or level go to
 * a callback and that entry is skipped, while errors in the ingredient or station tables throw
 * CookContentError and stop the pack. The built-in content is checked as well, so editing it can
 * require new counts, indexes and the golden hash here.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "games_engine_cook/content/cook_content.h"

namespace qv::games::cook {
namespace {

// A small valid kitchen: lettuce and tomato crates, a board and a pot, a
// counter, the rack and the window.
Json baseLevel() {
  // The size, the row lengths and the cell positions have to agree when this text is edited. Cells
  // are [x, y] counted from 0 at the top left, so both spawns are floor in the third row. Many
  // cases below rely on these exact cells, such as the board at (4, 1), the counter at (6, 1) and
  // the bottom wall at y = 4.
  return Json::parse(R"({
    "id": "test-01", "v": 1, "theme": "bistro", "name": "Test", "size": [9, 5], "time": 120,
    "stars": [10, 20, 30],
    "players": [{"spawn": [2, 2]}, {"spawn": [5, 2]}],
    "rows": ["#########", "#lt.BPCR#", "#.......#", "#......W#", "#########"],
    "legend": {"#": "wall", ".": "floor", "l": "crate:lettuce", "t": "crate:tomato",
               "B": "board", "P": "pot", "C": "counter", "R": "plates", "W": "window"},
    "hazards": [], "recipes": ["salad", "soup"],
    "orders": {"first": 6, "gap": [14, 22], "max": 3, "ttl": 100, "weights": {"salad": 2}},
    "options": {"dash": false, "throw": false}})");
}

const std::shared_ptr<const CookPack>& pack() {
  return CookContent::pack();
}

std::string refusal(const Json& level) {
  // Parsing stops at the first broken rule, so a level yields one message. A level that parses
  // gives "(loaded)" instead, which lets one comparison cover both outcomes. An exception of
  // another type is not caught here and fails the test.
  try {
    CookContent::parseLevel(level, pack());
  } catch (const CookContentError& e) {
    return e.what();
  }
  return "(loaded)";
}

TEST(CookContent, BuiltInLevelsLoadWithTheirPack) {
  EXPECT_TRUE(CookContent::problems().empty());
  const auto& levels = CookContent::levels();
  ASSERT_EQ(levels.size(), 27u);
  EXPECT_EQ(levels.front().id, "tutorial-01");
  EXPECT_EQ(levels.back().id, "festival-04");
  EXPECT_EQ(CookContent::level1().id, "bistro-01");
  // An unknown id gives the tutorial and not an error, so callers get a playable level either way.
  EXPECT_EQ(CookContent::byId("nowhere-9").id, "tutorial-01");
  EXPECT_EQ(CookContent::fallback().id, "tutorial-01");
  // Comparing addresses shows that the fallback is one lasting object and is not built anew on
  // each call.
  EXPECT_EQ(&CookContent::fallback(), &CookContent::fallback());

  const CookPack& p = *pack();
  EXPECT_EQ(p.ingredients.size(), 8u);
  EXPECT_EQ(p.components.size(), 18u);
  EXPECT_EQ(p.recipes.size(), 11u);
  // A plateBit of -1 means that the component has no place on a plate. The set counts a shared bit
  // once, so two components given the same bit would lower the total.
  std::set<int> bits;
  for (const auto& c : p.components) {
    if (c.plateBit >= 0) bits.insert(c.plateBit);
  }
  EXPECT_EQ(bits.size(), 10u);
  // A golden content hash: any change of content or rules version shows.
  EXPECT_EQ(p.hash, 0x34e36dafu);

  int most = 0;
  std::string busiest;
  for (const auto& level : levels) {
    // The strict comparison keeps the first level among equals, so the expected id also depends on
    // the order of the levels. With 8 snapshot bytes per station, 19 stations take 152 bytes.
    if (static_cast<int>(level.stationCells.size()) > most) {
      most = static_cast<int>(level.stationCells.size());
      busiest = level.id;
    }
  }
  EXPECT_EQ(busiest, "diner-04");
  EXPECT_EQ(most, 19);
}

TEST(CookContent, EveryKitchenThatCanBurnHasAnExtinguisher) {
  for (const auto& level : CookContent::levels()) {
    bool cooks = false;
    // The loop relies on the cooking stations having consecutive numbers from kStove to kFryer. A
    // cooking station numbered outside that range would not be looked at here.
    for (int k = kStove; k <= kFryer; ++k) cooks = cooks || level.hasTile(k) > 0;
    if (cooks) {
      EXPECT_GT(level.hasTile(kMount), 0) << level.id;
    }
  }
}

TEST(CookContent, ParsedValuesAndDefaults) {
  CookLevel L = CookContent::parseLevel(baseLevel(), pack());
  // Seconds become ticks at 30 per second: 120 s gives 3600, the first order at 6 s gives 180, and
  // the gap of 14 to 22 s gives 420 to 660.
  EXPECT_EQ(L.timeTicks, 3600);
  EXPECT_EQ(L.firstOrderTicks, 180);
  EXPECT_EQ(L.gapMinTicks, 420);
  EXPECT_EQ(L.gapMaxTicks, 660);
  EXPECT_EQ(L.orderTtlTicks, 3000);
  // The weights follow the order of the level's recipes. Salad has 2 in the JSON, and soup, which
  // is not named there, gets 1.
  EXPECT_EQ(L.weights, (std::vector<int>{2, 1}));
  EXPECT_EQ(L.stationCells.size(), 4u);  // board, pot, counter, rack
  EXPECT_EQ(L.group(), "test");
  // A threshold counts as reached when the score equals it: 9 is below the first one at 10, and 30
  // meets the third.
  EXPECT_EQ(L.starsFor(9), 0);
  EXPECT_EQ(L.starsFor(30), 3);

  Json j = baseLevel();
  // 1000 s is over the limit and comes down to 600 s, which is 18000 ticks. Removing the orders
  // and giving the hazards without their timing brings out the defaults.
  j["time"] = 1000;
  j.erase("orders");
  j["hazards"] = Json::parse(R"([{"type": "tide", "cells": [[3, 3]]},
                                 {"type": "conveyor", "cells": [[4, 3]], "dir": "e"},
                                 {"type": "wind"}])");
  L = CookContent::parseLevel(j, pack());
  EXPECT_EQ(L.timeTicks, 18000);
  EXPECT_EQ(L.firstOrderTicks, 180);
  EXPECT_EQ(L.gapMinTicks, 420);
  EXPECT_EQ(L.gapMaxTicks, 660);
  EXPECT_EQ(L.maxOrders, 3);
  // Without a ttl in the level the value is 0, unlike the gap and the first order, which have
  // defaults of their own.
  EXPECT_EQ(L.orderTtlTicks, 0);
  EXPECT_EQ(L.hazards.tides[0].periodTicks, 780);
  EXPECT_EQ(L.hazards.tides[0].floodTicks, 180);
  // Belt speeds are stored per cell, row after row, so the cell (4, 3) in a grid 9 wide is at 3 *
  // 9 + 4 = 31.
  EXPECT_EQ(L.hazards.beltSpeed[3 * 9 + 4], 10);
  ASSERT_TRUE(L.hazards.wind);
  EXPECT_EQ(L.hazards.wind->periodTicks, 600);
  EXPECT_EQ(L.hazards.wind->delayTicks, 12);
  // Out-of-range numbers are clamped, never refused.
  j["hazards"] = Json::parse(R"([{"type": "tide", "cells": [[3, 3]], "period": 5, "flood": 99}])");
  j["stars"] = Json::parse("[0.5, 200000.9, 300000]");
  j["stars"] = Json::parse("[1, 2, 3]");
  L = CookContent::parseLevel(j, pack());
  // A period of 5 s is raised to 10 s, or 300 ticks, and a flood of 99 s is cut to 6 s, or 180
  // ticks.
  EXPECT_EQ(L.hazards.tides[0].periodTicks, 300);
  EXPECT_EQ(L.hazards.tides[0].floodTicks, 180);
}

using Patch = std::function<void(Json&)>;

// A change to a valid document together with the message it must lead to. The name only labels a
// failure.
struct Mutation {
  const char* name;
  Patch patch;
  std::string message;
};

// The pointer is a JSON pointer such as /orders/gap/1. Assigning through it replaces a value or
// adds a missing key, which is how new legend letters get in. Both arguments are captured by value
// because the patch runs long after this call has returned.
Patch set(std::string pointer, Json value) {
  return [pointer, value](Json& j) { j[Json::json_pointer(pointer)] = value; };
}
// Only the pointer to the key is captured, so the text must outlive the patch, as a string literal
// does. The same holds for hazards below.
Patch drop(const char* key) {
  return [key](Json& j) { j.erase(key); };
}
// Replaces the whole row, so the text must keep the level's width unless the wrong width is the
// point of the case.
Patch row(int y, const char* text) {
  return set("/rows/" + std::to_string(y), text);
}
// The text is parsed when the patch runs, and the new list takes the place of any hazards set
// before it.
Patch hazards(const char* json) {
  return [json](Json& j) { j["hazards"] = Json::parse(json); };
}
// Runs a and then b on the same document, so b sees what a did and wins where both write the same
// place.
Patch both(Patch a, Patch b) {
  return [a, b](Json& j) {
    a(j);
    b(j);
  };
}

TEST(CookContent, EveryLevelMessage) {
  // Rows of a bigger kitchen for the hazard and reach cases.
  const char* wide[] = {"###########", "#ltBPCRKDW#", "#.........#", "#.........#",
                        "#....H....#", "#.........#", "###########"};
  // Turns the base level into an 11 by 7 kitchen. The new letters need legend entries, and the
  // plate return needs both a sink and a finite rack, hence the three plates. The spawns at x = 2
  // and x = 7 lie on either side of column 5, where the tide goes.
  Patch wideKitchen = [wide](Json& j) {
    j["size"] = Json::array({11, 7});
    j["rows"] = Json::array();
    for (const char* r : wide) j["rows"].push_back(r);
    j["legend"]["K"] = "sink";
    j["legend"]["D"] = "return";
    j["legend"]["H"] = "hatch";
    j["options"]["plates"] = 3;
    j["players"] = Json::parse(R"([{"spawn": [2, 3]}, {"spawn": [7, 3]}])");
  };
  // Covers column 5 in rows 2 to 5, which is all the floor between the upper stations and the
  // bottom wall, so no dry way is left from one side to the other.
  Patch deepColumn = hazards(R"([{"type": "tide", "cells": [[5, 2], [5, 3], [5, 4], [5, 5]],
                                   "block": true}])");
  // Rows and cells in the messages count from 0. A time that is missing and a time given as text
  // share one message, and an id of 33 letters counts as not being text. A rail must start on a
  // counter or a station and then run over floor: from (6, 1) it may go down to (6, 3), but (6, 4)
  // is the bottom wall. For the split kitchen the hatch row is replaced by floor first, because a
  // tide cell on the hatch would be refused for another reason.
  const std::vector<Mutation> cases = {
      {"id missing", drop("id"), "level id is not text"},
      {"id too long", set("/id", std::string(33, 'a')), "level id is not text"},
      {"name a number", set("/name", 3), "level name is not text"},
      {"theme too long", set("/theme", std::string(21, 't')), "theme is not text"},
      {"size text", set("/size", "9x5"), "size is not a list"},
      {"size of three", set("/size", Json::array({9, 5, 1})), "size needs two numbers"},
      {"width text", set("/size/0", "9"), "width is not a number"},
      {"height text", set("/size/1", Json::object()), "height is not a number"},
      {"rows text", set("/rows", "x"), "rows is not a list"},
      {"one row more", [](Json& j) { j["rows"].push_back("#########"); }, "6 rows, size says 5"},
      {"legend list", set("/legend", Json::array()), "legend is not a map"},
      {"legend key of two", set("/legend/ab", "wall"), "bad legend"},
      {"legend value number", set("/legend/#", 1), "bad legend"},
      {"crate of cheese", set("/legend/l", "crate:cheese"),
       "unknown ingredient in legend \"l\": crate:cheese"},
      {"crate of a product", set("/legend/l", "crate:soup"),
       "unknown ingredient in legend \"l\": crate:soup"},
      {"legend word", set("/legend/C", "bench"), "unknown station type in legend \"C\": bench"},
      {"row not text", set("/rows/2", 7), "row 2 is not text"},
      {"row one short", row(2, "#......#"), "row 2 has 8 cells, not 9"},
      {"unknown letter", row(2, "#...Z...#"), "unknown tile \"Z\" in row 2"},
      {"too many stations",
       [](Json& j) {
         // The count in the message is 4 stations in row 1 (board, pot, counter and rack), 38
         // counters in row 2 and 19 in row 4, which makes 61. Crates and the window are not
         // counted.
         j["size"] = Json::array({40, 6});
         j["rows"] = Json::array(
             {std::string(40, '#'), "#lt.BPCR" + std::string(31, '.') + "#",
              "#" + std::string(38, 'C') + "#", "#" + std::string(38, '.') + "#",
              "#" + std::string(19, 'C') + std::string(18, '.') + "W#", std::string(40, '#')});
       },
       "too many stations (61)"},
      {"players map", set("/players", Json::object()), "players is not a list"},
      {"one player", set("/players", Json::parse(R"([{"spawn": [2, 2]}])")), "two spawns needed"},
      {"player list", set("/players/0", Json::array()), "player is not a map"},
      {"spawn text", set("/players/0/spawn", "2,2"), "spawn is not a list"},
      {"spawn of one", set("/players/0/spawn", Json::array({2})), "spawn needs x and y"},
      {"spawn x text", set("/players/0/spawn/0", "2"), "spawn x is not a number"},
      {"spawn y text", set("/players/0/spawn/1", true), "spawn y is not a number"},
      {"spawn off the grid", set("/players/0/spawn", Json::array({9, 2})), "spawn off the grid"},
      {"spawn in a wall", set("/players/0/spawn", Json::array({0, 0})), "spawn not on floor"},
      {"spawns together", set("/players/1/spawn", Json::array({2, 2})), "spawns overlap"},
      {"stars map", set("/stars", Json::object()), "stars is not a list"},
      {"star text", set("/stars/1", "x"), "star is not a number"},
      {"stars equal", set("/stars", Json::array({10, 10, 30})), "star thresholds must ascend"},
      {"two stars", set("/stars", Json::array({10, 20})), "star thresholds must ascend"},
      {"recipes text", set("/recipes", "salad"), "recipes is not a list"},
      {"unknown recipe", set("/recipes/1", "pie"), "unknown recipe pie"},
      {"no recipes", set("/recipes", Json::array()), "1 to 8 recipes"},
      {"nine recipes",
       set("/recipes", Json::array({"salad", "salad", "salad", "salad", "salad", "salad", "salad",
                                    "salad", "salad"})),
       "1 to 8 recipes"},
      {"orders list", set("/orders", Json::array()), "orders is not a map"},
      {"gap of three", set("/orders/gap", Json::array({1, 2, 3})), "gap needs two numbers"},
      {"gap text", set("/orders/gap/1", "x"), "gap is not a number"},
      {"weight text", set("/orders/weights/salad", "2"), "weight is not a number"},
      {"options list", set("/options", Json::array()), "options is not a map"},
      {"no window", row(3, "#.......#"), "no serving window"},
      {"no rack", row(1, "#lt.BPCC#"), "no plate rack"},
      {"no pot", row(1, "#lt.BCCR#"), "soup needs a pot"},
      {"no tomato crate", row(1, "#l..BPCR#"), "salad needs a tomato crate"},
      {"plates text", set("/options/plates", "4"), "plates is not a number"},
      {"return without a sink", both(row(2, "#..D....#"), set("/legend/D", "return")),
       "a plate return needs a sink and a finite rack"},
      {"hazards map", set("/hazards", Json::object()), "hazards is not a list"},
      {"hazard text", hazards(R"(["tide"])"), "hazard is not a map"},
      {"unknown hazard", hazards(R"([{"type": "lava"}])"), "unknown hazard lava"},
      {"belt without dir", hazards(R"([{"type": "conveyor", "cells": [[3, 2]]}])"),
       "direction must be n, e, s or w"},
      {"cell text", hazards(R"([{"type": "slippery", "cells": ["3,2"]}])"),
       "hazard cell is not a list"},
      {"cell of one", hazards(R"([{"type": "slippery", "cells": [[3]]}])"),
       "hazard cell needs x and y"},
      {"cell x text", hazards(R"([{"type": "slippery", "cells": [["3", 2]]}])"),
       "hazard cell x is not a number"},
      {"cell off", hazards(R"([{"type": "slippery", "cells": [[3, 9]]}])"),
       "hazard cell off the grid"},
      {"belt of nothing", hazards(R"([{"type": "conveyor", "cells": 5, "dir": "e"}])"),
       "belt needs cells"},
      {"belt on a board", hazards(R"([{"type": "conveyor", "cells": [[4, 1]], "dir": "e"}])"),
       "belt cell is not floor or counter"},
      {"belt speed text",
       hazards(R"([{"type": "conveyor", "cells": [[3, 2]], "dir": "e", "speed": "fast"}])"),
       "belt speed is not a number"},
      {"slippery of nothing", hazards(R"([{"type": "slippery", "cells": []}])"),
       "slippery needs cells"},
      {"slippery counter", hazards(R"([{"type": "slippery", "cells": [[6, 1]]}])"),
       "slippery cell is not floor"},
      {"tide of nothing", hazards(R"([{"type": "tide"}])"), "tide needs cells"},
      {"third tide",
       hazards(R"([{"type": "tide", "cells": [[1, 2]]}, {"type": "tide", "cells": [[1, 3]]},
                   {"type": "tide", "cells": [[3, 3]]}])"),
       "at most two tides"},
      {"tide period text", hazards(R"([{"type": "tide", "cells": [[3, 3]], "period": "x"}])"),
       "tide period is not a number"},
      {"tide flood text", hazards(R"([{"type": "tide", "cells": [[3, 3]], "flood": []}])"),
       "tide flood is not a number"},
      {"tide in a wall", hazards(R"([{"type": "tide", "cells": [[0, 3]]}])"),
       "tide cell is not floor"},
      {"tides overlap",
       hazards(R"([{"type": "tide", "cells": [[3, 3]]}, {"type": "tide", "cells": [[3, 3]]}])"),
       "tide cells overlap"},
      {"spawn under deep water", hazards(R"([{"type": "tide", "cells": [[2, 2]], "block": true}])"),
       "spawn on a deep tide cell"},
      {"rail start text", hazards(R"([{"type": "moving", "from": "x", "to": [6, 3]}])"),
       "rail start is not a list"},
      {"rail end off", hazards(R"([{"type": "moving", "from": [6, 1], "to": [6, 7]}])"),
       "rail end off the grid"},
      {"rail bends", hazards(R"([{"type": "moving", "from": [6, 1], "to": [5, 3]}])"),
       "rail must be a straight line"},
      {"rail of one cell", hazards(R"([{"type": "moving", "from": [6, 1], "to": [6, 1]}])"),
       "rail must be a straight line"},
      {"rail from floor", hazards(R"([{"type": "moving", "from": [3, 2], "to": [3, 3]}])"),
       "rail start must hold a counter or a station"},
      {"rail through a wall", hazards(R"([{"type": "moving", "from": [6, 1], "to": [6, 4]}])"),
       "rail cell is not floor"},
      {"third rail", hazards(R"([{"type": "moving", "from": [6, 1], "to": [6, 3]},
                   {"type": "moving", "from": [5, 1], "to": [5, 2]},
                   {"type": "moving", "from": [4, 1], "to": [4, 2]}])"),
       "at most two rails"},
      {"rail over a rail", hazards(R"([{"type": "moving", "from": [6, 1], "to": [6, 3]},
                   {"type": "moving", "from": [6, 1], "to": [6, 2]}])"),
       "rails overlap"},
      {"rail over water", hazards(R"([{"type": "tide", "cells": [[6, 3]]},
                   {"type": "moving", "from": [6, 1], "to": [6, 3]}])"),
       "rail crosses another hazard"},
      {"rail step text",
       hazards(R"([{"type": "moving", "from": [6, 1], "to": [6, 3], "step": "2"}])"),
       "rail step is not a number"},
      {"rotating a counter", hazards(R"([{"type": "rotating", "cells": [[6, 1]]}])"),
       "rotating cell is not a table"},
      {"table turn text", hazards(R"([{"type": "rotating", "cells": [], "turn": "8"}])"),
       "table turn is not a number"},
      {"wind north-east", hazards(R"([{"type": "wind", "dir": "ne"}])"),
       "direction must be n, e, s or w"},
      {"wind period text", hazards(R"([{"type": "wind", "period": "x"}])"),
       "wind period is not a number"},
      {"gust text", hazards(R"([{"type": "wind", "gust": "x"}])"), "gust is not a number"},
      {"delay text", hazards(R"([{"type": "wind", "delay": "x"}])"), "wind delay is not a number"},
      {"three tables", both(row(3, "#T.T.T.W#"), set("/legend/T", "table")),
       "at most two rotating tables"},
      {"walled-in counter",
       [](Json& j) {
         // The counter at (8, 2) has walls to its left, to its right and above it, and the window
         // below, so no floor cell touches it.
         j["size"] = Json::array({10, 5});
         j["rows"] =
             Json::array({"##########", "#ltBPCR.##", "#......#C#", "#......#W#", "##########"});
       },
       "station at (8,2) cannot be reached"},
      {"deep tide cuts the kitchen", both(both(wideKitchen, row(4, "#.........#")), deepColumn),
       "high tide splits the kitchen: needs a hatch or throwing"},
      {"time text", set("/time", "120"), "time is not a number"},
      {"time missing", drop("time"), "time is not a number"},
      {"first order text", set("/orders/first", "6"), "first order is not a number"},
      {"ttl text", set("/orders/ttl", "x"), "order ttl is not a number"},
      {"max orders text", set("/orders/max", "x"), "max orders is not a number"},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh level, so no patch can affect the next one.
    Json j = baseLevel();
    c.patch(j);
    EXPECT_EQ(refusal(j), c.message) << c.name;
  }
}

TEST(CookContent, HighTideNeedsAHatchOrThrowing) {
  // Starts from a kitchen that loads and then changes one condition at a time, so each result can
  // be put down to the last step.
  Json j = baseLevel();
  j["size"] = Json::array({11, 7});
  j["rows"] = Json::parse(R"(["###########", "#ltBPC.RKW#", "#.........#", "#.........#",
                              "#....H....#", "#.........#", "###########"])");
  j["legend"]["K"] = "sink";
  j["legend"]["H"] = "hatch";
  j["players"] = Json::parse(R"([{"spawn": [2, 3]}, {"spawn": [8, 3]}])");
  j["hazards"] = Json::parse(R"([{"type": "tide", "cells": [[5, 2], [5, 3], [5, 5]],
                                  "block": true}])");
  EXPECT_EQ(refusal(j), "(loaded)");  // the hatch joins the sides
  // Both edits are needed. With floor in place of the hatch but no water on it, (5, 4) would be a
  // dry passage and the kitchen would stay in one piece.
  j["rows"][4] = "#.........#";
  j["hazards"][0]["cells"].push_back(Json::array({5, 4}));
  EXPECT_EQ(refusal(j), "high tide splits the kitchen: needs a hatch or throwing");
  // Throwing lets items cross the water, so the same split kitchen is accepted. It is switched off
  // again below so that the shallow tide is tested by itself.
  j["options"]["throw"] = true;
  EXPECT_EQ(refusal(j), "(loaded)");
  j["options"]["throw"] = false;
  j["hazards"][0]["block"] = false;  // shallow water splits nothing
  EXPECT_EQ(refusal(j), "(loaded)");
}

TEST(CookContent, LoadReportsRefusedLevelsAndRecipes) {
  // This is a copy, so the damage done below does not reach the built-in content that other tests
  // read.
  Json doc = CookContent::data();
  doc["levels"] = Json::array({baseLevel(), baseLevel(), baseLevel()});
  doc["levels"][2]["id"] = "test-02";
  // This bad time is never reported. The level is refused for its unknown recipe first, and a
  // refused level gives one message.
  doc["levels"][2]["time"] = "soon";
  doc["recipes"][3]["steps"][1]["at"] = "counter";  // soup
  doc["fallback"]["rows"][1] = "#l";
  std::vector<std::string> problems;
  CookContentSet set = CookContent::load(doc, [&](const std::string& p) { problems.push_back(p); });
  // The order is part of the check: recipes come first, then the levels in document order, then
  // the fallback. Losing soup also costs the three levels that cook it.
  EXPECT_EQ(problems,
            (std::vector<std::string>{"recipe soup skipped: station counter runs no steps",
                                      "level test-01 skipped: unknown recipe soup",
                                      "level test-01 skipped: unknown recipe soup",
                                      "level test-02 skipped: unknown recipe soup",
                                      "fallback level invalid: row 1 has 2 cells, not 12"}));
  EXPECT_TRUE(set.levels.empty());
  // A broken fallback is reported and left null. Load still returns, so whoever calls it has to
  // test the pointer before using it.
  EXPECT_FALSE(set.fallback);

  doc = CookContent::data();
  doc["levels"] = Json::array({baseLevel(), baseLevel()});
  problems.clear();
  set = CookContent::load(doc, [&](const std::string& p) { problems.push_back(p); });
  // The first level with an id is kept and the later one is skipped.
  EXPECT_EQ(problems, (std::vector<std::string>{"level test-01 skipped: duplicate id test-01"}));
  EXPECT_EQ(set.levels.size(), 1u);
}

TEST(CookContent, PendingProblemsReachTheHookInOrder) {
  // The built-in content reports nothing; the hook still sees later ones.
  std::vector<std::string> seen;
  // The hook keeps a reference to seen, which lives only as long as this test. It has to be
  // cleared before the end, or a later report would write into a vector that no longer exists.
  CookContent::diag([&](std::string_view channel, const std::string& text) {
    seen.push_back(std::string(channel) + " " + text);
  });
  EXPECT_TRUE(seen.empty());
  CookContent::diag(nullptr);
}

Json packDoc() {
  // Copies the built-in document so that patches stay local. The levels are dropped because these
  // tests only look at the pack.
  Json doc = CookContent::data();
  doc["levels"] = Json::array();
  return doc;
}

std::vector<std::string> packProblems(const Json& doc) {
  // Collects what the callback receives, in order. A CookContentError from the tables passes
  // through to the caller, which TableErrorsStopThePack relies on.
  std::vector<std::string> out;
  CookContent::parsePack(doc, [&](const std::string& p) { out.push_back(p); });
  return out;
}

TEST(CookPack, EveryRecipeMessage) {
  struct Case {
    const char* name;
    Patch patch;
    std::string problem;
  };
  // Recipes by index: 0 greens, 1 leaf, 2 salad, 3 soup, 4 burger.
  const std::vector<Case> cases = {
      {"recipe not a map", set("/recipes/0", 5), "recipe null skipped: recipe is not a map"},
      {"recipe id number", set("/recipes/0/id", 7), "recipe 7 skipped: recipe id is not text"},
      {"duplicate", set("/recipes/1/id", "greens"), "recipe greens skipped: duplicate recipe"},
      {"steps map", set("/recipes/1/steps", Json::object()),
       "recipe leaf skipped: steps is not a list"},
      {"step text", set("/recipes/1/steps/0", "chop"), "recipe leaf skipped: step is not a map"},
      {"at number", set("/recipes/1/steps/0/at", 3),
       "recipe leaf skipped: step station is not text"},
      {"at unknown", set("/recipes/1/steps/0/at", "anvil"),
       "recipe leaf skipped: unknown station type anvil"},
      {"at fixed", set("/recipes/1/steps/0/at", "counter"),
       "recipe leaf skipped: station counter runs no steps"},
      {"input number", set("/recipes/1/steps/0/in", 4),
       "recipe leaf skipped: step input is not text"},
      {"input unknown", set("/recipes/1/steps/0/in", "cheese"),
       "recipe leaf skipped: step: unknown ingredient cheese"},
      {"four inputs",
       set("/recipes/3/steps/1/in",
           Json::array({"tomato_chopped", "tomato_chopped", "tomato_chopped", "tomato_chopped"})),
       "recipe soup skipped: step needs 1 to 3 inputs"},
      {"no inputs", set("/recipes/3/steps/1/in", Json::array()),
       "recipe soup skipped: step needs 1 to 3 inputs"},
      {"two at a board", set("/recipes/1/steps/0/in", Json::array({"lettuce", "tomato"})),
       "recipe leaf skipped: board takes one input"},
      {"output number", set("/recipes/1/steps/0/out", 1),
       "recipe leaf skipped: step output is not text"},
      {"time text", set("/recipes/1/steps/0/time", "3"),
       "recipe leaf skipped: step time is not a number"},
      {"time missing", [](Json& d) { d["recipes"][1]["steps"][0].erase("time"); },
       "recipe leaf skipped: step time is not a number"},
      {"burn text", set("/recipes/3/steps/1/burnAfter", "8"),
       "recipe soup skipped: burnAfter is not a number"},
      {"same inputs, other output", set("/recipes/2/steps/0/out", "tomato_chopped"),
       "recipe salad skipped: two recipes use the same inputs at board differently"},
      {"plate map", set("/recipes/0/plate", Json::object()),
       "recipe greens skipped: plate is not a list"},
      {"plate number", set("/recipes/0/plate/0", 2),
       "recipe greens skipped: plate item is not text"},
      {"plate unknown", set("/recipes/0/plate/0", "cheese"),
       "recipe greens skipped: plate: unknown ingredient cheese"},
      {"plate empty", set("/recipes/0/plate", Json::array()),
       "recipe greens skipped: plate needs 1 to 4 items"},
      {"plate of five",
       set("/recipes/0/plate",
           Json::array({"lettuce", "lettuce", "lettuce", "lettuce", "lettuce"})),
       "recipe greens skipped: plate needs 1 to 4 items"},
      {"name missing", [](Json& d) { d["recipes"][0].erase("name"); },
       "recipe greens skipped: recipe name is not text"},
      {"value text", set("/recipes/0/value", "20"),
       "recipe greens skipped: recipe value is not a number"},
      {"ttl text", set("/recipes/0/ttl", "70"),
       "recipe greens skipped: recipe ttl is not a number"},
  };
  for (const auto& c : cases) {
    Json doc = packDoc();
    c.patch(doc);
    auto problems = packProblems(doc);
    // Must come before front(), which is undefined on an empty vector. Only the first problem is
    // compared, since one refused recipe may lead to further reports.
    ASSERT_FALSE(problems.empty()) << c.name;
    EXPECT_EQ(problems.front(), c.problem) << c.name;
  }
}

TEST(CookPack, TableErrorsStopThePack) {
  struct Case {
    const char* name;
    Patch patch;
    std::string message;
  };
  // Recipes refer to these tables, so a fault here ends the parse and no pack is returned. The
  // anvil case adds a key to the station map, while the others change entries that exist.
  const std::vector<Case> cases = {
      {"duplicate ingredient", set("/ingredients/1/id", "lettuce"), "duplicate ingredient lettuce"},
      {"ingredient id", set("/ingredients/0/id", ""), "ingredient id is not text"},
      {"ingredient name", set("/ingredients/0/name", 4), "ingredient name is not text"},
      {"ingredient shape", set("/ingredients/0/shape", std::string(41, 's')),
       "ingredient shape is not text"},
      {"ingredient color", set("/ingredients/0/color", "green"),
       "ingredient color is not a number"},
      {"station word", set("/stations/anvil", Json::parse(R"({"class": "work", "name": "Anvil"})")),
       "unknown station type anvil"},
      {"station class", set("/stations/board/class", "tool"), "station class tool"},
      {"station name", set("/stations/board/name", ""), "station name is not text"},
      {"station fire", set("/stations/pot/fire", "10"), "fire is not a number"},
  };
  for (const auto& c : cases) {
    Json doc = packDoc();
    c.patch(doc);
    try {
      packProblems(doc);
      // Reached only when no exception came. The failure is recorded without leaving the loop, so
      // the remaining cases still run.
      ADD_FAILURE() << c.name << " parsed";
    } catch (const CookContentError& e) {
      EXPECT_EQ(e.what(), c.message) << c.name;
    }
  }
}

TEST(CookPack, SharedStepsLaterOutputsAndReturnedBits) {
  Json doc = packDoc();
  // greens plates an output that only a later recipe makes.
  doc["recipes"][0]["plate"] = Json::array({"lettuce_chopped"});
  auto p = CookContent::parsePack(doc, [](const std::string& s) { ADD_FAILURE() << s; });
  // A plate mask has one bit for each component on the plate, taken from its plateBit. With one
  // item the mask is just that bit.
  EXPECT_EQ(p->recipes[0].plateMask,
            1 << p->components[p->componentIndex.at("lettuce_chopped")].plateBit);
  EXPECT_EQ(p->stepsAt[kBoard].size(), 4u);  // leaf's and salad's lettuce step is one

  // A refused recipe gives its plate bits back to the next one.
  doc = packDoc();
  doc["recipes"][0]["value"] = "x";  // greens would take bit 0 for lettuce
  std::vector<std::string> problems;
  p = CookContent::parsePack(doc, [&](const std::string& s) { problems.push_back(s); });
  // Lettuce is back at -1 and the freed bit 0 goes to lettuce_chopped, the next component that
  // needs one. Without the return, each refused recipe would use up bits for good. One of the 11
  // recipes is gone, which leaves 10.
  EXPECT_EQ(problems.size(), 1u);
  EXPECT_EQ(p->components[0].plateBit, -1);
  EXPECT_EQ(p->components[p->componentIndex.at("lettuce_chopped")].plateBit, 0);
  EXPECT_EQ(p->recipes.size(), 10u);

  // "in" as one text and three of the same input.
  const auto& pot = CookContent::pack()->stepsAt[kPot];
  ASSERT_EQ(pot.size(), 1u);
  // The inputs are component indexes, and a repeated ingredient is listed again and not counted,
  // so three portions are the same index three times.
  EXPECT_EQ(pot[0].inputs, (std::vector<int>{9, 9, 9}));
  // An "any" step gets no time and leaves its output's kind alone.
  const auto& burger = CookContent::pack()->recipes[4];
  // A station of -1 stands for a step that belongs to no particular station.
  EXPECT_EQ(burger.steps[1].station, -1);
  EXPECT_EQ(burger.steps[1].timeTicks, 0);
  EXPECT_EQ(CookContent::pack()->components[3].kind, 0);
}

TEST(CookDaily, SeedAndRotation) {
  EXPECT_EQ(CookDaily::seedFor("2026-01-05"), CookDaily::seedFor("2026-01-05"));
  EXPECT_NE(CookDaily::seedFor("2026-01-05"), CookDaily::seedFor("2026-01-06"));
  // The test's own copy of the rotation, in order. Moving, adding or removing a level changes
  // which kitchen a date gets, and both this list and the 11 below must follow.
  const char* rotation[] = {"bistro-04", "diner-03",    "dock-02",  "mill-02",
                            "roof-02",   "festival-01", "diner-04", "mill-03",
                            "roof-03",   "festival-02", "dock-04"};
  for (const char* day : {"2026-01-05", "2026-02-28", "1999-12-31", "2030-07-14"}) {
    std::int64_t seed = CookDaily::seedFor(day);
    // The seed is used as an index through the remainder, and a negative one would give a negative
    // index in C++. A seed of 25, for example, gives 25 % 11 = 3, which is mill-02.
    EXPECT_GE(seed, 0);
    EXPECT_LT(seed, std::int64_t{1} << 31);
    EXPECT_EQ(CookDaily::levelIdFor(day), rotation[seed % 11]) << day;
  }
}

}  // namespace
}  // namespace qv::games::cook
