/*
 * Plays the "knowme" game on one device that switches between two seats, pressing the real buttons
 * and checking what each seat may see. A round moves through the phases optin, answer, guess and
 * reveal, and the sixth ends in done. The fixture's helpers read the subject from the current
 * view, so the tests need not know whose turn it is. What matters most is secrecy: the subject's
 * answer must not reach the guesser before the reveal.
 */
#include <gtest/gtest.h>

#include "games_engine_content/knowme/knowme_session.h"
#include "games_engine_content/knowme/ui/knowme_view.h"
#include "games_engine_content/ui/tests/content_board_rig.h"

namespace qv::games::content {
namespace {

using testing::kA;
using testing::kB;
using testing::SelfPlayBoard;

struct KnowmeGame : ::testing::Test {
  SelfPlayBoard s{"knowme"};
  std::string subject() { return s.view().value("subject", std::string()); }
  // Worked out from the view at the moment of the call, so the result changes when a new round
  // names another subject. A view without a subject gives an empty string, and this then returns
  // kA.
  std::string guesser() { return subject() == kA ? kB : kA; }
  std::string option(int i) { return s.view()["options"][static_cast<std::size_t>(i)]; }
  // Leaves the board in the answer phase with B's seat showing. It returns void because ASSERT_EQ
  // needs that, and a failed assertion leaves only this helper: the calling test runs on.
  void bothIn() {
    s.as(kA);
    s.click("I am in");
    s.as(kB);
    s.click("I am in");
    ASSERT_EQ(s.phase(), "answer");
  }
  // One round: the subject answers `answer`, the guesser guesses `guess`.
  void round(int answer, int guess) {
    // Needs a board in optin. The seat is chosen before each click, since the option buttons
    // belong to the subject in answer and to the guesser in guess. Equal indices make a match, so
    // round(1, 0) is a miss.
    bothIn();
    s.as(subject());
    s.click(QStringLiteral("option-%1").arg(answer));
    ASSERT_EQ(s.phase(), "guess");
    s.as(guesser());
    s.click(QStringLiteral("option-%1").arg(guess));
    ASSERT_EQ(s.phase(), "reveal");
    s.click("Next");
  }
};

TEST_F(KnowmeGame, SixRoundsWithTheAnswerShownOnlyToTheSubject) {
  EXPECT_EQ(s.find("round"), nullptr) << "no round line in the opt-in";
  EXPECT_EQ(s.textOf("points-own"), "You: 0");
  EXPECT_EQ(s.textOf("points-peer"), "Player B: 0");
  EXPECT_TRUE(s.shows("Pick a tone. If you pick different tones, the gentler one is used."));
  EXPECT_TRUE(s.button("Light")->isChecked());
  // The chips only change the tone this player suggests.
  s.click("Deep");
  EXPECT_EQ(s.findTyped<KnowmeBoard>()->localTone(), ToneLevel::deep);
  EXPECT_TRUE(s.button("Deep")->isChecked());
  EXPECT_TRUE(s.shows("Ready for a Deep round?"));
  // Choosing a chip is not consent: the tone changes on A's board while the rules still count A as
  // not opted in.
  EXPECT_FALSE(s.view()["optedIn"].get<bool>());
  s.grab("knowme_optin");
  s.click("I am in");
  // Once A is in, the suggestion is fixed, so all three chips must be closed.
  for (const char* tone : {"Light", "Medium", "Deep"})
    EXPECT_FALSE(s.button(tone)->isEnabled()) << tone;
  EXPECT_NE(s.find("optin-waiting"), nullptr);
  EXPECT_EQ(s.find("peer-ready"), nullptr);
  s.as(kB);
  EXPECT_EQ(s.textOf("peer-ready"), "Player A is ready.");
  EXPECT_TRUE(s.button("Light")->isChecked()) << "B's board suggests its own tone";
  s.click("Medium");
  s.click("I am in");
  ASSERT_EQ(s.phase(), "answer");
  EXPECT_EQ(s.view()["tone"], "medium") << "the gentler of deep and medium";

  // Answer: only the subject has the options.
  EXPECT_EQ(s.textOf("round"), "Round 1 of 6");
  s.as(guesser());
  EXPECT_EQ(s.find("options"), nullptr);
  EXPECT_NE(s.find("prompt-skip"), nullptr);
  // peerName() depends on the seat showing. It is read while the guesser is seated, so it gives
  // the subject's name, and the copy stays valid for later texts after the seat changes.
  const QString subjectName = QString::fromStdString(s.c().peerName());
  EXPECT_EQ(s.textOf("about"), "The question is about " + subjectName + ". Waiting for " +
                                   subjectName + " to answer.");
  s.grab("knowme_answer_guesser");
  s.as(subject());
  EXPECT_EQ(s.textOf("about"), "The question is about you. Pick your answer in secret.");
  // At least two options are needed because option-1 is clicked below.
  const auto count = s.view()["options"].size();
  ASSERT_GE(count, 2u);
  EXPECT_EQ(s.find("options")->findChildren<QAbstractButton*>().size(),
            static_cast<qsizetype>(count));
  EXPECT_EQ(s.find<QAbstractButton>("option-0")->text().toStdString(), option(0));
  EXPECT_GE(s.find("option-0")->minimumSizeHint().height(), 48);
  s.grab("knowme_answer_subject");
  s.click("option-1");
  ASSERT_EQ(s.phase(), "guess");

  // Guess: the subject sees the own answer; the guesser never does.
  s.as(subject());
  EXPECT_EQ(s.textOf("your-answer").toStdString(), "Your answer: " + option(1));
  EXPECT_EQ(s.find("options"), nullptr);
  const QString guesserName = QString::fromStdString(s.c().peerName());
  EXPECT_EQ(s.textOf("about"),
            "The question is about you. Answer locked in. " + guesserName + " is guessing.");
  s.grab("knowme_guess_subject");
  s.as(guesser());
  // The secret is null in the view data itself, so the answer is withheld from the guesser's
  // board, not merely left undrawn.
  EXPECT_EQ(s.view()["secret"], nullptr);
  EXPECT_EQ(s.find("your-answer"), nullptr);
  EXPECT_NE(s.find("options"), nullptr);
  EXPECT_EQ(s.textOf("about"),
            "The question is about " + subjectName + ". Guess what " + subjectName + " picked.");
  s.grab("knowme_guess_guesser");
  s.click("option-1");
  ASSERT_EQ(s.phase(), "reveal");
  EXPECT_TRUE(s.shows("Match! A point each."));
  EXPECT_EQ(s.textOf("answered").toStdString(),
            subjectName.toStdString() + " answered: " + option(1));
  EXPECT_EQ(s.textOf("guess").toStdString(), "Guess: " + option(1));
  s.grab("knowme_reveal");
  s.as(subject());
  EXPECT_EQ(s.textOf("answered").toStdString(), "You answered: " + option(1));
  EXPECT_EQ(s.textOf("points-own"), "You: 1");
  s.click("Next");

  // Round 2: the guess runs out of time.
  ASSERT_EQ(s.phase(), "optin");
  s.as(kA);
  // A suggested Deep in round 1 although the round was played at medium, so the chip follows A's
  // own choice and not the tone that was used.
  EXPECT_TRUE(s.button("Deep")->isChecked()) << "the local tone stays from round to round";
  bothIn();
  s.as(subject());
  s.click("option-0");
  // Waits 200 ms longer than the guess time so that the timeout has fired before the phase is
  // read. Nobody clicks here, so the change to reveal comes from the clock alone.
  s.settle(static_cast<int>(std::chrono::milliseconds(KnowmeSession::kGuessTime).count()) + 200);
  ASSERT_EQ(s.phase(), "reveal");
  EXPECT_TRUE(s.shows("Guess: No guess"));
  EXPECT_TRUE(s.shows("No match this time."));
  s.click("Next");

  // These are rounds 3 to 6, and only round 4 misses. With the match in round 1 and the timeout in
  // round 2 that makes four matches in six rounds, which leaves both players level.
  round(0, 0);
  round(1, 0);
  round(0, 0);
  round(1, 1);
  ASSERT_EQ(s.phase(), "done");
  EXPECT_EQ(s.find("round"), nullptr);
  // A match gives both a point, so a completed game is a tie.
  EXPECT_EQ(s.view()["points"][kA], s.view()["points"][kB]);
  EXPECT_EQ(s.textOf("end"), "It is a tie. You know each other well.");
  s.grab("knowme_done");
}

TEST_F(KnowmeGame, ADeclinedFirstRoundIsNotPlayed) {
  // One refusal is enough: the game goes straight to done without asking the other seat, and no
  // points are given.
  s.click("Not this round");
  ASSERT_EQ(s.phase(), "done");
  EXPECT_EQ(s.textOf("end"), "This round was not played.");
  EXPECT_EQ(s.textOf("points-own"), "You: 0");
  EXPECT_EQ(s.textOf("points-peer"), "Player B: 0");
  s.grab("knowme_declined");
}

}  // namespace
}  // namespace qv::games::content
