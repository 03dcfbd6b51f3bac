#pragma once
// Cook progress and looks, all read from the personal-bests table (keys
// beginning "cook:"); nothing here writes to it. The options and key
// bindings are CookSettings (controls/cook_settings.h).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "games_engine_cook/content/cook_level.h"

namespace qv::games::cook {

std::string cookBestKey(std::string_view levelId);
std::string cookDailyKey(std::string_view day);
std::string cookEndlessKey(std::string_view levelId);

// The solo game kinds.
enum class CookMode { campaign = 0, endless = 1, daily = 2 };

// "Relaxed", "Normal", "Chef" by difficulty index (above 1 is "Chef").
std::string_view cookDifficultyLabel(int index) noexcept;
// "Tutorial", "Bistro", ...; the theme word itself for any other.
std::string themeDisplayName(std::string_view theme);

struct CookSkin {
  std::string_view name;
  std::uint32_t body;  // opaque colours
  std::uint32_t hat;
  int style;        // equals the index
  int starsNeeded;  // 6 per index
};
const std::array<CookSkin, 12>& cookSkins();

class CookProgress {
 public:
  // The unlock chain of themes.
  static const std::array<std::string_view, 6>& themes();

  static int starsOf(const CookLevel& level);
  static int themeStarsOf(std::string_view theme);
  static bool themeOpen(std::string_view group);
  // By position in the built-in level list.
  static bool levelOpen(int index);
  static int totalStars();
  static int skinsOpen();
  static int chosenSkin();
  static std::vector<const CookLevel*> openLevels();
};

// The local calendar day of the clock's wall time: "2026-01-05" (the year
// unpadded, month and day two digits).
std::string cookToday(const base::Clock& clock);

}  // namespace qv::games::cook
