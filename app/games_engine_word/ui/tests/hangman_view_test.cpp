/*
 * Plays hangman through its board widgets and checks what the players would see, on flat screens
 * for a host and a guest and on an animated stage for the host. A test starts a real session,
 * swaps the dealt word for a known one with deal(), taps letter keys and reads the boards back.
 * Session time and stage time are separate: settle() lets session time pass and draws a frame,
 * while advance() moves the stage, on which letters land and gallows parts are drawn. A stage test
 * therefore settles after a move, then advances to the moment it wants to check.
 */
#include <gtest/gtest.h>

#include <QTest>

#include <set>
#include <string>
#include <string_view>

#include "games_core/game_bests.h"
#include "games_engine_word/hangman_session.h"
#include "games_engine_word/ui/hangman_view.h"
#include "games_engine_word/ui/tests/word_board_rig.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/style/style_packs.h"
#include "games_ui/ui/board/game_widgets.h"

namespace qv::games::word {
namespace {

using testing::accessibleName;
using testing::BoardScreen;
using testing::StageBoard;
using testing::WordGame;

// The host's session holds the word and rules on guesses. A hangman game must be running on rig.a,
// as the result of the cast is used at once.
HangmanSession& sessionOf(games::testing::Rig& rig) {
  return *dynamic_cast<HangmanSession*>(rig.a.controller->session());
}

// The host's deal replaced by one word, as if dealt; the host's refused
// action makes the controller send the new views.
void deal(games::testing::Rig& rig, const std::string& word, int lives = 7,
          std::optional<std::string> turn = std::nullopt) {
  HangmanSession& s = sessionOf(rig);
  // Starting from a snapshot keeps the fields that are not set here, such as the turn when none is
  // given.
  Json snap = s.snapshot();
  snap["word"] = word;
  snap["guessed"] = Json::array();
  // Lives still left, not lives lost: a deal with 1 shows a gallows that has 6 of its 7 parts.
  snap["lives"] = lives;
  if (turn) snap["turn"] = *turn;
  s.restore(snap);
  rig.a.controller->play(GameAction("bogus", Json::object()));
}

HangmanView* boardOf(const BoardScreen& s) {
  return s.find<HangmanView>();
}

// Taps the letter on the board of the player at the turn.
void guess(WordGame& g, char c) {
  // The turn passes after a hit as well as after a miss, so the board is chosen anew for each
  // letter. Guesses in a row go host, guest, host, guest without the test naming them.
  BoardScreen& s = g.rig.a.controller->turn() == g.rig.a.id ? *g.host : *g.guest;
  LetterKey* key = boardOf(s)->key(c);
  // A click on a disabled key would be lost silently. A failed assertion leaves this helper, not
  // the calling test, which goes on with its next line.
  ASSERT_TRUE(key->isEnabled()) << c;
  QTest::mouseClick(key, Qt::LeftButton);
  g.settle();
}

TEST(HangmanLayout, SlotWidthsAndGallowsTargets) {
  struct Case {
    double given;
    int n;
    double width;
  };
  // The first width equals (344 - 9 * 5) / 10 = 29.9, ten slots with nine gaps of 5. The other two
  // are bounds: three slots in 1000 have room for far more than 46, and nine in 100 have about 11
  // apiece but still get 24.
  for (const Case c : {Case{344, 10, 29.9}, Case{1000, 3, 46}, Case{100, 9, 24}}) {
    EXPECT_NEAR(hangmanSlotWidth(c.given, c.n), c.width, 1e-9) << c.given << " " << c.n;
  }
  EXPECT_EQ(gallowsTarget(3), QPointF(0.78, 0.45));
  EXPECT_EQ(gallowsTarget(9), QPointF(0.65, 0.22));
  EXPECT_EQ(gallowsWeight(stage::LiquidStyle::candy), 5);
  EXPECT_EQ(gallowsInk(stage::LiquidStyle::cosmic),
            stage::PackPalette::of(stage::LiquidStyle::cosmic).secondary);
  EXPECT_TRUE(gallowsGlow(stage::LiquidStyle::holo));
  EXPECT_FALSE(gallowsGlow(stage::LiquidStyle::paper));
}

TEST(HangmanLayout, ViewsWithoutLettersShowThePlaceholder) {
  for (const Json& v :
       {Json::object(), Json{{"letters", Json::array()}}, Json{{"letters", "abc"}}}) {
    EXPECT_FALSE(hangmanCanShow(v)) << v.dump();
  }
  EXPECT_TRUE(hangmanCanShow(Json{{"letters", {nullptr, "a"}}}));
}

// Off the stage a key's letter is inked for its face: the open keys' fill
// is the primary container, on which the surface's ink was 2.4:1.
TEST(HangmanBoard, KeysReadOnTheirFaces) {
  WordGame g("hangman");
  deal(g.rig, "cat");
  g.settle();
  guess(g, 'c');
  HangmanView* host = boardOf(*g.host);
  ASSERT_NE(host, nullptr);
  for (const char c : {'b', 'c'}) {
    LetterKey* key = host->key(c);
    // The trim of 4 pixels a side leaves out the key's edge, so that the contrast is that of the
    // letter and the fill.
    const QImage face = key->grab().toImage().copy(key->rect().adjusted(4, 4, -4, -4));
    EXPECT_GE(testing::inkContrast(face), 4.5) << c;
  }
}

TEST(HangmanBoard, BothPlayersSolveTheWordByTappingTheirKeys) {
  WordGame g("hangman");
  deal(g.rig, "cat");
  g.settle();
  HangmanView* host = boardOf(*g.host);
  HangmanView* guest = boardOf(*g.guest);
  ASSERT_NE(host, nullptr);
  ASSERT_NE(guest, nullptr);
  EXPECT_EQ(accessibleName(host->slotRow()), "Word: blank, blank, blank");
  EXPECT_TRUE(host->status()->text().startsWith("Theme: "));
  EXPECT_TRUE(host->status()->text().contains(". Wins together: You 0, "));
  EXPECT_FALSE(guest->key('c')->isEnabled()) << "not the guest's turn";
  guess(g, 'c');
  EXPECT_EQ(accessibleName(guest->key('c')), "Letter C, in the word");
  EXPECT_EQ(guest->key('c')->shownText(), QString::fromUtf8("C\u2713"));
  EXPECT_EQ(accessibleName(host->slotRow()), "Word: c, blank, blank");
  guess(g, 'z');
  EXPECT_EQ(accessibleName(host->key('z')), "Letter Z, not in the word");
  EXPECT_EQ(accessibleName(host->gallows()), "Gallows, 1 of 7 parts drawn");
  EXPECT_EQ(host->gallowsCanvas()->inputs().parts, 1) << "flat: drawn at once";
  guess(g, 'a');
  guess(g, 't');
  for (HangmanView* v : {host, guest}) {
    EXPECT_TRUE(v->result()->isVisible());
    EXPECT_EQ(v->result()->text(), "Solved together! The word was cat.");
    EXPECT_FALSE(v->key('q')->isEnabled());
  }
  EXPECT_TRUE(host->status()->text().contains("You 1"));
  testing::saveShot(&g.host->root, "hangman_flat_solved");
}

TEST(HangmanBoard, RunningOutOfLivesShowsTheWordAndTheWholeFigure) {
  WordGame g("hangman", 900, 600);
  deal(g.rig, "ox");
  g.settle();
  for (char c : std::string("abcdefg")) guess(g, c);
  testing::saveShot(&g.host->root, "hangman_flat_wide_lost");
  HangmanView* host = boardOf(*g.host);
  EXPECT_EQ(host->result()->text(), "Out of lives. The word was ox.");
  EXPECT_EQ(accessibleName(host->gallows()), "Gallows, 7 of 7 parts drawn");
  EXPECT_EQ(host->gallowsCanvas()->inputs().parts, 7);
  EXPECT_EQ(accessibleName(host->slotRow()), "Word: o, x");
}

TEST(HangmanBoard, ARefusedGuessIsDroppedOnceTheTurnIsElsewhere) {
  WordGame g("hangman");
  deal(g.rig, "quiz", 7, g.rig.b.id);
  g.settle();
  HangmanView* guest = boardOf(*g.guest);
  QTest::mouseClick(guest->key('q'), Qt::LeftButton);
  // There is no settle after the click: the guess is still on its way, and the board keeps the
  // letter as pending meanwhile.
  EXPECT_EQ(guest->pending(), std::set<char>{'q'});
  // The turn moved to the host before the guess arrived: it is refused.
  deal(g.rig, "quiz", 7, g.rig.a.id);
  // Brings the guest a view in which the turn is the host's. That is what drops the letter, since
  // q is still not guessed at this point.
  g.settle();
  EXPECT_TRUE(guest->pending().empty());
  guess(g, 'q');  // the host's own
  EXPECT_TRUE(guest->pending().empty());
}

TEST(HangmanBoard, SelfPlayPlaysBothSeatsToTheEnd) {
  games::testing::Rig rig(testing::wordDefs());
  rig.a.host.setDevBuild(true);
  ASSERT_TRUE(rig.a.controller->startSelfPlay("hangman"));
  deal(rig, "dog");
  BoardScreen screen(*rig.a.controller, 420, 800);
  std::set<std::string> seats;
  // The seat changes with the turn: d and g fall to one seat and o to the other, which puts both
  // names into the set.
  for (char c : std::string("dog")) {
    seats.insert(rig.a.controller->selfId());
    HangmanView* board = boardOf(screen);
    ASSERT_NE(board, nullptr);
    QTest::mouseClick(board->key(c), Qt::LeftButton);
    rig.settle(100);
    QApplication::processEvents();
    screen.frames.drawFrame();
  }
  EXPECT_EQ(seats, (std::set<std::string>{"selfplay-a", "selfplay-b"}));
  EXPECT_EQ(boardOf(screen)->result()->text(), "Solved together! The word was dog.");
  // The mute is static state that outlives the rig, so it is lifted here before other tests run.
  GameBests::setMuted(false);
}

TEST(HangmanBoard, BreakpointsOfLayoutAndKeys) {
  struct Case {
    int screen;
    int board;
    bool wide;
    int key;
  };
  WordGame g("hangman");
  // The middle case separates two rules: with a window of 700 and a board of 699 the keys already
  // grow to 52, so their size follows the window, while the layout stays narrow, so that follows
  // the board.
  for (const Case c :
       {Case{699, 699, false, 44}, Case{700, 699, false, 52}, Case{900, 700, true, 52}}) {
    QWidget window;
    window.resize(c.screen, 800);
    GameViewContext context(*g.rig.a.controller, g.host->texts, {});
    auto* board = new HangmanView(context, &window);
    board->setGeometry(0, 0, c.board, 800);
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(board->wide(), c.wide) << c.screen << "/" << c.board;
    EXPECT_EQ(board->keySize(), c.key) << c.screen << "/" << c.board;
    EXPECT_EQ(board->key('a')->width(), c.key);
  }
  deal(g.rig, "strawberry");
  g.settle();
  QWidget window;
  window.resize(360, 800);
  GameViewContext context(*g.rig.a.controller, g.host->texts, {});
  auto* board = new HangmanView(context, &window);
  board->setGeometry(0, 0, 360, 800);
  window.show();
  QApplication::processEvents();
  EXPECT_NEAR(board->slotWidth(), 29.9, 1e-9);
}

// --- On a liquid stage ---

HangmanView* stageBoard(StageBoard& s) {
  return s.find<HangmanView>();
}

// Clicks without asking whose turn it is: this board is the host's, so the host must be at the
// turn. The short settle starts the flights but leaves stage time where it was, which lets a test
// read their full delays.
void tap(StageBoard& s, char c) {
  QTest::mouseClick(stageBoard(s)->key(c), Qt::LeftButton);
  s.settle();
}

// A slot whose letter is not found yet shows a mark that reads at 3:1 on
// its chip in every pack (the chip's rim alone read 2.1 to 2.5:1).
TEST(HangmanStage, AnEmptySlotsMarkReadsInEveryPack) {
  for (std::string_view pack : stage::StylePacks::kIds) {
    if (pack == "flat") continue;
    StageBoard s("hangman", std::string(pack));
    deal(s.game, "cat");
    s.settle();
    s.advance(1000);
    s.settle();
    QWidget* slot = stageBoard(s)->slotAnchor(0);
    ASSERT_NE(slot, nullptr) << pack;
    const QRect box(slot->mapTo(s.stage.view.get(), QPoint()), slot->size());
    // Grabbed from the view and not from the slot, so that the stage behind the chip is in the
    // picture. The trim cuts off the rim, which must not pass for the mark.
    const QImage shot = s.stage.view->grab(box.adjusted(3, 3, -3, -3)).toImage();
    EXPECT_GE(testing::inkContrast(shot), 3.0) << pack;
  }
}

TEST(HangmanStage, AnOwnHitFliesToEverySlotAndEndsInAStreak) {
  struct Case {
    const char* word;
    char letter;
    std::size_t slots;
    int level;  // 0: none
  };
  // The streak grows with the slots one letter opens: two give none, three give level 1, five give
  // level 2.
  for (const Case c :
       {Case{"banana", 'a', 3, 1}, Case{"abracadabra", 'a', 5, 2}, Case{"cocoa", 'c', 2, 0}}) {
    SCOPED_TRACE(c.word);
    StageBoard s("hangman");
    deal(s.game, c.word);
    s.settle();
    HangmanView* board = stageBoard(s);
    const int keyFires = board->keyCue(c.letter).serial();
    tap(s, c.letter);
    const auto& flights = s.host().flights;
    ASSERT_EQ(flights.size(), c.slots);
    for (std::size_t k = 0; k < flights.size(); ++k) {
      EXPECT_EQ(flights[k].delayLeft, 90.0 * static_cast<double>(k));
      EXPECT_EQ(flights[k].role, stage::ChoreoRole::good);
      EXPECT_EQ(flights[k].strong, k == 0);
    }
    EXPECT_EQ(board->keyCue(c.letter).serial(), keyFires + 1);
    EXPECT_EQ(board->inFlight().size(), c.slots) << "blank until landed";
    const auto& sig = stage::ChoreoSig::of(stage::LiquidStyle::neon);
    const std::int64_t start = s.stageMs();
    if (c.slots == 3) {
      // 40 ms after the first landing the second letter, 90 ms behind, is still in the air, so the
      // picture shows both states.
      s.advance(sig.windUpMs + sig.travelMs + 40);
      testing::saveShot(s.stage.view.get(), "hangman_neon_after_first_landing");
    }
    s.advance(2000);
    EXPECT_TRUE(board->inFlight().empty());
    if (c.level == 0) {
      EXPECT_TRUE(board->streaks().empty());
    } else {
      ASSERT_EQ(board->streaks().size(), 1u);
      EXPECT_EQ(board->streaks()[0].level, c.level);
      // The streak is timed from the first landing, not the last. With five slots the last letter
      // lands 4 * 90 = 360 ms after the first, so the streak at 220 ms comes before it.
      EXPECT_EQ(board->streaks()[0].atMs - start, sig.windUpMs + sig.travelMs + 220);
    }
  }
}

TEST(HangmanStage, ThePartnersLettersFlyAsTheOpponentsWithoutAStreak) {
  StageBoard s("hangman", "cosmic");
  deal(s.game, "banana", 7, s.game.b.id);
  s.game.b.controller->play(GameAction("guess", Json{{"letter", "a"}}));
  s.settle(300);
  const auto& flights = s.host().flights;
  ASSERT_EQ(flights.size(), 3u);
  for (const auto& f : flights) {
    EXPECT_EQ(f.role, stage::ChoreoRole::opponent);
    EXPECT_FALSE(f.strong);
  }
  s.advance(300);
  testing::saveShot(s.stage.view.get(), "hangman_cosmic_partner_flight");
  s.advance(3000);
  EXPECT_TRUE(stageBoard(s)->streaks().empty());
  EXPECT_EQ(accessibleName(stageBoard(s)->key('a')), "Letter A, in the word");
}

TEST(HangmanStage, TheLastLifesMissFliesStrongJoltsHardAndDrawsThePart) {
  StageBoard s("hangman");
  deal(s.game, "ox", 1);
  s.settle();
  HangmanView* board = stageBoard(s);
  s.advance(6 * 400);  // the figure catches up with the lives lost before
  EXPECT_EQ(board->drawnParts(), 6);
  tap(s, 'z');
  ASSERT_EQ(s.host().flights.size(), 1u);
  EXPECT_EQ(s.host().flights[0].role, stage::ChoreoRole::bad);
  EXPECT_TRUE(s.host().flights[0].strong);
  // Read after the tap, so the rise by one below proves that the jolt waits for the landing.
  const int jolts = board->gallowsCue().serial();
  const auto& sig = stage::ChoreoSig::of(stage::LiquidStyle::neon);
  s.advance(sig.windUpMs + sig.travelMs + 20);
  EXPECT_EQ(board->gallowsCue().serial(), jolts + 1);
  EXPECT_DOUBLE_EQ(board->gallowsCue().gain(), 1.6);
  // Counted from 0: part 6 is the seventh and last. It is being drawn now and joins drawnParts()
  // within the next 400 ms, when partDrawing() falls back to -1.
  EXPECT_EQ(board->partDrawing(), 6);
  s.advance(400);
  EXPECT_EQ(board->partDrawing(), -1);
  EXPECT_EQ(board->drawnParts(), 7);
}

TEST(HangmanStage, ATimeOutDrawsItsPartWithoutAFlight) {
  StageBoard s("hangman");
  deal(s.game, "ox");
  s.settle();
  HangmanView* board = stageBoard(s);
  // 31 s of session time outlast the turn, which costs a life. Stage time stands still meanwhile,
  // so the part has just begun and needs the advance below to be finished.
  s.settle(31000);
  EXPECT_TRUE(s.host().flights.empty());
  EXPECT_EQ(accessibleName(board->gallows()), "Gallows, 1 of 7 parts drawn");
  EXPECT_EQ(board->partDrawing(), 0);
  s.advance(400);
  EXPECT_EQ(board->drawnParts(), 1);
}

TEST(HangmanStage, ReducedMotionLandsOnTimeWithoutFlights) {
  StageBoard s("hangman");
  s.stage.settings.rm = true;
  s.stage.settings.notify();
  deal(s.game, "cocoa");
  s.settle();
  HangmanView* board = stageBoard(s);
  tap(s, 'c');
  EXPECT_TRUE(s.host().flights.empty());
  // cocoa has c in slots 0 and 2. Without flights they still open in order: slot 0 at once, slot 2
  // after the usual 90 ms.
  EXPECT_EQ(board->inFlight().size(), 2u);
  s.advance(0);
  EXPECT_EQ(board->inFlight(), std::set<int>{2});
  s.advance(90);
  EXPECT_TRUE(board->inFlight().empty());
  s.game.b.controller->play(GameAction("guess", Json{{"letter", "z"}}));
  s.settle(300);
  s.advance(0);
  EXPECT_EQ(board->partDrawing(), 0);
  s.advance(1);
  EXPECT_EQ(board->drawnParts(), 1);
}

TEST(HangmanStage, TheFlatPackShowsLettersAndPartsAtOnce) {
  StageBoard s("hangman", "flat");
  deal(s.game, "ox");
  s.settle();
  HangmanView* board = stageBoard(s);
  tap(s, 'o');
  EXPECT_TRUE(board->inFlight().empty());
  EXPECT_EQ(board->slot(0)->inputs().letter, std::optional<char>('o'));
  s.game.b.controller->play(GameAction("guess", Json{{"letter", "q"}}));
  s.settle(300);
  EXPECT_EQ(board->gallowsCanvas()->inputs().parts, 1);
  EXPECT_FALSE(board->slot(0)->inputs().stage);
}

TEST(HangmanStage, GrabsOfBothWidths) {
  for (const auto& [pack, width] :
       {std::pair<const char*, int>{"neon", 420}, std::pair<const char*, int>{"candy", 900}}) {
    StageBoard s("hangman", pack, {width, 700});
    deal(s.game, "garden");
    s.settle();
    tap(s, 'a');
    // Lets the hit's flight end before the partner's miss, so that the two do not overlap.
    s.advance(3000);
    // The partner's turn: a miss draws the head.
    s.game.b.controller->play(GameAction("guess", Json{{"letter", "z"}}));
    s.settle(300);
    s.advance(3000);
    EXPECT_EQ(stageBoard(s)->drawnParts(), 1);
    testing::saveShot(s.stage.view.get(), QStringLiteral("hangman_%1_%2").arg(pack).arg(width));
  }
}

}  // namespace
}  // namespace qv::games::word
