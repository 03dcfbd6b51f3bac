/*
 * Plays the rhythm game on real boards and reads back what they show: lit pads, chips, buttons,
 * status texts and stored bests. Most rounds go through clicks on the widgets, with the session's
 * own pattern telling the test which pads are right or wrong. Time moves only when a test advances
 * the rig's scheduler or settles the rig, so playback can be checked to the millisecond. Other
 * tests hand a board altered view maps, put it on a stage behind an intro, or let one device play
 * both seats. Stored bests are shared by the whole process and have to be cleared around a test.
 */
#include <QAccessible>
#include <QApplication>
#include <QScreen>

#include <algorithm>

#include <gtest/gtest.h>

#include "games_art/art_keys.h"
#include "games_art/ui/art_elements.h"
#include "games_core/game_action.h"
#include "games_core/game_bests.h"
#include "games_engine_play/rhythm_session.h"
#include "games_engine_play/ui/rhythm_view.h"
#include "games_engine_play/ui/tests/play_board_rig.h"
#include "games_ui/stage/liquid/ui/liquid_surface.h"
#include "games_ui/ui/board/game_widgets.h"

namespace qv::games::play {
namespace {

using namespace std::chrono_literals;
using testing::BoardScreen;
using testing::click;
using testing::grab;
using testing::PlayGame;
using testing::StagedBoard;

// Bests outlive a single game, so they are wiped on both sides of a test. Declare it before the
// PlayGame: locals are destroyed in reverse order, so the last wipe then comes after the boards
// that could still record a best are gone.
struct FreshBests {
  FreshBests() { GameBests::clear(); }
  ~FreshBests() { GameBests::clear(); }
};

// The session as seat a holds it, used as the source of the expected pattern. The cast is
// dereferenced unchecked, so the game must be running "rhythm".
RhythmSession& rhythmRules(PlayGame& game) {
  return *dynamic_cast<RhythmSession*>(game.rig.a.controller->session());
}

// Looks the board up by type in the given screen; tests that depend on it assert that it is not
// null before use.
RhythmView* rhythmBoard(const BoardScreen& screen) {
  return screen.find<RhythmView>();
}

// The screen whose player holds the turn.
RhythmView* boardAtTurn(PlayGame& game) {
  // Looked up afresh on each call, because the acting screen changes once a round is completed.
  return rhythmBoard(game.toAct());
}

// The player at the turn starts repeating and taps the whole pattern.
void repeatRound(PlayGame& game) {
  // Fetched once for the whole round: the turn passes to the partner only after the last tap, so
  // these clicks all belong to one board.
  RhythmView* board = boardAtTurn(game);
  click(board->startButton());
  game.settle();
  for (int pad : rhythmRules(game).pattern()) {
    click(board->pad(pad));
    // Each tap is settled before the next, so the taps reach the session one at a time and in
    // pattern order.
    game.settle();
  }
}

// Pads are numbered 0 to 3. Indexes just outside that range, 4 and -1, must give empty text.
TEST(RhythmTables, PadNamesSymbolsAndLabels) {
  const char* names[] = {"Red", "Blue", "Green", "Yellow"};
  const char* symbols[] = {"\u25B2", "\u25CF", "\u25A0", "\u25C6"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(rhythm::padName(i).toStdString(), names[i]);
    EXPECT_EQ(rhythm::padSymbol(i).toStdString(), symbols[i]);
  }
  EXPECT_EQ(rhythm::padLabel(0).toStdString(), "Red pad, \u25B2");
  EXPECT_TRUE(rhythm::padName(4).isEmpty());
  EXPECT_TRUE(rhythm::padSymbol(-1).isEmpty());
}

// A pad is painted in the colour it is named after: players call the pads
// out by colour.
TEST(RhythmTables, EachPadIsPaintedInItsNamedColour) {
  // An inclusive hue range for one pad. Red lies around 0 on the colour wheel, so its range starts
  // below zero.
  struct Case {
    int pad;
    int fromHue;  // degrees
    int toHue;
  };
  PlayGame game("rhythm");
  RhythmView* board = rhythmBoard(*game.host);
  ASSERT_NE(board, nullptr);
  for (const Case c : {Case{0, -20, 20}, Case{1, 190, 250}, Case{2, 90, 170}, Case{3, 30, 70}}) {
    const games_art::ArtPalette& palette =
        games_art::ArtPalette::of(board->pad(c.pad)->art()->skin());
    for (const std::uint32_t argb : {palette.body, palette.glow}) {
      int hue = QColor::fromRgba(argb).hsvHue();
      // Hues come back as 0 to 359, so a red at 350 is moved to -10 to fall within -20..20. The
      // other ranges do not cross zero and are compared as they are.
      if (hue > 180 && c.fromHue < 0) hue -= 360;
      EXPECT_GE(hue, c.fromHue) << rhythm::padName(c.pad).toStdString();
      EXPECT_LE(hue, c.toHue) << rhythm::padName(c.pad).toStdString();
    }
  }
}

TEST(RhythmBoard, PlaybackLightsEachStepFor650msAndReplayRestarts) {
  FreshBests fresh;
  PlayGame game("rhythm");
  RhythmView* host = rhythmBoard(*game.host);
  ASSERT_NE(host, nullptr);
  const std::vector<int> pattern = rhythmRules(game).pattern();
  ASSERT_EQ(pattern.size(), 2u);
  // The board started its playback when it was built, at the clock's now.
  EXPECT_EQ(host->playbackStep(), -1);
  // One millisecond short of the first step, then exactly on it, which pins the lead-in at 650 ms.
  // Step 0 lights at 650, step 1 at 1300, and playback ends at 1950.
  game.rig.scheduler.advance(649ms);
  EXPECT_EQ(host->litPad(), -1);
  game.rig.scheduler.advance(1ms);
  EXPECT_EQ(host->playbackStep(), 0);
  EXPECT_EQ(host->litPad(), pattern[0]);
  EXPECT_TRUE(host->pad(pattern[0])->lit());
  EXPECT_TRUE(host->chipSurfaces()[0]->options().selected);
  game.rig.scheduler.advance(650ms);
  // The step is checked as well as the pad, since a pattern that repeats a pad would leave litPad
  // unchanged between steps.
  EXPECT_EQ(host->playbackStep(), 1);
  EXPECT_EQ(host->litPad(), pattern[1]);
  EXPECT_FALSE(host->chipSurfaces()[0]->options().selected);
  game.rig.scheduler.advance(650ms);
  EXPECT_EQ(host->litPad(), -1);
  EXPECT_FALSE(host->playing());

  game.rig.scheduler.advance(1000ms);
  click(host->replayButton());
  // The second click comes 400 ms into the first replay. Had that replay's timing survived, step 0
  // would light 250 ms later, well within the 649 ms wait below.
  game.rig.scheduler.advance(400ms);
  click(host->replayButton());
  EXPECT_EQ(host->playbackStep(), -1) << "a replay starts again from the first step";
  game.rig.scheduler.advance(649ms);
  EXPECT_EQ(host->playbackStep(), -1);
  game.rig.scheduler.advance(1ms);
  EXPECT_EQ(host->playbackStep(), 0);
}

TEST(RhythmBoard, ShowThenEchoForThePlayerAtTheTurnAndThePartner) {
  FreshBests fresh;
  PlayGame game("rhythm");
  RhythmView* mine = boardAtTurn(game);
  RhythmView* theirs = rhythmBoard(game.waiting());
  ASSERT_NE(mine, nullptr);
  ASSERT_NE(theirs, nullptr);
  EXPECT_EQ(mine->status()->text(), "Watch the pattern, then press Start repeating.");
  EXPECT_EQ(theirs->status()->text(), "Your partner is watching the pattern.");
  EXPECT_EQ(mine->stats()->text(), "Streak: 0   Best: 0   Length: 2");
  EXPECT_TRUE(mine->startButton()->isVisible());
  EXPECT_FALSE(theirs->startButton()->isVisible());
  EXPECT_TRUE(theirs->replayButton()->isVisible());
  EXPECT_GE(mine->startButton()->height(), 48);
  EXPECT_GE(mine->startButton()->width(), 44);
  EXPECT_TRUE(mine->chips()->isVisible());
  EXPECT_FALSE(mine->pad(0)->isEnabled()) << "no taps while watching";
  // The cap comes from the height of the whole screen, not of the window: 27% of it, kept within
  // 140..360. A screen 1000 high allows 270, one 1440 high gives 388 and is held to 360, and one
  // 400 high is raised to 140.
  const int most =
      std::clamp(static_cast<int>(0.27 * mine->screen()->geometry().height()), 140, 360);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(mine->pad(i)->width(), mine->pad(i)->height());
    EXPECT_LE(mine->pad(i)->width(), most);
    EXPECT_GE(mine->pad(i)->width(), 64);
  }
  grab(game.toAct().root, "rhythm_show_700");

  click(mine->startButton());
  game.settle();
  // Both pointers were taken before the phase changed, so this also relies on the boards being
  // updated in place and not rebuilt.
  for (RhythmView* b : {mine, theirs}) {
    EXPECT_FALSE(b->chips()->isVisible()) << "no chips while echoing";
    EXPECT_FALSE(b->replayButton()->isVisible());
    EXPECT_EQ(b->stepLine()->text(), "Step 1 of 2");
  }
  EXPECT_EQ(mine->status()->text(), "Repeat the pattern from memory.");
  EXPECT_EQ(theirs->status()->text(), "Your partner is repeating the pattern.");
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(mine->pad(i)->isEnabled());
    EXPECT_FALSE(theirs->pad(i)->isEnabled());
  }
  grab(game.toAct().root, "rhythm_echo_700");

  // A tap lights its pad for 200 ms.
  const int first = rhythmRules(game).pattern()[0];
  click(mine->pad(first));
  // Checked before any settle, because settling may move the clock and use up part of the 200 ms.
  EXPECT_EQ(mine->litPad(), first);
  EXPECT_TRUE(mine->pad(first)->lit());
  game.rig.scheduler.advance(199ms);
  EXPECT_EQ(mine->litPad(), first);
  game.rig.scheduler.advance(1ms);
  EXPECT_EQ(mine->litPad(), -1);
  game.settle();
  EXPECT_EQ(mine->stepLine()->text(), "Step 2 of 2");
}

// Rounds pass between the players until a wrong tap ends the run; the
// missed step is outlined in the chips.
TEST(RhythmBoard, PlayedToAWrongTapOverTheRealSession) {
  FreshBests fresh;
  PlayGame game("rhythm");
  const std::string first = *game.rig.a.controller->turn();
  repeatRound(game);
  EXPECT_NE(*game.rig.a.controller->turn(), first) << "the partner repeats the next round";
  // The run starts at length 2 and grows by one for each completed round. The best stays at 0
  // while the run is still going.
  EXPECT_EQ(boardAtTurn(game)->stats()->text(), "Streak: 1   Best: 0   Length: 3");
  repeatRound(game);
  RhythmView* board = boardAtTurn(game);
  click(board->startButton());
  game.settle();
  const std::vector<int> pattern = rhythmRules(game).pattern();
  click(board->pad(pattern[0]));
  game.settle();
  // Adding one modulo 4 gives a different pad whatever the pattern holds, for example 3 becomes 0.
  // The miss is therefore at index 1, the chip expected to be outlined below.
  click(board->pad((pattern[1] + 1) % 4));
  game.settle();
  for (const auto* screen : {game.host.get(), game.guest.get()}) {
    RhythmView* b = rhythmBoard(*screen);
    EXPECT_EQ(b->status()->text(),
              "Run over. Play again for a new best. The missed step is outlined below.");
    ASSERT_EQ(b->chipSurfaces().size(), pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      EXPECT_EQ(b->chipSurfaces()[i]->options().lose, i == 1) << i;
    }
    // Off the stage too the missed step shows its outline.
    const QImage missed = b->chipSurfaces()[1]->grab().toImage();
    const QImage other = b->chipSurfaces()[0]->grab().toImage();
    const QColor error = argbColor(gameThemeOf(b).scheme.error);
    // Samples one pixel in from the left edge at mid-height, where the outline runs clear of the
    // chip's symbol.
    EXPECT_EQ(missed.pixelColor(1, missed.height() / 2).rgb(), error.rgb());
    EXPECT_NE(other.pixelColor(1, other.height() / 2).rgb(), error.rgb());
    EXPECT_FALSE(b->pad(0)->isEnabled());
    EXPECT_FALSE(b->startButton()->isVisible());
    EXPECT_EQ(b->signature(), "finished");
    // Pad names are joined by ", ", so the four pads of this third round give three separators.
    EXPECT_EQ(b->chips()->accessibleName().count(", "), static_cast<int>(pattern.size()) - 1);
  }
  // Two rounds were completed before the miss, and the unfinished third does not count.
  EXPECT_EQ(RhythmBest::of("alice", "bob"), 2);
  // Each board records the pair's best from its own view, the host's too.
  GameBests::clear();
  rhythmBoard(*game.host)->refresh();
  EXPECT_EQ(RhythmBest::of("alice", "bob"), 2);
  grab(game.host->root, "rhythm_lost_700");
}

// Peer views: a finished 24-step run, the best of the pair, the pattern's
// entries outside the pads, the placeholder.
TEST(RhythmBoard, PeerViewsEndsBestsAndStrayPads) {
  FreshBests fresh;
  PlayGame game("rhythm");
  Json view = rhythmRules(game).viewFor("bob");
  Json full = view;
  full["finished"] = true;
  // With no failed step the status must leave out the sentence about the outlined miss.
  full["failedAt"] = -1;
  full["pattern"] = std::vector<int>(24, 1);
  full["best"] = 9;
  game.hostState(full, "");
  RhythmView* guest = rhythmBoard(*game.guest);
  ASSERT_NE(guest, nullptr);
  EXPECT_EQ(guest->status()->text(), "Run over. Play again for a new best.");
  EXPECT_EQ(RhythmBest::of("bob", "alice"), 9) << "the guest records the pair's best";

  Json huge = view;
  huge["best"] = 500;
  // 7 and -1 name no pad and are dropped, leaving 0 and 2: two chips, read out as Red and Green.
  huge["pattern"] = Json::array({0, 7, -1, 2});
  game.hostState(huge, "bob");
  EXPECT_EQ(RhythmBest::of("bob", "alice"), 9) << "no streak reaches 500";
  EXPECT_EQ(guest->chipSurfaces().size(), 2u);
  EXPECT_EQ(guest->chips()->accessibleName(), "Pattern: Red, Green");
  // 26 advances of 100 ms make 2600 ms, enough for four steps of 650 ms. A stray entry still in
  // the playback would have its turn to light within that time.
  for (int i = 0; i < 4 * 650 / 100; ++i) {
    game.rig.scheduler.advance(100ms);
    EXPECT_TRUE(guest->litPad() == -1 || guest->litPad() == 0 || guest->litPad() == 2)
        << guest->litPad();
  }

  Json none = view;
  // Without a phase the view cannot be shown as a rhythm board, so the container falls back to the
  // placeholder. The guest pointer is not used after this.
  none.erase("phase");
  game.hostState(none, "bob");
  EXPECT_NE(game.guest->find<MissingGameView>(), nullptr);
}

TEST(RhythmBoard, TheIntroHoldsThePlaybackUntilItClears) {
  FreshBests fresh;
  PlayGame game("rhythm");
  StagedBoard staged(*game.rig.a.controller, "neon", "rhythm", {700, 900});
  RhythmView* board = staged.find<RhythmView>();
  ASSERT_NE(board, nullptr);
  staged.stage.model.intro().set(true);
  EXPECT_TRUE(board->hidden());
  EXPECT_FALSE(board->chips()->isVisible());
  // The round is repeated; the next show phase begins under the intro.
  auto& side = game.rig.a.controller->turn() == game.rig.a.id ? game.rig.a : game.rig.b;
  // Actions go straight to the acting seat's controller, so the round can be finished while the
  // intro hides this board.
  side.controller->play(GameAction("ready", Json::object()));
  game.settle();
  for (int pad : rhythmRules(game).pattern()) {
    side.controller->play(GameAction("tap", Json{{"pad", pad}}));
    game.settle();
  }
  ASSERT_EQ(rhythmRules(game).pattern().size(), 3u);
  EXPECT_FALSE(board->playing());
  // Counted from here, a running playback would have its third step lit at 1950 ms; the held one
  // has not begun.
  game.rig.scheduler.advance(2000ms);
  EXPECT_EQ(board->litPad(), -1);
  EXPECT_FALSE(board->chips()->isVisible());
  staged.stage.model.intro().set(false);
  EXPECT_TRUE(board->chips()->isVisible());
  EXPECT_TRUE(board->playing());
  // Playback starts from the top once the intro clears, with the full 650 ms lead-in, and does not
  // skip the time spent hidden.
  EXPECT_EQ(board->playbackStep(), -1);
  game.rig.scheduler.advance(650ms);
  EXPECT_EQ(board->playbackStep(), 0);
  EXPECT_EQ(board->litPad(), rhythmRules(game).pattern()[0]);
  grab(*staged.stage.view, "rhythm_stage_neon_700");
}

TEST(RhythmBoard, MutedSoundsPlayNoClickAndPadsNameThemselves) {
  FreshBests fresh;
  PlayGame game("rhythm");
  RhythmView* board = boardAtTurn(game);
  auto& side = game.rig.a.controller->turn() == game.rig.a.id ? game.rig.a : game.rig.b;
  click(board->startButton());
  game.settle();
  // Counted after the start button was pressed, so only the two pad taps can change the number.
  const int clicks = side.sounds.clicks;
  side.controller->soundMuted = true;
  click(board->pad(rhythmRules(game).pattern()[0]));
  EXPECT_EQ(side.sounds.clicks, clicks);
  side.controller->soundMuted = false;
  // This tap completes the two-step round, which is why the pads are expected to be disabled
  // further down.
  click(board->pad(rhythmRules(game).pattern()[1]));
  EXPECT_EQ(side.sounds.clicks, clicks + 1);

  QAccessibleInterface* pad = QAccessible::queryAccessibleInterface(board->pad(3));
  ASSERT_NE(pad, nullptr);
  EXPECT_EQ(pad->text(QAccessible::Name).toStdString(), "Yellow pad, \u25C6");
  EXPECT_EQ(pad->role(), QAccessible::Button);
  EXPECT_TRUE(pad->state().disabled) << "the run moved on to the partner";
  // Only the nine-character prefix is compared, as the pad names after it depend on the session's
  // pattern.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(board->chips())->text(QAccessible::Name).left(9),
            "Pattern: ");
}

TEST(RhythmBoard, SelfPlayToTheEnd) {
  games::testing::Rig rig(games::testing::copiesOf(playDefinitions()));
  rig.a.host.setDevBuild(true);
  GamesController& c = *rig.a.controller;
  ASSERT_TRUE(c.startSelfPlay("rhythm"));
  rig.settle(300);
  BoardScreen screen(c, playViewBuilders(), 700, 900);
  auto& session = *dynamic_cast<RhythmSession*>(c.session());
  for (int round = 0; round < 2; ++round) {
    // Searched for again each round, since the one screen switches to the other seat when the turn
    // passes.
    RhythmView* board = screen.find<RhythmView>();
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(c.selfId(), *c.turn()) << "the device follows the turn";
    click(board->startButton());
    rig.settle(300);
    for (int pad : session.pattern()) {
      click(board->pad(pad));
      rig.settle(300);
    }
  }
  RhythmView* board = screen.find<RhythmView>();
  click(board->startButton());
  rig.settle(300);
  // Two completed rounds have made the pattern four long; a wrong first tap ends the run at once.
  click(board->pad((session.pattern()[0] + 1) % 4));
  rig.settle(300);
  EXPECT_EQ(c.status(), GamesStatus::finished);
  EXPECT_TRUE(board->status()->text().startsWith("Run over."));
  c.endSelfPlay();
  // This switch is process-wide too, so it is put back for the tests that run afterwards.
  GameBests::setMuted(false);
}

TEST(RhythmBoard, GrabsOnTheSecondPackNarrowAndWide) {
  FreshBests fresh;
  PlayGame game("rhythm");
  for (const QSize size : {QSize(420, 900), QSize(1000, 760)}) {
    // Built anew for each size and destroyed before the next, while the game and its controller
    // outlive both.
    StagedBoard staged(*game.rig.b.controller, "paper", "rhythm", size);
    ASSERT_NE(staged.find<RhythmView>(), nullptr);
    grab(*staged.stage.view,
         QStringLiteral("rhythm_stage_paper_%1x%2").arg(size.width()).arg(size.height()));
  }
}

}  // namespace
}  // namespace qv::games::play
