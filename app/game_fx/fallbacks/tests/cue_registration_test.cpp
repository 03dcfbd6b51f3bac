// In a binary of its own: it must see the cue table before any painter
// lookup has happened in the process.
#include <gtest/gtest.h>

#include "game_fx/fallbacks/fx_fallbacks.h"
#include "game_fx/fx_cues.h"

namespace qv::fx {
namespace {

// Cues expected to be missing until a painter lookup registers them; the other four names the test
// expects are there from the start.
const char* const kCelebrationCues[] = {"good",    "bad",    "nearMiss", "streak",
                                        "fanfare", "unlock", "finish"};

// The order of the checks matters. The cue table is read first, untouched, then one painter lookup
// is made, and the same cues must then be present. The lookup answers false because sparkBurst has
// no painter of its own, so even a miss has to trigger the registration.
TEST(CelebrationCues, AreRegisteredByTheFirstPainterLookup) {
  for (const char* cue : kCelebrationCues) EXPECT_FALSE(FxCues::has(cue)) << cue;
  EXPECT_EQ(FxCues::names(), (std::vector<std::string>{"combo", "pop", "tap", "win"}));
  EXPECT_FALSE(FxFallbacks::has("sparkBurst"));
  for (const char* cue : kCelebrationCues) EXPECT_TRUE(FxCues::has(cue)) << cue;

  const auto steps = [](const char* cue, int n) { return FxCues::recipe(cue)(n); };
  EXPECT_EQ(steps("streak", 2).size(), 1u);
  ASSERT_EQ(steps("streak", 3).size(), 2u);
  EXPECT_DOUBLE_EQ(steps("streak", 3)[1].intensity, 0.8);
  // The second step appears between counts 2 and 3. The level stays within 1 to 5 (9 gives 5, 0
  // gives 1), while the intensity still differs between 3 and 9.
  ASSERT_EQ(steps("streak", 9).size(), 2u);
  EXPECT_EQ(steps("streak", 9)[0].params.at("level"), 5);
  EXPECT_DOUBLE_EQ(steps("streak", 9)[1].intensity, 1.4);
  EXPECT_EQ(steps("streak", 9)[1].effect, "starShower");
  EXPECT_EQ(steps("streak", 0)[0].params.at("level"), 1);

  EXPECT_DOUBLE_EQ(steps("nearMiss", 0)[0].params.at("closeness"), 0.55);
  EXPECT_DOUBLE_EQ(steps("nearMiss", 6)[0].params.at("closeness"), 1);

  const auto win = steps("finish", 1);
  ASSERT_EQ(win.size(), 4u);
  EXPECT_EQ(win[0].effect, "victoryFinisher");
  EXPECT_EQ(win[3].effect, "confettiBurst");
  EXPECT_DOUBLE_EQ(win[3].delay, 1.2);
  EXPECT_EQ(win[2].offsetX, 0.18);
  // Of the counts tried, only 1 plays the win; 0 and 2 both give the single defeat step.
  for (int n : {0, 2}) {
    const auto loss = steps("finish", n);
    ASSERT_EQ(loss.size(), 1u) << n;
    EXPECT_EQ(loss[0].effect, "defeatFinisher");
  }

  const auto good = steps("good", 7);
  ASSERT_EQ(good.size(), 2u);
  EXPECT_EQ(good[0].params.at("level"), 5);
  EXPECT_DOUBLE_EQ(good[1].intensity, 1.2);  // the count itself, not the level
  EXPECT_EQ(good[1].params.at("chase"), 0);
  EXPECT_TRUE(steps("bad", 3)[1].params.empty());
  EXPECT_EQ(steps("fanfare", 1)[2].index, 5);
  EXPECT_EQ(steps("fanfare", 1).size(), steps("fanfare", 4).size());
  EXPECT_DOUBLE_EQ(steps("unlock", 2)[1].intensity, 0.7);
  for (const FxCueStep& step : steps("finish", 1)) EXPECT_FALSE(step.size);
}

}  // namespace
}  // namespace qv::fx
