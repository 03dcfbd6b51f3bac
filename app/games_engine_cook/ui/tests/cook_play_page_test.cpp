/*
 * Runs the whole play page with invented clock times instead of real frames, and checks the
 * simulation, the cards and the records that result. A test opens a page, which waits behind its
 * Start card, then calls restart() or clicks Start, and from there each tickAt() turns elapsed
 * time into fixed simulation ticks. Input comes from key, mouse and touch events or from a bot set
 * as the input source. Times passed to one page normally rise, since each frame counts from the
 * one before. Scores land in the shared bests, which the tests read and also preset.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <cmath>

#include "base/ui/frame_ticker.h"
#include "base/ui/navigator.h"
#include "games_engine_cook/content/cook_content.h"
#include "games_engine_cook/controls/cook_controls.h"
#include "games_engine_cook/ui/cook_hud.h"
#include "games_engine_cook/ui/cook_keyboard.h"
#include "games_engine_cook/ui/cook_play_page.h"
#include "games_engine_cook/ui/cook_widgets.h"
#include "games_engine_cook/ui/tests/cook_ui_rig.h"

namespace qv::games::cook {
namespace {

using testing::CookUiRig;
using testing::saveGrab;
using testing::sendKey;

QString textOf(const QWidget& root, const char* id) {
  const auto* label = root.findChild<QLabel*>(QString::fromLatin1(id));
  return label ? label->text() : QString("<none>");
}

// Only buttons inside the overlay card count, so those of the page behind it stay out. With no
// card the list is empty.
QStringList buttonsOf(const QWidget& root) {
  QStringList names;
  if (const auto* card = root.findChild<QWidget*>("cook-overlay")) {
    for (const QPushButton* b : card->findChildren<QPushButton*>()) names << b->text();
  }
  return names;
}

class CookPlayPageTest : public ::testing::Test {
 protected:
  std::unique_ptr<CookPlayPage> open(CookPlayPage::Args args) {
    auto page = std::make_unique<CookPlayPage>(std::move(args), rig.env);
    page->resize(1280, 720);
    page->show();
    return page;
  }
  // The empty optional means the second chef has no bot, which is what allows switching between
  // the two. The last field, the day, is filled in only by the daily tests.
  static CookPlayPage::Args campaign(const char* id, std::optional<CookBotSkill> bot = {}) {
    return {id, CookDifficulty::of(CookDifficulty::normal), CookMode::campaign, bot, {}};
  }
  // Frames of 5 ticks until the run is recorded.
  static void playOut(CookPlayPage& page, double& ms) {
    // A page takes at most five ticks from one frame, so this is the longest step that loses no
    // time. The limit of 20000 frames ends the loop for a run that never finishes, which is why
    // callers assert recorded() afterwards. The time is passed by reference so that they can carry
    // on from the last frame.
    for (int i = 0; i < 20000 && !page.recorded(); ++i) {
      ms += 5 * 33.3333;
      page.ticker().tickAt(ms);
    }
  }
  // As a fixture member it outlives the pages, which the tests hold in locals.
  CookUiRig rig;
};

// A tick lasts 33'333 us, and what is left of a frame waits in the accumulator. A 150 ms frame
// gives 4 ticks, 133'332 us, and leaves 16'668. A 200 ms frame would hold six, but stops at five
// and drops the rest, so the next frame finds nothing to catch up. When the clock goes from 100
// back to 50, that frame adds nothing but becomes the new starting point: 60 then adds 10'000 us
// to the 1 left over from the first frame.
TEST_F(CookPlayPageTest, FramesTurnIntoFixedTicks) {
  struct Case {
    const char* name;
    std::vector<double> frames;  // ticker times in ms
    int ticks;
    std::int64_t left;  // the accumulator after the last frame
  };
  std::vector<double> sixty, thirty;
  // These steps are not whole microseconds. Rounding each one alone to 16'667 would add up to
  // 1'000'020 us in a second and leave 30, where the table expects 10.
  for (int i = 1; i <= 60; ++i) sixty.push_back(i * 1000.0 / 60);
  for (int i = 1; i <= 30; ++i) thirty.push_back(i * 1000.0 / 30);
  const Case cases[] = {
      {"60 Hz for a second", sixty, 30, 1'000'000 - 30 * 33'333},
      {"30 Hz for a second", thirty, 30, 1'000'000 - 30 * 33'333},
      {"a 200 ms frame", {200}, 5, 0},
      {"and the next adds no sixth", {200, 216.667}, 5, 16'667},
      {"a 150,000 us frame", {150}, 4, 16'668},
      {"a clock that went back", {100, 50, 60}, 3, 10'000 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = open(campaign("bistro-01"));
    page->restart();
    const int before = page->sim().currentTick();
    // The first frame is measured from time 0, so a list that starts with 200 means a frame of 200
    // ms.
    for (double ms : c.frames) page->ticker().tickAt(ms);
    EXPECT_EQ(page->sim().currentTick() - before, c.ticks);
    EXPECT_EQ(page->accumulatorUs(), c.left);
  }
}

TEST_F(CookPlayPageTest, NoTicksBeforeStartWhilePausedOrAfterAPause) {
  auto page = open(campaign("bistro-01"));
  // This frame runs no tick but still moves the clock. The frame at 600 therefore counts 100 ms,
  // which is 3 ticks, and not 600.
  page->ticker().tickAt(500);
  EXPECT_EQ(page->sim().currentTick(), 0);  // the Start card is up
  page->restart();
  page->ticker().tickAt(600);
  EXPECT_EQ(page->sim().currentTick(), 3);
  sendKey(page.get(), QEvent::KeyPress, Qt::Key_Escape, 0xff1b, 9);
  EXPECT_TRUE(page->paused());
  page->ticker().tickAt(10'600);  // ten seconds paused
  EXPECT_EQ(page->sim().currentTick(), 3);
  sendKey(page.get(), QEvent::KeyPress, Qt::Key_Escape, 0xff1b, 9);
  EXPECT_FALSE(page->paused());
  page->ticker().tickAt(10'616.7);
  EXPECT_EQ(page->sim().currentTick(), 3);  // no catch-up
  // The frame before left about 16.7 ms in the accumulator. Another 33.3 ms makes 50, enough for
  // exactly one tick.
  page->ticker().tickAt(10'650);
  EXPECT_EQ(page->sim().currentTick(), 4);
}

TEST_F(CookPlayPageTest, TabIsSwallowedAndSwitchesOnlyWithoutABot) {
  auto page = open(campaign("bistro-01"));
  page->restart();
  // A press, an auto-repeat and a release are all accepted, which keeps Qt from using Tab to move
  // the focus. Only the first may switch: if the repeat did too, the index would be back at 0.
  for (const auto& [type, repeat] : {std::pair{QEvent::KeyPress, false},
                                     {QEvent::KeyPress, true},
                                     {QEvent::KeyRelease, false}}) {
    QKeyEvent tab(type, Qt::Key_Tab, Qt::NoModifier, 23, 0xff09, 0, QString(), repeat);
    EXPECT_TRUE(QApplication::sendEvent(page.get(), &tab));
    EXPECT_TRUE(tab.isAccepted());
  }
  EXPECT_EQ(page->selfIndex(), 1);  // the press only
  auto withBot = open(campaign("bistro-01", CookBotSkill::chef));
  withBot->restart();
  QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, 23, 0xff09, 0);
  EXPECT_TRUE(QApplication::sendEvent(withBot.get(), &tab));
  EXPECT_EQ(withBot->selfIndex(), 0);
  EXPECT_FALSE(withBot->findChild<QWidget*>("cook-switch"));
  EXPECT_TRUE(page->findChild<QWidget*>("cook-switch"));
}

TEST_F(CookPlayPageTest, TheKeysDriveTheControlledChef) {
  auto page = open(campaign("bistro-01"));
  page->restart();
  const int x0 = page->sim().chefs[0].x;
  sendKey(page.get(), QEvent::KeyPress, Qt::Key_D, 0x64, 40);
  page->ticker().tickAt(400);
  EXPECT_GT(page->sim().chefs[0].x, x0);
  sendKey(page.get(), QEvent::KeyRelease, Qt::Key_D, 0x64, 40);
  // The other chef stands while not working, and keeps working when it was.
  EXPECT_EQ(page->sim().chefs[1].buttons, 0);
  // The switch hands the keys to the second chef. The first must then stand still, which the dx
  // check at the end confirms.
  page->switchChef();
  EXPECT_EQ(page->selfIndex(), 1);
  const int x1 = page->sim().chefs[1].x;
  // The arrow keys steer the controlled chef just as the letter keys do, whichever of the two it
  // is.
  sendKey(page.get(), QEvent::KeyPress, Qt::Key_Left, 0xff51, 113);
  page->ticker().tickAt(800);
  EXPECT_LT(page->sim().chefs[1].x, x1);
  EXPECT_EQ(page->sim().chefs[0].dx, 0);
}

// Each mode puts its own line, or none for the campaign, in front of the same help text. The later
// part follows one page through start, pause and resume; the emotes show only while no card is up.
TEST_F(CookPlayPageTest, StartPauseAndCardTexts) {
  for (const auto& [mode, line] :
       {std::pair{CookMode::campaign, QString()},
        {CookMode::endless, QStringLiteral("Endless: five missed orders end the run.\n")},
        {CookMode::daily, QStringLiteral("Daily kitchen 2026-01-05.\n")}}) {
    CookPlayPage::Args args = campaign("bistro-02");
    args.mode = mode;
    if (mode == CookMode::daily) args.day = "2026-01-05";
    auto page = open(args);
    EXPECT_EQ(textOf(*page, "cook-card-title"),
              QString::fromStdString(CookContent::byId("bistro-02").name));
    EXPECT_EQ(textOf(*page, "cook-card-body"), line + QString::fromUtf8(CookPlayPage::kHelp));
    EXPECT_EQ(buttonsOf(*page), QStringList{"Start"});
    EXPECT_FALSE(page->findChild<QWidget*>("cook-emotes"));
  }
  auto page = open(campaign("bistro-02"));
  page->findChild<QPushButton*>("cook-start")->click();
  EXPECT_TRUE(page->started());
  QApplication::processEvents();
  EXPECT_FALSE(page->findChild<QWidget*>("cook-overlay"));
  EXPECT_TRUE(page->findChild<QWidget*>("cook-emotes"));
  page->findChild<QPushButton*>("cook-pause")->click();
  EXPECT_TRUE(page->paused());
  EXPECT_EQ(textOf(*page, "cook-card-title"), "Paused");
  EXPECT_EQ(buttonsOf(*page), (QStringList{"Resume", "Restart", "Settings"}));
  EXPECT_FALSE(page->findChild<QWidget*>("cook-emotes"));
  EXPECT_TRUE(saveGrab(*page, "cook-play-paused"));
  page->findChild<QPushButton*>("cook-resume")->click();
  EXPECT_FALSE(page->paused());
}

TEST_F(CookPlayPageTest, ACampaignRunIsRecordedOnceWithItsCard) {
  // Five stars elsewhere: a first star here opens a level and a look.
  GameBests::set(cookBestKey("bistro-03"), CookContent::byId("bistro-03").stars[2]);
  GameBests::set(cookBestKey("bistro-04"), CookContent::byId("bistro-04").stars[1]);
  auto page = open(campaign("tutorial-01", CookBotSkill::chef));
  CookBot driver(0, 12345, CookBotSkill::chef);
  // The source replaces the keys for the first chef, while the page's own bot plays the second, so
  // the run needs no events.
  page->setInputSource([&](const CookSim& sim) { return driver.step(sim); });
  page->restart();
  double ms = 0;
  playOut(*page, ms);
  ASSERT_TRUE(page->recorded());
  const CookSim& sim = page->sim();
  EXPECT_EQ(GameBests::of(cookBestKey("tutorial-01")), sim.score);
  const int stars = CookContent::byId("tutorial-01").starsFor(sim.score);
  // The unlock note and the next level checked below depend on a star, so the test stops here
  // without one.
  ASSERT_GE(stars, 1) << "two chef bots should earn a star; score " << sim.score;
  EXPECT_EQ(textOf(*page, "cook-card-title"), "Service over");
  // arg() fills both %1 markers with the score. That is right because this level had no best
  // before, so the first run is also the best.
  EXPECT_EQ(textOf(*page, "cook-result-score"),
            QStringLiteral("Score %1   Best %1").arg(sim.score));
  EXPECT_EQ(textOf(*page, "cook-result-served"),
            QStringLiteral("Served %1   Missed %2").arg(sim.served).arg(sim.missed));
  // U+2605 is the filled star, so only the stars earned are counted.
  EXPECT_EQ(textOf(*page, "cook-result-stars").count(QChar(0x2605)), stars);
  EXPECT_EQ(page->unlockNote(), "New level open. New chef look unlocked");
  EXPECT_EQ(buttonsOf(*page), (QStringList{"Next level", "Play again", "Levels"}));
  EXPECT_EQ(page->next()->id, "tutorial-02");
  EXPECT_TRUE(saveGrab(*page, "cook-play-result"));
  // Pausing or switching after the end does nothing; nothing more is recorded.
  page->togglePause();
  page->switchChef();
  EXPECT_FALSE(page->paused());
  // With the best set to 0, a second recording would show up as the score coming back; without
  // this step it would leave no trace.
  GameBests::set(cookBestKey("tutorial-01"), 0);
  page->ticker().tickAt(ms + 1000);
  EXPECT_EQ(GameBests::of(cookBestKey("tutorial-01")), 0);
}

// Nobody plays in this run: there is no bot and no input source, and the clock alone brings it to
// its end.
TEST_F(CookPlayPageTest, TheDailyKitchenRecordsUnderItsDayAndOffersNoReplay) {
  CookPlayPage::Args args = campaign("tutorial-01");
  args.mode = CookMode::daily;
  args.day = "2026-02-03";
  auto page = open(args);
  page->restart();
  EXPECT_EQ(page->sim().seed(), CookDaily::seedFor("2026-02-03"));
  double ms = 0;
  playOut(*page, ms);
  ASSERT_TRUE(page->recorded());
  // One entry at most is allowed, because an idle run may have no score worth keeping. The next
  // line makes sure that nothing went under the level's own key.
  EXPECT_TRUE(GameBests::entries().size() <= 1);
  EXPECT_EQ(GameBests::of(cookBestKey("tutorial-01")), 0);
  EXPECT_EQ(buttonsOf(*page), QStringList{"Levels"});
  EXPECT_EQ(textOf(*page, "cook-result-stars"), "<none>");
  EXPECT_EQ(page->next(), nullptr);
}

// The level has both dash and throw, so all four touch buttons can appear. The mouse goes first,
// while no touch has yet been seen, to prove that a click does not bring them up.
TEST_F(CookPlayPageTest, TouchShowsTheButtonsForGoodAndAMouseNever) {
  auto page = open(campaign("diner-04"));  // dash and throw
  page->restart();
  QWidget* area = page->playArea();
  QTest::mousePress(area, Qt::LeftButton, {}, QPoint(100, 100));
  QTest::mouseRelease(area, Qt::LeftButton, {}, QPoint(100, 100));
  EXPECT_FALSE(page->findChild<QWidget*>("cook-touch"));
  static QPointingDevice* screen = QTest::createTouchDevice();
  // Each touchEvent() temporary sends its event at the end of its statement, so the press and the
  // move reach the page one after the other.
  QTest::touchEvent(area, screen).press(1, QPoint(100, 300));
  QTest::touchEvent(area, screen).move(1, QPoint(156, 300));
  EXPECT_TRUE(page->findChild<QWidget*>("cook-touch"));
  EXPECT_TRUE(page->controls().stickActive());
  // The finger moved from x 100 to 156; those 56 pixels are already enough for the full deflection
  // of 127.
  EXPECT_EQ(page->controls().read(0, nullptr).dx, 127);
  QTest::touchEvent(area, screen).release(1, QPoint(156, 300));
  EXPECT_FALSE(page->controls().stickActive());
  QStringList letters;
  // The dash at the end of the pattern leaves out the container, which is named just "cook-touch".
  for (const auto* b : page->findChildren<QWidget*>(QRegularExpression("^cook-touch-"))) {
    letters << b->accessibleName();
  }
  letters.sort();
  EXPECT_EQ(letters, (QStringList{"Dash", "Grab or drop", "Throw", "Work"}));
  // Two toggles pause the page and resume it, which puts a card up and takes it away again; the
  // touch buttons must survive that.
  page->togglePause();
  page->togglePause();
  QApplication::processEvents();
  EXPECT_TRUE(page->findChild<QWidget*>("cook-touch"));  // for the life of the page
  EXPECT_TRUE(saveGrab(*page, "cook-play-touch"));
}

TEST_F(CookPlayPageTest, AHoldButtonGoneWhileHeldLetsGo) {
  std::vector<bool> changes;
  // The button has no parent and is deleted by hand below. The list it reports to is declared
  // first, because the destructor still calls back with false when the button is held.
  auto* button = new CookHoldButton("A", [&](bool held) { changes.push_back(held); });
  EXPECT_EQ(button->accessibleName(), "Grab or drop");
  QTest::mousePress(button, Qt::LeftButton);
  QTest::mousePress(button, Qt::LeftButton);  // already held: nothing
  delete button;
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

TEST_F(CookPlayPageTest, HudReadsTheKitchen) {
  auto page = open(campaign("roof-03"));
  page->restart();
  // The cook widgets have no meta-objects of their own: found by name.
  const auto* hud = static_cast<const CookHud*>(page->findChild<QWidget*>("cook-hud"));
  ASSERT_TRUE(hud);
  EXPECT_EQ(hud->scoreText(), "Score 0");
  EXPECT_EQ(hud->comboText(), "");
  // isVisibleTo() asks whether the label would show if the page did, so the result does not depend
  // on the state of the window.
  EXPECT_TRUE(page->findChild<QLabel*>("cook-wind")->isVisibleTo(page.get()));
  EXPECT_TRUE(page->findChild<QLabel*>("cook-dash")->isVisibleTo(page.get()));
  const int total = page->sim().timeLeft;
  // 30 ticks make a second, and a part of a second is rounded up, so the clock shows 0:00 only
  // when no tick is left. With 2671 ticks, (2671 + 29) / 30 is 90 seconds, shown as 1:30.
  EXPECT_EQ(hud->clockText(), QStringLiteral("%1:%2")
                                  .arg((total + 29) / 30 / 60)
                                  .arg((total + 29) / 30 % 60, 2, 10, QLatin1Char('0')));
  EXPECT_EQ(hud->nextOrderText(), "");  // the preview is off
  // Settings are kept among the bests under their own keys. Changing one takes effect with the
  // next frame, with no need to open the page again.
  GameBests::set("cook:set:preview", 1);
  page->ticker().tickAt(100);
  EXPECT_TRUE(hud->nextOrderText().startsWith("Next order ")) << hud->nextOrderText().toStdString();
}

// The kitchen to look at: festival-04 with two bots, running.
TEST_F(CookPlayPageTest, FestivalGrab) {
  auto page = open(campaign("festival-04", CookBotSkill::chef));
  EXPECT_TRUE(saveGrab(*page, "cook-play-start"));
  CookBot driver(0, 12345, CookBotSkill::chef);
  page->setInputSource([&](const CookSim& sim) { return driver.step(sim); });
  page->restart();
  // Each 100 ms frame stays below the five-tick limit, so the 18 seconds run in full: 540 ticks.
  for (int i = 1; i <= 180; ++i) page->ticker().tickAt(i * 100.0);
  QApplication::processEvents();
  EXPECT_TRUE(saveGrab(*page, "cook-play-festival-04"));
}

TEST_F(CookPlayPageTest, LevelsAndCloseLeaveThePage) {
  ui::Navigator navigator;
  navigator.resize(1024, 700);
  navigator.show();
  // A plain page lies underneath, so closing the play page has something to return to and the
  // depth falls from 2 to 1.
  navigator.push(std::make_unique<ui::Route>("root", ui::Route::Kind::page,
                                             [](QWidget* p) { return new QWidget(p); }));
  navigator.push(CookPlayPage::route(campaign("bistro-01"), rig.env));
  ASSERT_EQ(navigator.depth(), 2u);
  auto* close = navigator.top()->view()->findChild<QPushButton*>("cook-close");
  ASSERT_TRUE(close);
  close->click();
  EXPECT_EQ(navigator.depth(), 1u);
}

}  // namespace
}  // namespace qv::games::cook
