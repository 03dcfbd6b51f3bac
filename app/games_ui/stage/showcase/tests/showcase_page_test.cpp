/*
 * Plays the showcase page's scripted match on a virtual clock and compares events, sounds and
 * drawing state with expected values at exact milliseconds. Rig owns the scheduler, the effect
 * services and the page; play() notes a time origin and presses the play button, and until()
 * advances to a time counted from that origin. Stage hits come in through a bus subscription,
 * sounds through a recording stub. Installed packs and the placement intensity are process-wide,
 * so Rig puts them back when it is destroyed.
 */
#include "games_ui/stage/showcase/showcase_page.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/asset_bundle.h"
#include "base/virtual_scheduler.h"
#include "game_fx/flash_governor.h"
#include "game_fx/programs/fx_programs.h"
#include "games_ui/sounds/game_sounds.h"
#include "games_ui/stage/fx/placement_fx.h"
#include "games_ui/stage/liquid/ui/liquid_shader.h"
#include "games_ui/stage/liquid/ui/liquid_surface.h"
#include "games_ui/stage/model/placement_tune.h"
#include "games_ui/stage/model/stage_model.h"
#include "games_ui/stage/packs/pack_catalogue.h"
#include "games_ui/stage/style/style_director.h"
#include "games_ui/stage/style/style_packs.h"
#include "games_ui/stage/style/style_settings.h"
#include "games_ui/stage/ui/pieces/placement_pieces.h"
#include "games_ui/stage/ui/stage_placement.h"
#include "games_ui/stage/ui/stage_view.h"
#include "games_ui/stage/ui/turn/turn_hud.h"

namespace qv::stage {
namespace {

using namespace std::chrono_literals;
using E = StageEvent;

// The time is the scheduler's own, not counted from the match's start as in Hit, so checks add
// rig.origin.
struct Sound {
  std::int64_t ms;
  bool alert;
  friend bool operator==(const Sound&, const Sound&) = default;
};

// Holds a reference to the clock, so the scheduler must outlive it; in Rig it is declared after
// the scheduler for that reason.
class RecordingSystemSounds final : public games::SystemSounds {
 public:
  explicit RecordingSystemSounds(const base::Clock& clock) : clock_(clock) {}
  void alert() override { played.push_back({clock_.monotonicUs() / 1000, true}); }
  void click() override { played.push_back({clock_.monotonicUs() / 1000, false}); }
  std::vector<Sound> played;

 private:
  const base::Clock& clock_;
};

struct Hit {
  std::int64_t ms;  // since the match began
  StageEvent event;
  bool remote;
  friend bool operator==(const Hit&, const Hit&) = default;
};

// One match as the script plays it: moves land 322 ms after their mark is
// set (a preview of 0.38 s first for one's own), scripted moments 90 ms
// after their move.
const std::vector<Hit> kMatch = {
    {0, E::roundStart, false},   {4300, E::turnStart, false}, {5902, E::move, false},
    {6660, E::turnStart, false}, {7882, E::move, true},       {8640, E::turnStart, false},
    {10242, E::move, false},     {10332, E::hit, false},      {11000, E::turnStart, false},
    {12222, E::move, true},      {12312, E::nearMiss, true},  {12980, E::turnStart, false},
    {14582, E::move, false},     {14672, E::hit, false},      {15340, E::turnStart, false},
    {16562, E::move, true},      {16652, E::miss, true},      {17320, E::turnStart, false},
    {18922, E::move, false},     {19012, E::hit, false},      {20380, E::win, false},
};
// The time of the last entry, the win. Tests run some way past it so that a stray late event would
// break the comparison.
constexpr std::int64_t kMatchMs = 20380;

// Members are built in the order declared, and most take the scheduler or its clock, so the
// scheduler must stay first.
struct Rig {
  explicit Rig(bool show = true) {
    installStylePacks();
    page = std::make_unique<ShowcasePage>(ShowcasePage::Inputs{env(), system});
    // Without this the page exists but has no size of its own yet, which the test of impacts
    // before layout needs.
    if (show) {
      page->resize(900, 860);
      page->show();
      settle();
    }
    // Subscribed only after the page has settled, so events raised while it is built and laid out
    // are not recorded.
    listen();
  }
  // The page goes first, while the services and packs it was given still exist. Then the global
  // packs and intensity are restored, as a test may have left them at Calm.
  ~Rig() {
    page.reset();
    StylePacks::resetForTest();
    PlacementTune::level().set(PlacementIntensity::hero);
  }
  // Points into the rig and captures this, so the rig must outlive the page. The decisions are
  // empty, so no effect starts out rejected.
  StageEnv env() {
    return StageEnv{.scheduler = scheduler,
                    .clock = scheduler.clock(),
                    .programs = &programs,
                    .liquidShader = &shader,
                    .flashes = &flashes,
                    .flashTime = [this] { return watch.seconds(); },
                    .settings = &settings,
                    .loadDecisions = [] { return fx::FxDecisions{}; },
                    .seed = 7};
  }
  void listen() {
    // The time is worked out when the hit arrives, so origin has to be set before the match can
    // raise one.
    hitSub = page->model().bus().onHit([this](const StageHit& h) {
      hits.push_back({now() - origin, h.event, h.remote});
    });
  }
  std::int64_t now() { return scheduler.clock().monotonicUs() / 1000; }
  // Zero-length advances let work that is due now run, and then the work it queued in turn,
  // without moving the clock.
  void settle() {
    for (int i = 0; i < 6; ++i) scheduler.advance(0ms);
  }
  void play() {
    // Taken before the click, so that the roundStart raised by it is logged at 0. Clearing the
    // hits lets a second match be compared with kMatch alone.
    origin = now();
    hits.clear();
    clickNamed("showcase-play");
  }
  void clickNamed(const char* name) {
    auto* button = page->findChild<QAbstractButton*>(QString::fromLatin1(name));
    // A failed ASSERT leaves only this helper; the test that called it goes on.
    ASSERT_NE(button, nullptr) << name;
    button->click();
  }
  // Advances by the difference from now, so calls in one match must name rising times: after
  // until(14702), until(21280) moves the clock 6578 ms.
  void until(std::int64_t ms) { scheduler.advance(std::chrono::milliseconds(origin + ms - now())); }

  base::VirtualScheduler scheduler;
  fx::FlashGovernor flashes;
  fx::FxStopwatch watch{scheduler.clock()};
  // An empty bundle and a null device: the effects run without assets or a GPU, and messages are
  // dropped.
  fx::FxPrograms programs{scheduler, [] { return std::make_shared<base::MemoryAssetBundle>(); },
                          [] { return static_cast<gfx::Device*>(nullptr); },
                          [](std::string_view) {}};
  LiquidShader shader{scheduler, [] { return std::make_shared<base::MemoryAssetBundle>(); },
                      [] { return static_cast<gfx::Device*>(nullptr); }, [](std::string_view) {}};
  StyleSettings settings;
  RecordingSystemSounds system{scheduler.clock()};
  std::unique_ptr<ShowcasePage> page;
  std::vector<Hit> hits;
  std::int64_t origin = 0;
  base::Subscription hitSub;
};

TEST(ShowcasePage, PlaysItsScriptedMatchOnTheStageToTheWinningRow) {
  Rig rig;
  rig.play();
  rig.until(kMatchMs + 500);
  EXPECT_EQ(rig.hits, kMatch);
  ShowcasePage& page = *rig.page;
  EXPECT_EQ(page.line(), (std::vector<int>{6, 7, 8}));
  EXPECT_EQ(page.board().winningCells, (std::vector<int>{6, 7, 8}));
  EXPECT_EQ(page.model().phase, StagePhase::finished);
  EXPECT_EQ(page.model().outcome, StageOutcome::win);
  EXPECT_EQ(page.model().peerName, "Sam");
  const std::array<std::optional<std::string>, 9> marks = {
      "O", "O", "O", std::nullopt, "X", std::nullopt, "X", "X", "X"};
  EXPECT_EQ(page.marks(), marks);
  EXPECT_TRUE(page.remote()[0] && !page.remote()[4]);
  // The strike runs from the centre of cell 6 to that of cell 8.
  ASSERT_TRUE(page.effects().strikeFrom() && page.effects().strikeTo());
  EXPECT_EQ(page.effects().strikeFrom()->x, page.cellCentre(6).x());
  EXPECT_EQ(page.effects().strikeTo()->x, page.cellCentre(8).x());
  // The tiles of the winning row show the win.
  for (const char* name : {"showcase-cell-6", "showcase-cell-7", "showcase-cell-8"}) {
    auto* tile = page.findChild<QWidget*>(QString::fromLatin1(name))->findChild<LiquidSurface*>();
    ASSERT_NE(tile, nullptr);
    EXPECT_TRUE(tile->options().win);
  }
  // A landing plays the alert; at Hero a click follows 70 ms later.
  for (const Hit& h : kMatch) {
    // For the first move at 5902 this asks for an alert at origin + 5902 and a click at origin +
    // 5972.
    if (h.event != E::move) continue;
    const std::int64_t at = rig.origin + h.ms;
    EXPECT_NE(std::find(rig.system.played.begin(), rig.system.played.end(), Sound{at, true}),
              rig.system.played.end())
        << h.ms;
    EXPECT_NE(std::find(rig.system.played.begin(), rig.system.played.end(), Sound{at + 70, false}),
              rig.system.played.end())
        << h.ms;
  }
}

TEST(ShowcasePage, GlowsOnlyAlongLinesOfTwoCrossesAndNoNought) {
  Rig rig;
  rig.play();
  // After the fourth move (4 and 8 crosses, 0 and 1 noughts) the diagonal
  // is blocked.
  rig.until(12980 + 1);
  EXPECT_TRUE(rig.page->effects().glows.empty());
  // After the sixth, only the bottom row: from 7 to 8.
  rig.until(17320 + 1);
  const auto& glows = rig.page->effects().glows;
  ASSERT_EQ(glows.size(), 1u);
  EXPECT_EQ(glows[0].from.x, rig.page->cellCentre(7).x());
  EXPECT_EQ(glows[0].to.x, rig.page->cellCentre(8).x());
  EXPECT_EQ(glows[0].from.y, rig.page->cellCentre(8).y());
  EXPECT_EQ(glows[0].weight, 1);
}

TEST(ShowcasePage, PlayingAgainAbandonsTheMatchThatRuns) {
  Rig rig;
  rig.play();
  rig.until(9000);  // the third mark is not down yet
  // Cells 4 and 0 were filled by the moves at 5902 and 7882, so there is something for the restart
  // to clear.
  ASSERT_TRUE(rig.page->marks()[4] && rig.page->marks()[0]);
  const int run = rig.page->run();
  rig.play();
  EXPECT_EQ(rig.page->run(), run + 1);
  for (const auto& m : rig.page->marks()) EXPECT_FALSE(m);
  EXPECT_TRUE(rig.page->effects().waves().empty());
  // Had the old match gone on, its move at 10242 would show up here at 1242, counted from the new
  // origin.
  rig.until(kMatchMs + 500);
  // Only the new match: nothing of the old one lands or speaks.
  EXPECT_EQ(rig.hits, kMatch);
}

TEST(ShowcasePage, LeavingMidMatchStopsEverything) {
  // The count is process-wide, so the test looks at the change and not at the number itself.
  const int claims = PlacementBoards::active();
  Rig rig;
  EXPECT_EQ(PlacementBoards::active(), claims + 1);
  rig.play();
  // Hero's click, due at 10312, is also still pending, so the sound count below checks that it is
  // cancelled too.
  rig.until(10250);  // a move just landed; its hit is 90 ms away
  const std::size_t sounds = rig.system.played.size();
  rig.page.reset();
  EXPECT_EQ(PlacementBoards::active(), claims);
  rig.scheduler.advance(30s);
  EXPECT_EQ(rig.system.played.size(), sounds);
  // The log still ends with the move at 10242: the hit due at 10332 was not sent.
  EXPECT_EQ(rig.hits.back().event, E::move);
}

TEST(ShowcasePage, TheBoardIsPushedOnLandingExceptUnderReducedMotionAndOnRetro) {
  struct Case {
    const char* pack;
    bool reduced;
    std::int64_t landing;  // the first move
    bool pushed;
  };
  // An ordinary first mark is set at 5580 and lands 322 ms later, at 5902; a reduced one lands at
  // 5730.
  const Case cases[] = {
      {"neon", false, 5902, true},
      {"blueprint", false, 5902, true},
      {"neon", true, 5580 + 150, false},  // a reduced mark lands after 150 ms
      {"retro_handheld", false, 5902, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pack) + (c.reduced ? " reduced" : ""));
    Rig rig;
    rig.page->director().setPack(c.pack);
    if (c.reduced) rig.page->director().setReduceOverride(true);
    rig.play();
    rig.until(c.landing + 100);
    ASSERT_FALSE(rig.hits.empty());
    EXPECT_EQ(rig.hits.back(), (Hit{c.landing, E::move, false}));
    // The two values part ways on Retro: push() rises there as well, but the board is not scaled.
    // Only reduced motion keeps push() at 0.
    EXPECT_EQ(rig.page->boardScale() > 1, c.pushed);
    EXPECT_EQ(rig.page->push() > 0, !c.reduced);
    // Waves and sounds come all the same.
    EXPECT_EQ(rig.page->effects().waves().size(), 1u);
    const std::int64_t at = rig.origin + c.landing;
    EXPECT_NE(std::find(rig.system.played.begin(), rig.system.played.end(), Sound{at, true}),
              rig.system.played.end());
  }
}

TEST(ShowcasePage, BeforeLayoutACellIsEightyPixelsAtTheStageOrigin) {
  Rig rig(false);
  rig.page->impact(4, true);
  ASSERT_EQ(rig.page->effects().waves().size(), 1u);
  EXPECT_EQ(rig.page->effects().waves()[0].centre, (StagePoint{0, 0}));
  EXPECT_EQ(rig.page->effects().waves()[0].size, 80);
  // Cell 4 is in the middle column and row, so with 80-pixel cells its centre lies at 1.5 × 80 =
  // 120 both ways.
  EXPECT_EQ(*rig.page->effects().lastPoint(), (StagePoint{120, 120}));

  rig.page->resize(900, 860);
  rig.page->show();
  rig.settle();
  rig.page->impact(4, true);
  // The last wave is the one just made; the one from before layout may still be in the list.
  const PlacementWave& laid = rig.page->effects().waves().back();
  const QWidget* cells = rig.page->findChild<QWidget*>(QStringLiteral("showcase-cells"));
  const QRectF box = stageRectOf(cells, rig.page->stage());
  // The centre of cell 4 is also the centre of the whole grid, so the grid's box serves for the
  // check.
  EXPECT_NEAR(laid.centre.x, box.center().x(), 1e-9);
  EXPECT_NEAR(laid.centre.y, box.center().y(), 1e-9);
  EXPECT_NEAR(laid.size, box.width() / 3, 1e-9);
  // The side: clamp(min(0.8 w, h − 200), 150, 520) of the stage's board.
  const QSize area = rig.page->stage()->size();
  // A stage of 900 by 700, for example, would give min(720, 500) = 500. The tolerance of 1 allows
  // for whole-pixel widget sizes.
  EXPECT_NEAR(box.width(),
              std::clamp(std::min(0.8 * area.width(), area.height() - 200.0), 150.0, 520.0), 1);
}

TEST(ShowcasePage, ChipsPickThePackAndSegmentsTheProgramsIntensity) {
  Rig rig;
  ShowcasePage& page = *rig.page;
  EXPECT_EQ(page.pack(), "neon");
  EXPECT_EQ(page.director().packId(), "neon");
  EXPECT_FALSE(page.director().followSettings);
  // The director runs on 42, not on the 7 that env() passes in.
  EXPECT_EQ(page.director().seed(), 42);
  int n = 0;
  for (const auto& chip : ShowcasePage::chips()) {
    auto* button = page.findChild<QAbstractButton*>(QStringLiteral("showcase-pack-") +
                                                    QString::fromUtf8(chip.id.data()));
    ASSERT_NE(button, nullptr) << chip.id;
    EXPECT_EQ(button->text(), QString::fromUtf8(chip.label.data()));
    EXPECT_EQ(button->accessibleName(), button->text());
    EXPECT_EQ(button->isChecked(), chip.id == "neon");
    EXPECT_TRUE(StylePacks::isPackId(chip.id));
    ++n;
  }
  // Counts the chips, so adding or dropping one means changing this number.
  EXPECT_EQ(n, 13);
  rig.clickNamed("showcase-pack-blueprint");
  EXPECT_EQ(page.pack(), "blueprint");
  EXPECT_EQ(page.director().packId(), "blueprint");
  EXPECT_TRUE(
      page.findChild<QAbstractButton*>(QStringLiteral("showcase-pack-blueprint"))->isChecked());

  auto* hero = page.findChild<QAbstractButton*>(QStringLiteral("showcase-intensity-hero"));
  ASSERT_NE(hero, nullptr);
  EXPECT_TRUE(hero->isChecked());
  // This writes the process-wide level, which ~Rig sets back to Hero.
  rig.clickNamed("showcase-intensity-calm");
  EXPECT_EQ(PlacementTune::level().value(), PlacementIntensity::calm);
  EXPECT_FALSE(hero->isChecked());
  // At Calm a landing is the alert alone.
  rig.play();
  rig.until(5902 + 100);
  // At Hero the last sound by now would be the click at 5972; finding the alert last shows that no
  // click followed.
  EXPECT_EQ(rig.system.played.back(), (Sound{rig.origin + 5902, true}));
  auto* play = page.findChild<QAbstractButton*>(QStringLiteral("showcase-play"));
  EXPECT_EQ(play->accessibleName(), QStringLiteral("Play match"));
}

// Every pack after a whole match, for the eye.
TEST(ShowcasePage, EveryPackAfterAMatch) {
  const QString dir = QStringLiteral(QV_SCREENS_DIR "/showcase");
  ASSERT_TRUE(QDir().mkpath(dir));
  for (const auto& chip : ShowcasePage::chips()) {
    SCOPED_TRACE(chip.id);
    // A new rig for each pack, so that no marks, waves or pack choice carry over from the picture
    // before.
    Rig rig;
    rig.clickNamed(("showcase-pack-" + std::string(chip.id)).c_str());
    rig.play();
    if (chip.id == "blueprint") {
      rig.until(14582 + 120);  // the fifth mark just landed
      // Lets Qt handle pending layout and paint events before the page is grabbed.
      QApplication::processEvents();
      EXPECT_TRUE(rig.page->grab().toImage().save(dir + QStringLiteral("/blueprint_mid.png")));
    }
    rig.until(kMatchMs + 900);
    ASSERT_EQ(rig.hits.back().event, E::win);
    QApplication::processEvents();  // the chips' layout
    const QImage grab = rig.page->grab().toImage();
    EXPECT_TRUE(grab.save(dir + QStringLiteral("/%1.png").arg(QString::fromUtf8(chip.id.data()))));
  }
}

}  // namespace
}  // namespace qv::stage
