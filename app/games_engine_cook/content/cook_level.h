#pragma once
// The cook game's content records: the recipe pack and the levels, built
// once from the built-in data and never changed afterwards. Per-cell data
// lives in flat arrays of width * height entries indexed by x + y * width.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qv::games::cook {

// The one error of content validation; its message is the system's text.
class CookContentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Tile kinds, as the grid stores them.
enum CookTileKind : std::uint8_t {
  kFloor = 0,
  kWall = 1,
  kCounter = 2,
  kBoard = 3,
  kStove = 4,
  kGrill = 5,
  kPot = 6,
  kOven = 7,
  kFryer = 8,
  kBowl = 9,
  kSink = 10,
  kPlates = 11,
  kReturn = 12,
  kWindow = 13,
  kTrash = 14,
  kAssembly = 15,
  kMount = 16,
  kCrate = 17,
  kHatch = 18,
  kTable = 19,
};
inline constexpr int kTileKinds = 20;

struct CookTile {
  // Tiles that own a station slot in the simulation (2 to 12, 15, 18, 19).
  static constexpr bool isDynamic(int kind) noexcept {
    return (kind >= 2 && kind <= 12) || kind == 15 || kind == 18 || kind == 19;
  }
  // The legend word of a kind; empty for the crate.
  static std::string_view word(int kind) noexcept;
  // The kind of a legend word, or -1.
  static int fromWord(std::string_view word) noexcept;
};

struct CookIngredient {
  std::string id;
  std::string name;
  std::string shape;
  std::uint32_t color = 0;
};

struct CookStationDef {
  std::string id;            // the tile word
  std::string stationClass;  // "fixed", "work" or "cook"
  int fireTicks = 300;
};

struct CookComponent {
  std::string id;
  int base = 0;
  int kind = 0;  // 0 ingredient or made at "any", 1 work, 2 cook
  int plateBit = -1;
};

struct CookStep {
  std::vector<int> inputs;  // sorted
  int station = -1;         // tile kind, -1 for "any"
  int timeTicks = 0;
  bool attend = false;
  int burnTicks = 0;
  int output = 0;
};

struct CookRecipe {
  std::string id;
  std::string name;
  int value = 0;
  int ttlTicks = 0;
  std::vector<CookStep> steps;
  int plateMask = 0;
  std::vector<int> plate;
};

struct CookPack {
  std::vector<CookIngredient> ingredients;
  std::vector<CookComponent> components;
  std::map<std::string, int, std::less<>> componentIndex;
  std::vector<CookRecipe> recipes;
  std::map<std::string, int, std::less<>> recipeIndex;
  std::array<std::optional<CookStationDef>, kTileKinds> stations;
  std::array<std::vector<CookStep>, 10> stepsAt;
  std::uint32_t hash = 0;
};

struct CookRail {
  int start = 0;
  std::vector<int> cells;  // start first
  int stepTicks = 60;
  int tile = 0;
};

struct CookTide {
  int periodTicks = 780;
  int floodTicks = 180;
  bool deep = false;
};

struct CookWind {
  int dx = 1;
  int dy = 0;
  int periodTicks = 600;
  int gustTicks = 180;
  int delayTicks = 12;
};

struct CookHazards {
  std::vector<std::int8_t> beltDx, beltDy;
  std::vector<std::uint8_t> beltSpeed, beltReverse, slippery;
  std::vector<std::int8_t> tideOf, railOf;
  std::vector<CookRail> rails;
  std::vector<CookTide> tides;
  std::optional<CookWind> wind;
  int tableTurnTicks = 300;
  std::vector<int> itemBelts;
  bool hasItemBelts() const noexcept { return !itemBelts.empty(); }
};

struct CookLevel {
  std::shared_ptr<const CookPack> pack;
  std::string id;
  std::string name;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> tiles;
  std::vector<std::uint8_t> crates;
  std::vector<std::int16_t> stationIndex;
  std::vector<int> stationCells;
  std::array<int, 2> spawns{0, 0};
  int timeTicks = 0;
  std::array<int, 3> stars{0, 0, 0};
  std::vector<int> recipes;
  std::vector<int> weights;
  int firstOrderTicks = 0;
  int gapMinTicks = 0;
  int gapMaxTicks = 0;
  int orderTtlTicks = 0;
  int maxOrders = 3;
  int plates = 0;
  bool dash = false;
  bool throwing = false;
  bool drill = false;
  CookHazards hazards;

  int starsFor(std::int64_t score) const noexcept;
  std::string_view group() const noexcept;
  int hasTile(int kind) const noexcept;
};

}  // namespace qv::games::cook
