/*
 * Turns the kitchen game's JSON content into checked, ready-to-run data and serves it to the rest
 * of the program. A document is first parsed into a pack of ingredients, stations and recipes, and
 * each level is then checked against that pack, including whether its stations can be reached.
 * Errors travel as CookContentError: a faulty recipe or level is reported and skipped, while a
 * fault in the ingredient or station tables stops the whole load. The built-in document is loaded
 * on first use into one process-wide catalogue, which the lookup functions and the daily level
 * choice read. Problems found before a diagnostic hook is installed are queued and delivered once
 * it is.
 */
#include "games_engine_cook/content/cook_content.h"

#include <algorithm>
#include <array>
#include <deque>
#include <set>
#include <stdexcept>

#include "games_core/fnv32.h"
#include "games_core/json_read.h"
#include "games_core/text_units.h"
#include "games_engine_cook/content/cook_embedded.h"

namespace qv::games::cook {

namespace {

// The position of a word is its tile kind, so the order must match the kind constants. The blank
// entry at index 17 has no word of its own and cannot be looked up.
constexpr std::array<std::string_view, kTileKinds> kWords = {
    "floor", "wall",   "counter", "board",  "stove", "grill",    "pot",   "oven", "fryer", "bowl",
    "sink",  "plates", "return",  "window", "trash", "assembly", "mount", "",     "hatch", "table"};

constexpr int kMaxStations = 56;
// Keeps component indexes inside the low byte of an item and below the range of special items such
// as plates.
constexpr int kMaxComponents = 190;
// Factor from the document's time values to simulation ticks: a time of 80 becomes 2400.
constexpr int kTicks = 30;

[[noreturn]] void bad(const std::string& message) {
  throw CookContentError(message);
}

const Json& mapOf(const Json& v, const std::string& label) {
  if (!v.is_object()) bad(label + " is not a map");
  return v;
}

const Json& listOf(const Json& v, const std::string& label) {
  if (!v.is_array()) bad(label + " is not a list");
  return v;
}

// Out-of-range numbers are pulled to the nearest limit and not refused: a width of 3 becomes 5.
// Raising hi to lo keeps the clamp valid when a caller computes a limit that falls below the
// other.
int num(const Json& v, const std::string& label, std::int64_t lo, std::int64_t hi) {
  auto n = truncatedOf(v);
  if (!n) bad(label + " is not a number");
  return static_cast<int>(std::clamp<std::int64_t>(*n, lo, std::max(lo, hi)));
}

std::uint32_t num32(const Json& v, const std::string& label) {
  auto n = truncatedOf(v);
  if (!n) bad(label + " is not a number");
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(*n, 0, 0xFFFFFFFFll));
}

// Length is counted in UTF-16 units and empty text is refused. Wrong type and wrong length give
// the same message.
std::string str(const Json& v, const std::string& label, std::size_t max = 40) {
  if (!v.is_string()) bad(label + " is not text");
  const auto& s = v.get_ref<const std::string&>();
  std::size_t n = utf16Length(s);
  if (n < 1 || n > max) bad(label + " is not text");
  return s;
}

// Member or JSON null when absent.
const Json& at(const Json& m, const char* key) {
  // One shared null that lives as long as the program, so the returned reference stays valid for
  // absent keys.
  static const Json kNull;
  if (!m.is_object()) return kNull;
  auto it = m.find(key);
  return it == m.end() ? kNull : *it;
}

// Separates a missing key from one set to null. A missing "ttl" takes the default, while a null
// one counts as present and then fails as not a number.
bool has(const Json& m, const char* key) {
  return m.is_object() && m.contains(key);
}

// A value "taken as text".
std::string asText(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  // Broken UTF-8 is replaced, because this text goes into error messages and dumping it must not
  // throw there.
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Code points above 0xFFFF become two units: U+1F373 less 0x10000 is 0xF373, which splits into
// 0xD83C and 0xDF73.
std::u16string toUtf16(const std::string& s) {
  std::u16string out;
  for (char32_t cp : decodeUtf8(s)) {
    if (cp > 0xFFFF) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string fromUtf16Unit(char16_t c) {
  std::string s;
  appendUtf8(s, c);
  return s;
}

// ---- Pack ----

class PackParser {
 public:
  PackParser(const Json& document, const ProblemFn& problem)
      : doc_(document), problem_(problem), pack_(std::make_shared<CookPack>()) {}

  // Ingredients come first so that raw components take the lowest indexes, and stations come
  // before recipes because the steps check against them.
  std::shared_ptr<const CookPack> run() {
    ingredients();
    stations();
    recipes();
    pack_->hash = contentHash();
    return pack_;
  }

 private:
  void ingredients() {
    const Json& list = listOf(at(doc_, "ingredients"), "ingredients");
    for (const auto& raw : list) {
      const Json& m = mapOf(raw, "ingredient");
      CookIngredient ing;
      ing.id = str(at(m, "id"), "ingredient id");
      if (pack_->componentIndex.count(ing.id)) bad("duplicate ingredient " + ing.id);
      ing.name = str(at(m, "name"), "ingredient name");
      ing.shape = str(at(m, "shape"), "ingredient shape");
      ing.color = num32(at(m, "color"), "ingredient color");
      // The component table is still empty apart from earlier ingredients, so ingredient index and
      // component index are the same. Later code tells raw components apart by an index below the
      // ingredient count.
      int index = static_cast<int>(pack_->ingredients.size());
      pack_->componentIndex.emplace(ing.id, index);
      pack_->components.push_back({ing.id, index, 0, -1});
      pack_->ingredients.push_back(std::move(ing));
    }
  }

  void stations() {
    const Json& table = mapOf(at(doc_, "stations"), "stations");
    for (auto it = table.begin(); it != table.end(); ++it) {
      int kind = CookTile::fromWord(it.key());
      if (kind < 0) bad("unknown station type " + it.key());
      const Json& m = mapOf(it.value(), "station");
      std::string cls = str(at(m, "class"), "station class");
      if (cls != "work" && cls != "cook" && cls != "fixed") bad("station class " + cls);
      // The name is checked but not stored.
      str(at(m, "name"), "station name");
      // The fire time is 10 when absent, which gives 300 ticks.
      int fire = has(m, "fire") ? num(at(m, "fire"), "fire", 2, 60) : 10;
      pack_->stations[kind] = CookStationDef{it.key(), cls, fire * kTicks};
    }
  }

  bool isCook(int kind) const {
    return kind >= 0 && pack_->stations[kind] && pack_->stations[kind]->stationClass == "cook";
  }

  // Resolves a name to its index and creates an entry the first time a step output is mentioned.
  // Names that are neither an ingredient nor an output of some step are refused, which catches
  // typing errors.
  int comp(const std::string& name, const char* label) {
    if (auto it = pack_->componentIndex.find(name); it != pack_->componentIndex.end()) {
      return it->second;
    }
    if (!outs_.count(name)) bad(std::string(label) + ": unknown ingredient " + name);
    if (static_cast<int>(pack_->components.size()) >= kMaxComponents) bad("too many components");
    int index = static_cast<int>(pack_->components.size());
    // The base is a placeholder until step() copies it from the inputs of the step that makes this
    // component.
    pack_->components.push_back({name, 0, 0, -1});
    pack_->componentIndex.emplace(name, index);
    return index;
  }

  // Works in two passes. The first collects the outputs of all recipes, so that a recipe can use
  // something produced later in the list; the second parses the recipes one at a time.
  void recipes() {
    const Json& list = listOf(at(doc_, "recipes"), "recipes");
    for (const auto& r : list) {
      if (!r.is_object()) continue;
      const Json& steps = at(r, "steps");
      if (!steps.is_array()) continue;
      for (const auto& s : steps) {
        if (const Json& out = at(s, "out"); out.is_string()) outs_.insert(out.get<std::string>());
      }
    }
    for (const auto& r : list) {
      // Remembers the length of each step book and the next free plate bit, so that a failing
      // recipe can be undone without touching those accepted before it.
      std::array<std::size_t, 10> marks{};
      for (int k = 0; k < 10; ++k) marks[k] = pack_->stepsAt[k].size();
      std::vector<int> given;
      int bitBefore = nextBit_;
      try {
        recipe(r, given);
      } catch (const CookContentError& e) {
        problem_("recipe " + asText(at(r, "id")) + " skipped: " + e.what());
        // Holds just the components that got their bit from this recipe; bits shared with earlier
        // recipes stay.
        for (int c : given) pack_->components[c].plateBit = -1;
        for (int k = 0; k < 10; ++k) pack_->stepsAt[k].resize(marks[k]);
        nextBit_ = bitBefore;
      }
    }
  }

  void recipe(const Json& raw, std::vector<int>& given) {
    const Json& m = mapOf(raw, "recipe");
    CookRecipe recipe;
    recipe.id = str(at(m, "id"), "recipe id");
    if (pack_->recipeIndex.count(recipe.id)) bad("duplicate recipe");
    for (const auto& s : listOf(at(m, "steps"), "steps")) recipe.steps.push_back(step(s));
    const Json& plate = listOf(at(m, "plate"), "plate");
    for (const auto& item : plate) {
      if (!item.is_string() || utf16Length(item.get_ref<const std::string&>()) < 1 ||
          utf16Length(item.get_ref<const std::string&>()) > 40) {
        bad("plate item is not text");
      }
      recipe.plate.push_back(comp(item.get<std::string>(), "plate"));
    }
    if (recipe.plate.empty() || recipe.plate.size() > 4) bad("plate needs 1 to 4 items");
    // Plate bits belong to the whole pack, not to one recipe. If the first plate is bun and patty
    // they get bits 0 and 1 and mask 3; a second plate of bun and salad reuses bit 0, adds bit 2
    // and has mask 5. Sixteen bits are available, as many as a plate item can carry.
    for (int c : recipe.plate) {
      CookComponent& component = pack_->components[c];
      if (component.plateBit < 0) {
        if (nextBit_ > 15) bad("too many plate items");
        component.plateBit = nextBit_++;
        given.push_back(c);
      }
      recipe.plateMask |= 1 << component.plateBit;
    }
    recipe.name = str(at(m, "name"), "recipe name");
    recipe.value = num(at(m, "value"), "recipe value", 5, 500);
    recipe.ttlTicks = (has(m, "ttl") ? num(at(m, "ttl"), "recipe ttl", 20, 300) : 80) * kTicks;
    // The recipe is published last, after each check has passed, so a failure leaves no half-built
    // entry behind.
    int index = static_cast<int>(pack_->recipes.size());
    pack_->recipeIndex.emplace(recipe.id, index);
    pack_->recipes.push_back(std::move(recipe));
  }

  // Parses one step and enters it in the book of its station. A step at "any" has station -1,
  // carries no time and goes into no book.
  CookStep step(const Json& s) {
    if (!s.is_object()) bad("step is not a map");
    CookStep step;
    const Json& atValue = at(s, "at");
    if (!atValue.is_string() || utf16Length(atValue.get_ref<const std::string&>()) < 1 ||
        utf16Length(atValue.get_ref<const std::string&>()) > 40) {
      bad("step station is not text");
    }
    const std::string where = atValue.get<std::string>();
    if (where == "any") {
      step.station = -1;
    } else {
      int kind = CookTile::fromWord(where);
      if (kind < 0) bad("unknown station type " + where);
      // Only the station kinds up to the bowl keep a recipe book.
      if (!pack_->stations[kind] || pack_->stations[kind]->stationClass == "fixed" || kind >= 10) {
        bad("station " + where + " runs no steps");
      }
      step.station = kind;
    }
    // A single input may be written without a list; it is wrapped here so that the loop sees one
    // form.
    Json inputs = at(s, "in");
    if (!inputs.is_array()) inputs = Json::array({inputs});
    for (const auto& e : inputs) {
      if (!e.is_string() || utf16Length(e.get_ref<const std::string&>()) < 1 ||
          utf16Length(e.get_ref<const std::string&>()) > 40) {
        bad("step input is not text");
      }
      step.inputs.push_back(comp(e.get<std::string>(), "step"));
    }
    // Sorting makes the order of inputs irrelevant, and the comparison with known steps below
    // depends on it.
    std::sort(step.inputs.begin(), step.inputs.end());
    if (step.inputs.empty() || step.inputs.size() > 3) bad("step needs 1 to 3 inputs");
    if (step.station == kBoard && step.inputs.size() != 1) bad("board takes one input");
    const Json& out = at(s, "out");
    if (!out.is_string() || utf16Length(out.get_ref<const std::string&>()) < 1 ||
        utf16Length(out.get_ref<const std::string&>()) > 40) {
      bad("step output is not text");
    }
    step.output = comp(out.get<std::string>(), "step");
    if (step.station >= 0) {
      const Json& time = at(s, "time");
      if (!time.is_number()) bad("step time is not a number");
      step.timeTicks = num(time, "step time", 1, 60) * kTicks;
      if (isCook(step.station)) {
        const Json& burn = at(s, "burnAfter");
        // The key is optional, but an explicit null counts as present and is refused like other
        // values that are not numbers.
        if (!burn.is_null() || has(s, "burnAfter")) {
          if (!burn.is_number()) bad("burnAfter is not a number");
          step.burnTicks = num(burn, "burnAfter", 0, 60) * kTicks;
        }
      }
    }
    step.attend = at(s, "attend").is_boolean() && at(s, "attend").get<bool>();
    if (step.station >= 0) {
      auto& book = pack_->stepsAt[step.station];
      // At one station the inputs must decide the output. A step that repeats a known one is
      // shared and not stored twice; one with the same inputs but another output is an error, and
      // the recipe containing it is skipped.
      bool same = false;
      bool differs = false;
      for (const auto& known : book) {
        if (known.inputs != step.inputs) continue;
        if (known.output == step.output) {
          same = true;
        } else {
          differs = true;
        }
      }
      if (differs && !same) bad("two recipes use the same inputs at " + where + " differently");
      if (!same && !differs) book.push_back(step);
    }
    CookComponent& output = pack_->components[step.output];
    // The first step with a station fixes the kind: 2 if it is cooked, 1 if it is worked by hand.
    if (output.kind == 0 && step.station >= 0) output.kind = isCook(step.station) ? 2 : 1;
    // Passes the base ingredient along the chain. For several inputs it comes from the one with
    // the lowest index, because the list is sorted.
    output.base = pack_->components[step.inputs.front()].base;
    return step;
  }

  // Identifies the content by a hash over the ingredients, stations, recipes and levels of the
  // source document, plus two fixed markers. Since it reads the source and not the parsed pack,
  // skipped recipes count too, while other keys such as the fallback level do not.
  std::uint32_t contentHash() const {
    Json all = Json::array({1, at(doc_, "ingredients"), at(doc_, "stations"), at(doc_, "recipes"),
                            at(doc_, "levels"), "cook-sim-4"});
    std::string text = all.dump(-1, ' ', false, Json::error_handler_t::replace);
    return fnv32(std::string_view(text));
  }

  // Both are references, so the document and the report function must outlive the parser.
  const Json& doc_;
  const ProblemFn& problem_;
  std::shared_ptr<CookPack> pack_;
  std::set<std::string> outs_;
  // Next unused plate bit, handed out in the order in which plate items first appear.
  int nextBit_ = 0;
};

// ---- Level ----

struct Grid {
  int width = 0;
  int height = 0;
  bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
  // Cells are numbered row by row: x 3, y 2 in a grid 10 wide is cell 23. Going back uses the
  // remainder and the quotient by the width.
  int cell(int x, int y) const { return x + y * width; }
};

// Builds one level against a finished pack. The stages of run() depend on each other: spawns and
// hazards need the tiles, order weights need the recipe list, tides need the spawns, and the
// reachability check needs the hazards.
class LevelParser {
 public:
  LevelParser(const Json& map, std::shared_ptr<const CookPack> pack)
      : m_(map), pack_(std::move(pack)) {}

  CookLevel run() {
    if (!m_.is_object()) bad("level is not a map");
    CookLevel& L = level_;
    L.pack = pack_;
    L.id = str(at(m_, "id"), "level id", 32);
    L.name = str(at(m_, "name"), "level name", 40);
    // The theme is checked and then dropped.
    if (has(m_, "theme")) str(at(m_, "theme"), "theme", 20);

    const Json& size = listOf(at(m_, "size"), "size");
    if (size.size() != 2) bad("size needs two numbers");
    // The size is clamped first and the rows must match the clamped value, so a level declared 50
    // wide fails on its rows, which would have to be 40.
    g_.width = L.width = num(size[0], "width", 5, 40);
    g_.height = L.height = num(size[1], "height", 4, 30);
    const std::size_t cells = static_cast<std::size_t>(L.width * L.height);

    const Json& rows = listOf(at(m_, "rows"), "rows");
    if (static_cast<int>(rows.size()) != L.height) {
      bad(std::to_string(rows.size()) + " rows, size says " + std::to_string(L.height));
    }
    legend();
    L.tiles.assign(cells, 0);
    L.crates.assign(cells, 0);
    L.stationIndex.assign(cells, -1);
    for (int y = 0; y < L.height; ++y) {
      const Json& row = rows[y];
      if (!row.is_string()) bad("row " + std::to_string(y) + " is not text");
      // Compares UTF-16 units, not bytes. A character that needs two units could not match, since
      // a legend key is exactly one unit.
      std::u16string units = toUtf16(row.get<std::string>());
      if (static_cast<int>(units.size()) != L.width) {
        bad("row " + std::to_string(y) + " has " + std::to_string(units.size()) + " cells, not " +
            std::to_string(L.width));
      }
      for (int x = 0; x < L.width; ++x) {
        auto it = legend_.find(units[x]);
        if (it == legend_.end()) {
          bad("unknown tile \"" + fromUtf16Unit(units[x]) + "\" in row " + std::to_string(y));
        }
        int c = g_.cell(x, y);
        L.tiles[c] = static_cast<std::uint8_t>(it->second.first);
        L.crates[c] = static_cast<std::uint8_t>(it->second.second);
        if (CookTile::isDynamic(it->second.first)) {
          // Tiles with changing contents get consecutive station numbers in reading order.
          // stationCells is the reverse mapping, so both have to be filled together.
          L.stationIndex[c] = static_cast<std::int16_t>(L.stationCells.size());
          L.stationCells.push_back(c);
        }
      }
    }
    if (static_cast<int>(L.stationCells.size()) > kMaxStations) {
      bad("too many stations (" + std::to_string(L.stationCells.size()) + ")");
    }
    players();
    stars();
    recipes();
    orders();
    const Json& options = has(m_, "options") ? mapOf(at(m_, "options"), "options") : empty();
    if (!L.hasTile(kWindow)) bad("no serving window");
    if (!L.hasTile(kPlates)) bad("no plate rack");
    needs();
    // 0 plates means that the rack has no fixed number. A plate return therefore asks for at least
    // 1, and for a sink to wash what comes back.
    L.plates = has(options, "plates") ? num(at(options, "plates"), "plates", 0, 12) : 0;
    if (L.hasTile(kReturn) && (!L.hasTile(kSink) || L.plates < 1)) {
      bad("a plate return needs a sink and a finite rack");
    }
    hazards();
    if (L.hasTile(kTable) > 2) bad("at most two rotating tables");
    auto flag = [&](const char* key) {
      const Json& v = at(options, key);
      return v.is_boolean() && v.get<bool>();
    };
    reach(flag("throw"));
    L.timeTicks = num(at(m_, "time"), "time", 30, 600) * kTicks;
    const Json& ord = orders_;
    L.firstOrderTicks =
        (has(ord, "first") ? num(at(ord, "first"), "first order", 1, 120) : 6) * kTicks;
    // 0 records that the level sets no time limit of its own for orders.
    L.orderTtlTicks = has(ord, "ttl") ? num(at(ord, "ttl"), "order ttl", 20, 300) * kTicks : 0;
    L.maxOrders = has(ord, "max") ? num(at(ord, "max"), "max orders", 1, 4) : 3;
    L.dash = flag("dash");
    L.throwing = flag("throw");
    L.drill = flag("drill");
    // The level is moved out, so a parser can be run once.
    return std::move(level_);
  }

 private:
  static const Json& empty() {
    static const Json e = Json::object();
    return e;
  }

  void legend() {
    const Json& legend = mapOf(at(m_, "legend"), "legend");
    // A full pass checks keys and values before the second one reads them, which lets that pass
    // take the first unit and the text without testing.
    for (auto it = legend.begin(); it != legend.end(); ++it) {
      if (toUtf16(it.key()).size() != 1 || !it.value().is_string()) bad("bad legend");
    }
    for (auto it = legend.begin(); it != legend.end(); ++it) {
      const std::string value = it.value().get<std::string>();
      char16_t key = toUtf16(it.key())[0];
      if (value.rfind("crate:", 0) == 0) {
        std::string name = value.substr(6);
        auto c = pack_->componentIndex.find(name);
        // Crates hold raw ingredients, and those are the components with an index below the
        // ingredient count; prepared ones are refused.
        if (c == pack_->componentIndex.end() ||
            c->second >= static_cast<int>(pack_->ingredients.size())) {
          bad("unknown ingredient in legend \"" + it.key() + "\": " + value);
        }
        legend_[key] = {kCrate, c->second};
      } else {
        int kind = CookTile::fromWord(value);
        // The word must be known and the pack must also define that station type, which holds for
        // floor and wall as well.
        if (kind < 0 || !pack_->stations[kind]) {
          bad("unknown station type in legend \"" + it.key() + "\": " + value);
        }
        legend_[key] = {kind, 0};
      }
    }
  }

  int pair(const Json& v, const std::string& label) {
    const Json& p = listOf(v, label);
    if (p.size() != 2) bad(label + " needs x and y");
    // Clamping to -1 and 99 keeps bad coordinates outside the largest grid, 40 by 30, so they are
    // reported and not moved to an edge cell.
    int x = num(p[0], label + " x", -1, 99);
    int y = num(p[1], label + " y", -1, 99);
    if (!g_.inside(x, y)) bad(label + " off the grid");
    return g_.cell(x, y);
  }

  void players() {
    const Json& list = listOf(at(m_, "players"), "players");
    if (list.size() != 2) bad("two spawns needed");
    for (int i = 0; i < 2; ++i) {
      const Json& p = mapOf(list[i], "player");
      const Json& spawn = listOf(at(p, "spawn"), "spawn");
      if (spawn.size() != 2) bad("spawn needs x and y");
      int x = num(spawn[0], "spawn x", -1, 99);
      int y = num(spawn[1], "spawn y", -1, 99);
      if (!g_.inside(x, y)) bad("spawn off the grid");
      int c = g_.cell(x, y);
      if (level_.tiles[c] != kFloor) bad("spawn not on floor");
      level_.spawns[i] = c;
    }
    if (level_.spawns[0] == level_.spawns[1]) bad("spawns overlap");
  }

  void stars() {
    const Json& list = listOf(at(m_, "stars"), "stars");
    std::vector<int> values;
    for (const auto& s : list) values.push_back(num(s, "star", 1, 100000));
    // The three values must rise strictly; two equal thresholds are refused.
    if (values.size() != 3 || !(values[0] < values[1] && values[1] < values[2])) {
      bad("star thresholds must ascend");
    }
    std::copy(values.begin(), values.end(), level_.stars.begin());
  }

  void recipes() {
    const Json& list = listOf(at(m_, "recipes"), "recipes");
    for (const auto& r : list) {
      // A recipe that the pack skipped is unknown here, so one bad recipe also drops each level
      // that lists it.
      std::string id = asText(r);
      auto it = pack_->recipeIndex.find(id);
      if (it == pack_->recipeIndex.end()) bad("unknown recipe " + id);
      level_.recipes.push_back(it->second);
    }
    if (level_.recipes.empty() || level_.recipes.size() > 8) bad("1 to 8 recipes");
  }

  void orders() {
    orders_ = has(m_, "orders") ? mapOf(at(m_, "orders"), "orders") : Json::object();
    // Default gap between orders, used when "gap" is missing or not a list.
    int lo = 14, hi = 22;
    if (const Json& gap = at(orders_, "gap"); gap.is_array()) {
      if (gap.size() != 2) bad("gap needs two numbers");
      lo = num(gap[0], "gap", 2, 120);
      // The upper limit cannot fall below the lower one: a gap of 30 and 10 becomes 30 and 30.
      hi = num(gap[1], "gap", lo, 180);
    }
    level_.gapMinTicks = lo * kTicks;
    level_.gapMaxTicks = hi * kTicks;
    const Json& weights = at(orders_, "weights");
    // Weights run parallel to the recipe list, one entry each, with 1 where the document names
    // none.
    for (int r : level_.recipes) {
      const std::string& id = pack_->recipes[r].id;
      if (weights.is_object() && weights.contains(id)) {
        level_.weights.push_back(num(weights[id], "weight", 1, 20));
      } else {
        level_.weights.push_back(1);
      }
    }
  }

  bool hasCrateOf(int ingredient) const {
    for (std::size_t c = 0; c < level_.tiles.size(); ++c) {
      // The tile has to be tested too, because cells without a crate also store 0, which is a
      // valid ingredient index.
      if (level_.tiles[c] == kCrate && level_.crates[c] == ingredient) return true;
    }
    return false;
  }

  // Checks that the level can produce its recipes: each step's station kind is on the map, and
  // each raw ingredient used in a step or directly on the plate has a crate. Steps at "any" need
  // no particular station.
  void needs() {
    const int raw = static_cast<int>(pack_->ingredients.size());
    for (int r : level_.recipes) {
      const CookRecipe& recipe = pack_->recipes[r];
      for (const auto& s : recipe.steps) {
        if (s.station >= 0 && !level_.hasTile(s.station)) {
          bad(recipe.id + " needs a " + std::string(CookTile::word(s.station)));
        }
      }
      auto crate = [&](int component) {
        if (component < raw && !hasCrateOf(component)) {
          bad(recipe.id + " needs a " + pack_->ingredients[component].id + " crate");
        }
      };
      for (const auto& s : recipe.steps) {
        for (int in : s.inputs) crate(in);
      }
      for (int p : recipe.plate) crate(p);
    }
  }

  std::vector<int> cellsOf(const Json& h) {
    // A missing list gives an empty result; belts, slippery floors and tides refuse that
    // themselves.
    std::vector<int> out;
    const Json& list = at(h, "cells");
    if (!list.is_array()) return out;
    for (const auto& p : list) out.push_back(pair(p, "hazard cell"));
    return out;
  }

  void direction(const Json& v, int& dx, int& dy) {
    std::string d = v.is_string() ? v.get<std::string>() : std::string();
    if (d == "n") {
      // Rows count downwards, so north is negative y.
      dx = 0, dy = -1;
    } else if (d == "e") {
      dx = 1, dy = 0;
    } else if (d == "s") {
      dx = 0, dy = 1;
    } else if (d == "w") {
      dx = -1, dy = 0;
    } else {
      bad("direction must be n, e, s or w");
    }
  }

  void hazards() {
    CookHazards& H = level_.hazards;
    const std::size_t cells = level_.tiles.size();
    // The per-cell arrays are sized before the early return, so a level without hazards can still
    // be indexed by cell. -1 means that no tide or rail covers the cell.
    H.beltDx.assign(cells, 0);
    H.beltDy.assign(cells, 0);
    H.beltSpeed.assign(cells, 0);
    H.beltReverse.assign(cells, 0);
    H.slippery.assign(cells, 0);
    H.tideOf.assign(cells, -1);
    H.railOf.assign(cells, -1);
    if (!has(m_, "hazards")) return;
    const auto& tiles = level_.tiles;
    for (const auto& raw : listOf(at(m_, "hazards"), "hazards")) {
      const Json& h = mapOf(raw, "hazard");
      const std::string type = asText(at(h, "type"));
      if (type == "conveyor") {
        auto list = cellsOf(h);
        if (list.empty()) bad("belt needs cells");
        for (int c : list) {
          if (tiles[c] != kFloor && tiles[c] != kCounter) bad("belt cell is not floor or counter");
        }
        int dx = 0, dy = 0;
        direction(at(h, "dir"), dx, dy);
        // Belt speed is handled in tenths: the default 12 is 1.2, and a written 2.0 becomes 20.
        int speed10 = 12;
        if (has(h, "speed")) {
          const Json& v = at(h, "speed");
          if (!v.is_number()) bad("belt speed is not a number");
          speed10 = num(Json(v.get<double>() * 10.0), "belt speed", 3, 25);
        }
        // Adding 150, half the divisor, rounds to the nearest whole number: 12 gives 3222 / 300 =
        // 10, and the largest speed, 25, gives 21.
        auto perCell = static_cast<std::uint8_t>((speed10 * 256 + 150) / 300);
        bool reverse = at(h, "reverse").is_boolean() && at(h, "reverse").get<bool>();
        for (int c : list) {
          H.beltDx[c] = static_cast<std::int8_t>(dx);
          H.beltDy[c] = static_cast<std::int8_t>(dy);
          H.beltSpeed[c] = perCell;
          H.beltReverse[c] = reverse ? 1 : 0;
          // Belt cells on counters are listed separately, as they carry items and not chefs.
          if (tiles[c] == kCounter) H.itemBelts.push_back(c);
        }
      } else if (type == "slippery") {
        auto list = cellsOf(h);
        if (list.empty()) bad("slippery needs cells");
        for (int c : list) {
          if (tiles[c] != kFloor) bad("slippery cell is not floor");
        }
        for (int c : list) H.slippery[c] = 1;
      } else if (type == "tide") {
        auto list = cellsOf(h);
        if (list.empty()) bad("tide needs cells");
        if (H.tides.size() >= 2) bad("at most two tides");
        int period = has(h, "period") ? num(at(h, "period"), "tide period", 10, 90) : 26;
        // The flood leaves at least 4 of the period dry; the shortest period, 10, allows up to 6.
        int flood = has(h, "flood") ? num(at(h, "flood"), "tide flood", 2, period - 4) : 6;
        flood = std::clamp(flood, 2, period - 4);
        bool block = at(h, "block").is_boolean() && at(h, "block").get<bool>();
        for (int c : list) {
          if (tiles[c] != kFloor) bad("tide cell is not floor");
          if (H.tideOf[c] >= 0) bad("tide cells overlap");
        }
        // A blocking tide closes its cells at high water, so a chef must not start on one.
        if (block) {
          for (int c : list) {
            if (c == level_.spawns[0] || c == level_.spawns[1]) bad("spawn on a deep tide cell");
          }
        }
        // Taken before the push, so it is the position the new tide will have.
        auto index = static_cast<std::int8_t>(H.tides.size());
        for (int c : list) H.tideOf[c] = index;
        H.tides.push_back({period * kTicks, flood * kTicks, block});
      } else if (type == "moving") {
        if (H.rails.size() >= 2) bad("at most two rails");
        int from = pair(at(h, "from"), "rail start");
        int to = pair(at(h, "to"), "rail end");
        int fx = from % g_.width, fy = from / g_.width;
        int tx = to % g_.width, ty = to / g_.width;
        // Start and end must differ and share a row or a column; otherwise the walk along the
        // track below would not reach its end.
        if (from == to || (fx != tx && fy != ty)) bad("rail must be a straight line");
        int t = tiles[from];
        // Something has to ride on the rail: a tile with station contents, but not a hatch or a
        // table.
        if (!CookTile::isDynamic(t) || t == kHatch || t == kTable) {
          bad("rail start must hold a counter or a station");
        }
        CookRail rail;
        rail.start = from;
        rail.tile = t;
        // Takes the sign of the difference: from column 3 to 7 gives 1, from 7 to 3 gives -1, and
        // the unchanged axis gives 0.
        int sx = (tx > fx) - (tx < fx), sy = (ty > fy) - (ty < fy);
        for (int x = fx, y = fy;; x += sx, y += sy) {
          rail.cells.push_back(g_.cell(x, y));
          if (x == tx && y == ty) break;
        }
        // Starts at 1 because the first cell holds the riding station; the rest of the track must
        // be floor.
        for (std::size_t i = 1; i < rail.cells.size(); ++i) {
          if (tiles[rail.cells[i]] != kFloor) bad("rail cell is not floor");
        }
        for (int c : rail.cells) {
          if (H.railOf[c] >= 0) bad("rails overlap");
          if (H.tideOf[c] >= 0 || H.beltSpeed[c] != 0) bad("rail crosses another hazard");
        }
        rail.stepTicks = (has(h, "step") ? num(at(h, "step"), "rail step", 1, 8) : 2) * kTicks;
        auto index = static_cast<std::int8_t>(H.rails.size());
        for (int c : rail.cells) H.railOf[c] = index;
        H.rails.push_back(std::move(rail));
      } else if (type == "rotating") {
        for (int c : cellsOf(h)) {
          if (tiles[c] != kTable) bad("rotating cell is not a table");
        }
        int turn = has(h, "turn") ? num(at(h, "turn"), "table turn", 4, 30) : 10;
        // The turn time is one value for the level, shared by its tables; the cells are merely
        // checked.
        H.tableTurnTicks = turn * kTicks;
      } else if (type == "wind") {
        CookWind w;
        if (has(h, "dir")) {
          direction(at(h, "dir"), w.dx, w.dy);
        }
        int period = has(h, "period") ? num(at(h, "period"), "wind period", 6, 90) : 20;
        int gust = has(h, "gust") ? num(at(h, "gust"), "gust", 1, period - 1) : 6;
        // The default of 6 can be too long for a short period: with period 6 the gust is cut to 5,
        // leaving at least 1 of calm.
        gust = std::clamp(gust, 1, period - 1);
        // The delay is given in ticks already and is not multiplied like the period and the gust.
        w.delayTicks = has(h, "delay") ? num(at(h, "delay"), "wind delay", 4, 45) : 12;
        w.periodTicks = period * kTicks;
        w.gustTicks = gust * kTicks;
        H.wind = w;
      } else {
        bad("unknown hazard " + type);
      }
    }
  }

  // Cells the chefs can stand on: floor and rail track (start included);
  // deep tide cells are closed at high tide.
  bool passable(int c, bool highTide) const {
    const CookHazards& H = level_.hazards;
    if (highTide && H.tideOf[c] >= 0 && H.tides[H.tideOf[c]].deep) return false;
    return level_.tiles[c] == kFloor || H.railOf[c] >= 0;
  }

  // Breadth-first search from the given cells over everything a chef can stand on, returning the
  // reached cells. Hatches are crossed as well, so the result includes the side that can merely be
  // supplied through one.
  std::vector<bool> fill(const std::vector<int>& starts, bool highTide) const {
    std::vector<bool> marked(level_.tiles.size(), false);
    std::deque<int> queue;
    for (int s : starts) {
      if (!marked[s]) {
        marked[s] = true;
        queue.push_back(s);
      }
    }
    static constexpr int kDirs[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    while (!queue.empty()) {
      int c = queue.front();
      queue.pop_front();
      int x = c % g_.width, y = c / g_.width;
      for (const auto& d : kDirs) {
        int nx = x + d[0], ny = y + d[1];
        if (!g_.inside(nx, ny)) continue;
        int n = g_.cell(nx, ny);
        if (passable(n, highTide)) {
          if (!marked[n]) {
            marked[n] = true;
            queue.push_back(n);
          }
        } else if (level_.tiles[n] == kHatch) {
          // Steps straight over the hatch: from column 3 with a hatch at 4, column 5 is reached.
          // The hatch itself is not marked, since nobody stands on it.
          int fx = nx + d[0], fy = ny + d[1];
          if (!g_.inside(fx, fy)) continue;
          int far = g_.cell(fx, fy);
          if (passable(far, highTide) && !marked[far]) {
            marked[far] = true;
            queue.push_back(far);
          }
        }
      }
    }
    return marked;
  }

  // A station can be worked if a marked cell touches one of its four sides; diagonals do not
  // count. One that rides on a rail passes if this holds at some point of its track.
  bool worked(int c, const std::vector<bool>& marked) const {
    const CookHazards& H = level_.hazards;
    auto touches = [&](int cell) {
      int x = cell % g_.width, y = cell / g_.width;
      static constexpr int kDirs[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
      for (const auto& d : kDirs) {
        int nx = x + d[0], ny = y + d[1];
        if (g_.inside(nx, ny) && marked[g_.cell(nx, ny)]) return true;
      }
      return false;
    };
    if (H.railOf[c] >= 0 && H.rails[H.railOf[c]].start == c) {
      for (int rc : H.rails[H.railOf[c]].cells) {
        if (touches(rc)) return true;
      }
      return false;
    }
    return touches(c);
  }

  // The tiles both chefs must work: everything but floor, wall and the
  // track of a rail.
  bool mustWork(int c) const {
    const CookHazards& H = level_.hazards;
    int t = level_.tiles[c];
    if (t == kFloor || t == kWall) return false;
    if (H.railOf[c] >= 0 && H.rails[H.railOf[c]].start != c) return false;
    return true;
  }

  // Runs two checks. With the tide low, each station must be workable from the area that both
  // spawns reach together. If a tide blocks cells, the areas are computed again at high water for
  // each chef alone.
  void reach(bool throwing) {
    const auto& spawns = level_.spawns;
    auto both = fill({spawns[0], spawns[1]}, false);
    for (int c = 0; c < static_cast<int>(level_.tiles.size()); ++c) {
      if (mustWork(c) && !worked(c, both)) {
        bad("station at (" + std::to_string(c % g_.width) + "," + std::to_string(c / g_.width) +
            ") cannot be reached");
      }
    }
    const CookHazards& H = level_.hazards;
    bool deep =
        std::any_of(H.tides.begin(), H.tides.end(), [](const CookTide& t) { return t.deep; });
    if (!deep) return;
    auto a = fill({spawns[0]}, true);
    auto b = fill({spawns[1]}, true);
    // The kitchen counts as split if the first chef cannot get to the other spawn, or if some
    // station is out of reach for one of the two. Such a level needs a way to pass items.
    bool split = !a[spawns[1]];
    for (int c = 0; c < static_cast<int>(level_.tiles.size()) && !split; ++c) {
      if (!mustWork(c)) continue;
      bool fromA = worked(c, a);
      if (!fromA || !worked(c, b)) split = true;
    }
    if (split && !throwing && !level_.hasTile(kHatch)) {
      bad("high tide splits the kitchen: needs a hatch or throwing");
    }
  }

  // A reference, so the JSON must outlive the parser, while the pack is shared and kept alive by
  // the level.
  const Json& m_;
  std::shared_ptr<const CookPack> pack_;
  CookLevel level_;
  Grid g_;
  std::map<char16_t, std::pair<int, int>> legend_;  // kind, crate ingredient
  // Kept as a member because run() reads more order settings after orders() has finished.
  Json orders_;
};

// ---- The process-wide catalogue ----

struct Catalogue {
  bool loaded = false;
  CookContentSet set;
  std::vector<std::string> problems;
  // Reports that arrived before a hook was set. problems keeps the complete list, this one just
  // what is still to be delivered.
  std::vector<std::string> pending;
  CookContent::DiagHook hook;
};

Catalogue& catalogue() {
  static Catalogue c;
  return c;
}

// Writes to the catalogue directly and does not go through loaded(), so it can be called while the
// content is still loading.
void problem(const std::string& text) {
  Catalogue& c = catalogue();
  c.problems.push_back(text);
  if (c.hook) {
    c.hook("cook.content", text);
  } else {
    c.pending.push_back(text);
  }
}

// Loads the built-in content on first use. The flag is set after the load, so if that throws, the
// next call tries again.
const CookContentSet& loaded() {
  Catalogue& c = catalogue();
  if (!c.loaded) {
    c.set = CookContent::load(CookContent::data(), problem);
    c.loaded = true;
  }
  return c.set;
}

}  // namespace

std::string_view CookTile::word(int kind) noexcept {
  return kind >= 0 && kind < kTileKinds ? kWords[kind] : std::string_view();
}

int CookTile::fromWord(std::string_view word) noexcept {
  // Without this test, empty text would match the blank entry of the word table.
  if (word.empty()) return -1;
  for (int k = 0; k < kTileKinds; ++k) {
    if (kWords[k] == word) return k;
  }
  return -1;
}

// A threshold counts when it is met exactly: with 100, 200 and 300, a score of 200 earns two
// stars.
int CookLevel::starsFor(std::int64_t score) const noexcept {
  int n = 0;
  for (int s : stars) n += s <= score ? 1 : 0;
  return n;
}

// The part of the id before the first dash, so "dock-02" gives "dock"; an id without a dash is
// returned whole. The view points into the level's id and lives no longer than that.
std::string_view CookLevel::group() const noexcept {
  std::string_view v(id);
  return v.substr(0, v.find('-'));
}

// Returns how many such tiles there are, not just whether one exists; the limit on rotating tables
// uses the number.
int CookLevel::hasTile(int kind) const noexcept {
  return static_cast<int>(std::count(tiles.begin(), tiles.end(), kind));
}

const Json& CookContent::data() {
  static const Json doc = Json::parse(builtinCookContent());
  return doc;
}

std::shared_ptr<const CookPack> CookContent::parsePack(const Json& document,
                                                       const ProblemFn& report) {
  return PackParser(document, report).run();
}

std::shared_ptr<const CookPack> CookContent::parsePack() {
  return loaded().pack;
}

CookLevel CookContent::parseLevel(const Json& map, std::shared_ptr<const CookPack> pack) {
  return LevelParser(map, std::move(pack)).run();
}

// Faults in a level are caught one by one, so the others still load. Errors from the pack's
// ingredient and station tables are not caught here and reach the caller.
CookContentSet CookContent::load(const Json& document, const ProblemFn& report) {
  CookContentSet set;
  set.pack = parsePack(document, report);
  std::set<std::string> ids;
  const Json& levels = at(document, "levels");
  if (levels.is_array()) {
    for (const auto& map : levels) {
      try {
        CookLevel level = parseLevel(map, set.pack);
        // The first level with an id wins and a later one is reported and dropped.
        if (ids.count(level.id)) bad("duplicate id " + level.id);
        ids.insert(level.id);
        set.levels.push_back(std::move(level));
      } catch (const CookContentError& e) {
        report("level " + asText(at(map, "id")) + " skipped: " + e.what());
      }
    }
  }
  if (has(document, "fallback")) {
    try {
      set.fallback = parseLevel(at(document, "fallback"), set.pack);
    } catch (const CookContentError& e) {
      report(std::string("fallback level invalid: ") + e.what());
    }
  }
  return set;
}

const std::vector<CookLevel>& CookContent::levels() {
  return loaded().levels;
}

// Prefers the first listed level and uses the fallback level if the list is empty; fallback()
// below asks in the opposite order. Both throw when there is neither.
const CookLevel& CookContent::first() {
  const auto& set = loaded();
  if (!set.levels.empty()) return set.levels.front();
  if (set.fallback) return *set.fallback;
  throw std::out_of_range("no cook level");
}

const CookLevel& CookContent::fallback() {
  const auto& set = loaded();
  if (set.fallback) return *set.fallback;
  if (!set.levels.empty()) return set.levels.front();
  throw std::out_of_range("no cook level");
}

// An unknown id gives the first level, so callers get a playable level and no error.
const CookLevel& CookContent::byId(std::string_view id) {
  for (const auto& level : levels()) {
    if (level.id == id) return level;
  }
  return first();
}

const CookLevel& CookContent::level1() {
  return byId("bistro-01");
}

const std::shared_ptr<const CookPack>& CookContent::pack() {
  return loaded().pack;
}

const std::vector<std::string>& CookContent::problems() {
  // Triggers the load, because the list is filled by it.
  loaded();
  return catalogue().problems;
}

void CookContent::reportProblem(const std::string& text) {
  problem(text);
}

// Installs the hook and hands it what was queued. The queue is moved out before the first call, so
// each text is delivered once. An empty hook removes the current one, and later problems are
// queued again.
void CookContent::diag(DiagHook hook) {
  Catalogue& c = catalogue();
  c.hook = std::move(hook);
  if (!c.hook) return;
  auto pending = std::move(c.pending);
  c.pending.clear();
  for (const auto& text : pending) c.hook("cook.content", text);
}

std::int64_t CookDaily::seedFor(std::string_view day) {
  std::u16string units = toUtf16(std::string(day));
  // Clearing the top bit keeps the seed between 0 and 2^31 - 1, and the same day text gives the
  // same seed.
  return static_cast<std::int64_t>(fnv32(std::u16string_view(units)) & 0x7FFFFFFFu);
}

// Picks the daily level by taking the seed modulo the number of rotation entries that are loaded.
// With all eleven present, a seed of 25 gives index 3, "mill-02". The rotation order and the set
// of loaded levels therefore both affect which level a day gets.
std::string CookDaily::levelIdFor(std::string_view day) {
  static constexpr const char* kRotation[] = {"bistro-04", "diner-03",    "dock-02",  "mill-02",
                                              "roof-02",   "festival-01", "diner-04", "mill-03",
                                              "roof-03",   "festival-02", "dock-04"};
  std::vector<std::string> kept;
  for (const char* id : kRotation) {
    for (const auto& level : CookContent::levels()) {
      if (level.id == id) {
        kept.push_back(id);
        break;
      }
    }
  }
  // Also keeps the modulo below from dividing by zero.
  if (kept.empty()) return CookContent::first().id;
  return kept[static_cast<std::size_t>(seedFor(day)) % kept.size()];
}

}  // namespace qv::games::cook
