/*
 * Checks how stored best scores turn into stars, and stars into open skins, themes and levels, and
 * how a clock reading becomes the local date. The bests live in state shared by the whole process,
 * so the fixture clears them around each of its tests and counts change callbacks. The date test
 * changes the process time zone instead, and puts it back at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "base/virtual_clock.h"
#include "games_core/game_bests.h"
#include "games_engine_cook/content/cook_content.h"
#include "games_engine_cook/progress/cook_progress.h"

namespace qv::games::cook {
namespace {

class CookProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GameBests::clear();
    GameBests::setMuted(false);
    GameBests::setOnChanged([this] { ++writes; });
  }
  void TearDown() override {
    // The callback holds this fixture's address, so it has to go before the fixture is destroyed.
    GameBests::setOnChanged(nullptr);
    GameBests::clear();
  }
  // Gives a level n stars (0 to 3) through its best score.
  static void stars(const CookLevel& level, int n) {
    // Stores exactly the threshold score: n = 2 writes level.stars[1]. An n above 3 would index
    // past the thresholds the tests rely on.
    GameBests::set(cookBestKey(level.id), n == 0 ? 0 : level.stars[n - 1]);
  }
  int writes = 0;
};

TEST_F(CookProgressTest, KeysLabelsAndLooks) {
  EXPECT_EQ(cookBestKey("bistro-01"), "cook:bistro-01");
  EXPECT_EQ(cookDailyKey("2026-01-05"), "cook:daily:2026-01-05");
  EXPECT_EQ(cookEndlessKey("dock-04"), "cook:endless:p1:dock-04");
  EXPECT_EQ(cookDifficultyLabel(0), "Relaxed");
  EXPECT_EQ(cookDifficultyLabel(1), "Normal");
  EXPECT_EQ(cookDifficultyLabel(5), "Chef");
  EXPECT_EQ(cookDifficultyLabel(-1), "Relaxed");
  EXPECT_EQ(themeDisplayName("festival"), "Festival");
  EXPECT_EQ(themeDisplayName("tutorial"), "Tutorial");
  const auto& skins = cookSkins();
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(skins[i].style, i);
    EXPECT_EQ(skins[i].starsNeeded, 6 * i);
  }
  EXPECT_EQ(skins[3].name, "Head chef");
  EXPECT_EQ(skins[11].hat, 0xFFFFEE58u);
}

TEST_F(CookProgressTest, EmptyBests) {
  EXPECT_EQ(CookProgress::totalStars(), 0);
  EXPECT_EQ(CookProgress::skinsOpen(), 1);
  EXPECT_EQ(CookProgress::chosenSkin(), 0);
  auto open = CookProgress::openLevels();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0]->id, "tutorial-01");
  EXPECT_EQ(writes, 0);  // reads never write
  EXPECT_TRUE(GameBests::entries().empty());
}

TEST_F(CookProgressTest, SkinsFollowTheStars) {
  const auto& levels = CookContent::levels();
  // A skin opens every 6 stars and the first is free: 17 stars give 17 / 6 + 1 = 3. At 72 the sum
  // would be 13, but there are only 12 skins.
  struct Case {
    int total;
    int skins;
  };
  // Three stars a level, then the last level's remainder.
  for (const Case& c : {Case{6, 2}, Case{17, 3}, Case{66, 12}, Case{72, 12}}) {
    GameBests::clear();
    int left = c.total;
    for (const auto& level : levels) {
      // With 17 stars, five levels get 3, the sixth gets 2 and the rest store a score of 0.
      int n = std::min(3, left);
      stars(level, n);
      left -= n;
    }
    EXPECT_EQ(CookProgress::totalStars(), c.total);
    EXPECT_EQ(CookProgress::skinsOpen(), c.skins) << c.total;
  }
  // 17 stars open skins 0 to 2: a stored 5 reads as 0 and stays stored.
  GameBests::clear();
  int left = 17;
  for (const auto& level : levels) {
    int n = std::min(3, left);
    stars(level, n);
    left -= n;
  }
  // Skin 5 needs 30 stars and is still locked; -1 and 12 lie outside the indices 0 to 11.
  for (auto [stored, read] : {std::pair{5, 0}, {2, 2}, {-1, 0}, {12, 0}}) {
    GameBests::set("cook:skin", stored);
    EXPECT_EQ(CookProgress::chosenSkin(), read) << stored;
    EXPECT_EQ(GameBests::of("cook:skin"), stored);
  }
}

TEST_F(CookProgressTest, ThemesOpenWithSixStarsAndTheLevelBefore) {
  const auto& levels = CookContent::levels();
  auto at = [&](const char* id) {
    for (std::size_t i = 0; i < levels.size(); ++i) {
      if (levels[i].id == id) return static_cast<int>(i);
    }
    return -1;
  };
  const int diner1 = at("diner-01");
  EXPECT_TRUE(CookProgress::themeOpen("tutorial"));
  EXPECT_TRUE(CookProgress::themeOpen("bistro"));
  EXPECT_FALSE(CookProgress::themeOpen("diner"));
  // bistro-04 (the level before diner-01) has a star, but bistro only 5.
  stars(CookContent::byId("bistro-01"), 3);
  stars(CookContent::byId("bistro-04"), 2);
  EXPECT_EQ(CookProgress::themeStarsOf("bistro"), 5);
  EXPECT_FALSE(CookProgress::levelOpen(diner1));
  // The sixth bistro star: 3 + 2 + 1.
  stars(CookContent::byId("bistro-02"), 1);
  EXPECT_TRUE(CookProgress::themeOpen("diner"));
  EXPECT_TRUE(CookProgress::levelOpen(diner1));
  // With the theme open the level before must still have a star.
  stars(CookContent::byId("bistro-04"), 0);
  // Bistro is back at 3 + 1 + 2 = 6 stars, so only the missing star on bistro-04 keeps diner-01
  // shut.
  stars(CookContent::byId("bistro-03"), 2);
  EXPECT_TRUE(CookProgress::themeOpen("diner"));
  EXPECT_FALSE(CookProgress::levelOpen(diner1));
  // An index past the end counts as closed, a negative one as open.
  EXPECT_FALSE(CookProgress::levelOpen(static_cast<int>(levels.size())));
  EXPECT_TRUE(CookProgress::levelOpen(-3));
}

TEST(CookToday, LocalDayUnderTwoTimeZones) {
  const char* saved = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer that getenv returned.
  std::string keep = saved ? saved : "";
  // 2026-01-04T23:30:00Z.
  base::VirtualClock clock(1767569400000);
  setenv("TZ", "UTC0", 1);
  // Makes the C library read TZ again after the change.
  tzset();
  EXPECT_EQ(cookToday(clock), "2026-01-04");
  // POSIX offsets count westward, so -9 lies east of UTC: 23:30 becomes 08:30 on January 5.
  setenv("TZ", "JST-9", 1);  // nine hours ahead: the next day
  tzset();
  EXPECT_EQ(cookToday(clock), "2026-01-05");
  base::VirtualClock early(-62135596800000 + 86400000);  // 0001-01-02: the year unpadded
  setenv("TZ", "UTC0", 1);
  tzset();
  EXPECT_EQ(cookToday(early), "1-01-02");
  // An unset TZ differs from an empty one, so each case is restored its own way. The checks above
  // are EXPECTs, which do not return early, so a mismatch still reaches this point.
  if (saved) {
    setenv("TZ", keep.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace qv::games::cook
