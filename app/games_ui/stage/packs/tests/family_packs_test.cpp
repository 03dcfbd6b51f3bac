/*
 * Tests the packs that bring their own drawing and motion: which art, banner text and background
 * they answer with, when a sky or calm backdrop draws anew, and how a defeated piece moves. Time
 * comes from a notifier or a virtual scheduler that the tests set by hand, so the number of
 * renders can be checked exactly. Sky bundles such a clock with a drive and a view, and most of
 * the view tests count renders or compare pictures on it. One test instead runs a whole stage to
 * see that the view lasts through rebuilds.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <utility>

#include "base/asset_bundle.h"
#include "base/value_notifier.h"
#include "base/virtual_scheduler.h"
#include "game_fx/flash_governor.h"
#include "game_fx/programs/fx_programs.h"
#include "games_ui/stage/ambient/ui/ambient_layer.h"
#include "games_ui/stage/fx/easing.h"
#include "games_ui/stage/liquid/ui/liquid_shader.h"
#include "games_ui/stage/model/stage_model.h"
#include "games_ui/stage/packs/catalogue_packs.h"
#include "games_ui/stage/packs/hooks/cosmic_art.h"
#include "games_ui/stage/packs/hooks/holo_art.h"
#include "games_ui/stage/packs/hooks/ink_art.h"
#include "games_ui/stage/packs/lg_ambient.h"
#include "games_ui/stage/packs/motion/candy_motion.h"
#include "games_ui/stage/packs/motion/cosmic_motion.h"
#include "games_ui/stage/packs/motion/glass_motion.h"
#include "games_ui/stage/packs/motion/holo_motion.h"
#include "games_ui/stage/packs/motion/ink_motion.h"
#include "games_ui/stage/packs/motion/neon_motion.h"
#include "games_ui/stage/packs/motion/paper_motion.h"
#include "games_ui/stage/packs/pack_catalogue.h"
#include "games_ui/stage/packs/tests/own_picture.h"
#include "games_ui/stage/style/style_director.h"
#include "games_ui/stage/style/style_packs.h"
#include "games_ui/stage/style/style_settings.h"
#include "games_ui/stage/ui/pieces/piece_fx.h"
#include "games_ui/stage/ui/stage_view.h"

namespace qv::stage {
namespace {

// Needed wherever a test looks packs or art up in the registry. The tests on Sky do without it, as
// they pass the layer's maker in themselves. The unnamed namespace lets another test file define
// the same name.
struct Installed {
  Installed() { EXPECT_TRUE(installStylePacks()); }
  ~Installed() { StylePacks::resetForTest(); }
};

TEST(FamilyPacks, AreInstalledWithTheirOwnArt) {
  Installed packs;
  // dynamic_cast of a null pointer gives null, so this fails both when no art is installed and
  // when it is of another type.
  EXPECT_NE(dynamic_cast<const CosmicPackArt*>(installedArtFor(LiquidStyle::cosmic)), nullptr);
  EXPECT_NE(dynamic_cast<const HoloPackArt*>(installedArtFor(LiquidStyle::holo)), nullptr);
  EXPECT_NE(dynamic_cast<const InkPackArt*>(installedArtFor(LiquidStyle::ink)), nullptr);
  // The painters reach them by style; the interim diamond is still the holo one.
  QPainterPath d;
  EXPECT_TRUE(artFor(LiquidStyle::holo).diamond(d, QPointF(0, 0), 2));
  // The size argument is the reach from the centre, not the width: with 2 around (0, 0) the box
  // runs from -2 to 2, 4 across.
  EXPECT_EQ(d.boundingRect(), QRectF(-2, -2, 4, 4));
}

TEST(DrawnPacks, AnswerWithTheirOwnMotion) {
  Installed packs;
  struct Row {
    const char* id;
    // Compared by address, so a pack must hand out the shared instance and not an equal one.
    const StageTextStyle* banner;
    // Whether the pack builds a turn band, gives its own recipe for "ripple", and has an LgAmbient
    // as background. In these rows the first two go together and the third is their opposite.
    bool transition, recipes, sky;
  };
  const Row rows[] = {
      {"neon", &NeonText::instance(), true, true, false},
      {"glass", &GlassText::instance(), true, true, false},
      {"paper", &PaperText::instance(), true, true, false},
      {"candy", &CandyText::instance(), true, true, false},
      {"cosmic", &CosmicText::instance(), false, false, true},
      {"holo", &HoloText::instance(), false, false, true},
      {"ink", &InkText::instance(), false, false, true},
  };
  QWidget parent;
  StageTurnSpec turn;
  turn.text = "YOUR TURN";
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    const StylePack& pack = StylePacks::resolve(r.id);
    EXPECT_EQ(pack.bannerStyle(), r.banner);
    // Takes the band over from the pack. Declared after the parent, it is gone before the parent
    // would delete its children.
    std::unique_ptr<QWidget> band(pack.turnTransition(&parent, turn, 0.5));
    EXPECT_EQ(band != nullptr, r.transition);
    const auto recipe = pack.fxRecipe("ripple", StageFxCtx{});
    EXPECT_EQ(recipe.has_value(), r.recipes);
    // A name the stage does not know gives none.
    EXPECT_FALSE(pack.fxRecipe("plaid", StageFxCtx{}));
    std::unique_ptr<QWidget> bg(pack.buildBackground(&parent, StageBuildCtx{}));
    auto* sky = dynamic_cast<LgAmbient*>(bg.get());
    EXPECT_EQ(sky != nullptr, r.sky);
    // A null sky is right for the first four rows, so this is a branch and not a fatal check; the
    // line above has already compared it with the row.
    if (sky != nullptr) {
      EXPECT_EQ(sky->style(), pack.liquid()->style);
      ASSERT_NE(sky->backdrop(), nullptr);
      EXPECT_EQ(sky->backdrop()->style(), pack.liquid()->style);
      EXPECT_EQ(sky->parent(), &parent);
    }
  }
}

// A family background on a stage of its own clock and drive.
struct Sky {
  // The defaults give a cosmic sky at full quality, which is enough for tests about when it draws
  // rather than what.
  explicit Sky(bool reduced, StageQuality quality = StageQuality::full,
               LiquidStyle style = LiquidStyle::cosmic,
               LgAmbientMaker maker = &CosmicArt::ambient) {
    ctx.reducedMotion = reduced;
    ctx.quality = quality;
    // The context stores the addresses of this object's own members, so a Sky must not be copied
    // or moved.
    ctx.clock = &clock;
    ctx.ambient = &drive;
    view = std::make_unique<LgAmbient>(ctx, style, maker);
    view->resize(160, 90);
  }
  // grab() draws the widget into a pixmap with no window shown. The picture is dropped; the view's
  // running count of renders is what the tests read.
  int paint() {
    (void)view->grab();
    return view->renders();
  }
  fx::FlashGovernor flashes;
  AmbientDrive drive{&flashes};
  base::ValueNotifier<double> clock{0};
  StageBuildCtx ctx;
  // Last member, so it is destroyed first, while the clock, drive and governor it was given
  // pointers to still exist.
  std::unique_ptr<LgAmbient> view;
};

TEST(LgAmbientView, KeepsItsPictureUntilTheClockMoves) {
  Sky sky(false);
  EXPECT_EQ(sky.paint(), 1);
  // The second grab is served from the kept picture, so the count stays at 1.
  EXPECT_EQ(sky.paint(), 1);
  sky.clock.set(0.5);
  EXPECT_EQ(sky.paint(), 2);
  EXPECT_GT(sky.drive.time, AmbientDrive::kRestTime);
}

// The picture it hands an effect over it is what Qt's drawing of it and
// its children gives, frame after frame, and a new one only when the clock
// moved; with another child shown, or for another pixel ratio, none. Each
// pack's layer, on a width the eight-pixel loops leave a tail of.
TEST(LgAmbientView, ItsOwnPictureIsWhatItAndItsChildrenDraw) {
  const std::pair<LiquidStyle, LgAmbientMaker> packs[] = {
      {LiquidStyle::cosmic, &CosmicArt::ambient},
      {LiquidStyle::holo, &HoloArt::ambient},
      {LiquidStyle::ink, &InkArt::ambient}};
  for (const auto& [style, maker] : packs) {
    SCOPED_TRACE(int(style));
    Sky sky(false, StageQuality::full, style, maker);
    // 163 is 20 times 8 plus 3, so three pixels of each row are left over for the tail.
    sky.view->resize(163, 90);
    std::uint64_t last = 0;
    // The flag says whether a new serial is expected. The third frame repeats 0.5 and must keep
    // the serial of the second; the first has to differ from the starting 0.
    for (const auto& [t, moves] : {std::pair{0.0, true}, std::pair{0.5, true},
                                   std::pair{0.5, false}, std::pair{1.25, true}}) {
      SCOPED_TRACE(t);
      sky.clock.set(t);
      // Drawn by Qt first: an unshown widget lays its children out then.
      QImage drawn(sky.view->size(), QImage::Format_ARGB32_Premultiplied);
      drawn.fill(Qt::transparent);
      // With DrawChildren alone the window background is left out, so pixels nobody draws stay
      // transparent and can be compared with the view's own picture.
      sky.view->render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
      std::uint64_t serial = 0;
      const QImage* own = sky.view->currentPicture(1.0, serial);
      ASSERT_NE(own, nullptr);
      EXPECT_EQ(*own, drawn);
      EXPECT_EQ(serial != last, moves);
      last = serial;
    }
    std::uint64_t serial = 0;
    EXPECT_EQ(sky.view->currentPicture(2.0, serial), nullptr);
    // Owned by the view, which deletes it. It needs no drawing of its own: being there and not
    // hidden is enough to withhold the picture.
    auto* over = new QWidget(sky.view.get());
    over->setGeometry(5, 5, 20, 20);
    EXPECT_EQ(sky.view->currentPicture(1.0, serial), nullptr);
    // The view was never shown, so isVisible() is false for the child before and after. It is the
    // explicit hide that brings the picture back.
    over->hide();
    EXPECT_NE(sky.view->currentPicture(1.0, serial), nullptr);
  }
}

// Drawn for the part of it the variety turn reads, a family sky is its
// whole picture there (its calm backdrop's walk and its own glows go no
// further), while the part moves between frames. Not holo's: drawn again
// at the same clock (as a part that grows is), a later picture of its sky
// differs from one never drawn twice by a level on the globe's circle,
// with every picture drawn whole too.
TEST(LgAmbientView, APictureDrawnForAPartIsTheWholePictureThere) {
  const std::pair<LiquidStyle, LgAmbientMaker> packs[] = {
      {LiquidStyle::cosmic, &CosmicArt::ambient}, {LiquidStyle::ink, &InkArt::ambient}};
  for (const auto& [style, maker] : packs) {
    SCOPED_TRACE(int(style));
    // Two complete skies, each with its own clock and drive, so that drawing one in parts cannot
    // move the state the other draws from.
    Sky part(false, StageQuality::full, style, maker),
        whole(false, StageQuality::full, style, maker);
    testing::expectPartsAreTheWholePicture(*part.view, part.clock, *whole.view, whole.clock);
  }
}

// The same for the calm backdrop of the catalogue packs, with a scene, the
// glass orbs laid as the walk writes, and a backdrop's extras.
TEST(CalmPacks, ABackdropDrawnForAPartIsTheWholePictureThere) {
  // A smaller Sky for the calm backdrop. Here too the context points at sibling members, and the
  // view stands last so that it goes first.
  struct Calm {
    explicit Calm(LiquidStyle style) {
      ctx.clock = &clock;
      ctx.ambient = &drive;
      view = std::make_unique<CalmBackdrop>(ctx, style);
    }
    fx::FlashGovernor flashes;
    AmbientDrive drive{&flashes};
    base::ValueNotifier<double> clock{0};
    StageBuildCtx ctx;
    std::unique_ptr<CalmBackdrop> view;
  };
  // The same four styles whose pack backgrounds the catalogue tests require to be a CalmBackdrop.
  for (const LiquidStyle style :
       {LiquidStyle::glass, LiquidStyle::neon, LiquidStyle::paper, LiquidStyle::candy}) {
    SCOPED_TRACE(int(style));
    Calm part(style), whole(style);
    testing::expectPartsAreTheWholePicture(*part.view, part.clock, *whole.view, whole.clock);
  }
}

TEST(LgAmbientView, UnderReducedMotionPaintsOnceAtRest) {
  Sky sky(true);
  // With no clock in the painter, setting the clock has nothing to reach, which is why the three
  // changes below leave the count at 1.
  EXPECT_EQ(sky.view->painter().clock(), nullptr);
  EXPECT_EQ(sky.paint(), 1);
  for (const double s : {0.5, 1.0, 4.0}) sky.clock.set(s);
  EXPECT_EQ(sky.paint(), 1);
  EXPECT_DOUBLE_EQ(sky.drive.frame.time, AmbientDrive::kRestTime);
}

TEST(LgAmbientView, ARebuildRepaintsOnlyForAnotherQualityOrClock) {
  Sky sky(false);
  // Spends the first render here, so the steps below count only what their own change causes.
  sky.paint();
  const LgAmbientPainter* first = &sky.view->painter();
  struct Step {
    const char* what;
    std::function<void(StageBuildCtx&)> change;
    bool repaints;
  };
  base::ValueNotifier<double> other;
  const Step steps[] = {
      {"same inputs", [](StageBuildCtx&) {}, false},
      {"another mood", [](StageBuildCtx& c) { c.state.mood = StageMood::tense; }, false},
      {"another quality", [](StageBuildCtx& c) { c.quality = StageQuality::lite; }, true},
      {"another clock", [&](StageBuildCtx& c) { c.clock = &other; }, true},
      {"reduced motion", [](StageBuildCtx& c) { c.reducedMotion = true; }, true},
  };
  int renders = sky.view->renders();
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    // Steps build on one another: each starts from the context the last one left, so by the
    // reduced motion step the quality is already lite and the clock already the other one. The
    // order of the table therefore matters.
    StageBuildCtx next = sky.ctx;
    s.change(next);
    sky.view->setContext(next);
    sky.ctx = next;
    const int now = sky.paint();
    // Exactly one more render or none; drawing twice for a single change would fail as well.
    EXPECT_EQ(now, renders + (s.repaints ? 1 : 0));
    renders = now;
  }
  EXPECT_NE(&sky.view->painter(), first);
}

TEST(LgAmbientView, TheStageKeepsItAcrossItsBuilds) {
  using namespace std::chrono_literals;
  Installed packs;
  base::VirtualScheduler scheduler;
  auto assets = [] { return std::make_shared<base::MemoryAssetBundle>(); };
  // Hands out no graphics device, so the programs and the liquid shader have none to work with in
  // this test.
  auto noDevice = [] { return static_cast<gfx::Device*>(nullptr); };
  fx::FlashGovernor flashes;
  fx::FxStopwatch watch{scheduler.clock()};
  fx::FxPrograms programs(scheduler, assets, noDevice, [](std::string_view) {});
  LiquidShader shader(scheduler, assets, noDevice, [](std::string_view) {});
  StyleSettings settings;
  // Holo is one of the packs whose background is an LgAmbient, which the search below depends on.
  StyleDirector director("memory_match", "holo", 11, true);
  director.followSettings = false;
  StageModel model{scheduler.clock()};
  StageView view(director, model, new QWidget,
                 StageEnv{.scheduler = scheduler,
                          .clock = scheduler.clock(),
                          .programs = &programs,
                          .liquidShader = &shader,
                          .flashes = &flashes,
                          .flashTime = [&] { return watch.seconds(); },
                          .settings = &settings,
                          .loadDecisions = [] { return fx::FxDecisions{}; },
                          .seed = 7});
  view.resize(320, 200);
  view.show();
  scheduler.advance(0ms);
  auto sky = [&]() -> LgAmbient* {
    // Searches the widget tree afresh on each call, so a sky that had been replaced would show up
    // as a different pointer.
    for (QWidget* w : view.findChildren<QWidget*>()) {
      if (auto* lg = dynamic_cast<LgAmbient*>(w)) return lg;
    }
    return nullptr;
  };
  LgAmbient* first = sky();
  ASSERT_NE(first, nullptr);
  const LgAmbientPainter* painter = &first->painter();
  // Turns and phases rebuild the stage; the sky and its painter stay.
  model.update({.myTurn = true});
  model.update({.myTurn = false, .round = 2});
  EXPECT_EQ(sky(), first);
  EXPECT_EQ(&first->painter(), painter);
  // Another quality makes the painter again.
  director.setQualityOverride(StageQuality::lite);
  // The widget survives a change of quality although its painter does not, so other code may keep
  // a pointer to the view but not to the painter.
  EXPECT_EQ(sky(), first);
  EXPECT_EQ(first->painter().quality(), StageQuality::lite);
}

TEST(FamilyPieces, ADefeatShowsTheHurtBeforeItsOwnPose) {
  Installed packs;
  struct Row {
    LiquidStyle style;
    double t;
    bool hurt;  // shaken or squashed, not yet the defeat's pose
  };
  const Row rows[] = {{LiquidStyle::holo, 0.1, true},   {LiquidStyle::ink, 0.1, true},
                      {LiquidStyle::cosmic, 0.1, true}, {LiquidStyle::holo, 0.8, false},
                      {LiquidStyle::ink, 0.8, false},   {LiquidStyle::cosmic, 0.8, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(static_cast<int>(r.style)) + " " +
                 ::testing::PrintToString(r.t));
    const PieceFrame f =
        piecePose({.beat = PieceBeat::defeat, .t = r.t, .style = r.style, .k = 1, .mine = true});
    // Hurt runs on a stretched time within the defeat: 0.1 is compared with hurt at 0.1 * 0.76 /
    // 0.46, about 0.165. For the rows at 0.8 the result passes 1, but their branch does not use
    // this frame.
    const PieceFrame hurt =
        piecePose({.beat = PieceBeat::hurt, .t = r.t * 0.76 / 0.46, .style = r.style, .k = 1});
    if (r.hurt) {
      EXPECT_NEAR(f.offset.x(), hurt.offset.x(), 1e-9);
      EXPECT_NEAR(f.sx, hurt.sx, 1e-9);
      EXPECT_NEAR(f.opacity, 1, 1e-12);
    } else {
      // The defeat's own pose starts at 0.3 and takes the remaining 0.7, so 0.8 is about 0.714 of
      // the way before easing.
      const double u = ease(Easing::easeIn, (r.t - 0.3) / 0.7);
      PiecePose want;
      switch (r.style) {
        case LiquidStyle::holo:
          want = HoloArt::defeat(u);
          break;
        case LiquidStyle::ink:
          want = InkArt::defeat(true, u);
          break;
        // Stands for cosmic, the one style left in the rows. The flag passed to ink and cosmic
        // matches .mine above; holo's defeat takes none.
        default:
          want = CosmicArt::defeat(true, u);
          break;
      }
      EXPECT_NEAR(f.offset.x(), want.dx, 1e-9);
      EXPECT_NEAR(f.offset.y(), want.dy, 1e-9);
      EXPECT_NEAR(f.sy, want.sy, 1e-9);
      EXPECT_NEAR(f.rotZ, want.rotation, 1e-9);
      // The piece fades along the same eased value as its pose, so it is solid when the pose sets
      // in at 0.3 and gone at 1.
      EXPECT_NEAR(f.opacity, 1 - u, 1e-9);
    }
  }
}

}  // namespace
}  // namespace qv::stage
