/*
 * Checks the retro and clay packs at three levels. Tuning and pose functions are called directly
 * and compared with the base recipe or with fixed offsets. Banner texts and surface art paint into
 * a RecordingDevice, whose recorded operations are then filtered by kind, colour or alpha.
 * Backdrops are driven by hand: a test sets the clock, passes a changed context to setContext, and
 * reads the tint, the record counts or the rendered picture. That context carries raw pointers to
 * the clock and the drive, so both are declared before the backdrop that uses them and outlive it.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <memory>

#include "base/value_notifier.h"
#include "game_fx/flash_governor.h"
#include "games_ui/stage/ambient/ambient_drive.h"
#include "games_ui/stage/ambient/ui/ambient_layer.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/liquid/ui/liquid_shapes.h"
#include "games_ui/stage/packs/catalogue_packs.h"
#include "games_ui/stage/packs/motion/clay_felt_motion.h"
#include "games_ui/stage/packs/motion/retro_handheld_motion.h"
#include "games_ui/stage/packs/pack_catalogue.h"
#include "games_ui/stage/packs/tests/own_picture.h"
#include "games_ui/stage/paint/qt_colour.h"
#include "games_ui/stage/paint/testing/recording_device.h"
#include "games_ui/stage/style/style_packs.h"
#include "games_ui/stage/ui/tests/stage_rig.h"
#include "games_ui/stage/ui/variety.h"

namespace qv::stage {
namespace {

using testing::PaintOp;
using testing::RecordingDevice;

// Scopes the global pack registry to one test. The reset sits in the destructor so that it also
// runs when a failed ASSERT returns from the test early.
struct Installed {
  Installed() { installStylePacks(); }
  ~Installed() { StylePacks::resetForTest(); }
};

TEST(RetroPack, ParticlesBecomePixelsExceptRings) {
  const StageFxCtx ctx{.full = false};
  // The first recipe of each sort stands for its group. Recipes that are pixels already are passed
  // over, because they could not show that the shape was changed.
  const FxRecipe* ring = nullptr;
  const FxRecipe* other = nullptr;
  for (const FxRecipe& r : FxRecipes::all()) {
    if (r.shape == FxShape::ring && ring == nullptr) ring = &r;
    if (r.shape != FxShape::ring && r.shape != FxShape::pixel && other == nullptr) other = &r;
  }
  // Both pointers are dereferenced below, so a recipe list without either sort has to stop the
  // test here.
  ASSERT_NE(ring, nullptr);
  ASSERT_NE(other, nullptr);
  const auto tunedRing = retroFx(ring->name, ctx);
  ASSERT_TRUE(tunedRing);
  EXPECT_EQ(tunedRing->shape, FxShape::ring);
  EXPECT_EQ(tunedRing->speed, ring->speed);
  // Life is a whole number, so the scaled value is rounded: a life of 333 would become 266.4 and
  // then 266.
  EXPECT_EQ(tunedRing->life, static_cast<int>(std::lround(ring->life * 0.8)));
  EXPECT_EQ(tunedRing->size, ring->size);
  const auto tuned = retroFx(other->name, ctx);
  ASSERT_TRUE(tuned);
  EXPECT_EQ(tuned->shape, FxShape::pixel);
  EXPECT_DOUBLE_EQ(tuned->speed, other->speed * 0.85);
  EXPECT_DOUBLE_EQ(tuned->size, other->size * 1.5);
  // Drag is replaced by a fixed 3.0, whereas speed and size scale with the recipe.
  EXPECT_EQ(tuned->drag, 3.0);
  // With full off, the count stays that of the recipe. The clay test below runs with full on and
  // expects 1.35 times as many.
  EXPECT_EQ(tuned->count, other->count);
  EXPECT_FALSE(retroFx("no such effect", ctx));
}

TEST(ClayPack, ParticleTuningTable) {
  const StageFxCtx ctx{.full = true};
  struct Case {
    const char* name;
    double speed, size, life;
    // An empty optional means that the pack leaves the recipe's own value alone; value_or below
    // then compares with the base. Speed, size and life are factors, but these two are absolute
    // values.
    std::optional<double> gravity, drag;
  };
  for (const Case c :
       {Case{"confetti", 0.85, 1.5, 1.3, 160.0, 1.4}, Case{"fireworks", 0.85, 1.5, 1.3, 160.0, 1.4},
        Case{"bubbles", 1, 1.6, 1.3, std::nullopt, std::nullopt},
        Case{"ripple", 1, 1.3, 1.25, std::nullopt, 1.2}}) {
    const FxRecipe* base = FxRecipes::byName(c.name);
    ASSERT_NE(base, nullptr) << c.name;
    const auto t = clayFx(c.name, ctx);
    ASSERT_TRUE(t) << c.name;
    EXPECT_DOUBLE_EQ(t->speed, base->speed * c.speed) << c.name;
    EXPECT_DOUBLE_EQ(t->size, base->size * c.size) << c.name;
    EXPECT_EQ(t->life, static_cast<int>(std::lround(base->life * c.life))) << c.name;
    EXPECT_EQ(t->gravity, c.gravity.value_or(base->gravity)) << c.name;
    EXPECT_EQ(t->drag, c.drag.value_or(base->drag)) << c.name;
    EXPECT_EQ(t->shape, base->shape) << c.name;
    // The scaled count is rounded and kept at one or more: 12 gives 16.2 and so 16, while 1 gives
    // 1.35 and stays 1.
    EXPECT_EQ(t->count, std::max(1, static_cast<int>(std::lround(base->count * 1.35))));
  }
  EXPECT_FALSE(clayFx("no such effect", ctx));
}

// The plate's offset runs from one side of the strip to the other. For the player's own turn on a
// 400 px strip it goes from -400 through 0 to 400, and for the opponent's the signs are swapped.
TEST(RetroPack, TurnPlateJumpsInRestsAndLeavesInSnappedSteps) {
  const double w = 400;
  for (const bool mine : {true, false}) {
    // Entirely off the strip at the ends, centred in between.
    EXPECT_EQ(retroTurnOffset(mine, 0, w), mine ? -w : w);
    EXPECT_EQ(retroTurnOffset(mine, 1, w), mine ? w : -w);
    // The rest includes both its ends, 0.3 and 0.75, so the entry must have landed by 0.3 exactly.
    for (const double t : {0.3, 0.5, 0.75}) EXPECT_EQ(retroTurnOffset(mine, t, w), 0) << t;
    // A set keeps one copy of each offset, so its size is the number of distinct positions the
    // plate takes on the way in.
    std::set<double> in;
    for (double t = 0; t < 0.3; t += 0.005) {
      const double x = retroTurnOffset(mine, t, w);
      // Offsets fall on multiples of 2 px. For a negative offset fmod returns -0, which still
      // compares equal to 0.
      EXPECT_EQ(std::fmod(x, 2), 0);
      in.insert(x);
    }
    EXPECT_EQ(in.size(), 4u);  // four steps in
  }
  // The chevron of seven cells points in from the plate's own side.
  const auto mine = RetroPlatePainter::arrowCells(true, {400, 96});
  ASSERT_EQ(mine.size(), 7u);
  EXPECT_EQ(mine.front().left(), 16);
  // The last cell lies 12 px further in than the first, 16 + 12 = 28.
  EXPECT_EQ(mine.back().left(), 28);
  const auto theirs = RetroPlatePainter::arrowCells(false, {400, 96});
  // The opponent's chevron is the mirror image: the left edge at 28 turns into a right edge at 400
  // - 28 = 372.
  EXPECT_EQ(theirs.back().right(), 400 - 16 - 12);
}

TEST(RetroPack, MoodTintReachesVictoryInFourJumpsOfATenthOfASecond) {
  fx::FlashGovernor flashes;
  AmbientDrive drive(&flashes);
  // Starting at 5 rather than 0 shows that the steps are timed from the mood change. Timed from
  // clock zero, the tint would be complete at the first sample.
  base::ValueNotifier<double> clock(5.0);
  StageBuildCtx ctx{.state = {}, .styleSeed = 3, .clock = &clock, .ambient = &drive};
  RetroBackdrop backdrop(ctx);
  backdrop.resize(120, 80);
  EXPECT_EQ(backdrop.tint(), kTransparent);
  ctx.state.mood = StageMood::victory;
  backdrop.setContext(ctx);
  const Argb target = withAlpha(kRetroGreen, 0.16);
  EXPECT_EQ(backdrop.targetTint(), target);
  std::vector<Argb> seen;
  // Samples come every 25 ms, four to a step, and run 100 ms past the last jump so that a further
  // change would be caught.
  for (int ms = 0; ms <= 500; ms += 25) {
    clock.set(5.0 + ms / 1000.0);
    // A tint is stored only when it differs from the one before, which leaves the sequence of
    // jumps without their holding times.
    if (seen.empty() || seen.back() != backdrop.tint()) seen.push_back(backdrop.tint());
    // 75 ms is the last sample before the first jump; nothing may show yet.
    if (ms == 75) {
      EXPECT_EQ(backdrop.tint(), kTransparent);
    }
    if (ms == 400) {
      EXPECT_EQ(backdrop.tint(), target);
    }
  }
  // The starting transparency and four jumps make five values. The loop below indexes up to 4,
  // hence the ASSERT.
  ASSERT_EQ(seen.size(), 5u);
  for (int k = 1; k <= 4; ++k)
    EXPECT_EQ(seen[static_cast<std::size_t>(k)], lerpArgb(kTransparent, target, k / 4.0));

  // Under reduced motion a mood change shows at once; the first build too.
  ctx.reducedMotion = true;
  ctx.state.mood = StageMood::defeat;
  // The clock is not moved after this call, so the new tint has to come from setContext itself.
  backdrop.setContext(ctx);
  EXPECT_EQ(backdrop.tint(), withAlpha(kRetroRed, 0.16));
  StageBuildCtx tense = ctx;
  // Motion is allowed again here, yet a newly built backdrop has no earlier tint to step from and
  // must start at its target.
  tense.reducedMotion = false;
  tense.state.mood = StageMood::tense;
  EXPECT_EQ(RetroBackdrop(tense).tint(), withAlpha(kRetroAmber, 0.2));
}

TEST(RetroPack, BackdropRecordsItsBaseOnceAcrossRebuildsAndClockTicks) {
  fx::FlashGovernor flashes;
  AmbientDrive drive(&flashes);
  base::ValueNotifier<double> clock(0.0);
  StageBuildCtx ctx{.styleSeed = 3, .clock = &clock, .ambient = &drive};
  RetroBackdrop backdrop(ctx);
  backdrop.resize(160, 90);
  // Thirty frames at 1/60 s cover just under half a second of the clock.
  for (int i = 0; i < 30; ++i) {
    clock.set(i / 60.0);
    backdrop.setContext(ctx);  // the stage's builds hand the same context again
    // Rendering into an image makes the widget paint although it is not shown.
    QImage image(160, 90, QImage::Format_ARGB32_Premultiplied);
    backdrop.render(&image);
  }
  EXPECT_EQ(backdrop.painter().baseRecords(), 1);
  // The ambient part may be recorded again as the clock runs, but at most twice over these thirty
  // frames.
  EXPECT_LE(backdrop.painter().ambientRecords(), 2);
}

// Builds a banner whose letters are in kRetroInk, the colour by which textsOf tells them from
// other text.
StageBannerSpec banner(StageBannerKind kind, StageQuality quality, std::string text = "YOU WIN") {
  StageBannerSpec s;
  s.kind = kind;
  s.text = std::move(text);
  s.style = StageType::display(LiquidStyle::retro, kRetroInk, 32);
  s.quality = quality;
  return s;
}

// Returns the strings drawn in full ink, in drawing order. The colour comparison includes alpha,
// so the faint ghost copies are left out.
std::vector<QString> textsOf(const RecordingDevice& d) {
  std::vector<QString> out;
  for (const auto& op : d.ops())
    if (op.kind == PaintOp::Kind::text && op.pen.color() == qcolor(kRetroInk))
      out.push_back(op.text);
  return out;
}

// Each row states whether the banner types itself, and the recorded text must agree with what
// types() answers. At minimal quality even a win banner appears as a whole.
TEST(RetroText, TypesItselfUnlessATurnBannerBelowFull) {
  struct Case {
    StageBannerKind kind;
    StageQuality quality;
    bool types;
  };
  for (const Case c : {Case{StageBannerKind::yourTurn, StageQuality::lite, false},
                       Case{StageBannerKind::yourTurn, StageQuality::full, true},
                       Case{StageBannerKind::win, StageQuality::lite, true},
                       Case{StageBannerKind::win, StageQuality::minimal, false},
                       Case{StageBannerKind::go, StageQuality::lite, true}}) {
    const StageBannerSpec spec = banner(c.kind, c.quality);
    EXPECT_EQ(RetroText::types(spec), c.types);
    RecordingDevice device({400, 100});
    {
      // The painter lives in its own block so that it has finished with the device before the
      // operations are read.
      QPainter p(&device);
      RetroText::instance().build(p, QRectF(0, 0, 400, 100), spec, 0.3);
    }
    const auto texts = textsOf(device);
    if (c.types) {
      // ceil(stepped 0.25 × 7) = 2 of "YOU WIN": "Y" and "O", one per character.
      EXPECT_EQ(texts, (std::vector<QString>{"Y", "O"}));
    } else {
      EXPECT_EQ(texts, (std::vector<QString>{"YOU WIN"}));
    }
  }
  EXPECT_EQ(RetroText::shown(7, 0), 0);
  // Progress is cut down to eighths first: 0.124 counts as 0 and shows nothing, while 0.125 gives
  // ceil(0.875) = 1 character.
  EXPECT_EQ(RetroText::shown(7, 0.124), 0);
  EXPECT_EQ(RetroText::shown(7, 0.125), 1);
  EXPECT_EQ(RetroText::shown(7, 1), 7);
  const RetroText& style = RetroText::instance();
  StageBannerSpec reduced = banner(StageBannerKind::win, StageQuality::full);
  // Reduced motion overrides the length set by the kind: the same win banner takes 150 ms instead
  // of 600.
  reduced.reduced = true;
  EXPECT_EQ(style.entry(reduced).count(), 150);
  EXPECT_EQ(style.entry(banner(StageBannerKind::win, StageQuality::full)).count(), 600);
  EXPECT_EQ(style.entry(banner(StageBannerKind::theirTurn, StageQuality::full)).count(), 480);
  EXPECT_EQ(style.entry(banner(StageBannerKind::count, StageQuality::full)).count(), 330);
}

TEST(RetroText, TheNewestCharacterHasAGhostUntilFourFifths) {
  // Counts the ghost copies drawn at progress t, recognised by their alpha: 0.18 × 255 = 45.9,
  // rounded to 46.
  auto ghosts = [](double t) {
    RecordingDevice device({400, 100});
    {
      QPainter p(&device);
      RetroText::instance().build(p, QRectF(0, 0, 400, 100),
                                  banner(StageBannerKind::win, StageQuality::full), t);
    }
    int n = 0;
    for (const auto& op : device.ops())
      if (op.kind == PaintOp::Kind::text && op.pen.color().alpha() == qRound(0.18 * 255)) ++n;
    return n;
  };
  EXPECT_EQ(ghosts(0.7), 1);  // on the "W"; at 0.5 the newest is the space
  // Six characters show here, ceil(0.75 × 7), and the newest is the "I". The zero therefore comes
  // from the time limit and not from a space.
  EXPECT_EQ(ghosts(0.85), 0);
}

TEST(ClayText, TurnBannersSquashLessAndLiteDropsTheWholeWord) {
  StageBannerSpec win;
  win.kind = StageBannerKind::win;
  win.fullEffects = true;
  // The copy is taken while fullEffects is on, so switching it off for win further down does not
  // reach turn.
  StageBannerSpec turn = win;
  turn.kind = StageBannerKind::yourTurn;
  EXPECT_DOUBLE_EQ(ClayText::squashOf(turn), 0.6 * ClayText::squashOf(win));
  win.fullEffects = false;
  EXPECT_DOUBLE_EQ(ClayText::squashOf(win), 0.22);

  const ClayLump start = ClayText::lump(0, 40, 0.3);
  // The lump starts displaced by 0.9 of the second argument, 0.9 × 40 = 36, and is fully
  // transparent.
  EXPECT_NEAR(start.rise, 36, 1e-9);
  EXPECT_EQ(start.opacity, 0);
  const ClayLump landed = ClayText::lump(1, 40, 0.3);
  EXPECT_NEAR(landed.rise, 0, 1e-9);
  EXPECT_NEAR(landed.sx, 1, 1e-9);
  const ClayLump wobble = ClayText::lump(0.5, 40, 0.3);
  // Width gives way by half of what height gains: at sy = 1.2, sx would be 0.9.
  EXPECT_NEAR(wobble.sx - 1, -0.5 * (wobble.sy - 1), 1e-9);  // antiphase

  // Collects the strings painted in opaque white, the banner's own colour, so copies in other
  // colours do not count.
  auto texts = [](StageQuality q) {
    StageBannerSpec s;
    s.kind = StageBannerKind::win;
    s.text = "GOOD GAME";
    s.style.size = 32;
    s.style.colour = kWhite;
    s.quality = q;
    RecordingDevice device({400, 100});
    {
      QPainter p(&device);
      ClayText::instance().build(p, QRectF(0, 0, 400, 100), s, 0.7);
    }
    std::vector<QString> out;
    for (const auto& op : device.ops())
      if (op.kind == PaintOp::Kind::text && op.pen.color() == QColor(Qt::white))
        out.push_back(op.text);
    return out;
  };
  EXPECT_EQ(texts(StageQuality::lite), (std::vector<QString>{"GOOD GAME"}));
  EXPECT_EQ(texts(StageQuality::minimal), (std::vector<QString>{"GOOD GAME"}));
  EXPECT_EQ(texts(StageQuality::full).size(), 8u);  // the letters, not the space
  EXPECT_EQ(ClayText::instance().entry(turn).count(), 780);
}

TEST(ClayPack, TurnPillSlidesInFromThePlayersSide) {
  const double w = 500;
  // The pill starts 0.7 of the width off centre, 0.7 × 500 = 350, on the left for the player. It
  // is centred at 0.6 and ends as far out on the other side.
  EXPECT_NEAR(clayTurnPose(true, true, 0, w).dx, -350, 1e-9);
  EXPECT_NEAR(clayTurnPose(false, true, 0, w).dx, 350, 1e-9);
  EXPECT_NEAR(clayTurnPose(true, true, 0.6, w).dx, 0, 1e-9);
  EXPECT_NEAR(clayTurnPose(true, true, 1, w).dx, 350, 1e-9);
  // There is no squash yet while the pill is still sliding in.
  EXPECT_NEAR(clayTurnPose(true, true, 0.1, w).squash, 0, 1e-12);
  // Comparing the two poses as a ratio checks the 0.7 between them without fixing the squash
  // itself.
  EXPECT_NEAR(clayTurnPose(true, false, 0.25, w).squash / clayTurnPose(true, true, 0.25, w).squash,
              0.7, 1e-9);
}

TEST(RetroClayPacks, InstalledWithTheirArtAndViews) {
  Installed packs;
  // Declared before the widgets built on it, so those are destroyed first and detach themselves.
  // The other way round, the parent would delete its children and the unique_ptrs would delete
  // them again.
  QWidget parent;
  const StageBuildCtx ctx;
  const StylePack& retro = StylePacks::resolve("retro_handheld");
  std::unique_ptr<QWidget> bg(retro.buildBackground(&parent, ctx));
  EXPECT_NE(dynamic_cast<RetroBackdrop*>(bg.get()), nullptr);
  // Addresses are compared: the pack must hand out the shared instance.
  EXPECT_EQ(retro.bannerStyle(), &RetroText::instance());
  EXPECT_EQ(retro.turnTransitionDurationMs(), 750);
  std::unique_ptr<QWidget> band(retro.turnTransition(&parent, StageTurnSpec{}, 0.5));
  EXPECT_NE(band, nullptr);
  const StylePack& clay = StylePacks::resolve("clay_felt");
  std::unique_ptr<QWidget> felt(clay.buildBackground(&parent, ctx));
  auto* stack = dynamic_cast<ClayFeltBackdrop*>(felt.get());
  ASSERT_NE(stack, nullptr);
  EXPECT_EQ(stack->calm()->style(), LiquidStyle::clay);
  EXPECT_EQ(clay.bannerStyle(), &ClayText::instance());
  EXPECT_EQ(clay.turnTransitionDurationMs(), 850);
  EXPECT_TRUE(clay.fxRecipe("confetti", {}));

  // Surfaces of the step kind are drawn by the installed retro art.
  RecordingDevice device;
  {
    QPainter p(&device);
    const LiquidLang& lang = LiquidLang::of(LiquidStyle::retro);
    const QRectF r(10, 10, 60, 30);
    paintLiquid(p, liquidPath(r, lang), r, lang,
                LiquidLook{.fill = kRetroCream, .rimColor = kRetroInk});
  }
  // Without this the loop below would pass on an empty recording.
  ASSERT_FALSE(device.ops().empty());
  for (const auto& op : device.ops()) EXPECT_FALSE(op.antialiased);
}

TEST(RetroPack, OnTheStageAMoodChangeTintsTheSameBackdropInSteps) {
  using namespace std::chrono_literals;
  testing::StageRig rig("neon", "tictactoe", 5, {320, 240});
  StylePacks::install(std::make_unique<RetroHandheldPack>(), packArtOf(LiquidStyle::retro));
  rig.director.setPack("retro_handheld");
  rig.drain();
  rig.scheduler.advance(2000ms);  // past the stage's hold, so its clock runs
  // The pointer is kept to be compared after the mood change, which shows that the widget survived
  // it.
  auto* backdrop = dynamic_cast<RetroBackdrop*>(rig.view->backdropLayer()->background());
  ASSERT_NE(backdrop, nullptr);
  rig.model.update({.phase = StagePhase::finished, .outcome = StageOutcome::win});
  rig.drain();
  EXPECT_EQ(rig.view->backdropLayer()->background(), backdrop);  // kept, not built again
  EXPECT_EQ(backdrop->targetTint(), withAlpha(kRetroGreen, 0.16));
  // No time has passed since the update, so the first jump is still to come.
  EXPECT_NE(backdrop->tint(), backdrop->targetTint());
  // 500 ms covers the four jumps of 100 ms with some to spare.
  rig.scheduler.advance(500ms);
  EXPECT_EQ(backdrop->tint(), backdrop->targetTint());
}

// The picture the felt backdrop hands an effect over it is what Qt's
// drawing of it and its children gives, frame after frame and at full and
// minimal quality (the felt's kept layers and its plain drawing), composed
// again only when the clock moved. Another pixel ratio or another child:
// none.
TEST(ClayFeltView, ItsOwnPictureIsWhatItAndItsChildrenDraw) {
  for (const StageQuality quality : {StageQuality::full, StageQuality::minimal}) {
    SCOPED_TRACE(int(quality));
    fx::FlashGovernor flashes;
    AmbientDrive drive(&flashes);
    base::ValueNotifier<double> clock(0);
    StageBuildCtx ctx;
    ctx.clock = &clock;
    ctx.ambient = &drive;
    ctx.quality = quality;
    ClayFeltBackdrop view(ctx);
    testing::expectOwnPictureIsWhatItDraws(view, clock);
  }
}

// Drawn for the part of it the variety turn reads, the felt backdrop is
// its whole picture there while the part moves between frames.
TEST(ClayFeltView, APictureDrawnForAPartIsTheWholePictureThere) {
  struct Felt {
    Felt() {
      ctx.clock = &clock;
      ctx.ambient = &drive;
      view = std::make_unique<ClayFeltBackdrop>(ctx);
    }
    // The member order matters: drive takes the address of flashes, ctx gets the addresses of
    // clock and drive, and view comes last so that it is destroyed first. As ctx points into the
    // object, a Felt has to stay where it was built.
    fx::FlashGovernor flashes;
    AmbientDrive drive{&flashes};
    base::ValueNotifier<double> clock{0};
    StageBuildCtx ctx;
    std::unique_ptr<ClayFeltBackdrop> view;
  };
  // Two separate backdrops with their own clocks and drives, so drawing one cannot advance the
  // other.
  Felt part, whole;
  testing::expectPartsAreTheWholePicture(*part.view, part.clock, *whole.view, whole.clock);
}

}  // namespace
}  // namespace qv::stage
