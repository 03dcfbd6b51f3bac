/*
 * Runs real MemoryCard and MemoryBoard widgets against a virtual scheduler, so every flip, pop,
 * shake and entrance advances only when a test says so. A test changes a card through reconfigure;
 * the card flips and then pops or shakes, and a matched card reports its place to the board. The
 * board gathers reports for 40 ms and passes one joint result to its MemoryReactions, which
 * Recorded stores for checking. Changes to the rig's settings or pack are followed by a rebuild of
 * the view before the cards are looked at.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QGridLayout>
#include <QTest>

#include <chrono>
#include <cmath>
#include <numbers>

#include "base/virtual_scheduler.h"
#include "games_ui/stage/fx/style_motion.h"
#include "games_ui/stage/memory_cards/ui/memory_board.h"
#include "games_ui/stage/memory_cards/ui/memory_card.h"
#include "games_ui/stage/ui/stage_placement.h"
#include "games_ui/stage/ui/tests/stage_rig.h"
#include "safety/ui/reduced_motion.h"

namespace qv::stage {
namespace {

using namespace std::chrono_literals;
using testing::StageRig;
constexpr double kPi = std::numbers::pi;

// Stands in for the stage's own effects and only notes the calls, in order, so tests can check
// both how many came and with which values.
struct Recorded final : MemoryReactions {
  struct Wave {
    QPointF at;
    double cell;
  };
  std::vector<Wave> waves;
  int pushes = 0;
  struct Good {
    double x, y;
    bool remote;
  };
  std::vector<Good> goods;
  void wave(QPointF at, double cell) override { waves.push_back({at, cell}); }
  void push() override { ++pushes; }
  void good(double x, double y, bool remote) override { goods.push_back({x, y, remote}); }
};

// A 4 × rows board on a stage of 400 × 300 at the stage's origin.
struct BoardRig {
  // Raw pointers suffice here: the layout set on the grid makes the cards its children, and Qt
  // parents delete their children.
  explicit BoardRig(std::string pack = "neon", int rows = 4) : rig(std::move(pack)) {
    grid = new QWidget;
    board = new MemoryBoard(grid, rig.board);
    // The size is part of the expected results: 400 × 300 gives a cell of 50 and puts (200, 150)
    // at the fraction (0.5, 0.5).
    board->setGeometry(0, 0, 400, 300);
    board->setReactions(&reactions);
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < 4 * rows; ++i) {
      auto* card = new MemoryCard({.index = i, .rows = rows, .enabled = true});
      layout->addWidget(card, i / 4, i % 4);
      cards.push_back(card);
    }
    board->show();
    rig.drain();
    rig.scheduler.advance(2s);  // past every entrance
  }
  // The board takes reports in global coordinates but reacts in stage coordinates, so tests
  // convert their stage points first.
  QPointF globalOf(QPointF stage) const { return rig.view->mapToGlobal(stage); }
  // Edits a copy of the card's present config, so index, rows and enabled carry over. A card
  // turned down loses its face whatever the caller passed; ownTurn false makes a match count as
  // remote.
  void set(int i, MemoryCardState s, std::optional<std::string> face = "star",
           bool ownTurn = true) {
    auto c = cards[i]->config();
    c.state = s;
    c.face = s == MemoryCardState::down ? std::nullopt : face;
    c.ownTurn = ownTurn;
    cards[i]->reconfigure(c);
  }

  StageRig rig;
  Recorded reactions;
  QWidget* grid = nullptr;
  MemoryBoard* board = nullptr;
  std::vector<MemoryCard*> cards;
};

// The first report opens the window and the second does not extend it: 20 + 19 ms gives nothing,
// one more millisecond reaches 40 and fires. The wave rises midway between (100, 100) and (300,
// 200), at (200, 150).
TEST(MemoryBoard, GathersReportsWithin40MsIntoOneReaction) {
  BoardRig b;
  b.board->matched(b.globalOf({100, 100}), false);
  b.rig.scheduler.advance(20ms);
  b.board->matched(b.globalOf({300, 200}), true);
  b.rig.scheduler.advance(19ms);
  EXPECT_TRUE(b.reactions.waves.empty());
  b.rig.scheduler.advance(1ms);
  ASSERT_EQ(b.reactions.waves.size(), 1u);
  EXPECT_EQ(b.reactions.waves[0].at, QPointF(200, 150));
  EXPECT_DOUBLE_EQ(b.reactions.waves[0].cell, 50);  // min(400, 300) / 6
  EXPECT_EQ(b.reactions.pushes, 1);
  ASSERT_EQ(b.reactions.goods.size(), 1u);
  EXPECT_DOUBLE_EQ(b.reactions.goods[0].x, 0.5);
  EXPECT_DOUBLE_EQ(b.reactions.goods[0].y, 0.5);
  EXPECT_TRUE(b.reactions.goods[0].remote);  // the later report's flag

  // A lone report reacts at its own point.
  b.board->matched(b.globalOf({40, 60}), false);
  b.rig.scheduler.advance(40ms);
  ASSERT_EQ(b.reactions.waves.size(), 2u);
  EXPECT_EQ(b.reactions.waves[1].at, QPointF(40, 60));
  EXPECT_FALSE(b.reactions.goods[1].remote);
}

// The wave and the push are motion and are dropped, but good must still arrive.
TEST(MemoryBoard, ReducedMotionKeepsOnlyTheReaction) {
  BoardRig b;
  b.rig.settings.rm = true;
  // The changed setting is applied to the view by a rebuild, so it has to come before the report.
  b.rig.view->rebuild();
  b.board->matched(b.globalOf({100, 100}), false);
  b.rig.scheduler.advance(40ms);
  EXPECT_TRUE(b.reactions.waves.empty());
  EXPECT_EQ(b.reactions.pushes, 0);
  EXPECT_EQ(b.reactions.goods.size(), 1u);
}

TEST(MemoryBoard, OnTheStageAWaveRisesAtThePair) {
  BoardRig b;
  // With no reactions set, the board falls back on the stage's own effects, where two reports must
  // again make a single wave.
  b.board->setReactions(nullptr);
  b.board->matched(b.globalOf({100, 100}), false);
  b.board->matched(b.globalOf({300, 100}), false);
  b.rig.scheduler.advance(40ms);
  const auto& waves = b.rig.view->placement().fx().waves();
  ASSERT_EQ(waves.size(), 1u);
}

// The pop starts 120 ms before the flip's total time is up: at totalMs - 121 nothing is pending,
// and one millisecond later both cards have reported. Another 40 ms closes the board's window.
TEST(MemoryCard, AMatchPopsBeforeTheFlipEndsAndReportsToTheBoard) {
  BoardRig b;
  const MemoryFlip& f = MemoryFlip::of(LiquidStyle::neon);
  b.set(0, MemoryCardState::matched, "star", false);
  b.set(5, MemoryCardState::matched, "star", false);
  EXPECT_TRUE(b.cards[0]->flipping());
  b.rig.scheduler.advance(std::chrono::milliseconds(f.totalMs() - 121));
  EXPECT_TRUE(b.board->pending().empty());
  b.rig.scheduler.advance(1ms);
  EXPECT_EQ(b.board->pending().size(), 2u);
  EXPECT_TRUE(b.board->remote());
  b.rig.scheduler.advance(40ms);
  ASSERT_EQ(b.reactions.waves.size(), 1u);
  // QRect::center works in whole pixels and falls half a pixel short for even sizes. The added 0.5
  // makes up for that, and the tolerance of 1 takes in the rounding of the midpoint.
  const QPointF mid = (b.cards[0]->geometry().center() + b.cards[5]->geometry().center()) / 2.0;
  EXPECT_NEAR(b.reactions.waves[0].at.x(), mid.x() + 0.5, 1);
  EXPECT_NEAR(b.reactions.waves[0].at.y(), mid.y() + 0.5, 1);
  b.rig.scheduler.advance(700ms);
  EXPECT_DOUBLE_EQ(b.cards[0]->pop(), 1);
}

// Under reduced motion a press does not sink the card, a match has its pop at the end value at
// once, and neither a report nor a shake follows.
TEST(MemoryCard, ReducedMotionCrossFadesAndSkipsPressShakeAndReport) {
  BoardRig b;
  b.rig.settings.rm = true;
  b.rig.view->rebuild();
  MemoryCard& card = *b.cards[0];
  EXPECT_TRUE(card.look().reduced);
  QTest::mousePress(&card, Qt::LeftButton);
  b.rig.scheduler.advance(100ms);
  EXPECT_EQ(card.press(), 0);
  QTest::mouseRelease(&card, Qt::LeftButton);
  EXPECT_FALSE(card.breathes());

  b.set(0, MemoryCardState::matched);
  EXPECT_DOUBLE_EQ(card.pop(), 1);
  // The cross-fade is still running after 149 ms and over by 169.
  b.rig.scheduler.advance(149ms);
  EXPECT_TRUE(card.flipping());
  b.rig.scheduler.advance(20ms);
  EXPECT_FALSE(card.flipping());
  b.rig.scheduler.advance(1s);
  EXPECT_TRUE(b.board->pending().empty());
  EXPECT_TRUE(b.reactions.goods.empty());

  b.set(1, MemoryCardState::mismatch);
  b.rig.scheduler.advance(1s);
  EXPECT_FALSE(b.cards[1]->shaking());
  // 1 is the resting value of shake, so it also holds for a card that never shook.
  EXPECT_DOUBLE_EQ(b.cards[1]->shake(), 1);
}

// The shake waits for windup and turn, not for the flip's whole time: none one millisecond before
// that point, running 19 ms after it.
TEST(MemoryCard, AMismatchShakesOnceTheCardHasLanded) {
  BoardRig b("candy");
  const MemoryFlip& f = MemoryFlip::of(LiquidStyle::candy);
  b.set(2, MemoryCardState::mismatch);
  b.rig.scheduler.advance(std::chrono::milliseconds(f.windupMs + f.turnMs - 1));
  EXPECT_FALSE(b.cards[2]->shaking());
  b.rig.scheduler.advance(20ms);
  EXPECT_TRUE(b.cards[2]->shaking());
  // Hidden again before its shake: none starts.
  b.set(3, MemoryCardState::mismatch);
  b.set(3, MemoryCardState::down);
  b.rig.scheduler.advance(2s);
  EXPECT_DOUBLE_EQ(b.cards[3]->shake(), 1);
  EXPECT_FALSE(b.cards[3]->shaking());
}

// A reversed flip has to set out from the angle on screen. Starting from the full half turn would
// make the card jump, as it is still short of pi when turned back.
TEST(MemoryCard, AFlipReversedHalfWayStartsFromTheShownAngle) {
  BoardRig b("glass");
  MemoryCard& card = *b.cards[4];
  b.set(4, MemoryCardState::up);
  b.rig.scheduler.advance(500ms);
  const double shown = card.shownAngle();
  EXPECT_GT(shown, 0.3);
  EXPECT_LT(shown, kPi);
  b.set(4, MemoryCardState::down);
  EXPECT_DOUBLE_EQ(card.fromAngle(), shown);
  EXPECT_DOUBLE_EQ(card.toAngle(), 0);
  EXPECT_NEAR(card.shownAngle(), shown, 1e-9);  // no jump
  b.rig.scheduler.advance(2s);
  EXPECT_DOUBLE_EQ(card.shownAngle(), 0);
}

// The flat pack brings no look of its own here and falls back on glass; later packs reach the
// existing cards through update and rebuild.
TEST(MemoryCard, LookFollowsThePackAndFlatIsGlass) {
  BoardRig b("flat");
  EXPECT_EQ(b.cards[0]->look().style, LiquidStyle::glass);
  EXPECT_TRUE(b.cards[0]->look().onStage);
  b.rig.director.update(true, "retro_handheld", false, 5);
  b.rig.view->rebuild();
  EXPECT_EQ(b.cards[0]->look().style, LiquidStyle::retro);
  // A down card breathes on a stage whose style breathes; candy does.
  b.rig.director.update(true, "candy", false, 5);
  b.rig.view->rebuild();
  EXPECT_TRUE(b.cards[0]->breathes());
  b.set(0, MemoryCardState::up);
  EXPECT_FALSE(b.cards[0]->breathes());
}

TEST(MemoryCard, OffStageGlassNoBreathingAndThePlatformsReducedMotion) {
  base::VirtualScheduler scheduler;
  safety_ui::FixedMotionPreference motion(true);
  // Declared after the scheduler and the motion preference, so the host and its card are destroyed
  // before the objects the card was given pointers to.
  QWidget host;
  auto* card = new MemoryCard({.index = 0}, {&scheduler, &scheduler.clock(), &motion}, &host);
  card->resize(80, 100);
  host.show();
  EXPECT_EQ(card->look().style, LiquidStyle::glass);
  EXPECT_TRUE(card->look().reduced);
  EXPECT_FALSE(card->look().full);
  EXPECT_FALSE(card->breathes());
  // Off the stage there is no entrance to wait for, so the card stands at its end value from the
  // start.
  EXPECT_DOUBLE_EQ(card->enter(), 1);
  // The look follows the preference at once, without a reconfigure.
  motion.setReduced(false);
  EXPECT_FALSE(card->look().reduced);
  auto c = card->config();
  c.state = MemoryCardState::matched;
  c.face = "gem";
  card->reconfigure(c);
  scheduler.advance(3s);
  EXPECT_DOUBLE_EQ(card->pop(), 1);  // popped, with no board to tell
}

TEST(MemoryCard, EntranceRingsFromTheCentre) {
  for (const int rows : {4, 5}) {
    StageRig rig("neon");
    QWidget* grid = new QWidget(rig.board);
    std::vector<MemoryCard*> cards;
    for (int i = 0; i < 4 * rows; ++i) {
      cards.push_back(new MemoryCard({.index = i, .rows = rows}, {}, grid));
    }
    grid->show();
    const int stagger = MotionSpec::of(LiquidStyle::neon).staggerMs;
    // One stagger plus about one frame: the inner ring has just begun to enter, while every other
    // card still waits at 0.
    rig.scheduler.advance(std::chrono::milliseconds(stagger + 17));
    for (int i = 0; i < 4 * rows; ++i) {
      const bool inner = memoryRing(i, 4, rows) == 1;
      EXPECT_EQ(cards[i]->enter() > 0, inner) << rows << " " << i;
    }
    rig.scheduler.advance(2s);
    for (auto* c : cards) EXPECT_DOUBLE_EQ(c->enter(), 1);
  }
}

TEST(MemoryCard, SidesRepaintOnlyAtTheHalfWayChangeAndOnPopTicks) {
  BoardRig b("neon");
  MemoryCard& card = *b.cards[0];
  card.resize(90, 70);
  card.grab();
  const int back = card.backPaints(), face = card.facePaints();
  EXPECT_EQ(face, 0);
  b.set(0, MemoryCardState::up);
  // grab renders the card after each 16 ms step, so repaints asked for in different steps are
  // counted apart. Forty steps make 640 ms, enough for the whole flip, in which the face may be
  // painted only once.
  for (int i = 0; i < 40; ++i) {
    b.rig.scheduler.advance(16ms);
    card.grab();
  }
  EXPECT_FALSE(card.flipping());
  EXPECT_EQ(card.backPaints(), back);
  EXPECT_EQ(card.facePaints(), 1);

  b.set(0, MemoryCardState::matched);
  int ticks = 0;
  double last = card.pop();
  for (int i = 0; i < 60; ++i) {
    b.rig.scheduler.advance(16ms);
    // Counts the steps in which the pop really moved; each of them has to cost one face paint and
    // no more.
    if (card.pop() != last && card.pop() > 0) ++ticks;
    last = card.pop();
    card.grab();
  }
  EXPECT_DOUBLE_EQ(card.pop(), 1);
  // The state change repaints once; then one paint per pop tick.
  EXPECT_EQ(card.facePaints(), 1 + 1 + ticks);
  EXPECT_EQ(card.backPaints(), back);
}

}  // namespace
}  // namespace qv::stage

namespace qv::stage {
namespace {

// The press is partly down after 40 ms and fully down by 90, past the 70 ms it takes. After
// release it must settle at exactly 0.
TEST(MemoryCard, PressSinksIn70MsAndSpringsBack) {
  BoardRig b("glass");
  MemoryCard& card = *b.cards[0];
  QTest::mousePress(&card, Qt::LeftButton);
  b.rig.scheduler.advance(40ms);
  EXPECT_GT(card.press(), 0.3);
  EXPECT_LT(card.press(), 1);
  b.rig.scheduler.advance(50ms);
  EXPECT_DOUBLE_EQ(card.press(), 1);
  QTest::mouseRelease(&card, Qt::LeftButton);
  b.rig.scheduler.advance(2s);
  EXPECT_DOUBLE_EQ(card.press(), 0);
  // A face-up card does not press.
  b.set(1, MemoryCardState::up);
  QTest::mousePress(b.cards[1], Qt::LeftButton);
  b.rig.scheduler.advance(100ms);
  EXPECT_EQ(b.cards[1]->press(), 0);
  QTest::mouseRelease(b.cards[1], Qt::LeftButton);
}

// With no stage above it the board has nothing to map the point onto, so the report is dropped at
// once rather than left pending.
TEST(MemoryBoard, OffTheStageAReportIsDropped) {
  QWidget host;
  Recorded reactions;
  auto* board = new MemoryBoard(new QWidget, &host);
  board->setReactions(&reactions);
  board->matched(QPointF(10, 10), true);
  EXPECT_TRUE(board->pending().empty());
  EXPECT_TRUE(reactions.goods.empty());
}

}  // namespace
}  // namespace qv::stage
