/*
 * Drives the escape room boards through real game sessions and checks what the players see. In a
 * PlayGame, tests click options, submit and hint buttons on the host's or guest's board, let the
 * game settle, and then read texts, enabled states and cards. escapeRules reaches into the session
 * for the solutions, so that pick can enter right or deliberately wrong answers. Other tests feed
 * altered views to the guest, play both seats on one device, or put the board on a stage, where
 * the test draws the frames and advances the game's and the stage's schedulers separately.
 */
#include <QAccessible>
#include <QApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "games_core/game_bests.h"
#include "games_engine_play/escape_room_session.h"
#include "games_engine_play/ui/escape_art.h"
#include "games_engine_play/ui/escape_view.h"
#include "games_engine_play/ui/tests/play_board_rig.h"
#include "games_ui/stage/choreo/choreo_owner.h"
#include "games_ui/stage/choreo/ui/choreo_layer.h"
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

// The cast is dereferenced without a check, so this fits only a game whose session is an
// EscapeRoomSession. The reference is good for as long as the controller keeps that session.
EscapeRoomSession& escapeRules(PlayGame& game) {
  return *dynamic_cast<EscapeRoomSession*>(game.rig.a.controller->session());
}

// Gives null when the screen shows no escape board, which the placeholder test relies on. Since
// Screen is a template parameter, the call needs the template keyword to parse.
template <class Screen>
EscapeView* escapeBoard(const Screen& screen) {
  return screen.template find<EscapeView>();
}

// Picks four values on a board, one option per position.
void pick(EscapeView* board, const EscapeRoomSession::Four& values) {
  // Chooses without submitting. A position may already hold its value, as on the stage after a
  // wrong answer, and clicking it again has to leave it chosen.
  for (int pos = 0; pos < 4; ++pos)
    click(board->option(pos, values[static_cast<std::size_t>(pos)]));
}

QString shownText(const QWidget* root) {
  QStringList all;
  for (const QLabel* l : root->findChildren<QLabel*>()) {
    // Asks whether the label would show once its window does, so labels under a hidden parent are
    // left out even though they still exist.
    if (l->isVisibleTo(root->window())) all << l->text();
  }
  // One line break between labels lets a test count them: n labels give n - 1 breaks, as long as
  // no text has breaks of its own.
  return all.join('\n');
}

TEST(EscapeTables, HintsAndCluesReadTheTablesAndLeaveOutWhatTheyLack) {
  struct Case {
    Json hint;
    int variant;
    const char* text;
  };
  // Positions count from 0 in the JSON and from 1 in the text, so pos 2 reads "Digit 3". The last
  // five rows go one past a table (slot 4, symbol 6), go below it (pos -1), send a string for a
  // number, or name an unknown kind; each must give an empty text, not half a sentence.
  for (const Case& c : {
           Case{{{"k", "slot"}, {"slot", 0}, {"sym", 0}}, 0, "Red book uses the circle."},
           Case{{{"k", "slot"}, {"slot", 3}, {"sym", 4}}, 2, "Gold flag uses the moon."},
           Case{{{"k", "sum"}, {"v", 17}}, 0, "The four code digits add up to 17."},
           Case{{{"k", "digit"}, {"pos", 2}, {"v", 5}}, 1, "Digit 3 is 5."},
           Case{{{"k", "step"}, {"pos", 0}, {"sym", 5}}, 1, "Step 1 is the diamond."},
           Case{{{"k", "slot"}, {"slot", 4}, {"sym", 0}}, 0, ""},
           Case{{{"k", "slot"}, {"slot", 0}, {"sym", 6}}, 0, ""},
           Case{{{"k", "step"}, {"pos", -1}, {"sym", 1}}, 0, ""},
           Case{{{"k", "step"}, {"pos", 0}, {"sym", "1"}}, 0, ""},
           Case{{{"k", "riddle"}, {"v", 1}}, 0, ""},
       }) {
    EXPECT_EQ(escape::hintText(c.hint, c.variant).toStdString(), c.text) << c.hint.dump();
  }
  struct Line {
    const char* kind;
    Json item;
    const char* text;
  };
  // The last three rows have one index outside its table each, and that alone empties the whole
  // line.
  for (const Line& c : {
           Line{"code", {{"pos", 1}, {"digit", 7}}, "Digit 2 is 7"},
           Line{"slots", {{"slot", 1}, {"number", 3}}, "Blue book has number 3"},
           Line{"numbers", {{"number", 2}, {"symbol", 1}}, "Number 2 is the triangle"},
           Line{"steps", {{"pos", 3}, {"symbol", 3}}, "Step 4 (4th) is the star"},
           Line{"steps", {{"pos", 4}, {"symbol", 3}}, ""},
           Line{"numbers", {{"number", 2}, {"symbol", 9}}, ""},
           Line{"slots", {{"slot", 7}, {"number", 3}}, ""},
       }) {
    EXPECT_EQ(escape::clueLine(c.kind, c.item, 0).toStdString(), c.text) << c.item.dump();
  }
  // Values read with their defaults; the stage is clamped for the tables only.
  const EscapeRead r = readEscapeView(Json{{"variant", 5}, {"stage", 7}, {"stageCount", 3}});
  // Variants wrap by threes, so 5 and, further down, -1 both mean room 2. Stage 7 is kept as sent,
  // while shown is held at 2, the last stage with a table.
  EXPECT_EQ(r.variant, 2);
  EXPECT_EQ(r.stage, 7);
  EXPECT_EQ(r.shown, 2);
  EXPECT_EQ(r.hintsLeft, 0);
  EXPECT_FALSE(r.lastCorrect);
  EXPECT_EQ(readEscapeView(Json{{"variant", -1}}).variant, 2);
}

// Both players escape over the real session: one wrong code first, a hint
// on each of two stages, and each lock opened from another board.
TEST(EscapeBoard, TwoPlayersEscapeTogether) {
  // The order of the steps matters, because each one spends from the same budget: one mistake and
  // two hints on the first stage, the last hint on the second, none on the third.
  PlayGame game("escape");
  EscapeView* host = escapeBoard(*game.host);
  EscapeView* guest = escapeBoard(*game.guest);
  ASSERT_NE(host, nullptr);
  ASSERT_NE(guest, nullptr);
  EXPECT_TRUE(host->title()->text().startsWith("Puzzle 1 of 3: Code lock"));
  EXPECT_EQ(host->status()->text(), "Mistakes: 0   Hints left: 3");
  EXPECT_EQ(host->hintButton()->text(), "Hint (3 left)");
  EXPECT_TRUE(host->hintButton()->isEnabled());
  EXPECT_TRUE(shownText(host->clueCard()).contains("Your clues (only you can see these)"));
  grab(game.host->root, "escape_start_700");

  // "Try this answer" waits for all four positions.
  EscapeRoomSession::Four code = escapeRules(game).solution(0);
  // The first three digits are the right ones, so the later wrong answer is off in the last
  // position alone.
  for (int pos = 0; pos < 3; ++pos) {
    click(host->option(pos, code[static_cast<std::size_t>(pos)]));
    EXPECT_FALSE(host->submitButton()->isEnabled()) << pos;
  }
  // One above the right digit, wrapping 9 to 0, so it is wrong yet still has a key. The +2 used
  // next is wrong as well and differs from this one, which gives the "3 of 4" below.
  const int wrongDigit = (code[3] + 1) % 10;
  click(host->option(3, wrongDigit));
  EXPECT_TRUE(host->submitButton()->isEnabled());
  // Choosing another option replaces the value.
  click(host->option(3, (code[3] + 2) % 10));
  EXPECT_EQ(host->answer()[3], (code[3] + 2) % 10);
  EXPECT_FALSE(host->option(3, wrongDigit)->selected());
  click(host->submitButton());
  // Both boards are read only after settling, so that the answer's outcome has reached the guest
  // too.
  game.settle();
  for (EscapeView* b : {host, guest}) {
    EXPECT_EQ(b->notQuite()->text(), "Not quite: 3 of 4 are right. Compare your clues again.");
    EXPECT_TRUE(b->notQuite()->isVisible());
    EXPECT_FALSE(b->pips()->isVisible()) << "off the stage there are no pips";
    EXPECT_EQ(b->status()->text(), "Mistakes: 1   Hints left: 3");
  }
  EXPECT_EQ(host->answer()[0], code[0]) << "the values stay after a wrong answer";
  EXPECT_TRUE(host->option(0, code[0])->selected());

  // Two hints use up the stage's share with one left in the game.
  click(guest->hintButton());
  game.settle();
  // The guest asked and the host's button counts down: the hints are one budget for both players.
  EXPECT_EQ(host->hintButton()->text(), "Hint (2 left)");
  ASSERT_NE(host->hintsCard(), nullptr);
  EXPECT_TRUE(shownText(host->hintsCard()).contains("The four code digits add up to"));
  click(host->hintButton());
  game.settle();
  EXPECT_EQ(host->hintButton()->text(), "Hint (1 left)");
  EXPECT_FALSE(host->hintButton()->isEnabled());
  EXPECT_FALSE(guest->hintButton()->isEnabled());
  grab(game.host->root, "escape_hints_700");

  // The guest opens the code lock; both boards move on with an empty picker.
  pick(guest, code);
  click(guest->submitButton());
  game.settle();
  for (EscapeView* b : {host, guest}) {
    EXPECT_EQ(b->title()->text(), "Puzzle 2 of 3: Symbol match");
    for (const auto& v : b->answer()) EXPECT_FALSE(v);
    EXPECT_FALSE(b->submitButton()->isEnabled());
    EXPECT_FALSE(b->notQuite()->isVisible());
    // The count carries over from the first stage, but the button is enabled again: the limit of
    // two holds for a stage, the three hints for the whole game.
    EXPECT_EQ(b->hintButton()->text(), "Hint (1 left)");
    EXPECT_TRUE(b->hintButton()->isEnabled());
    EXPECT_EQ(b->height(), b->heightForWidth(b->width())) << "the board grows with its clues";
    EXPECT_EQ(b->room()->accessibleName(),
              escape::roomName(readEscapeView(game.rig.a.controller->view()).variant) +
                  ". 1 of 3 puzzles solved.");
  }
  // The slot objects head the picker; a slot hint names one of them.
  click(host->hintButton());
  game.settle();
  EXPECT_EQ(host->hintButton()->text(), "Hint (0 left)");
  EXPECT_FALSE(host->hintButton()->isEnabled());
  EXPECT_TRUE(shownText(guest->hintsCard()).contains(" uses the "));
  grab(game.guest->root, "escape_symbols_700");
  // The host opens the second lock and the guest the third, so neither board depends on having
  // sent the previous answer.
  pick(host, escapeRules(game).solution(1));
  click(host->submitButton());
  game.settle();
  EXPECT_EQ(guest->title()->text(), "Puzzle 3 of 3: Sequence");
  EXPECT_EQ(guest->hintsCard(), nullptr) << "the shared hints are the stage's";
  pick(guest, escapeRules(game).solution(2));
  click(guest->submitButton());
  game.settle();

  for (EscapeView* b : {host, guest}) {
    EXPECT_EQ(b->title()->text(), "Room escaped");
    ASSERT_NE(b->resultCard(), nullptr);
    const QString result = shownText(b->resultCard());
    EXPECT_TRUE(result.contains("You escaped together!"));
    EXPECT_TRUE(result.contains("Mistakes along the way: 1."));
    EXPECT_FALSE(b->picker()->isVisible());
    EXPECT_TRUE(b->room()->accessibleName().endsWith(" 3 of 3 puzzles solved. The door is open."));
    EXPECT_TRUE(b->picture()->painter().escaped);
    EXPECT_EQ(b->picture()->painter().solved, 3);
  }
  grab(game.host->root, "escape_won_700");
}

TEST(EscapeBoard, TimeRunsOutAndTheAnswersAreShown) {
  PlayGame game("escape", 1000, 800);
  // Moves the clock on by 900,000 with nobody answering, which has to outlast the game's time
  // limit. The second, shorter settle leaves room for the ending to reach the boards.
  game.settle(900'000);
  game.settle(2000);
  EscapeView* host = escapeBoard(*game.host);
  ASSERT_NE(host, nullptr);
  // A width of 1000 is above the 860 that the last test uses as the bound for the wide layout.
  EXPECT_TRUE(host->wide());
  EXPECT_EQ(host->title()->text(), "Room still locked");
  ASSERT_NE(host->resultCard(), nullptr);
  EXPECT_EQ(host->resultCard()->contentsMargins(), QMargins(16, 16, 16, 16))
      << "the card keeps its padding past its style's polish";
  const QString result = shownText(host->resultCard());
  EXPECT_TRUE(result.contains("Time is up. The room stays locked."));
  EXPECT_TRUE(result.contains("Here is what the answers were."));
  // The session still gives its solutions after the game has ended, so the card is compared with
  // the real answers and not with fixed text.
  const auto code = escapeRules(game).solution(0);
  EXPECT_TRUE(result.contains(
      QStringLiteral("Code: %1 %2 %3 %4").arg(code[0]).arg(code[1]).arg(code[2]).arg(code[3])));
  const auto slots = escapeRules(game).solution(1);
  const int variant = readEscapeView(game.rig.a.controller->view()).variant;
  // One slot, index 2, stands as a sample for the row of slots.
  EXPECT_TRUE(
      result.contains(escape::slotObject(variant, 2) + ": " + escape::symbolName(slots[2])));
  const auto seq = escapeRules(game).solution(2);
  EXPECT_TRUE(result.contains("Sequence: " + escape::symbolName(seq[0]) + ", " +
                              escape::symbolName(seq[1]) + ", " + escape::symbolName(seq[2]) +
                              ", " + escape::symbolName(seq[3])));
  EXPECT_FALSE(host->room()->accessibleName().endsWith("The door is open."));
  grab(game.host->root, "escape_lost_1000");
}

// Views a peer sends: without "stageCount" the placeholder; a watcher's
// view without clues; names outside the tables left out.
TEST(EscapeBoard, PeerViewsThePlaceholderTheWatcherAndStrayIndices) {
  PlayGame game("escape");
  // A real view serves as the base, and each case below changes a copy of it, so only the altered
  // keys can account for a difference.
  Json view = game.rig.a.controller->session()->viewFor("bob");
  Json missing = view;
  missing.erase("stageCount");
  game.hostState(missing, "");
  EXPECT_NE(game.guest->find<MissingGameView>(), nullptr);
  EXPECT_EQ(escapeBoard(*game.guest), nullptr);

  Json watcher = view;
  // A null clue is what makes the board show the watcher's text in place of clues.
  watcher["clue"] = nullptr;
  watcher["hints"] = Json::array(
      {Json{{"k", "slot"}, {"slot", 9}, {"sym", 1}}, Json{{"k", "step"}, {"pos", 1}, {"sym", 2}}});
  game.hostState(watcher, "");
  EscapeView* guest = escapeBoard(*game.guest);
  ASSERT_NE(guest, nullptr);
  EXPECT_TRUE(shownText(guest->clueCard()).contains("You are watching this room."));
  ASSERT_NE(guest->hintsCard(), nullptr);
  const QString hints = shownText(guest->hintsCard());
  EXPECT_TRUE(hints.contains("Step 2 is the square."));
  // One break leaves room for two labels, one of them the readable hint. The hint for slot 9,
  // outside the table, has added no empty line.
  EXPECT_EQ(hints.count('\n'), 1) << hints.toStdString();

  Json odd = view;
  odd["clue"] = Json{
      {"kind", "steps"},
      {"items", Json::array({Json{{"pos", 0}, {"symbol", 42}}, Json{{"pos", 2}, {"symbol", 4}}})}};
  odd["stage"] = 2;
  // 7 wraps to room 1, the laboratory named below, and stage 2 reads as puzzle 3 because stages
  // count from 0.
  odd["variant"] = 7;
  game.hostState(odd, "");
  const QString clues = shownText(guest->clueCard());
  EXPECT_TRUE(clues.contains("Step 3 (3rd) is the moon"));
  // Symbol 42 has no name, so the clue for position 0 is dropped whole while its neighbour stays.
  EXPECT_FALSE(clues.contains("Step 1"));
  EXPECT_EQ(guest->title()->text(), "Puzzle 3 of 3: Sequence");
  EXPECT_TRUE(guest->room()->accessibleName().startsWith("Quiet laboratory. "));
}

TEST(EscapeBoard, AccessibleNamesAndStates) {
  PlayGame game("escape");
  EscapeView* host = escapeBoard(*game.host);
  ASSERT_NE(host, nullptr);
  click(host->option(1, 4));
  QAccessibleInterface* option = QAccessible::queryAccessibleInterface(host->option(1, 4));
  ASSERT_NE(option, nullptr);
  EXPECT_EQ(option->text(QAccessible::Name), "4");
  EXPECT_EQ(option->role(), QAccessible::Button);
  EXPECT_TRUE(option->state().selected);
  EXPECT_FALSE(QAccessible::queryAccessibleInterface(host->option(1, 5))->state().selected);
  // Pressed through assistive technology, it is chosen like a click.
  QAccessible::queryAccessibleInterface(host->option(1, 5))
      ->actionInterface()
      ->doAction(QAccessibleActionInterface::pressAction());
  // Lets events queued by the press run before the answer is read.
  QApplication::processEvents();
  EXPECT_EQ(host->answer()[1], 5);
  // The interface fetched before the press is asked again: its state has to follow the widget, not
  // the moment of the first query.
  EXPECT_FALSE(option->state().selected);
  QAccessibleInterface* room = QAccessible::queryAccessibleInterface(host->room());
  EXPECT_TRUE(room->text(QAccessible::Name).endsWith(". 0 of 3 puzzles solved."));
  // The picture and the option's drawing are not elements of their own.
  EXPECT_TRUE(host->picture()->accessibleName().isEmpty());
  EXPECT_EQ(QAccessible::queryAccessibleInterface(host->submitButton())->text(QAccessible::Name),
            "Try this answer");
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(host->heading())
                  ->text(QAccessible::Name)
                  .startsWith("Puzzle 1 of 3: Code lock. Mistakes: 0"));
}

// Each digit key inks its digit for the face it draws, the chosen one too:
// the digit, inside a button, drew in the button's text role, not in the
// colour set for it (black digits on the dark keys).
TEST(EscapeBoard, DigitsReadOnTheirKeys) {
  PlayGame game("escape");
  EscapeView* host = escapeBoard(*game.host);
  ASSERT_NE(host, nullptr);
  // Chooses 3, so that the loop below measures a chosen key and, with 4, one that is not.
  click(host->option(0, 3));
  game.settle();
  // Relative luminance as WCAG defines it: the sRGB channels are made linear first and then
  // weighted, green the most.
  auto luminance = [](QColor c) {
    auto lin = [](double v) {
      return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
  };
  for (const int v : {3, 4}) {
    EscapeOption* option = host->option(0, v);
    ASSERT_NE(option, nullptr);
    const QImage face = option->grab().toImage();
    // The face's colour, and the drawn digit's strongest ink against it.
    const QColor fill = face.pixelColor(face.width() / 2, 5);
    const double lf = luminance(fill);
    double best = 1;
    QColor ink = fill;
    // The margin of 8 keeps the key's edge out of the search, where a border or the background
    // behind it could pass for ink.
    for (int y = 8; y < face.height() - 8; ++y) {
      for (int x = 8; x < face.width() - 8; ++x) {
        const QColor c = face.pixelColor(x, y);
        const double l = luminance(c);
        // Lighter over darker, each raised by 0.05, so the ratio is 1 for equal colours and 21 for
        // black on white, whichever of the two is the ink.
        const double r = (std::max(l, lf) + 0.05) / (std::min(l, lf) + 0.05);
        if (r > best) best = r, ink = c;
      }
    }
    // 4.5 is the WCAG AA minimum for text of normal size.
    EXPECT_GE(best, 4.5) << v << ": " << ink.name().toStdString() << " on "
                         << fill.name().toStdString();
  }
}

// The digits' rows wrap evenly: no key alone on a line of its own.
TEST(EscapeBoard, DigitRowsWrapEvenly) {
  PlayGame game("escape", 420);
  EscapeView* host = escapeBoard(*game.host);
  ASSERT_NE(host, nullptr);
  game.settle();
  std::map<int, int> perLine;
  // Keys on one line share their y, so the map ends up with one count per line.
  for (int v = 0; v < 10; ++v) ++perLine[host->option(0, v)->y()];
  // Without this the test could pass for nothing: on a single line the least and the most are the
  // same count.
  ASSERT_GT(perLine.size(), 1U) << "the width leaves room for all ten on one line";
  const auto [least, most] = std::minmax_element(
      perLine.begin(), perLine.end(), [](auto& l, auto& r) { return l.second < r.second; });
  // Ten keys may fall as 5 and 5 or as 4, 3 and 3, but not as 9 and 1.
  EXPECT_LE(most->second - least->second, 1);
}

// One person plays both seats: each seat reads its own clues, and the
// controller hands the device to the other seat by hand.
TEST(EscapeBoard, SelfPlayToTheEnd) {
  games::testing::Rig rig(games::testing::copiesOf(playDefinitions()));
  rig.a.host.setDevBuild(true);
  GamesController& c = *rig.a.controller;
  ASSERT_TRUE(c.startSelfPlay("escape"));
  rig.settle(300);
  BoardScreen screen(c, playViewBuilders(), 700, 900);
  EXPECT_EQ(c.selfId(), GamesController::kSeatA);
  for (int s = 0; s < 3; ++s) {
    // Looked up again on each pass instead of kept, because the seat switch at the end of a pass
    // may put another board on the screen.
    EscapeView* board = screen.find<EscapeView>();
    ASSERT_NE(board, nullptr);
    const auto solution = dynamic_cast<EscapeRoomSession*>(c.session())->solution(s);
    pick(board, solution);
    click(board->submitButton());
    rig.settle(300);
    // Switching after each lock lets the first seat solve stages 0 and 2 and the other seat stage
    // 1, so both seats have to be able to answer.
    c.selfPlaySwitchSeat();
    rig.settle(300);
    QApplication::processEvents();
  }
  EscapeView* board = screen.find<EscapeView>();
  ASSERT_NE(board, nullptr);
  EXPECT_EQ(board->title()->text(), "Room escaped");
  EXPECT_EQ(c.status(), GamesStatus::finished);
  c.endSelfPlay();
  // The call is static and its setting outlasts this test, so a mute left on would carry into
  // tests that run later in the same process.
  GameBests::setMuted(false);
}

// On a liquid stage: pips count up, the row shakes, an opened lock sends a
// key to the room; the board owns its moments while it is shown.
TEST(EscapeBoard, OnAStageWrongAnswersCountUpAndLocksSendAKey) {
  PlayGame game("escape");
  StagedBoard staged(*game.rig.a.controller, "neon", "escape");
  EscapeView* board = staged.find<EscapeView>();
  ASSERT_NE(board, nullptr);
  EXPECT_NE(games::testing::findTyped<stage::LiquidSurface>(board->option(0, 0)), nullptr);
  // The director counts one view as owned, this board.
  EXPECT_EQ(stage::ChoreoOwner::ownedViews(staged.stage.director), 1);
  grab(*staged.stage.view, "escape_stage_neon_900");

  const auto code = escapeRules(game).solution(0);
  EscapeRoomSession::Four wrong = code;
  // Only the first digit is off, so three are right: three pips are to light and the fourth is to
  // stay dark.
  wrong[0] = (code[0] + 1) % 10;
  pick(board, wrong);
  // Serials are compared with a value taken beforehand, since a cue may have fired already.
  const int jolts = board->pipsCue().serial();
  click(board->submitButton());
  game.now();
  EXPECT_EQ(board->shownCount(), -1) << "the reaction waits for the frame";
  staged.frames.drawFrame();
  EXPECT_EQ(board->shownCount(), 3);
  // The count to show is known at once, while the pips light one by one on the scheduler.
  EXPECT_EQ(board->litCount(), 0);
  EXPECT_TRUE(board->pips()->isVisible());
  EXPECT_TRUE(board->notQuite()->isVisible());
  // Several passes, because laying out the new row can post events that in turn post more.
  for (int i = 0; i < 4; ++i) QApplication::processEvents();
  EXPECT_EQ(board->height(), board->heightForWidth(board->width()))
      << "the board grows with its pips, nothing squeezed";
  const int pops = board->pipCue(0).serial();
  for (int k = 1; k <= 3; ++k) {
    // Pip k lights at k × 170 ms. Stopping at 169 and adding the last millisecond pins the moment
    // from both sides.
    game.rig.scheduler.advance(169ms);
    EXPECT_EQ(board->litCount(), k - 1) << k;
    game.rig.scheduler.advance(1ms);
    EXPECT_EQ(board->litCount(), k) << k;
  }
  // After three ticks the first pip has popped once, and the row has not moved yet.
  EXPECT_EQ(board->pipCue(0).serial(), pops + 1);
  EXPECT_EQ(board->pipsCue().serial(), jolts);
  game.rig.scheduler.advance(170ms);
  EXPECT_EQ(board->pipsCue().serial(), jolts + 1) << "then the row shakes";
  // The fourth pip stands for the wrong digit and never pops.
  EXPECT_EQ(board->pipCue(3).serial(), 0);
  game.rig.scheduler.advance(1000ms);
  // A further second adds nothing: the count stops at the three right digits.
  EXPECT_EQ(board->litCount(), 3);
  staged.stage.scheduler.advance(1000ms);  // the row at rest
  grab(*staged.stage.view, "escape_stage_pips_neon_900");

  // A hint sends a bulb to the shared hints after the frame.
  auto& flights = staged.stage.view->choreoLayer()->host().flights;
  // Gives earlier flights time to land, so the size checked below counts only what the hint sends.
  staged.stage.scheduler.advance(2000ms);
  ASSERT_TRUE(flights.empty());
  click(board->hintButton());
  game.now();
  EXPECT_TRUE(flights.empty());
  staged.frames.drawFrame();
  ASSERT_EQ(flights.size(), 1u);
  // The hint's flight has a role of its own; the key for an opened lock flies as good and strong
  // further down.
  EXPECT_EQ(flights[0].role, stage::ChoreoRole::opponent);
  staged.stage.scheduler.advance(2000ms);
  ASSERT_TRUE(flights.empty());

  // The right code: the key flies after 420 ms and the room pulses on landing.
  pick(board, code);
  click(board->submitButton());
  game.now();
  EXPECT_EQ(board->shownCount(), -1) << "a new stage hides the pips";
  staged.frames.drawFrame();
  // Taken after the frame and before the key flies, so the one pulse counted below belongs to the
  // landing.
  const int pulses = board->roomCue().serial();
  game.rig.scheduler.advance(419ms);
  EXPECT_TRUE(flights.empty());
  game.rig.scheduler.advance(1ms);
  ASSERT_EQ(flights.size(), 1u);
  EXPECT_EQ(flights[0].role, stage::ChoreoRole::good);
  EXPECT_TRUE(flights[0].strong);
  // Steps of 16 ms up to 1.6 s, ending at the first pulse, so the gain and move read below are
  // those of the landing. If no pulse comes, the loop still ends and the next check fails.
  for (int i = 0; i < 100 && board->roomCue().serial() == pulses; ++i) {
    staged.stage.scheduler.advance(16ms);
  }
  EXPECT_EQ(board->roomCue().serial(), pulses + 1);
  EXPECT_DOUBLE_EQ(board->roomCue().gain(), 1.2);
  EXPECT_EQ(board->roomCue().move(), stage::ChoreoMove::pulse);
  click(board->option(2, 3));
  staged.stage.scheduler.advance(1500ms);
  grab(*staged.stage.view, "escape_stage_symbols_neon_900");
}

// The guest's board on a second pack, narrow and wide.
TEST(EscapeBoard, GrabsOnTheSecondPackNarrowAndWide) {
  PlayGame game("escape");
  for (const QSize size : {QSize(600, 1000), QSize(1000, 760)}) {
    // Built anew for each size over the same game, and gone at the end of the pass, before the
    // next stage is made.
    StagedBoard staged(*game.rig.b.controller, "paper", "escape", size);
    EscapeView* board = staged.find<EscapeView>();
    ASSERT_NE(board, nullptr);
    // 600 stays narrow and 1000 goes wide, so each side of the bound at 860 is seen once.
    EXPECT_EQ(board->wide(), size.width() >= 860);
    grab(*staged.stage.view,
         QStringLiteral("escape_stage_paper_%1x%2").arg(size.width()).arg(size.height()));
  }
}

}  // namespace
}  // namespace qv::games::play
