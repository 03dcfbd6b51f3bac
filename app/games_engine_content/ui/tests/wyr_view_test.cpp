/*
 * Plays the "wyr" game on a self-play board, taking both seats in turn. The fixture's helpers
 * carry a round from opt-in to picking and from picking to the reveal, so they have to be called
 * in that order. The long test looks closely at round 1, makes the picks differ in round 2 and
 * runs rounds 3 to 10 in a loop up to the end card; the short one ends the game at once. Texts
 * such as "You" and "Player A" depend on the seat in view, so each step relies on the seat the one
 * before it left.
 */
#include <gtest/gtest.h>

#include "games_engine_content/ui/tests/content_board_rig.h"
#include "games_engine_content/wyr/ui/wyr_view.h"

namespace qv::games::content {
namespace {

using testing::kA;
using testing::kB;
using testing::SelfPlayBoard;

struct WyrGame : ::testing::Test {
  SelfPlayBoard s{"wyr"};
  // Looks the button up by object name on each call, so callers get the one in the view now shown
  // and need not keep a pointer across clicks.
  OptionButton* option(const char* choice) {
    return s.find<OptionButton>(QStringLiteral("option-") + choice);
  }
  // Needs the opt-in phase and leaves the board on seat B. A failed ASSERT here returns from this
  // helper only; the calling test goes on.
  void bothIn() {
    s.as(kA);
    s.click("I am in");
    s.as(kB);
    s.click("I am in");
    ASSERT_EQ(s.phase(), "pick");
  }
  // The first argument is A's choice and the second B's. It ends on seat B, so the reveal that
  // follows is seen as B.
  void picks(const char* a, const char* b) {
    s.as(kA);
    s.click(option(a));
    s.as(kB);
    s.click(option(b));
    ASSERT_EQ(s.phase(), "reveal");
  }
};

TEST_F(WyrGame, TenRoundsOfSecretPicksRevealsAndTheEndCard) {
  EXPECT_LE(s.findTyped<WyrBoard>()->findChild<QWidget*>("header")->parentWidget()->maximumWidth(),
            WyrBoard::kMaxWidth);
  EXPECT_EQ(s.textOf("round"), "Round 1 of 10");
  // The second number counts revealed rounds, not the round being played, so it starts at 0.
  EXPECT_EQ(s.textOf("same-picks"), "Same picks: 0 of 0");
  EXPECT_EQ(s.find("header")->accessibleName(), "Round 1 of 10. Same picks: 0 of 0.");
  EXPECT_EQ(s.find("question-style")->accessibleName(), "Question style");
  EXPECT_TRUE(s.button("Neutral")->isChecked());
  EXPECT_TRUE(s.shows("Choosing \"Not this round\" ends the game for both of you."));
  // The playful question style is the medium tone for the shared cards.
  s.click("Playful");
  EXPECT_EQ(s.view()["tone"], "medium");
  EXPECT_TRUE(s.button("Playful")->isChecked());
  EXPECT_FALSE(s.button("Neutral")->isChecked());
  EXPECT_TRUE(s.shows("Ready for a Medium round?"));

  // The peer's readiness shows only until the own acceptance.
  s.click("I am in");
  EXPECT_NE(s.find("optin-waiting"), nullptr);
  EXPECT_EQ(s.find("peer-ready"), nullptr);
  s.as(kB);
  EXPECT_EQ(s.textOf("peer-ready"), "Player A is ready.");
  s.grab("wyr_optin");
  s.click("I am in");
  ASSERT_EQ(s.phase(), "pick");
  EXPECT_EQ(s.find("peer-ready"), nullptr);

  // A's pick: locked, marked and private.
  s.as(kA);
  EXPECT_EQ(s.find<QAbstractButton>("prompt-skip")->text(), "Skip");
  EXPECT_TRUE(option("a")->isEnabled());
  EXPECT_TRUE(option("b")->isEnabled());
  EXPECT_GE(option("a")->minimumSizeHint().height(), 56);
  EXPECT_TRUE(s.shows("Your pick stays private until you both lock in."));
  // Kept to compare with B's button later: both seats see the same card, but only A's name for it
  // gets the "your locked pick" ending.
  const std::string textA = s.view()["prompt"]["a"];
  s.click(option("a"));
  EXPECT_TRUE(option("a")->isChecked());
  EXPECT_EQ(option("a")->accessibleName().toStdString(),
            "Option A: " + textA + ", your locked pick");
  // Both options are locked, not just the chosen one, so a pick cannot be changed.
  EXPECT_FALSE(option("a")->isEnabled());
  EXPECT_FALSE(option("b")->isEnabled());
  EXPECT_TRUE(s.shows("Locked in. Waiting for Player B."));
  s.grab("wyr_pick_locked");
  s.as(kB);
  // Checks the data sent to B's seat and not just the widgets: B may learn that A has locked in,
  // but not what A chose.
  EXPECT_FALSE(s.view()["picks"].contains(kA)) << "the peer's pick never reaches B";
  EXPECT_FALSE(option("a")->isChecked());
  EXPECT_FALSE(option("b")->isChecked());
  EXPECT_TRUE(option("a")->isEnabled());
  EXPECT_EQ(option("a")->accessibleName().toStdString(), "Option A: " + textA);
  EXPECT_TRUE(s.shows("Player A has locked in. Your pick is private until you both choose."));
  s.grab("wyr_pick_peer_locked");

  // Skip, also after a lock: a new card, both unlocked.
  const std::string card = s.view()["prompt"]["text"];
  // B skips while A is already locked in. The phase stays "pick", and no round is used up: the
  // header reads round 3 after only two reveals.
  s.click("prompt-skip");
  ASSERT_EQ(s.phase(), "pick");
  EXPECT_NE(s.view()["prompt"]["text"], card);
  s.as(kA);
  EXPECT_TRUE(option("a")->isEnabled());
  EXPECT_FALSE(option("a")->isChecked());

  picks("a", "a");
  EXPECT_TRUE(s.shows("Matched! You picked the same."));
  // The picks ended on seat B, so "You" is B and the peer is Player A.
  EXPECT_EQ(s.find("pick-own")->accessibleName().toStdString(),
            "You picked A: " + s.view()["prompt"]["a"].get<std::string>());
  EXPECT_EQ(s.find("pick-peer")->accessibleName().toStdString(),
            "Player A picked A: " + s.view()["prompt"]["a"].get<std::string>());
  // Each player uncovers the discuss prompt for themselves.
  ASSERT_NE(s.find("show-discuss"), nullptr);
  s.click("Show a discuss prompt");
  EXPECT_EQ(s.find("show-discuss"), nullptr);
  ASSERT_NE(s.find("discuss"), nullptr);
  s.grab("wyr_reveal_discuss");
  // On a wide window the column keeps to 560 in the middle.
  s.root.resize(900, 700);
  s.settle();
  EXPECT_EQ(s.find("header")->width(), WyrBoard::kMaxWidth - 24) << "the column's margins inside";
  s.grab("wyr_reveal_wide");
  s.root.resize(480, 900);
  // The prompt was uncovered on B's seat; this goes to the other one, where the button must still
  // be there.
  s.c().selfPlaySwitchSeat();
  s.settle();
  EXPECT_NE(s.find("show-discuss"), nullptr) << "a reveal shown anew starts covered";
  EXPECT_EQ(s.button("Next round")->minimumSizeHint().height(), 48);
  // One player's click is enough to leave the reveal. The next round starts with a new opt-in by
  // both.
  s.click("Next round");

  bothIn();
  picks("a", "b");
  EXPECT_TRUE(s.shows("Different picks."));
  s.grab("wyr_reveal_different");
  s.click("Next round");
  ASSERT_EQ(s.phase(), "optin");
  EXPECT_EQ(s.textOf("round"), "Round 3 of 10");
  // Round 1 matched and round 2 did not: 1 of 2.
  EXPECT_EQ(s.textOf("same-picks"), "Same picks: 1 of 2");
  EXPECT_EQ(s.find("header")->accessibleName(), "Round 3 of 10. Same picks: 1 of 2.");

  // These eight rounds all match. With round 1 that makes 9 of 10, the score in the closing text.
  for (int round = 3; round <= 10; ++round) {
    bothIn();
    picks("b", "b");
    ASSERT_NE(s.button(round < 10 ? "Next round" : "Finish"), nullptr) << round;
    EXPECT_EQ(s.button(round < 10 ? "Finish" : "Next round"), nullptr) << round;
    if (round == 10) s.grab("wyr_reveal_last");
    s.click(round < 10 ? "Next round" : "Finish");
  }
  EXPECT_TRUE(s.c().finished());
  EXPECT_TRUE(s.shows("The game is over. You picked the same side 9 of 10 times."));
  EXPECT_EQ(s.find("end-game"), nullptr);
  s.grab("wyr_over");
}

TEST_F(WyrGame, EndGameBeforeAnyRevealSaysOnlyThatItIsOver) {
  // Pressed during the first opt-in, when no round has been revealed and there is no score to
  // tell.
  s.click("end-game");
  EXPECT_TRUE(s.c().finished());
  EXPECT_TRUE(s.shows("The game is over."));
  EXPECT_EQ(s.find("end-game"), nullptr);
}

}  // namespace
}  // namespace qv::games::content
