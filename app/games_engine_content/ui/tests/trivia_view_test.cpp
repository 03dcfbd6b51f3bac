/*
 * Checks the "trivia" board first against handmade views and then in real play. A question opens
 * for buzzing, the player who buzzed answers, and a miss hands the question to the other seat
 * without another buzz. After the reveal the next question opens by itself. In real play the tests
 * learn the right answer from the session's snapshot, since the view does not tell it before the
 * reveal, and the device turns to the player whose answer is due.
 */
#include <gtest/gtest.h>

#include "games_engine_content/trivia/ui/trivia_view.h"
#include "games_engine_content/ui/tests/content_ui_rig.h"
#include "games_ui/stage/hero/ui/hero_anchor.h"

namespace qv::games::content {
namespace {

using testing::kA;
using testing::kB;
using testing::SelfPlayBoard;
using Mark = TriviaAnswerButton::Mark;

// Looks only at the direct parent, so each answer button must sit immediately inside its anchor.
// With a different parent the cast gives null.
const stage::HeroAnchor* anchorOf(const QWidget* w) {
  return dynamic_cast<const stage::HeroAnchor*>(w->parentWidget());
}

// A neutral starting view: the question is open, nobody has buzzed or been locked out, and no
// answer is known. Every call builds a fresh object, so a test can change its copy freely.
Json triviaScript() {
  return Json{{"phase", "buzz"},
              {"index", 0},
              {"total", 10},
              {"buzzer", nullptr},
              {"locked", Json::array()},
              {"eliminated", Json::array()},
              {"outcome", "none"},
              {"solver", nullptr},
              {"scores", {{kA, 0}, {kB, 0}}},
              {"categoryName", "Science"},
              {"question", "Which gas do plants take in?"},
              {"choices", {"Oxygen", "Carbon dioxide", "Helium", "Nitrogen"}},
              {"correct", nullptr}};
}

TEST(TriviaBoard, StatusLinesHeaderAndPlaceholderFromTheView) {
  Json script = triviaScript();
  SelfPlayBoard s("trivia", &script);
  struct Case {
    const char* name;
    Json changes;
    const char* status;
  };
  // The device sits at A, so kA leads to the "You" wording and kB to "Player B". At a reveal the
  // outcome tells two cases apart: "wrong" means that someone tried, while the untouched "none"
  // means that nobody buzzed.
  const std::vector<Case> cases = {
      {"open", Json::object(), "Be the first to buzz in!"},
      {"own buzz", {{"phase", "answer"}, {"buzzer", kA}}, "You buzzed in. Pick an answer."},
      {"own second try",
       {{"phase", "answer"}, {"buzzer", kA}, {"locked", {kB}}},
       "The other player missed. Your turn, pick an answer."},
      {"peer buzz", {{"phase", "answer"}, {"buzzer", kB}}, "Player B buzzed in and is choosing."},
      {"peer second try",
       {{"phase", "answer"}, {"buzzer", kB}, {"locked", {kA}}},
       "You missed. Player B gets a try."},
      {"own point",
       {{"phase", "reveal"}, {"correct", 1}, {"outcome", "correct"}, {"solver", kA}},
       "Correct! You get the point."},
      {"peer point",
       {{"phase", "reveal"}, {"correct", 1}, {"outcome", "correct"}, {"solver", kB}},
       "Player B got it right."},
      {"both wrong",
       {{"phase", "reveal"}, {"correct", 1}, {"outcome", "wrong"}},
       "Nobody got it. The answer is marked."},
      {"nobody buzzed", {{"phase", "reveal"}, {"correct", 1}}, "Time is up. The answer is marked."},
      // Without the right answer there is no reveal to tell.
      {"reveal without answer", {{"phase", "reveal"}}, "Be the first to buzz in!"},
  };
  for (const Case& c : cases) {
    // Starts again from the neutral view each time. Otherwise a buzzer or lockout from one case
    // would leak into the next and change its status line.
    script = triviaScript();
    // update() replaces only the keys it is given, so "own buzz" changes the phase and the buzzer
    // and leaves the scores, question and choices alone.
    script.update(c.changes);
    s.poke();
    auto* v = s.find<TriviaView>();
    ASSERT_NE(v, nullptr) << c.name;
    EXPECT_EQ(v->status()->text(), c.status) << c.name;
  }

  script = triviaScript();
  // Without a total the header falls back to 10. The index counts from zero, so 3 reads as
  // question 4.
  script.erase("total");
  script["index"] = 3;
  script["categoryName"] = "Arts";
  s.poke();
  EXPECT_EQ(s.find<TriviaView>()->header()->text(), "Question 4 of 10  -  Arts");

  // The board has exactly four answer buttons, so three choices make the view unusable and the
  // placeholder takes its place.
  script["choices"] = {"One", "Two", "Three"};
  s.poke();
  EXPECT_EQ(s.find<TriviaView>(), nullptr);
  EXPECT_NE(s.find<MissingGameView>(), nullptr);
  script = triviaScript();
  s.poke();
  EXPECT_NE(s.find<TriviaView>(), nullptr) << "shown again once the view has four answers";
}

// The correct answer's shown position, read from the rules.
int correctOf(SelfPlayBoard& s) {
  const Json snap = s.c().session()->snapshot();
  // "perm" tells which original choice stands at each shown position, and original choice 0 is the
  // right one. With perm {2, 0, 3, 1} the loop stops at i = 1, so the second button is right.
  // Without a 0 the result is -1.
  for (int i = 0; i < 4; ++i) {
    if (snap["perm"][i] == 0) return i;
  }
  return -1;
}

int wrongOf(SelfPlayBoard& s, int not2 = -1) {
  const int right = correctOf(s);
  // Returns the first position that is neither right nor excluded; a default of -1 excludes
  // nothing. If 0 is right the result is 1, and with not2 = 1 it is 2. At most two of four
  // positions are ruled out, so one is always found.
  for (int i = 0; i < 4; ++i) {
    if (i != right && i != not2) return i;
  }
  return -1;
}

TEST(TriviaBoard, ABuzzLocksTheOtherSeatOutAndAMissPassesTheQuestion) {
  SelfPlayBoard s("trivia");
  auto* v = s.find<TriviaView>();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->status()->text(), "Be the first to buzz in!");
  ASSERT_NE(v->buzz(), nullptr);
  EXPECT_EQ(v->buzz()->text(), "BUZZ!");
  EXPECT_EQ(v->buzz()->accessibleName(), "Buzz in");
  EXPECT_GE(v->buzz()->height(), TriviaView::kBuzzHeight);
  EXPECT_EQ(v->scoreColumn(0)->accessibleName(), "You, score 0");
  EXPECT_EQ(v->scoreColumn(1)->accessibleName(), "Player B, score 0");
  // Nineteen characters reach just past the dash. The category after it depends on the question
  // drawn, so it is not compared.
  EXPECT_EQ(v->header()->text().left(19), "Question 1 of 10  -");
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(v->answer(i)->isEnabled()) << "no answer before the buzz";
    EXPECT_GE(v->answer(i)->height(), TriviaView::kAnswerHeight);
    EXPECT_TRUE(
        v->answer(i)->accessibleName().startsWith(QString("Answer %1: ").arg(QChar('A' + i))));
  }
  s.grab("trivia_buzz");

  ASSERT_TRUE(SelfPlayBoard::click(v->buzz()));
  EXPECT_EQ(s.view()["buzzer"], kA);
  v = s.find<TriviaView>();
  EXPECT_EQ(v->buzz(), nullptr);
  EXPECT_EQ(v->status()->text(), "You buzzed in. Pick an answer.");
  EXPECT_EQ(v->answering()->text(), "You are answering");
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(v->answer(i)->isEnabled()) << i;
  s.grab("trivia_answering");

  // The other seat meanwhile: nothing to press.
  s.seat(kB);
  v = s.find<TriviaView>();
  EXPECT_EQ(v->buzz(), nullptr);
  EXPECT_EQ(v->status()->text(), "Player A buzzed in and is choosing.");
  EXPECT_EQ(v->answering()->text(), "Player A is answering");
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(v->answer(i)->isEnabled()) << i;
  // Even the right answer must not be accepted from the seat that did not buzz: the button is
  // disabled, so the click reports false.
  EXPECT_FALSE(SelfPlayBoard::click(v->answer(correctOf(s))));
  s.grab("trivia_peer_answering");

  s.seat(kA);
  // Kept in a variable because the same position is checked for its mark after the click.
  const int wrong = wrongOf(s);
  ASSERT_TRUE(SelfPlayBoard::click(s.find<TriviaView>()->answer(wrong)));
  EXPECT_EQ(s.view()["buzzer"], kB) << "passed to the other player";
  EXPECT_EQ(s.c().selfId(), kB) << "the device follows the player to answer";
  v = s.find<TriviaView>();
  EXPECT_EQ(v->status()->text(), "The other player missed. Your turn, pick an answer.");
  EXPECT_EQ(v->answer(wrong)->mark(), Mark::wrong);
  EXPECT_FALSE(v->answer(wrong)->isEnabled()) << "the tried answer stays closed";
  EXPECT_TRUE(v->answer(wrong)->accessibleName().endsWith(", wrong"));
  EXPECT_TRUE(anchorOf(v->answer(wrong))->active());
  EXPECT_EQ(anchorOf(v->answer(wrong))->name(), "wrong");
  // Only the tried answer is closed; B still chooses among the other three.
  for (int i = 0; i < 4; ++i) {
    if (i != wrong) {
      EXPECT_TRUE(v->answer(i)->isEnabled()) << i;
    }
  }
  s.grab("trivia_second_try");
  s.seat(kA);
  EXPECT_EQ(s.find<TriviaView>()->status()->text(), "You missed. Player B gets a try.");
  // The look at A's board moved the device away, and only B may answer now, so the seat must be
  // set back before the next click.
  s.seat(kB);

  const int right = correctOf(s);
  ASSERT_TRUE(SelfPlayBoard::click(s.find<TriviaView>()->answer(right)));
  v = s.find<TriviaView>();
  EXPECT_EQ(v->status()->text(), "Correct! You get the point.");
  EXPECT_EQ(v->answer(right)->mark(), Mark::correct);
  EXPECT_TRUE(v->answer(right)->accessibleName().endsWith(", correct answer"));
  EXPECT_EQ(anchorOf(v->answer(right))->name(), "correct");
  EXPECT_TRUE(anchorOf(v->answer(right))->active());
  // Column 0 is the seated player's own score and column 1 the other's. B's point therefore shows
  // in column 0 here and in column 1 after the change to A.
  EXPECT_EQ(v->scoreColumn(0)->accessibleName(), "You, score 1");
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(v->answer(i)->isEnabled()) << i;
  s.grab("trivia_reveal");
  s.seat(kA);
  EXPECT_EQ(s.find<TriviaView>()->status()->text(), "Player B got it right.");
  EXPECT_EQ(s.find<TriviaView>()->scoreColumn(1)->accessibleName(), "Player B, score 1");
}

TEST(TriviaBoard, TenQuestionsPlayedByClicksEndWithEveryButtonClosed) {
  SelfPlayBoard s("trivia");
  int points[2] = {0, 0};
  for (int q = 0; q < 10; ++q) {
    // The seats take turns at the buzzer; the second question of every
    // pair goes to the other player after a miss.
    const char* first = q % 2 == 0 ? kA : kB;
    s.seat(first);
    auto* v = s.find<TriviaView>();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->header()->text().section("  -  ", 0, 0), QString("Question %1 of 10").arg(q + 1));
    ASSERT_TRUE(SelfPlayBoard::click(v->buzz())) << q;
    // At q = 2, 5 and 8 the first player misses and the other one scores. A buzzes on even q and B
    // on odd q, so A ends with 4 points (q = 0, 4, 5 and 6) and B with 6.
    if (q % 3 == 2) {
      ASSERT_TRUE(SelfPlayBoard::click(s.find<TriviaView>()->answer(wrongOf(s)))) << q;
      ASSERT_NE(s.c().selfId(), first);
    }
    ASSERT_TRUE(SelfPlayBoard::click(s.find<TriviaView>()->answer(correctOf(s)))) << q;
    // Read straight after the right answer, while the device is still at the player who gave it,
    // so the seat tells whose point it is.
    ++points[s.c().selfId() == kA ? 0 : 1];
    EXPECT_EQ(s.view()["phase"], "reveal");
    // The extra 100 ms make sure that the reveal is over before the next header is read. The tenth
    // question needs no wait, because the game is finished as soon as it is answered.
    if (q < 9) s.settle(3100);  // the reveal stays 3 s
  }
  EXPECT_TRUE(s.c().finished());
  EXPECT_EQ(s.view()["scores"][kA], points[0]);
  EXPECT_EQ(s.view()["scores"][kB], points[1]);
  auto* v = s.find<TriviaView>();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->buzz(), nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(v->answer(i)->isEnabled()) << i;
  EXPECT_FALSE(SelfPlayBoard::click(v->answer(0)));
  s.grab("trivia_end");
}

}  // namespace
}  // namespace qv::games::content
