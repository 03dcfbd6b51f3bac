/*
 * Drives the "q36" board through its three sets of twelve questions by clicking as either seat.
 * Each set starts with an opt-in from both players; then a card moves on when both have tapped
 * Done or when one of them skips it. The tests look the view up again after a click or a seat
 * change, so they do not rely on an earlier pointer still being the one shown. The last test feeds
 * the board handmade JSON instead of playing by the rules.
 */
#include <gtest/gtest.h>

#include "games_engine_content/q36/ui/q36_view.h"
#include "games_engine_content/ui/tests/content_ui_rig.h"
#include "games_ui/ui/board/board_controls.h"

namespace qv::games::content {
namespace {

using testing::buttonNamed;
using testing::kA;
using testing::kB;
using testing::SelfPlayBoard;

// Seats the player first and only then looks for the button, because the lookup must run on the
// board that this seat sees. The result tells whether the click went through, which lets callers
// stop at the first press that fails.
bool pressAs(SelfPlayBoard& s, const char* seat, const QString& label) {
  s.seat(seat);
  return SelfPlayBoard::click(buttonNamed(s.board<Q36View>(), label));
}

QAbstractButton* skipButton(SelfPlayBoard& s) {
  return s.board<Q36View>()->findChild<QAbstractButton*>("prompt-skip");
}

TEST(Q36Board, BothAgreeThenDoneWaitsForTheOtherAndSkipMovesBoth) {
  SelfPlayBoard s("q36");
  Q36View* v = s.board<Q36View>();
  EXPECT_EQ(v->progress()->text(), "Set 1 of 3");
  EXPECT_EQ(v->findChild<QLabel*>("q36-skipped"), nullptr);
  EXPECT_EQ(v->counters()->text(), "Answered: 0   Skipped: 0");
  EXPECT_NE(buttonNamed(v, "Not this round"), nullptr);
  s.grab("q36_optin");
  ASSERT_TRUE(pressAs(s, kA, "I am in"));
  EXPECT_EQ(buttonNamed(s.board<Q36View>(), "I am in"), nullptr);
  EXPECT_NE(s.board<Q36View>()->findChild<QWidget*>("optin-waiting"), nullptr);
  s.grab("q36_optin_waiting");
  ASSERT_TRUE(pressAs(s, kB, "I am in"));
  ASSERT_EQ(s.view()["phase"], "card");

  // B pressed last, so the card below is seen from B's seat.
  v = s.board<Q36View>();
  EXPECT_EQ(v->progress()->text(), "Set 1 of 3, question 1 of 12");
  EXPECT_EQ(v->done()->text(), "Done");
  EXPECT_TRUE(v->done()->isEnabled());
  EXPECT_GE(v->done()->height(), kMinTap);
  EXPECT_EQ(v->status()->text(), "Answer aloud or in chat, then tap Done.");
  EXPECT_EQ(v->findChild<QLabel*>("prompt-text")->text(),
            QString::fromStdString(s.view()["text"].get<std::string>()));
  ASSERT_TRUE(SelfPlayBoard::click(v->done()));
  v = s.board<Q36View>();
  // B's own Done closes the button and names the player still awaited. The question stays at 1
  // until A acts as well.
  EXPECT_EQ(v->done()->text(), "Waiting for Player A");
  EXPECT_FALSE(v->done()->isEnabled());
  EXPECT_EQ(v->progress()->text(), "Set 1 of 3, question 1 of 12") << "still the same card";
  s.grab("q36_card_waiting");
  s.seat(kA);
  v = s.board<Q36View>();
  EXPECT_EQ(v->done()->text(), "Done");
  EXPECT_TRUE(v->done()->isEnabled());
  EXPECT_EQ(v->status()->text(), "Player B is done.");
  s.grab("q36_card_peer_done");

  // One Skip moves both boards on, even after the other tapped Done.
  ASSERT_TRUE(SelfPlayBoard::click(skipButton(s)));
  // B's earlier Done does not count as an answer: the skip takes the whole card, so the counters
  // read 0 answered and 1 skipped.
  EXPECT_EQ(s.board<Q36View>()->progress()->text(), "Set 1 of 3, question 2 of 12");
  EXPECT_EQ(s.board<Q36View>()->done()->text(), "Done");
  EXPECT_EQ(s.board<Q36View>()->counters()->text(), "Answered: 0   Skipped: 1");
  s.seat(kB);
  EXPECT_EQ(s.board<Q36View>()->progress()->text(), "Set 1 of 3, question 2 of 12");
  // B's Done belonged to the old card, so on question 2 the button is open again and the status no
  // longer mentions anyone being done.
  EXPECT_EQ(s.board<Q36View>()->done()->text(), "Done");
  EXPECT_EQ(s.board<Q36View>()->status()->text(), "Answer aloud or in chat, then tap Done.");
}

TEST(Q36Board, ADeclinedSetIsNotedBeforeTheNextOptIn) {
  SelfPlayBoard s("q36");
  ASSERT_TRUE(pressAs(s, kA, "I am in"));
  // A has already agreed, yet B's refusal drops the whole set for both. A's agreement is not
  // carried over to set 2.
  ASSERT_TRUE(pressAs(s, kB, "Not this round"));
  for (const char* seat : {kA, kB}) {
    s.seat(seat);
    Q36View* v = s.board<Q36View>();
    EXPECT_EQ(v->progress()->text(), "Set 2 of 3") << seat;
    // An assertion rather than an expectation, because the next line reads the label's text
    // through this pointer.
    ASSERT_NE(v->findChild<QLabel*>("q36-skipped"), nullptr) << seat;
    EXPECT_EQ(v->findChild<QLabel*>("q36-skipped")->text(), "The previous set was skipped.");
    EXPECT_NE(buttonNamed(v, "I am in"), nullptr) << "the new set asks both again";
  }
  s.grab("q36_optin_after_skip");
}

TEST(Q36Board, AllThirtySixQuestionsByClicksToTheClosingCard) {
  SelfPlayBoard s("q36");
  int answered = 0;
  int skipped = 0;
  for (int set = 0; set < 3; ++set) {
    ASSERT_TRUE(pressAs(s, kB, "I am in")) << set;
    ASSERT_TRUE(pressAs(s, kA, "I am in")) << set;
    for (int card = 0; card < 12; ++card) {
      const QString where = QString("Set %1 of 3, question %2 of 12").arg(set + 1).arg(card + 1);
      EXPECT_EQ(s.board<Q36View>()->progress()->text(), where);
      if (set == 2 && card == 6) s.grab("q36_card");
      // Cards 3, 7 and 11 of each set are skipped, A skipping 3 and 11 and B skipping 7. The other
      // nine are answered, so three sets give 27 answered and 9 skipped.
      if (card % 4 == 3) {
        s.seat(card % 8 == 3 ? kA : kB);
        ASSERT_TRUE(SelfPlayBoard::click(skipButton(s))) << where.toStdString();
        ++skipped;
      } else {
        // A's Done only leaves the card waiting; B's Done completes it. Both presses are needed
        // before the next pass can expect the following question number.
        ASSERT_TRUE(pressAs(s, kA, "Done")) << where.toStdString();
        ASSERT_TRUE(pressAs(s, kB, "Done")) << where.toStdString();
        ++answered;
      }
    }
  }
  EXPECT_TRUE(s.c().finished());
  Q36View* v = s.board<Q36View>();
  EXPECT_EQ(v->done(), nullptr);
  EXPECT_EQ(v->findChild<QLabel*>("q36-finished")->text(),
            "All sets are finished. Thank you for sharing.");
  EXPECT_EQ(v->progress()->text(), "Set 3 of 3");
  // The test's own tallies are compared with the board's, so a card counted twice or not at all
  // would show here.
  EXPECT_EQ(v->counters()->text(),
            QString("Answered: %1   Skipped: %2").arg(answered).arg(skipped));
  EXPECT_EQ(answered + skipped, 36);
  s.grab("q36_end");
}

TEST(Q36Board, AViewWithoutAPhaseShowsThePlaceholder) {
  // The board is given this object's address. Declaring it before the board makes it outlive the
  // board, as locals are destroyed in reverse order.
  Json script = {{"set", 0}, {"card", 0}};
  SelfPlayBoard s("q36", &script);
  EXPECT_EQ(s.find<Q36View>(), nullptr);
  EXPECT_NE(s.find<MissingGameView>(), nullptr);
  // Set and card count from zero in the data and from one on the board, so set 2 and card 6 read
  // as set 3, question 7. The totals are left out on purpose to reach the defaults.
  script = {{"phase", "card"}, {"tone", "no such tone"}, {"set", 2}, {"card", 6}, {"text", "Q?"}};
  // Changing the JSON alone is not enough; poke() makes the board take up the new content.
  s.poke();
  Q36View* v = s.board<Q36View>();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->progress()->text(), "Set 3 of 3, question 7 of 12") << "counts default to 3 and 12";
  auto* chip = games::testing::findTyped<ToneChip>(v);
  ASSERT_NE(chip, nullptr);
  EXPECT_EQ(chip->accessibleName(), "Tone: Light") << "an unknown tone reads as light";
}

}  // namespace
}  // namespace qv::games::content
