/*
 * Works out what a player has unlocked from the best scores saved in GameBests. Scores become
 * stars per level, stars open the next theme and the next level, and their total opens skins.
 * Nothing here is cached or written, so a new best score counts at the next call. The key
 * functions define the names under which results are stored, and cookToday() gives the day in
 * local time.
 */
#include "games_engine_cook/progress/cook_progress.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "games_core/game_bests.h"
#include "games_engine_cook/content/cook_content.h"

namespace qv::games::cook {

// The level id follows the prefix directly, and "cook:skin" uses the same prefix, so no level may
// have the id "skin". Changing the format would lose sight of scores already saved.
std::string cookBestKey(std::string_view levelId) {
  return "cook:" + std::string(levelId);
}

std::string cookDailyKey(std::string_view day) {
  return "cook:daily:" + std::string(day);
}

std::string cookEndlessKey(std::string_view levelId) {
  return "cook:endless:p1:" + std::string(levelId);
}

// Out-of-range indexes fall to the nearest end: 2 and above is Chef, 0 and below is Relaxed.
std::string_view cookDifficultyLabel(int index) noexcept {
  if (index > 1) return "Chef";
  if (index == 1) return "Normal";
  return "Relaxed";
}

// A theme that is not in the table is shown by its own word.
std::string themeDisplayName(std::string_view theme) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"tutorial", "Tutorial"}, {"bistro", "Bistro"}, {"diner", "Diner"},      {"dock", "Dock"},
      {"mill", "Mill"},         {"roof", "Roof"},     {"festival", "Festival"}};
  for (const auto& [word, name] : kNames) {
    if (word == theme) return std::string(name);
  }
  return std::string(theme);
}

// The last number in each row is six times the row's index. skinsOpen() computes the same steps
// without reading it, so the two have to change together.
const std::array<CookSkin, 12>& cookSkins() {
  static const std::array<CookSkin, 12> skins = {{
      {"Classic", 0xFF1E88E5, 0xFFFFFFFF, 0, 0},
      {"Sunny", 0xFFFB8C00, 0xFFFFFFFF, 1, 6},
      {"Berry", 0xFF8E24AA, 0xFFF48FB1, 2, 12},
      {"Head chef", 0xFF455A64, 0xFFFFFFFF, 3, 18},
      {"Mint", 0xFF26A69A, 0xFFB2DFDB, 4, 24},
      {"Royal", 0xFFC62828, 0xFFFFD54F, 5, 30},
      {"Sporty", 0xFF43A047, 0xFFFFFFFF, 6, 36},
      {"Skipper", 0xFF283593, 0xFFFFFFFF, 7, 42},
      {"Farmer", 0xFF8D6E63, 0xFFFFF176, 8, 48},
      {"Party", 0xFFEC407A, 0xFF4FC3F7, 9, 54},
      {"Safety", 0xFFFDD835, 0xFFEF6C00, 10, 60},
      {"Star", 0xFF5E35B1, 0xFFFFEE58, 11, 66},
  }};
  return skins;
}

// The order is the order of unlocking, as themeOpen() looks at the entry before a theme.
const std::array<std::string_view, 6>& CookProgress::themes() {
  static constexpr std::array<std::string_view, 6> chain = {"bistro", "diner", "dock",
                                                            "mill",   "roof",  "festival"};
  return chain;
}

int CookProgress::starsOf(const CookLevel& level) {
  return level.starsFor(GameBests::of(cookBestKey(level.id)));
}

int CookProgress::themeStarsOf(std::string_view theme) {
  int sum = 0;
  for (const auto& level : CookContent::levels()) {
    if (level.group() == theme) sum += starsOf(level);
  }
  return sum;
}

bool CookProgress::themeOpen(std::string_view group) {
  const auto& chain = themes();
  // Starts at 1 because the first theme has none before it. That theme, and any outside the chain
  // such as the tutorial, falls through to open.
  for (std::size_t k = 1; k < chain.size(); ++k) {
    if (chain[k] == group) return themeStarsOf(chain[k - 1]) >= 6;
  }
  return true;
}

bool CookProgress::levelOpen(int index) {
  const auto& levels = CookContent::levels();
  if (index <= 0) return true;
  if (index >= static_cast<int>(levels.size())) return false;
  // Needs both the open theme and a star on the level just before, even when that level belongs to
  // another theme.
  return themeOpen(levels[index].group()) && starsOf(levels[index - 1]) >= 1;
}

int CookProgress::totalStars() {
  int sum = 0;
  for (const auto& level : CookContent::levels()) sum += starsOf(level);
  return sum;
}

int CookProgress::skinsOpen() {
  // 0 to 5 stars open one skin, 6 open two and 66 open all twelve; more stars stay at 12, the size
  // of the table.
  return std::min(totalStars() / 6 + 1, 12);
}

int CookProgress::chosenSkin() {
  std::int64_t stored = GameBests::of("cook:skin");
  // Checked as a 64-bit value before narrowing. A stored skin that is not open now falls back to
  // the first.
  return stored >= 0 && stored < skinsOpen() ? static_cast<int>(stored) : 0;
}

// The pointers refer to the content's own level list and are not owned by the caller.
std::vector<const CookLevel*> CookProgress::openLevels() {
  std::vector<const CookLevel*> open;
  const auto& levels = CookContent::levels();
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (levelOpen(static_cast<int>(i))) open.push_back(&levels[i]);
  }
  return open;
}

std::string cookToday(const base::Clock& clock) {
  std::int64_t ms = clock.nowMs();
  // Rounds down for times before the epoch too: -1 ms becomes second -1, where plain division
  // would give 0.
  std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000));
  std::tm local{};
  localtime_r(&seconds, &local);
  char buf[32];
  // tm_year counts from 1900 and tm_mon from 0, so January prints as 01.
  std::snprintf(buf, sizeof buf, "%d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  return buf;
}

}  // namespace qv::games::cook
