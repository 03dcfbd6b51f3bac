/*
 * Tests the pictionary board from its plain functions up to whole games. The first tests call the
 * stroke reader, the unit conversion, the board painter and PictionaryGround directly. The
 * fixtures then run a host and a guest: mouse events on the drawer's canvas become pending points,
 * go out in batches, and are read back from the host's view after `settle`. GuestDraws instead
 * feeds hand-made views to the guest, to reach limits and phases at once. The last test plays both
 * seats through one controller, switching seats between drawing and guessing.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include "games_core/game_bests.h"
#include "games_engine_canvas/ui/pictionary_view.h"
#include "games_engine_canvas/ui/tests/canvas_board_rig.h"
#include "games_ui/stage/ui/tests/stage_rig.h"
#include "games_ui/ui/board/game_view_container.h"
#include "games_ui/ui/board/game_widgets.h"

namespace qv::games::canvas {
namespace {

using namespace std::chrono_literals;
using testing::BoardScreen;
using testing::CanvasGame;

PictionaryView* pictionaryOf(const BoardScreen& s) {
  return s.find<PictionaryView>();
}

// Finds the first button whose whole text matches and that is not hidden below `root`.
// `isVisibleTo` does not need `root` itself to be on screen. Tests use the null result to show
// that a button is absent, so check it before use where the button may be missing.
QAbstractButton* buttonNamed(QWidget* root, const QString& text) {
  for (auto* b : root->findChildren<QAbstractButton*>()) {
    if (b->text() == text && b->isVisibleTo(root)) return b;
  }
  return nullptr;
}

TEST(PictionaryBoard, ReadsStrokesAndUnitsDefensively) {
  const Json strokes = Json::array({
      Json{{"c", 9}, {"w", -3}, {"p", {10, 20.7, "x", 30, 40}}},
      Json{{"c", 1.5}, {"w", 1}, {"p", {1, 2}}},
      Json{{"c", 1}, {"w", 1}, {"p", "nope"}},
      Json(7),
      Json{{"c", 2}, {"w", 2}, {"p", Json::array()}},
  });
  const auto read = readPictionaryStrokes(&strokes);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].c, 5);
  EXPECT_EQ(read[0].w, 0);
  EXPECT_EQ(read[0].p, (std::vector<int>{10, 20, 30, 40}));
  EXPECT_TRUE(read[1].p.empty());
  EXPECT_TRUE(readPictionaryStrokes(nullptr).empty());
  // A side of 0 gives no value, so callers must test the optional before using it.
  EXPECT_FALSE(pictionaryUnit({5, 5}, 0));
  // Positions are scaled by 1000 / side and held to 0 to 1000. On a side of 400, 500 would be 1250
  // and becomes 1000, and -20 becomes 0.
  EXPECT_EQ(*pictionaryUnit({-20, 500}, 400), QPointF(0, 1000));
  EXPECT_EQ(*pictionaryUnit({100, 200}, 400), QPointF(250, 500));
  struct Case {
    double width;
    std::optional<double> height;
    double side;
  };
  // At 1000 wide, the side stops at 480 for a height of 1000, is still 180 for a height of 200,
  // and is 400 when no height is given. In the last case the width decides: 300 leaves 284.
  for (const Case& c : {Case{1000, 1000, 480}, Case{1000, 200, 180}, Case{1000, 600, 330},
                        Case{1000, std::nullopt, 400}, Case{300, 1000, 284}}) {
    EXPECT_EQ(pictionaryCanvasSide(c.width, c.height), c.side) << c.width;
  }
}

TEST(PictionaryBoard, PaintsADotOfTheBrushDiameterAndLinesInTheirColour) {
  QImage img(400, 400, QImage::Format_ARGB32);
  // Black beforehand, so the white pixels checked below can only come from the board's own ground.
  img.fill(Qt::black);
  QPainter p(&img);
  // A thick red dot at (500, 500): 24 units, 9.6 pixels across.
  paintPictionaryBoard(p, 400, {{1, 2, {500, 500}}}, {{2, 1, {100, 100, 900, 100, 7}}},
                       QColor(Qt::darkGray));
  p.end();
  EXPECT_EQ(img.pixelColor(200, 200), QColor(0xD3, 0x2F, 0x2F));
  // The centre of this pixel is 5.5 below the dot's centre, just outside the radius.
  EXPECT_EQ(img.pixelColor(200, 205), QColor(Qt::white)) << "radius 4.8";
  EXPECT_EQ(img.pixelColor(200, 40), QColor(0x15, 0x65, 0xC0)) << "the overlay's line";
  EXPECT_EQ(img.pixelColor(200, 300), QColor(Qt::white)) << "white whatever the theme";
  EXPECT_EQ(img.pixelColor(0, 200), QColor(Qt::darkGray)) << "the border";
}

// The canvas keeps the host's strokes: a view that adds points to the last
// stroke, or begins a new one, draws only what changed, and the picture is
// the one drawing the whole list gives; a list that no longer extends the
// last (undo, clear) is drawn again whole.
TEST(PictionaryBoard, KeptStrokesAreDrawnOnlyWhereNewAndLookTheSame) {
  // The reference: the whole list drawn in one go on a fresh white image, with nothing kept from
  // earlier steps.
  auto whole = [](const std::vector<PictionaryPts>& strokes) {
    QImage img(300, 300, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    QPainter p(&img);
    paintPictionaryStrokes(p, 300, strokes);
    return img;
  };
  const PictionaryPts a{1, 0, {100, 100, 300, 120, 500, 400}};
  const PictionaryPts b{2, 2, {800, 100}};
  PictionaryPts c{4, 1, {100, 900, 200, 700}};
  struct Step {
    const char* name;
    std::vector<PictionaryPts> strokes;
    int drawn;
  };
  // `drawn` is the number of strokes a step may draw. Adding the third stroke costs 2 and not 3,
  // so the oldest is left alone, while growing the last costs 1. Undo draws both remaining strokes
  // again, and an empty list draws none.
  std::vector<Step> steps = {
      {"first", {a}, 1},         {"same again", {a}, 0},    {"a new stroke", {a, b}, 2},
      {"another", {a, b, c}, 2}, {"the last grows", {}, 1}, {"undo", {a, b}, 2},
      {"clear", {}, 0}};
  // The steps hold copies, so "another" keeps the short `c` while the step after it gets the
  // longer one. Growing `c` before the list is built would make the two steps equal.
  c.p.insert(c.p.end(), {400, 800, 600, 650});
  steps[4].strokes = {a, b, c};
  PictionaryGround ground;
  for (const Step& s : steps) {
    // The counter runs on over the life of the ground, so a step is measured by the difference.
    const int before = ground.strokesDrawn();
    const QImage& kept = ground.sync(300, 1, s.strokes);
    EXPECT_EQ(ground.strokesDrawn() - before, s.drawn) << s.name;
    // Compared for equality with no tolerance: updating in part must give exactly the pixels of a
    // full drawing.
    EXPECT_EQ(kept, whole(s.strokes)) << s.name;
  }
  EXPECT_EQ(ground.sync(200, 1, {a}).width(), 200) << "a new size draws again";
}

// A running game between host and guest. Which of them draws first is not assumed: the helpers ask
// the host's view for the drawer and pick the screen to match. They look this up anew at each
// call, so after a round change they return the other player's view. `strokes` reads the host's
// state, so it shows what has arrived there and not what a canvas has painted.
struct PictionaryGame : ::testing::Test {
  CanvasGame game{"pictionary", Json::object(), 700, 900};
  Json hostView() { return game.rig.a.controller->view(); }
  bool hostDraws() { return hostView()["drawer"] == game.rig.a.id; }
  BoardScreen& drawerScreen() { return hostDraws() ? *game.host : *game.guest; }
  BoardScreen& guesserScreen() { return hostDraws() ? *game.guest : *game.host; }
  PictionaryView* drawer() { return pictionaryOf(drawerScreen()); }
  PictionaryView* guesser() { return pictionaryOf(guesserScreen()); }
  Json strokes() { return hostView()["strokes"]; }
};

TEST_F(PictionaryGame, PanelsPerRole) {
  PictionaryView* d = drawer();
  PictionaryView* g = guesser();
  ASSERT_NE(d, nullptr);
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(d->header()->text().startsWith("Round 1 of 4\nShared score: You 0, Friend "));
  EXPECT_TRUE(d->wordLine()->text().startsWith("Draw this word: "));
  EXPECT_EQ(
      g->wordLine()->text(),
      QString("Guess the drawing. The word has %1 letters.").arg(hostView()["letters"].get<int>()));
  EXPECT_EQ(d->panel()->objectName(), "pictionary-tools");
  EXPECT_EQ(d->guessInput(), nullptr) << "the drawer never sees the guess input";
  EXPECT_EQ(buttonNamed(d, "Guess"), nullptr);
  EXPECT_EQ(g->panel()->objectName(), "pictionary-guesser");
  EXPECT_EQ(buttonNamed(g, "Undo"), nullptr) << "the guesser never sees the tools";
  ASSERT_NE(g->guessInput(), nullptr);
  EXPECT_EQ(g->guessInput()->accessibleName(), "Type your guess");
  EXPECT_EQ(g->guessInput()->maxLength(), 40);
  int choices = 0;
  for (auto* b : g->panel()->findChildren<QAbstractButton*>("pictionary-choice"))
    choices += b != nullptr;
  EXPECT_EQ(choices, 6);
  EXPECT_TRUE(d->canvas()->accessibleDescription().startsWith("Drawing canvas. Draw with"));
  EXPECT_EQ(g->canvas()->accessibleDescription(), "Shared drawing. 0 strokes so far.");
  // Swatches and chips, every target at least 44 × 44.
  auto* red = d->panel()->findChild<QAbstractButton*>("pictionary-colour-1");
  ASSERT_NE(red, nullptr);
  EXPECT_EQ(red->accessibleName(), "Colour Red");
  EXPECT_EQ(red->size(), QSize(44, 44));
  auto* thick = d->panel()->findChild<QAbstractButton*>("pictionary-width-2");
  ASSERT_NE(thick, nullptr);
  EXPECT_EQ(thick->accessibleName(), "Thick brush");
  EXPECT_GE(thick->width(), 72);
  EXPECT_GE(thick->height(), 44);
  // Hidden buttons cannot be pressed, so the height rule is not applied to them.
  for (auto* b : d->panel()->findChildren<QAbstractButton*>()) {
    if (!b->isVisibleTo(d)) continue;
    EXPECT_GE(b->height(), 44) << b->objectName().toStdString();
  }
  // The guesser's canvas takes no ink.
  QTest::mouseClick(g->canvas(), Qt::LeftButton, {}, QPoint(50, 50));
  // Settling first gives a stroke sent by mistake the time to reach the host, so that the empty
  // list means something.
  game.settle();
  EXPECT_TRUE(strokes().empty());
}

// On a light pack the guesser's texts and typed guess are in the stage's
// colours, not the light text of the off-stage look.
TEST_F(PictionaryGame, TheGuessersTextsTakeTheStagesColours) {
  stage::testing::StageRig stageRig("paper", "pictionary", 5, {700, 900});
  auto* layout = new QVBoxLayout(stageRig.board);
  const bool hostGuesses = !hostDraws();
  // The view takes the controller of whichever seat is guessing, as only that one gets the guess
  // input checked below.
  const GameViewContext context(hostGuesses ? *game.rig.a.controller : *game.rig.b.controller,
                                game.guest->texts, {});
  auto* view = new PictionaryView(context, stageRig.board);
  layout->addWidget(view);
  stageRig.drain();
  QApplication::processEvents();
  const stage::GameColorScheme& scheme = gameThemeOf(view).scheme;
  // A precondition: on a dark scheme, light text would be right and the comparisons below would
  // prove nothing.
  ASSERT_EQ(scheme.brightness, stage::Brightness::light);
  const QColor ink = argbColor(scheme.onSurface);
  QLabel* choose = nullptr;
  for (auto* l : view->panel()->findChildren<QLabel*>()) {
    if (l->text() == "Or choose a word:") choose = l;
  }
  ASSERT_NE(choose, nullptr);
  EXPECT_EQ(choose->palette().color(QPalette::WindowText), ink);
  ASSERT_NE(view->guessInput(), nullptr);
  EXPECT_EQ(view->guessInput()->palette().color(QPalette::Text), ink);
  // The view is a child of the rig's board, which outlives `context`. Deleting it here ends it
  // while its context still exists, and also takes it off the board, which will not delete it a
  // second time.
  delete view;
}

TEST_F(PictionaryGame, ADotAndALongStrokeTravelInBatches) {
  PictionaryView* d = drawer();
  PictionaryCanvas* canvas = d->canvas();
  const int side = canvas->side();
  QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(side / 2, side / 2));
  QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(side / 2, side / 2));
  game.settle();
  ASSERT_EQ(strokes().size(), 1u);
  EXPECT_EQ(strokes()[0]["w"], 1);
  EXPECT_EQ(strokes()[0]["p"].size(), 2u) << "one point, painted as a dot";
  EXPECT_EQ(d->canvas()->accessibleDescription().contains("1 strokes so far"), true);

  // A long stroke that leaves the canvas: the first batch goes out after
  // 130 ms, the rest later and at pen-up; all of it one stroke.
  QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(0, 10));
  for (int i = 1; i <= 60; ++i) {
    // Built by hand to carry fractional positions and the held left button, with NoButton as the
    // button that changed, as is usual for a move. Move 50 reaches the right edge, and the last
    // ten lie beyond it.
    QMouseEvent e(QEvent::MouseMove, QPointF(i * side / 50.0, 10 + i),
                  canvas->mapToGlobal(QPointF(0, 0)), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(canvas, &e);
    if (i == 45) {
      // The one stroke here is the dot from before. The scheduler has not been advanced during the
      // 45 moves, so the flush has not come due.
      EXPECT_EQ(strokes().size(), 1u) << "nothing sent before the flush";
      game.rig.scheduler.advance(130ms);
      game.settle(150);
      ASSERT_EQ(strokes().size(), 2u) << "the first batch";
    }
  }
  EXPECT_TRUE(d->drawing());
  QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(side + 40, 80));
  game.settle();
  ASSERT_EQ(strokes().size(), 2u) << "later batches continue the stroke";
  const Json p = strokes()[1]["p"];
  // The size counts coordinates, two to a point, so this asks for more than 40 points.
  EXPECT_GT(p.size(), 80u) << "more points than one batch holds";
  int maxX = 0;
  // Even positions hold x and odd ones y.
  for (std::size_t i = 0; i < p.size(); i += 2) maxX = std::max(maxX, p[i].get<int>());
  EXPECT_EQ(maxX, 1000) << "held to the edge";
  EXPECT_TRUE(d->pendingPoints().empty());
}

TEST_F(PictionaryGame, ColourChangeMidStrokeAppliesToTheNextStroke) {
  PictionaryView* d = drawer();
  PictionaryCanvas* canvas = d->canvas();
  QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(20, 20));
  // Clicked between press and release, while the stroke is still open. The view's colour changes
  // at once, but the stroke under way must not.
  d->panel()->findChild<QAbstractButton*>("pictionary-colour-1")->click();
  EXPECT_EQ(d->colour(), 1);
  QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(20, 20));
  game.settle();
  QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(60, 60));
  game.settle();
  ASSERT_EQ(strokes().size(), 2u);
  EXPECT_EQ(strokes()[0]["c"], 0) << "the stroke keeps the colour it began with";
  EXPECT_EQ(strokes()[1]["c"], 1);
}

TEST_F(PictionaryGame, GuessesAreCleanedAndEmptyOnesSendNothing) {
  PictionaryView* g = guesser();
  QLineEdit* input = g->guessInput();
  // Nothing but spaces and punctuation, so cleaning leaves an empty guess. Neither the host's list
  // nor the typed text may change.
  input->setText("  ?!  ");
  QTest::keyClick(input, Qt::Key_Return);
  game.settle();
  EXPECT_EQ(input->text(), "  ?!  ") << "left as it was";
  EXPECT_TRUE(hostView()["guesses"].empty());
  // Cleaning drops the signs but keeps the letters of the tags, so "<b>dog</b>!!" becomes "bdogb".
  // Outer spaces go and inner runs shrink to one, giving "big bdogb".
  input->setText("  big   <b>dog</b>!! ");
  buttonNamed(g, "Guess")->click();
  game.settle();
  EXPECT_TRUE(input->text().isEmpty());
  ASSERT_EQ(hostView()["guesses"].size(), 1u);
  EXPECT_EQ(hostView()["guesses"][0]["t"], "big bdogb");
  ASSERT_NE(guesser()->guessList(), nullptr);
  auto* line = guesser()->guessList()->findChild<ElidedLabel*>();
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text(), "You: big bdogb");
  auto* theirs = drawer()->guessList()->findChild<ElidedLabel*>();
  ASSERT_NE(theirs, nullptr);
  EXPECT_TRUE(theirs->text().startsWith("Friend ")) << "the peer's name, as plain text";
}

// Hand-made views on the guest as drawer: the limit, resets and overlays.
struct GuestDraws : PictionaryGame {
  // Starts from the guest's real view and overrides only what a test needs, with the guest as
  // drawer. `strokes` and `points` are independent: the listed strokes have one point apiece,
  // whatever total is claimed. So (1, 1000) is a single dot in a view that reports 1000 points.
  Json guestView(int strokes, int points, int round = 0, std::string phase = "draw") {
    Json v = game.rig.b.controller->view();
    v["drawer"] = game.rig.b.id;
    v["phase"] = phase;
    v["round"] = round;
    v["points"] = points;
    v["skipped"] = false;
    Json list = Json::array();
    for (int i = 0; i < strokes; ++i) list.push_back(Json{{"c", 0}, {"w", 1}, {"p", {10, 10}}});
    v["strokes"] = list;
    return v;
  }
  PictionaryView* board() { return pictionaryOf(*game.guest); }
};

TEST_F(GuestDraws, LimitsResetsAndOverlays) {
  struct Limit {
    int strokes, points;
    bool blocked;
  };
  // Either limit is enough alone: 60 strokes with few points, or 1000 points in one stroke. 59 and
  // 999 are one short of both, and drawing must still begin.
  for (const Limit& l : {Limit{60, 60, true}, Limit{1, 1000, true}, Limit{59, 999, false}}) {
    game.hostState(guestView(l.strokes, l.points), game.rig.b.id);
    PictionaryView* v = board();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->panel()->findChild<LiveText*>("pictionary-limit") != nullptr, l.blocked);
    QTest::mousePress(v->canvas(), Qt::LeftButton, {}, QPoint(30, 30));
    EXPECT_EQ(v->drawing(), !l.blocked) << l.strokes << " " << l.points;
    // Ends the stroke that the unblocked case began, so that none is open when the next part
    // starts.
    QTest::mouseRelease(v->canvas(), Qt::LeftButton, {}, QPoint(30, 30));
  }
  if (auto* limit = board()->panel()->findChild<LiveText*>("pictionary-limit")) {
    EXPECT_EQ(limit->text(), "Drawing limit reached. Undo or clear to keep drawing.");
  }
  // A new round during a stroke drops it with its unsent points.
  game.hostState(guestView(0, 0), game.rig.b.id);
  PictionaryView* v = board();
  QTest::mousePress(v->canvas(), Qt::LeftButton, {}, QPoint(30, 30));
  // No release follows, so the stroke is still open when the next state arrives.
  for (int i = 1; i < 6; ++i) QTest::mouseMove(v->canvas(), QPoint(30 + 10 * i, 30));
  EXPECT_FALSE(v->pendingPoints().empty());
  // Apart from the round, which goes from 0 to 1, this is the state set before the press, so the
  // round change alone must drop the stroke.
  game.hostState(guestView(0, 0, 1), game.rig.b.id, 0);
  EXPECT_TRUE(v->pendingPoints().empty());
  EXPECT_TRUE(v->overlays().empty());
  EXPECT_FALSE(v->drawing());
  // Undo discards the unsent points before it sends.
  game.hostState(guestView(0, 0, 1), game.rig.b.id);
  QTest::mousePress(v->canvas(), Qt::LeftButton, {}, QPoint(30, 30));
  EXPECT_FALSE(v->pendingPoints().empty());
  buttonNamed(v, "Undo")->click();
  EXPECT_TRUE(v->pendingPoints().empty());
  EXPECT_TRUE(v->overlays().empty());
  // The pen comes up after its stroke was discarded. This must leave no overlay behind, or the
  // count of one after the next click would be wrong.
  QTest::mouseRelease(v->canvas(), Qt::LeftButton, {}, QPoint(30, 30));
  // An overlay goes once the view's points reach its target...
  QTest::mouseClick(v->canvas(), Qt::LeftButton, {}, QPoint(80, 80));
  ASSERT_EQ(v->overlays().size(), 1u);
  // The target is the total the view should report once the stroke has arrived: 0 points so far
  // and 1 from the click.
  EXPECT_EQ(v->overlays()[0].target, 1);
  game.hostState(guestView(1, 1, 1), game.rig.b.id, 0);
  EXPECT_TRUE(v->overlays().empty());
  // ...or, never confirmed, 2,500 ms after pen-up (the rebuild at 2,600).
  QTest::mouseClick(v->canvas(), Qt::LeftButton, {}, QPoint(120, 120));
  ASSERT_EQ(v->overlays().size(), 1u);
  // Past the 2,500 ms but one short of the rebuild, so the overlay is still listed. The next
  // millisecond removes it.
  game.rig.scheduler.advance(2599ms);
  EXPECT_EQ(v->overlays().size(), 1u);
  game.rig.scheduler.advance(1ms);
  EXPECT_TRUE(v->overlays().empty());
  // "New word" is off once skipped.
  Json skipped = guestView(0, 0, 1);
  skipped["skipped"] = true;
  game.hostState(skipped, game.rig.b.id);
  EXPECT_FALSE(buttonNamed(board(), "New word")->isEnabled());
}

TEST_F(GuestDraws, RevealAndEndTexts) {
  struct Case {
    int round;
    bool solved;
    const char* text;
    const char* button;
  };
  // Rounds count from 0, so 3 is the last of the four and its button reads "Finish".
  for (const Case& c : {Case{0, true, "Guessed! You both score a point.", "Next round"},
                        Case{3, false, "Time is up. No points this round.", "Finish"}}) {
    Json v = guestView(0, 0, c.round, "reveal");
    v["solved"] = c.solved;
    v["word"] = "apple";
    game.hostState(v, "");
    PictionaryView* b = board();
    EXPECT_EQ(b->wordLine()->text(), "The word was: apple");
    EXPECT_EQ(b->panel()->objectName(), "pictionary-reveal");
    EXPECT_NE(b->panel()->findChild<QLabel*>(), nullptr);
    EXPECT_EQ(b->panel()->findChild<QLabel*>()->text(), c.text);
    EXPECT_NE(buttonNamed(b, c.button), nullptr) << c.button;
  }
  Json done = guestView(0, 0, 3, "done");
  // Different from a won game on purpose of the sum: 3 and 3 must be shown as 6 together, with the
  // guest's own score first.
  done["scores"] = {{game.rig.a.id, 3}, {game.rig.b.id, 3}};
  game.hostState(done, "");
  EXPECT_FALSE(board()->wordLine()->isVisibleTo(board()));
  auto* end = board()->panel()->findChild<QLabel*>("pictionary-end-text");
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end->text(), "Game over. Together you scored 6 points (you 3, Friend alice 3).");
}

// Four rounds over the real sessions: the drawer draws, the guesser picks
// the word, and both move on until "Finish".
TEST_F(PictionaryGame, FourRoundsToTheEnd) {
  // Saving an image does not create folders, so this has to come before the grabs.
  QDir().mkpath(QV_SCREENS_DIR "/canvas");
  for (int round = 0; round < 4; ++round) {
    ASSERT_EQ(hostView()["round"], round);
    PictionaryView* d = drawer();
    // The word is taken from the view of whoever draws, and later picks out the right one among
    // the guesser's choices.
    const std::string word = hostDraws() ? hostView()["word"].get<std::string>()
                                         : game.rig.b.controller->view()["word"].get<std::string>();
    d->panel()
        ->findChild<QAbstractButton*>(QString("pictionary-colour-%1").arg(round + 1))
        ->click();
    QTest::mousePress(d->canvas(), Qt::LeftButton, {}, QPoint(40, 40));
    for (int i = 1; i < 30; ++i) {
      // The wave runs from x 48 to 272, where the release follows. Its low values of y fall below
      // 0, so part of the stroke leaves the canvas at the top.
      QTest::mouseMove(d->canvas(),
                       QPoint(40 + 8 * i, 40 + static_cast<int>(60 * std::sin(i / 3.0))));
    }
    QTest::mouseRelease(d->canvas(), Qt::LeftButton, {}, QPoint(272, 80));
    game.settle();
    if (round == 0) {
      EXPECT_TRUE(drawerScreen().root.grab().save(QV_SCREENS_DIR "/canvas/pictionary_drawer.png"));
      EXPECT_TRUE(
          guesserScreen().root.grab().save(QV_SCREENS_DIR "/canvas/pictionary_guesser.png"));
    }
    QAbstractButton* pick = buttonNamed(guesser(), QString::fromStdString(word));
    ASSERT_NE(pick, nullptr) << word;
    pick->click();
    game.settle();
    // Picking the right word ends the round at once, without waiting for time to run out.
    ASSERT_EQ(hostView()["phase"], "reveal");
    QAbstractButton* next = buttonNamed(guesser(), round < 3 ? "Next round" : "Finish");
    ASSERT_NE(next, nullptr);
    if (round == 3) {
      EXPECT_TRUE(guesserScreen().root.grab().save(QV_SCREENS_DIR "/canvas/pictionary_reveal.png"));
    }
    // Only the guesser presses the button. The round check at the top of the loop shows that the
    // host moves on as well.
    next->click();
    game.settle();
  }
  EXPECT_TRUE(game.rig.a.controller->finished());
  for (BoardScreen* s : {game.host.get(), game.guest.get()}) {
    PictionaryView* b = pictionaryOf(*s);
    ASSERT_NE(b, nullptr);
    auto* end = b->panel()->findChild<QLabel*>("pictionary-end-text");
    ASSERT_NE(end, nullptr);
    // A solved round gives both players a point, so four rounds make 4 each and 8 together.
    EXPECT_TRUE(end->text().startsWith("Game over. Together you scored 8 points (you 4, "))
        << end->text().toStdString();
  }
  EXPECT_TRUE(game.host->root.grab().save(QV_SCREENS_DIR "/canvas/pictionary_end.png"));
}

}  // namespace
}  // namespace qv::games::canvas

namespace qv::games::canvas {
namespace {

// One device plays both seats: the drawer's seat draws, the device passes
// to the guesser, who picks the word, and so on to the end.
TEST(PictionarySelfPlay, BothSeatsPlayFourRoundsOnOneDevice) {
  games::testing::Rig rig(testing::canvasDefs());
  rig.a.host.setDevBuild(true);
  // A controller of its own, apart from the two in the rig, that borrows the first player's
  // services and the rig's scheduler. The rig must therefore outlive it, which the order of
  // declaration ensures.
  GamesController controller(
      testing::canvasDefs(),
      GamesController::Services{rig.a.host, rig.scheduler.clock(), rig.scheduler, rig.a.linkStats,
                                rig.a.gate, rig.a.sounds, rig.a.style});
  ASSERT_TRUE(controller.startSelfPlay("pictionary"));
  BoardScreen screen(controller, canvasViewBuilders(), 640, 900);
  auto settle = [&] {
    rig.settle(200);
    QApplication::processEvents();
  };
  // Four rounds take eight steps, one to draw and guess and one to leave the reveal. The cap of 20
  // keeps a game that is stuck from looping for ever, and the check after the loop then fails.
  for (int step = 0; step < 20 && !controller.finished(); ++step) {
    const Json view = controller.view();
    if (view["phase"] == "draw") {
      // Switches only when the other seat is active, since a needless switch would put the guesser
      // at the canvas.
      if (view["drawer"] != controller.selfId()) controller.selfPlaySwitchSeat();
      settle();
      PictionaryView* d = pictionaryOf(screen);
      ASSERT_NE(d, nullptr);
      ASSERT_TRUE(d->canDraw()) << step;
      QTest::mouseClick(d->canvas(), Qt::LeftButton, {}, QPoint(100, 100));
      settle();
      // Read before the seat changes, while the controller still shows the drawer's view.
      const std::string word = controller.view()["word"].get<std::string>();
      controller.selfPlaySwitchSeat();
      settle();
      PictionaryView* g = pictionaryOf(screen);
      ASSERT_FALSE(g->canDraw());
      QAbstractButton* pick = buttonNamed(g, QString::fromStdString(word));
      ASSERT_NE(pick, nullptr) << word;
      pick->click();
      settle();
    } else if (view["phase"] == "reveal") {
      // The last reveal has no "Next round", so a null result here leads to "Finish".
      QAbstractButton* next = buttonNamed(pictionaryOf(screen), "Next round");
      if (next == nullptr) next = buttonNamed(pictionaryOf(screen), "Finish");
      ASSERT_NE(next, nullptr) << step;
      next->click();
      settle();
    }
  }
  EXPECT_TRUE(controller.finished());
  auto* end = pictionaryOf(screen)->panel()->findChild<QLabel*>("pictionary-end-text");
  ASSERT_NE(end, nullptr);
  EXPECT_TRUE(end->text().startsWith("Game over. Together you scored 8 points"))
      << end->text().toStdString();
  controller.endSelfPlay();
  // This setting belongs to GameBests and not to the controller, so it is put back for the tests
  // that run later in the same process.
  GameBests::setMuted(false);
}

}  // namespace
}  // namespace qv::games::canvas
