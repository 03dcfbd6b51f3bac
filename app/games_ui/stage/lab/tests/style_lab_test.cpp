/*
 * Drives a real style lab page through its buttons and checks the stage model, the events on its
 * bus and the widgets that result. A virtual scheduler supplies the time, so countdowns, streaks
 * and fades move only when a test advances it. The fixture records each bus hit by name, and tap
 * settles the widget tree after a click so that the next lookup sees the current layers. Most
 * controls are found by object name, the moment buttons by their label.
 */
#include "games_ui/stage/lab/style_lab_page.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <memory>
#include <string>
#include <vector>

#include "base/asset_bundle.h"
#include "base/virtual_scheduler.h"
#include "feature_api/hubs.h"
#include "game_fx/flash_governor.h"
#include "game_fx/programs/fx_programs.h"
#include "games_ui/stage/lab/style_swatch.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/liquid/ui/liquid_shader.h"
#include "games_ui/stage/model/stage_event_bus.h"
#include "games_ui/stage/model/stage_model.h"
#include "games_ui/stage/packs/pack_catalogue.h"
#include "games_ui/stage/paint/qt_colour.h"
#include "games_ui/stage/style/style_director.h"
#include "games_ui/stage/style/style_packs.h"
#include "games_ui/stage/style/style_settings.h"
#include "games_ui/stage/ui/stage_scope.h"
#include "games_ui/stage/ui/turn/stage_overlays.h"
#include "games_ui/stage/ui/turn/stage_pulse.h"
#include "games_ui/stage/ui/turn/turn_hud.h"
#include "games_ui/texts/games_ui_localizations.h"
#include "games_ui/texts/ui/games_ui_texts_scope.h"

namespace qv::stage {
namespace {

using namespace std::chrono_literals;

// The stage's widgets have no meta-object of their own, so findChild would
// take any widget for them.
template <class T>
QList<T*> widgetsOf(QWidget* root) {
  QList<T*> out;
  // The search covers descendants at every depth but not the root itself.
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (auto* t = dynamic_cast<T*>(w)) out << t;
  }
  return out;
}

// Builds one shown page per test, with its own settings, suspend gate and recorded events. The
// page borrows the members declared here, so the destructor deletes it while they are all still
// alive.
struct LabTest : ::testing::Test {
  static void SetUpTestSuite() {
    installStylePacks();
    installStageTurnLayer();
  }
  // Both shader holders get an empty asset bundle and a null device, so the tests need no graphics
  // hardware.
  LabTest()
      : programs(
            scheduler, [] { return std::make_shared<base::MemoryAssetBundle>(); },
            [] { return static_cast<gfx::Device*>(nullptr); }, [](std::string_view) {}),
        liquidShader(
            scheduler, [] { return std::make_shared<base::MemoryAssetBundle>(); },
            [] { return static_cast<gfx::Device*>(nullptr); }, [](std::string_view) {}) {
    // The window carries the texts before the page is built as its child.
    games::provideGamesUiLocalizations(&window, &texts);
    window.resize(420, 820);
    // The clock and the flash time both come from the virtual scheduler and the seed is fixed, so
    // a run does not depend on real time. The null callback leaves the page without a showcase to
    // open.
    page = new StyleLabPage(
        StyleLabPage::Inputs{StageEnv{.scheduler = scheduler,
                                      .clock = scheduler.clock(),
                                      .programs = &programs,
                                      .liquidShader = &liquidShader,
                                      .flashes = &flashes,
                                      .flashTime = [this] { return watch.seconds(); },
                                      .settings = &settings,
                                      .loadDecisions = [] { return fx::FxDecisions{}; },
                                      .seed = 3},
                             gate, settings, nullptr},
        &window);
    page->resize(window.size());
    window.show();
    QApplication::processEvents();
    // Subscribed once the page is built and shown, so the list starts with what the test itself
    // triggers. A remote hit gets a suffix, as in "move remote".
    busSub = page->model().bus().onHit([this](const StageHit& hit) {
      events.push_back(std::string(nameOf(hit.event)) + (hit.remote ? " remote" : ""));
    });
  }
  ~LabTest() override {
    // Cancelled first, so nothing is recorded while the page goes down. A test that has deleted
    // the page sets the pointer to null, which makes the delete below do nothing.
    busSub.cancel();
    delete page;
  }
  template <class T = QAbstractButton>
  T* find(const QString& name) {
    T* w = page->findChild<T*>(name);
    // Records a failure but does not stop the test; the caller still gets the null pointer.
    EXPECT_NE(w, nullptr) << name.toStdString();
    return w;
  }
  QAbstractButton* simulate(const QString& label) {
    for (auto* b : page->findChildren<QPushButton*>()) {
      // The prefix limits the match to the moment buttons, in case another control shows the same
      // label.
      if (b->text() == label && b->objectName().startsWith("lab-sim-")) return b;
    }
    ADD_FAILURE() << label.toStdString();
    return nullptr;
  }
  // Outside a running event loop processEvents leaves deferred deletions waiting, so they are sent
  // by hand. Without that, widgetsOf could still find a layer the stage has already replaced.
  void tap(QAbstractButton* b) {
    b->click();
    QApplication::processEvents();
    // Layers the stage replaced go now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // The lab's own HUD above the sample board.
  TurnHud* labHud() { return widgetsOf<TurnHud>(find<QWidget>("lab-board")).value(0); }
  std::vector<std::string> marks() const {
    std::vector<std::string> out;
    for (const auto& c : page->cells()) out.push_back(c.value_or("."));
    return out;
  }

  // Members are destroyed in reverse order: the window goes first, then the texts, gate and
  // settings, and the scheduler last, after the objects built on it.
  base::VirtualScheduler scheduler;
  fx::FlashGovernor flashes;
  fx::FxStopwatch watch{scheduler.clock()};
  fx::FxPrograms programs;
  LiquidShader liquidShader;
  StyleSettings settings;
  feature::BackgroundSuspendGate gate;
  games::GamesUiLocalizationsEn texts;
  QWidget window;
  StyleLabPage* page = nullptr;
  std::vector<std::string> events;
  base::Subscription busSub;
};

TEST_F(LabTest, TheSampleBoardAlternatesMarksAndPassesTheTurn) {
  EXPECT_EQ(page->director().packId(), "neon");
  EXPECT_EQ(page->model().peerName, "Friend");
  EXPECT_FALSE(page->director().followSettings);
  tap(find("lab-cell-4"));
  tap(find("lab-cell-4"));  // filled: nothing
  // The second tap on cell 4 adds no event, so the list holds just the first move and the end of
  // the player's turn.
  EXPECT_EQ(events, (std::vector<std::string>{"move", "turnEnd"}));
  EXPECT_FALSE(page->model().myTurn);
  // Cell 4 took X, so the remaining cells alternate from O: 0 is O, 1 is X, 2 is O, 3 is X, 5 is
  // O, up to X in cell 8.
  for (int i : {0, 1, 2, 3, 5, 6, 7, 8}) tap(find(QStringLiteral("lab-cell-%1").arg(i)));
  EXPECT_EQ(marks(), (std::vector<std::string>{"O", "X", "O", "X", "X", "O", "X", "O", "X"}));
  // Nine marks with two events each: the move and the turn change. The friend's first move fills
  // entries 2 and 3 and hands the turn back.
  EXPECT_EQ(events.size(), 18u);
  EXPECT_EQ(events[2], "move");
  EXPECT_EQ(events[3], "turnStart");
  tap(simulate("Round start"));
  EXPECT_EQ(marks(), std::vector<std::string>(9, "."));
  EXPECT_EQ(page->model().round, 2);
  EXPECT_EQ(events.back(), "roundStart");
}

TEST_F(LabTest, TheLastThreeSecondsStartAtSeventyPercentWithThePulse) {
  // A tap toggles the extra, so it is made only when the pack has not already switched the pulse
  // on.
  if (!page->director().extras().contains(TurnExtra::pulse)) tap(find("lab-extra-pulse"));
  ASSERT_TRUE(page->director().extras().contains(TurnExtra::pulse));
  tap(simulate("Last 3 s"));
  EXPECT_TRUE(page->model().myTurn);
  // The clock's total is 10000 ms, so with 3000 ms left the elapsed share is 7000 / 10000 = 0.7.
  EXPECT_NEAR(page->model().progress(), 0.7, 1e-9);
  StagePulse* pulse = widgetsOf<StagePulse>(page).value(0);
  ASSERT_NE(pulse, nullptr);
  EXPECT_TRUE(pulse->wanted());
  // Stops one millisecond short of the deadline, so that the next step pins the timeout to exactly
  // 3000 ms.
  scheduler.advance(2999ms);
  EXPECT_EQ(std::count(events.begin(), events.end(), "timeout"), 0);
  scheduler.advance(1ms);
  EXPECT_EQ(events.back(), "timeout");
  // After the timeout the clock stays active at zero but no longer runs.
  EXPECT_TRUE(page->model().timerActive());
  EXPECT_FALSE(page->model().timerRunning());
  EXPECT_EQ(page->model().remainingMs(), 0);
  // A finish stops a countdown that still runs.
  tap(simulate("10 s countdown"));
  tap(simulate("Draw"));
  // Longer than the 10 s countdown, so one that survived the draw would have put a timeout after
  // it.
  scheduler.advance(11s);
  EXPECT_EQ(events.back(), "draw");
  EXPECT_FALSE(page->model().timerActive());
}

TEST_F(LabTest, AWinWithTheFinisherShowsTheBannerAndHidesTheHud) {
  if (!page->director().extras().contains(TurnExtra::finisher)) tap(find("lab-extra-finisher"));
  tap(simulate("Win"));
  scheduler.advance(16ms);
  QApplication::processEvents();
  EXPECT_EQ(page->model().phase, StagePhase::finished);
  EXPECT_EQ(page->model().outcome, StageOutcome::win);
  EXPECT_EQ(events.back(), "win");
  auto all = widgetsOf<StageOverlays>(page);
  // Exactly one, which also shows that no replaced overlay layer is left behind.
  ASSERT_EQ(all.size(), 1);
  StageOverlays* overlays = all.front();
  EXPECT_TRUE(overlays->finishText().has_value());
  TurnHud* hud = labHud();
  ASSERT_NE(hud, nullptr);
  EXPECT_EQ(hud->mode(), TurnHud::Mode::hidden);
  // Giving the player a turn ends the finished state, and the same HUD object comes back.
  tap(simulate("My turn"));
  scheduler.advance(16ms);
  EXPECT_NE(hud->mode(), TurnHud::Mode::hidden);
}

TEST_F(LabTest, OnlyTheFlatPackDimsTheHudOnATurnChange) {
  TurnHud* hud = labHud();
  ASSERT_NE(hud, nullptr);
  tap(simulate("Their turn"));
  scheduler.advance(16ms);
  EXPECT_DOUBLE_EQ(hud->targetOpacity(), 1.0);  // neon draws its own turn change
  tap(find("lab-style-flat"));
  EXPECT_EQ(page->director().packId(), "flat");
  tap(simulate("My turn"));
  scheduler.advance(16ms);
  // One 16 ms frame after the change the HUD is dimmed; the 800 ms that follow are enough to bring
  // it back to full.
  EXPECT_LT(hud->targetOpacity(), 1.0);
  scheduler.advance(800ms);
  EXPECT_DOUBLE_EQ(hud->targetOpacity(), 1.0);
}

TEST_F(LabTest, FavouritesFollowTheCombinationAndAreCopied) {
  tap(find("lab-turn-ring"));
  // Extras fall back to the pack's; make them intro and finisher.
  for (TurnExtra e : {TurnExtra::intro, TurnExtra::pulse, TurnExtra::finisher}) {
    // Pulse is the one extra of the three to be off. Each is tapped only if its state differs,
    // since a tap on a correct one would undo it.
    const bool want = e != TurnExtra::pulse;
    if (page->director().extras().contains(e) != want) {
      tap(find(QStringLiteral("lab-extra-") + QString::fromUtf8(nameOf(e).data())));
    }
  }
  EXPECT_EQ(page->combination(), "ring + finisher/intro");
  auto* star = find<QToolButton>("lab-favorite");
  tap(star);
  EXPECT_TRUE(star->isChecked());
  EXPECT_TRUE(find<QWidget>("lab-favorites")->isVisible());
  tap(find("lab-turn-duel"));
  // The star shows whether the current combination is a favourite, so moving from ring to duel
  // clears it while ring stays in the list.
  EXPECT_FALSE(star->isChecked());
  tap(star);
  tap(find("lab-copy-favorites"));
  // Favourites are copied one per line, in the order they were added.
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
            "ring + finisher/intro\nduel + finisher/intro");
  tap(star);  // the same combination again: removed
  EXPECT_EQ(page->favourites(), (std::vector<std::string>{"ring + finisher/intro"}));
  // A new pack drops the overrides.
  tap(find("lab-style-paper"));
  // Both the turn choice and its chip go back to the pack's default.
  EXPECT_FALSE(page->director().turnOverride());
  EXPECT_TRUE(find("lab-turn-default")->isChecked());
}

TEST_F(LabTest, TheStatusLineAndTheBackgroundClaim) {
  EXPECT_TRUE(page->statusText().startsWith("FPS ~-  |  particles "));
  EXPECT_TRUE(page->statusText().endsWith("  |  call background: running"));
  tap(find("lab-quality-lite"));
  // statusText is worked out on the call, so the new tier shows at once; the label waits for the
  // page's refresh.
  EXPECT_TRUE(page->statusText().contains("  |  tier lite  |  "));
  tap(find<QCheckBox>("lab-suspend"));
  EXPECT_TRUE(page->suspendHeld());
  // One refresh interval, after which the label shows the paused state.
  scheduler.advance(500ms);
  EXPECT_TRUE(find<QLabel>("lab-status")->text().endsWith("call background: paused"));
  // The page goes while it still holds the suspend claim, and the gate must be free afterwards.
  delete page;
  page = nullptr;
  EXPECT_FALSE(gate.suspended());
}

TEST_F(LabTest, TheStreakHitsFiveTimesAndStopsWithThePage) {
  tap(simulate("Streak x3"));
  // Hits come 330 ms apart from the tap on, at 0, 330 and 660 ms, so three have fired by now. The
  // last two are due at 990 and 1320 ms, inside the 2 s advanced after the page is gone.
  scheduler.advance(660ms);
  EXPECT_EQ(std::count(events.begin(), events.end(), "hit"), 3);
  busSub.cancel();
  delete page;
  page = nullptr;
  scheduler.advance(2s);  // the remaining hits find no page and do nothing
  EXPECT_EQ(std::count(events.begin(), events.end(), "hit"), 3);
}

TEST_F(LabTest, UseThisStyleInTheGamesPinsTheLabsPack) {
  int notified = 0;
  auto sub = settings.listen([&] { ++notified; });
  tap(find("lab-style-ink"));
  auto* use = find<QCheckBox>("lab-use-in-games");
  // Choosing a pack in the lab leaves the shared settings alone; only the switch writes them.
  EXPECT_FALSE(use->isChecked());
  tap(use);
  EXPECT_EQ(settings.mode, StyleMode::pin);
  EXPECT_EQ(settings.pin, "ink");
  EXPECT_TRUE(use->isChecked());
  tap(use);
  EXPECT_EQ(settings.mode, StyleMode::shuffle);
  // One notice for pinning and one for going back to shuffle. The listener was there before ink
  // was chosen, so that choice sent none.
  EXPECT_EQ(notified, 2);
  EXPECT_TRUE(simulate("Opponent move"));
  tap(simulate("Opponent move"));
  EXPECT_EQ(events.back(), "move remote");
}

TEST_F(LabTest, MarksTakeTheStageThemesOnSurfaceColour) {
  tap(find("lab-cell-0"));
  auto* mark = find<QAbstractButton>("lab-cell-0")->findChild<QLabel*>();
  ASSERT_NE(mark, nullptr);
  // A dark pack and the light paper pack, whose tiles are near white: the
  // page's own text colour is light there and would vanish on them.
  for (const char* pack : {"neon", "paper"}) {
    tap(find(QStringLiteral("lab-style-") + pack));
    scheduler.advance(300ms);
    QApplication::processEvents();
    // Looked up from the mark itself, so the expected colour comes from the scope that encloses
    // it.
    const StageScope* scope = StageScope::maybeOf(mark);
    ASSERT_NE(scope, nullptr);
    // Polishing applies pending style changes, so the palette read next is the one the label
    // paints with.
    mark->ensurePolished();
    EXPECT_EQ(mark->palette().color(QPalette::WindowText),
              QColor::fromRgba(scope->theme().scheme.onSurface))
        << pack;
  }
  // Paper came last in the loop, so this checks that its mark is dark, in the lower half of the 0
  // to 255 lightness range.
  EXPECT_LT(mark->palette().color(QPalette::WindowText).lightness(), 128);
}

// What of a widget its containers leave showing, in its own coordinates.
QRect shownPart(const QWidget* w) {
  // Intersects the widget with each ancestor's bounds up to the window. A widget 40 wide at x 30
  // in a parent 60 wide sees that parent as -30 to 30, so only its first 30 pixels remain.
  // Siblings lying on top are not considered.
  QRect shown = w->rect();
  for (const QWidget* p = w->parentWidget(); p != nullptr; p = p->parentWidget()) {
    const QPoint at = w->mapTo(p, QPoint(0, 0));
    shown &= p->rect().translated(-at);
    if (p->isWindow()) break;
  }
  return shown;
}

// In the room the lab gets beside the rail in the smallest window, every
// pack's stage keeps room for the whole board: the stage laid the board
// over less than its minimum, and a taller turn display cut off its last
// row and column.
TEST_F(LabTest, EveryPackShowsTheWholeBoardInTheSmallestRoom) {
  window.resize(568, 480);
  // No layout ties the page to the window, so it is resized by hand.
  page->resize(window.size());
  for (const char* pack : {"flat", "neon", "paper", "sunset_synthwave"}) {
    tap(find(QStringLiteral("lab-style-") + pack));
    scheduler.advance(600ms);
    QApplication::processEvents();
    for (int i = 0; i < 9; ++i) {
      auto* cell = find<QWidget>(QStringLiteral("lab-cell-%1").arg(i));
      // The visible part must equal the full rectangle; one clipped pixel row or column fails the
      // cell.
      EXPECT_EQ(shownPart(cell), cell->rect()) << pack << " cell " << i;
    }
  }
}

// Saves a picture of the page with two marks, the ring turn display and one favourite. Nothing is
// compared; the test fails only if the grab cannot be saved.
TEST_F(LabTest, Grab) {
  tap(find("lab-cell-0"));
  tap(find("lab-cell-4"));
  tap(find("lab-turn-ring"));
  tap(find("lab-favorite"));
  scheduler.advance(100ms);
  QApplication::processEvents();
  QDir().mkpath(QV_SCREENS_DIR);
  EXPECT_TRUE(page->grab().save(QStringLiteral(QV_SCREENS_DIR "/style_lab.png")));
}

TEST(StyleSwatch, ShowsThePalettesTwoColoursAndItsNumber) {
  installStylePacks();
  QWidget theme;
  // The parent widget owns both swatches and supplies the palette that the flat one falls back on.
  auto* swatch = new StyleSwatch(StylePacks::resolve("candy"), 5, &theme);
  EXPECT_EQ(swatch->text(), "Style 5");
  const PackPalette& candy = PackPalette::of(LiquidStyle::candy);
  EXPECT_EQ(swatch->primary(), qcolor(candy.primary));
  EXPECT_EQ(swatch->secondary(), qcolor(candy.secondary));
  // The flat pack has no palette: the theme's colours.
  auto* flat = new StyleSwatch(StylePacks::flat(), 1, &theme);
  EXPECT_EQ(flat->primary(), theme.palette().color(QPalette::Highlight));
  // Two dots of 14 and three gaps of 3 make 37, the least width before any text.
  EXPECT_GE(swatch->sizeHint().width(), 2 * 14 + 3 * 3);
}

}  // namespace
}  // namespace qv::stage
