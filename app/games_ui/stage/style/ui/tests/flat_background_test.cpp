/*
 * Checks the flat background in two ways: what it paints for each mood, and how its bottom colour
 * moves between moods. The first test goes through the flat pack's builder, so the background must
 * be registered first; the second builds the widget directly and drives its ticker by hand. Both
 * take their expected colours from the widget's own static functions, so they check that painting
 * and fading agree with those functions, not the colour formula itself.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>

#include <memory>
#include <set>

#include "base/ui/frame_ticker.h"
#include "games_ui/stage/style/style_packs.h"
#include "games_ui/stage/style/ui/flat_background.h"
#include "games_ui/stage/style/ui/web_game_theme.h"

namespace qv::stage {
namespace {

StageBuildCtx moodCtx(StageMood mood, bool reduced = false) {
  StageBuildCtx ctx;
  ctx.state.mood = mood;
  ctx.reducedMotion = reduced;
  return ctx;
}

TEST(FlatBackground, RendersEachMoodOffscreen) {
  installFlatBackground();
  const QString dir = QCoreApplication::applicationDirPath() + "/../screens";
  QDir().mkpath(dir);
  const GameTheme theme = webGameTheme();
  const QColor surface = QColor::fromRgba(theme.scheme.surface);
  const std::vector<std::pair<StageMood, const char*>> moods = {{StageMood::calm, "calm"},
                                                                {StageMood::tense, "tense"},
                                                                {StageMood::victory, "victory"},
                                                                {StageMood::defeat, "defeat"}};
  // Holds the computed colours, not the sampled pixels, so the final count of 4 shows that no two
  // moods share a bottom colour.
  std::set<QRgb> bottoms;
  for (const auto& [mood, name] : moods) {
    std::unique_ptr<QWidget> w(StylePacks::flat().buildBackground(nullptr, moodCtx(mood)));
    ASSERT_NE(w, nullptr);
    w->resize(240, 160);
    // The sampled coordinates assume a device pixel ratio of 1, where row 159 is the last of 160.
    const QImage image = w->grab().toImage();
    EXPECT_EQ(QColor(image.pixel(120, 0)).rgb(), surface.rgb()) << name;
    const QColor bottom(image.pixel(120, 159));
    const QColor expected =
        FlatBackground::bottomOf(theme.scheme, FlatBackground::tintOf(theme.scheme, mood));
    EXPECT_NEAR(bottom.red(), expected.red(), 3) << name;
    EXPECT_NEAR(bottom.blue(), expected.blue(), 3) << name;
    bottoms.insert(expected.rgb());
    image.save(dir + "/stage_flat_background_" + name + ".png");
  }
  EXPECT_EQ(bottoms.size(), 4u);
}

TEST(FlatBackground, MoodChangesFadeOverSixHundredMillisecondsOrAtOnceWhenReduced) {
  const GameTheme theme = webGameTheme();
  const QColor calm =
      FlatBackground::bottomOf(theme.scheme, FlatBackground::tintOf(theme.scheme, StageMood::calm));
  const QColor defeat = FlatBackground::bottomOf(
      theme.scheme, FlatBackground::tintOf(theme.scheme, StageMood::defeat));
  FlatBackground bg(theme, moodCtx(StageMood::calm));
  // Manual mode comes before the mood change, so that only tickAt moves the fade and real time
  // cannot.
  bg.ticker().setManual(true);
  bg.setContext(moodCtx(StageMood::defeat));
  EXPECT_EQ(bg.bottomColour(), calm);
  bg.ticker().tickAt(300);
  EXPECT_NE(bg.bottomColour(), calm);
  EXPECT_NE(bg.bottomColour(), defeat);
  bg.ticker().tickAt(600);
  EXPECT_EQ(bg.bottomColour(), defeat);
  EXPECT_FALSE(bg.ticker().running());

  bg.setContext(moodCtx(StageMood::calm, true));
  EXPECT_EQ(bg.bottomColour(), calm);
  EXPECT_FALSE(bg.ticker().running());
}

}  // namespace
}  // namespace qv::stage
