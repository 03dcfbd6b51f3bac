/*
 * Plays four rounds of "twotruths" on one device and then repeats the writing phase with two
 * separate screens. A round goes from opt-in to write, guess and reveal; the writer types three
 * statements and marks one as the lie, and the guesser taps a tile or passes. The form holds
 * unsent text, so several checks make sure that it survives seat changes and new states but starts
 * empty in a later round. The tile helpers turn the three statements into lists that can be
 * compared in one step.
 */
#include <gtest/gtest.h>

#include "games_engine_content/twotruths/ui/twotruths_view.h"
#include "games_engine_content/ui/tests/content_board_rig.h"
#include "games_ui/ui/board/testing/board_screen.h"

namespace qv::games::content {
namespace {

using testing::kA;
using testing::kB;
using testing::SelfPlayBoard;

struct TwotruthsGame : ::testing::Test {
  SelfPlayBoard s{"twotruths"};
  // Read from the current view on each call, since the writer changes between rounds. A view
  // without a writer gives an empty string.
  std::string writer() { return s.view().value("writer", std::string()); }
  std::string guesser() { return writer() == kA ? kB : kA; }
  // Null when the seated player is not writing, which the tests use to show that the guesser gets
  // no form.
  WriteForm* form() { return s.findTyped<WriteForm>(); }
  // Leaves the game in write with B's seat showing, so callers choose the writer or guesser
  // themselves. A failed assertion ends this helper but not the test that called it.
  void bothIn() {
    s.as(kA);
    s.click("I am in");
    s.as(kB);
    s.click("I am in");
    ASSERT_EQ(s.phase(), "write");
  }
  // Needs three texts and a lie counted from zero, so write({"Red", "Green", "Blue"}, 1) marks
  // "Green". Typing adds to what a field already holds, so the form must still be empty.
  void write(const std::vector<QString>& texts, int lie) {
    s.as(writer());
    WriteForm* f = form();
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 3; ++i) s.type(f->field(i)->edit(), texts[static_cast<std::size_t>(i)]);
    s.click(f->marker(lie));
    s.click("Send statements");
    ASSERT_EQ(s.phase(), "guess");
  }
  // Tiles are numbered from 1 while the result counts from 0. A missing tile gives an empty name,
  // so the list has three entries either way and a comparison shows which tile is absent.
  std::vector<QString> tileNames() {
    std::vector<QString> out;
    for (int i = 1; i <= 3; ++i) {
      auto* tile = s.find<StatementTile>(QStringLiteral("tile-%1").arg(i));
      out.push_back(tile != nullptr ? tile->accessibleName() : QString());
    }
    return out;
  }
  std::vector<QString> tileLabels() {
    std::vector<QString> out;
    for (int i = 1; i <= 3; ++i) {
      auto* tile = s.find<StatementTile>(QStringLiteral("tile-%1").arg(i));
      out.push_back(tile != nullptr ? tile->label().value_or(QString()) : QStringLiteral("<none>"));
    }
    return out;
  }
};

TEST_F(TwotruthsGame, FourRoundsOfWritingGuessingAndRevealing) {
  EXPECT_EQ(s.textOf("round"), "Round 1 of 4");
  EXPECT_EQ(s.textOf("score-own"), "You: 0");
  EXPECT_EQ(s.textOf("score-peer"), "Player B: 0");
  EXPECT_TRUE(s.shows("Ready for a Light round?"));
  s.grab("twotruths_optin");
  bothIn();

  // Round 1: the guesser waits; the writer's form is ready only when
  // every statement holds more than blanks and one is marked.
  s.as(guesser());
  EXPECT_EQ(form(), nullptr);
  EXPECT_TRUE(s.shows("Player A is writing three statements."));
  s.grab("twotruths_write_guesser");
  s.as(writer());
  WriteForm* f = form();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(s.textOf("idea"), "Idea: Something you did while travelling");
  EXPECT_EQ(f->field(0)->edit()->accessibleName(), "Statement 1");
  EXPECT_EQ(f->marker(1)->accessibleName(), "Mark statement 2 as the lie");
  EXPECT_FALSE(f->sendButton()->isEnabled());
  s.type(f->field(0)->edit(), "I swam with seals");
  s.type(f->field(1)->edit(), "   ");
  s.type(f->field(2)->edit(), "I have met a king");
  EXPECT_FALSE(f->sendButton()->isEnabled()) << "no lie marked";
  s.click(f->marker(0));
  // The second mark must replace the first, so after marking 0 and then 2 only statement 3 counts
  // as the lie.
  s.click(f->marker(2));
  EXPECT_EQ(f->marked(), 2) << "one mark at a time";
  EXPECT_EQ(f->marker(2)->text(), "This is the lie");
  EXPECT_EQ(f->marker(2)->accessibleName(), "Statement 3 is the lie, selected");
  EXPECT_EQ(f->marker(0)->text(), "Mark as the lie");
  EXPECT_FALSE(f->sendButton()->isEnabled()) << "statement 2 is only blanks";
  s.type(f->field(1)->edit(), "I can juggle");
  EXPECT_TRUE(f->sendButton()->isEnabled());
  // A look at the other seat keeps the unfinished form.
  s.as(guesser());
  EXPECT_EQ(form(), nullptr);
  s.as(writer());
  // Compares pointers on purpose: it has to be the same form after the seat went away and came
  // back, not a new one filled with the same text.
  ASSERT_EQ(form(), f);
  // The field keeps the three blanks exactly as typed. They are removed only when the rules take
  // the statements, as checked after sending.
  EXPECT_EQ(f->field(1)->text(), "   I can juggle");
  EXPECT_EQ(f->marked(), 2);
  // A statement stops at 140 characters.
  s.type(f->field(0)->edit(), QString(150, QLatin1Char('x')));
  // The field already held the first sentence, so typing 150 more characters goes well past the
  // limit and the surplus is dropped.
  EXPECT_EQ(f->field(0)->text().size(), 140);
  f->field(0)->edit()->clear();
  // Emptying one field closes the button again, so readiness is worked out anew on each change and
  // not merely once.
  EXPECT_FALSE(f->sendButton()->isEnabled());
  s.type(f->field(0)->edit(), "I swam with seals");
  s.grab("twotruths_write_writer");
  s.click("Send statements");
  ASSERT_EQ(s.phase(), "guess");
  EXPECT_EQ(s.view()["statements"][1], "I can juggle") << "the rules trimmed it";

  // In guess: three tappable tiles and Pass for the guesser; the writer
  // sees the own lie marked and nothing to tap.
  s.as(guesser());
  EXPECT_EQ(s.view()["lie"], nullptr) << "the lie stays with the writer";
  EXPECT_TRUE(s.shows("Which statement is the lie?"));
  EXPECT_EQ(tileNames(), (std::vector<QString>{"Statement 1: I swam with seals. Guess this one",
                                               "Statement 2: I can juggle. Guess this one",
                                               "Statement 3: I have met a king. Guess this one"}));
  EXPECT_NE(s.find("pass"), nullptr);
  s.grab("twotruths_guess_guesser");
  s.as(writer());
  EXPECT_TRUE(s.shows("Player B is guessing which one is the lie."));
  EXPECT_EQ(tileLabels(), (std::vector<QString>{"", "", "Your lie"}));
  EXPECT_EQ(tileNames()[2], "Statement 3: I have met a king, Your lie");
  EXPECT_EQ(s.find("pass"), nullptr);
  for (int i = 1; i <= 3; ++i) {
    // The writer's tiles let mouse events pass through, so they look like tiles but cannot be
    // tapped as a guess.
    EXPECT_TRUE(
        s.find(QStringLiteral("tile-%1").arg(i))->testAttribute(Qt::WA_TransparentForMouseEvents));
  }
  s.grab("twotruths_guess_writer");

  // A wrong guess on statement 2.
  s.as(guesser());
  s.click(s.find<StatementTile>("tile-2"));
  ASSERT_EQ(s.phase(), "reveal");
  EXPECT_TRUE(s.shows("Not quite, that one was true."));
  // Statement 3 is the lie and statement 2 was tapped, so all three labels differ: untouched and
  // true, guessed and true, and the lie.
  EXPECT_EQ(tileLabels(), (std::vector<QString>{"True", "Guessed, true", "The lie"}));
  s.grab("twotruths_reveal_guesser");
  s.as(writer());
  EXPECT_TRUE(s.shows("Player B was fooled."));
  // Fooling the guesser earns the writer the point.
  EXPECT_EQ(s.textOf("score-own"), "You: 1");
  ASSERT_NE(s.find("next-round"), nullptr);
  s.grab("twotruths_reveal_writer");
  s.click("Next round");

  // Round 2: B writes and skips; both read the skip, no statements.
  bothIn();
  EXPECT_EQ(s.textOf("round"), "Round 2 of 4");
  s.as(writer());
  ASSERT_EQ(writer(), kB);
  s.click("Skip this round");
  ASSERT_EQ(s.phase(), "reveal");
  // With no statements written there is nothing to show as tiles, and both seats read the same
  // line instead of one worded for each role.
  for (const char* seat : {kA, kB}) {
    s.as(seat);
    EXPECT_TRUE(s.shows("This round was skipped."));
    EXPECT_EQ(s.find("tile-1"), nullptr);
  }
  s.click("Next round");

  // Round 3: a fresh, empty form with the third idea; the guesser passes.
  bothIn();
  s.as(writer());
  f = form();
  ASSERT_NE(f, nullptr);
  // Round 3 has a form identity of its own. No mark and empty fields show that nothing typed in
  // round 1 is carried over, and write() below depends on that.
  EXPECT_EQ(f->identity(), "w3");
  EXPECT_EQ(f->marked(), -1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(f->field(i)->text(), "");
  EXPECT_EQ(s.textOf("idea"), "Idea: A childhood memory");
  write({"One", "Two", "Three"}, 0);
  s.as(guesser());
  // Passing still reveals the lie, but no tile carries a "guessed" label because none was tapped.
  s.click("pass");
  for (const char* seat : {kA, kB}) {
    s.as(seat);
    EXPECT_TRUE(s.shows("No guess was made."));
    EXPECT_EQ(tileLabels(), (std::vector<QString>{"The lie", "True", "True"}));
  }
  s.click("Next round");

  // Round 4: a right guess, then the end without "Next round".
  bothIn();
  EXPECT_EQ(s.textOf("round"), "Round 4 of 4");
  write({"Red", "Green", "Blue"}, 1);
  s.as(guesser());
  s.click(s.find<StatementTile>("tile-2"));
  EXPECT_TRUE(s.shows("Correct, you found the lie."));
  // The lie is statement 2 and so is the tap, so one tile carries both facts in a single label.
  EXPECT_EQ(tileLabels(), (std::vector<QString>{"True", "The lie, guessed", "True"}));
  s.as(writer());
  EXPECT_TRUE(s.shows("Player A found your lie."));
  s.click("Next round");
  ASSERT_EQ(s.phase(), "done");
  EXPECT_EQ(s.textOf("round"), "Round 4 of 4");
  EXPECT_EQ(s.find("next-round"), nullptr);
  // The final line is worded for the seat that is showing, and the test does not fix which seat
  // that is, so either wording is accepted.
  EXPECT_TRUE(s.shows("Player A found your lie.") || s.shows("Correct, you found the lie."));
  s.grab("twotruths_done");
}

TEST_F(TwotruthsGame, ADeclinedOptInEndsWithoutStatements) {
  // A refusal in the first round ends the whole game at once, before anything was written, so
  // neither tiles nor a way to a next round may appear.
  s.click("Not this round");
  ASSERT_EQ(s.phase(), "done");
  EXPECT_TRUE(s.shows("No guess was made."));
  EXPECT_EQ(s.find("tile-1"), nullptr);
  EXPECT_EQ(s.find("next-round"), nullptr);
  s.grab("twotruths_declined");
}

// Two people on their own screens: the writer's typing keeps its field's
// focus while the other player's taps bring new states.
TEST(TwotruthsPair, TheWritersFieldKeepsTheFocusOverTheOthersActions) {
  games::testing::PairGame game(testing::contentDefs(), contentViewBuilders(), "twotruths",
                                Json::object(), 480, 900);
  // Both players accept through their controllers and not by buttons, as the opt-in is not under
  // test here. Settling after each one lets the action reach the other side before the next is
  // sent.
  for (auto* c : {game.rig.a.controller.get(), game.rig.b.controller.get()}) {
    c->play(GameAction("accept"));
    game.settle();
  }
  const std::string writer = game.rig.a.controller->view().value("writer", std::string());
  // The writer may be either player, so the screen and the controller are picked by id: "mine" is
  // the writer's screen and "theirs" the controller of the other player.
  auto& mine = writer == game.rig.a.id ? *game.host : *game.guest;
  auto& theirs = writer == game.rig.a.id ? *game.rig.b.controller : *game.rig.a.controller;
  WriteForm* form = mine.find<WriteForm>();
  ASSERT_NE(form, nullptr);
  mine.root.activateWindow();
  // A Qt widget has keyboard focus only while its window is active, so without this the focus
  // checks below could fail for a reason that has nothing to do with the form.
  QApplication::setActiveWindow(&mine.root);
  QPlainTextEdit* edit = form->field(1)->edit();
  edit->setFocus();
  QTest::keyClicks(edit, "I can");
  ASSERT_TRUE(edit->hasFocus());
  // A guess out of its phase: refused, and the host sends its state again.
  theirs.play(GameAction("guess", Json{{"index", 0}}));
  game.settle();
  // The same form object must still be there after the new state; a rebuilt one would lose both
  // the focus and the half-typed text.
  ASSERT_EQ(mine.find<WriteForm>(), form);
  EXPECT_TRUE(edit->hasFocus());
  QTest::keyClicks(edit, " juggle");
  EXPECT_EQ(form->field(1)->text(), "I can juggle");
}
}  // namespace
}  // namespace qv::games::content
