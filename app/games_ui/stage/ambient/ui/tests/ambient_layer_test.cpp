#include "games_ui/stage/ambient/ui/ambient_layer.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <memory>
#include <string>

#include "base/value_notifier.h"
#include "game_fx/flash_governor.h"
#include "games_ui/stage/ambient/ui/ambient_painters.h"
#include "games_ui/stage/ambient/ui/ambient_scenes.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/model/placement_tune.h"

namespace qv::stage {
namespace {

struct LayerRig {
  LayerRig() { PlacementTune::level().set(PlacementIntensity::hero); }
  StageBuildCtx ctx(bool reduced = false, StageQuality quality = StageQuality::full, int seed = 4) {
    return StageBuildCtx{.styleSeed = seed,
                         .reducedMotion = reduced,
                         .quality = quality,
                         .clock = &clock,
                         .ambient = &drive};
  }
  fx::FlashGovernor flashes;
  AmbientDrive drive{&flashes};
  base::ValueNotifier<double> clock{1.0};
};

QImage grab(QWidget& w) {
  QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  w.render(&image);
  return image;
}

TEST(CalmBackdrop, UnderReducedMotionItIsOnePictureAtTheRestTime) {
  LayerRig rig;
  CalmBackdrop calm(rig.ctx(true), LiquidStyle::glass);
  calm.resize(320, 180);
  const QImage first = grab(calm);
  for (const double t : {2.0, 30.0, 95.5}) {
    rig.clock.set(t);
    EXPECT_EQ(grab(calm), first);
  }
  EXPECT_EQ(calm.picture().renders(), 1);
  EXPECT_DOUBLE_EQ(rig.drive.frame.time, AmbientDrive::kRestTime);
  // The same stage moving: another picture for another stage clock.
  calm.setContext(rig.ctx(false));
  rig.clock.set(10);
  const QImage moving = grab(calm);
  (void)grab(calm);  // the same clock: the kept picture
  EXPECT_EQ(calm.picture().renders(), 2);
  rig.clock.set(10.05);
  EXPECT_NE(grab(calm), moving);
  EXPECT_EQ(calm.picture().renders(), 3);
}

TEST(CalmBackdrop, KeepsItsSceneForAStyleAndSeedAndPaintsTheBackdropForEveryStyle) {
  LayerRig rig;
  CalmBackdrop calm(rig.ctx(), LiquidStyle::candy);
  calm.resize(200, 120);
  EXPECT_NE(dynamic_cast<CandyScene*>(calm.scene()), nullptr);
  StageBuildCtx tense = rig.ctx();
  tense.state.mood = StageMood::tense;
  const QImage calmPicture = grab(calm);
  calm.setContext(tense);
  EXPECT_NE(grab(calm), calmPicture);  // the mood tints the gradient
  calm.setContext(rig.ctx(false, StageQuality::lite));
  EXPECT_EQ(calm.sceneBuilds(), 1);
  calm.setContext(rig.ctx(false, StageQuality::lite, 9));
  EXPECT_EQ(calm.sceneBuilds(), 2);

  // Without a scene of its own the style still gets its calm backdrop.
  CalmBackdrop ink(rig.ctx(), LiquidStyle::ink);
  ink.resize(200, 120);
  EXPECT_NE(dynamic_cast<NoScene*>(ink.scene()), nullptr);
  EXPECT_EQ(qAlpha(grab(ink).pixel(100, 60)), 255);
}

// The picture is drawn again in place, not cleared where the backdrop
// covers it: drawn over its last one (another mood's) it is the picture a
// new backdrop draws, for every style and mood.
TEST(CalmBackdrop, APictureDrawnOverTheLastIsTheOneDrawnAfresh) {
  LayerRig rig;
  for (int style = 0; style < kLiquidStyleCount; ++style) {
    for (const StageMood mood : {StageMood::tense, StageMood::victory, StageMood::defeat}) {
      SCOPED_TRACE(std::to_string(style) + " mood " + std::to_string(int(mood)));
      CalmBackdrop calm(rig.ctx(true), LiquidStyle(style));
      calm.resize(203, 117);
      (void)grab(calm);
      StageBuildCtx moved = rig.ctx(true);
      moved.state.mood = mood;
      calm.setContext(moved);
      CalmBackdrop fresh(moved, LiquidStyle(style));
      fresh.resize(calm.size());
      EXPECT_EQ(grab(calm), grab(fresh));
      EXPECT_EQ(calm.picture().renders(), 2);
    }
  }
}

// The scene is drawn from a pool thread (its tall fills stay there); the
// picture is the backdrop and the scene drawn on this thread, frame after
// frame, for every scene and a mood.
TEST(CalmBackdrop, ItsPictureIsItsPaintersDrawingOnThisThread) {
  const auto drawnHere = [](const StageBuildCtx& ctx, LiquidStyle style, AmbientDrive& drive,
                            AmbientScene& scene, QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const PackPalette& palette = PackPalette::of(style);
    BackdropPainter(palette, style, ctx.state.mood, ctx.clock, ctx.quality, drive)
        .paint(p, QSizeF(size));
    AmbientPainter(scene, drive, palette, ctx.clock, ctx.quality).paint(p, QSizeF(size));
    return image;
  };
  for (const LiquidStyle style :
       {LiquidStyle::neon, LiquidStyle::glass, LiquidStyle::candy, LiquidStyle::paper}) {
    for (const StageMood mood : {StageMood::calm, StageMood::victory}) {
      SCOPED_TRACE(std::to_string(int(style)) + " mood " + std::to_string(int(mood)));
      LayerRig rig;
      StageBuildCtx ctx = rig.ctx();
      ctx.state.mood = mood;
      CalmBackdrop calm(ctx, style);
      calm.resize(331, 247);
      fx::FlashGovernor flashes;
      AmbientDrive drive{&flashes};
      const std::unique_ptr<AmbientScene> scene = sceneFor(style, ctx.styleSeed);
      for (const double t : {1.0, 4.5, 37.25}) {
        rig.clock.set(t);
        EXPECT_EQ(grab(calm), drawnHere(ctx, style, drive, *scene, calm.size())) << t;
      }
    }
  }
}

TEST(AmbientLayer, AStyleWithoutASceneIsAnEmptyBox) {
  LayerRig rig;
  AmbientLayer layer(LiquidStyle::holo, rig.ctx(), rig.drive);
  layer.resize(200, 120);
  EXPECT_TRUE(layer.empty());
  const QImage image = grab(layer);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) ASSERT_EQ(qAlpha(image.pixel(x, y)), 0);
  EXPECT_EQ(layer.picture().renders(), 0);

  layer.setContext(LiquidStyle::paper, rig.ctx());
  EXPECT_FALSE(layer.empty());
  EXPECT_NE(dynamic_cast<PaperScene*>(layer.scene()), nullptr);
  (void)grab(layer);
  EXPECT_EQ(layer.picture().renders(), 1);
  layer.setContext(LiquidStyle::paper, rig.ctx(false, StageQuality::minimal));
  EXPECT_EQ(layer.sceneBuilds(), 1);
  // At minimal the ambient time stands at rest.
  rig.clock.set(40);
  (void)grab(layer);
  EXPECT_DOUBLE_EQ(rig.drive.frame.time, AmbientDrive::kRestTime);
}

}  // namespace
}  // namespace qv::stage
