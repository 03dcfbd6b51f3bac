/*
 * Plays Values Sort through a self-play board by clicking its buttons and checks what the seat in
 * view is shown. One test runs a round from opt-in by both seats through ranking and submitting to
 * the reveal, and another ends the round with a single refusal. The last one hands the board JSON
 * from a script, changes it in place and pokes the board so the views are built from it. Expected
 * texts are worked out from the view's own cards, so the tests hold for whichever values are
 * dealt.
 */
#include <gtest/gtest.h>

#include "games_engine_content/ui/tests/content_ui_rig.h"
#include "games_engine_content/values/ui/values_view.h"
#include "games_ui/ui/board/board_controls.h"

namespace qv::games::content {
namespace {

using testing::buttonNamed;
using testing::kA;
using testing::kB;
using testing::SelfPlayBoard;

// Gives the card ids in rank order for the seat in view. The view must hold "order" as an array of
// strings, so this is for the ranking phase only.
std::vector<std::string> orderIn(const Json& view) {
  return view["order"].get<std::vector<std::string>>();
}

TEST(ValuesBoard, RankingMovesRowsUntilSubmittedThenRevealsBothOrders) {
  SelfPlayBoard s("values");
  ASSERT_NE(s.find<values::OptIn>(), nullptr);
  EXPECT_NE(buttonNamed(s.find<values::OptIn>(), "Not this round"), nullptr);
  s.grab("values_optin");
  ASSERT_TRUE(SelfPlayBoard::click(buttonNamed(s.find<values::OptIn>(), "I am in")));
  EXPECT_NE(s.find<values::OptIn>()->findChild<QWidget*>("optin-waiting"), nullptr);
  // One acceptance only brings up the waiting note; the ranking starts once the second seat
  // accepts too. From here the board is seen as B, so the peer named in the texts is Player A.
  s.seat(kB);
  ASSERT_TRUE(SelfPlayBoard::click(buttonNamed(s.find<values::OptIn>(), "I am in")));

  values::Rank* r = s.board<values::Rank>();
  ASSERT_EQ(r->rows().size(), 10u);
  EXPECT_EQ(r->status()->text(), "Player A is still ranking.");
  ASSERT_NE(r->submit(), nullptr);
  EXPECT_EQ(r->submit()->text(), "Submit my ranking");
  EXPECT_EQ(r->findChild<QAbstractButton*>("prompt-skip")->text(), "Pass this round");
  const Json dealt = s.view();  // the cards stay; the views come and go
  // The map holds pointers into the JSON it is given. It is built on the local copy, which lives
  // to the end of the test, because it is still used after moves and submissions have replaced the
  // view.
  const auto cards = values::cardsById(dealt);
  const auto order = orderIn(dealt);
  const Json& first = *cards.at(order[0]);
  EXPECT_EQ(r->rows()[0]->accessibleName().toStdString(),
            "Rank 1 of 10, " + first["label"].get<std::string>() + ". " +
                first["desc"].get<std::string>());
  EXPECT_EQ(r->rows()[0]->up()->toolTip().toStdString(),
            "Move " + first["label"].get<std::string>() + " up");
  EXPECT_EQ(r->rows()[0]->down()->accessibleName().toStdString(),
            "Move " + first["label"].get<std::string>() + " down");
  // Row 0 has nothing above it and row 9 nothing below it, so one button is off in each; the eight
  // rows between have both on.
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(r->rows()[i]->up()->isEnabled(), i != 0) << i;
    EXPECT_EQ(r->rows()[i]->down()->isEnabled(), i != 9) << i;
    EXPECT_GE(r->rows()[i]->up()->width(), kMinTap);
    EXPECT_GE(r->rows()[i]->up()->height(), kMinTap);
  }
  s.grab("values_rank");

  // The top card down, then the bottom card up: each swaps with its neighbour.
  s.board<values::Rank>()->rows()[0]->down()->setFocus();
  ASSERT_TRUE(SelfPlayBoard::click(s.board<values::Rank>()->rows()[0]->down()));
  // The card moved from row 0 to row 1, so its down button is now found there. The focus has to be
  // on that button and not on the one now in row 0, or a keyboard user would move a different card
  // with the next press.
  EXPECT_EQ(s.root.focusWidget(), s.board<values::Rank>()->rows()[1]->down())
      << "the focus moves with the card";
  // Mirrors the expected order by hand: a b c ... i j becomes b a c ... i j after the first click
  // and b a c ... j i after the second.
  auto moved = order;
  std::swap(moved[0], moved[1]);
  EXPECT_EQ(orderIn(s.view()), moved);
  ASSERT_TRUE(SelfPlayBoard::click(s.board<values::Rank>()->rows()[9]->up()));
  std::swap(moved[8], moved[9]);
  EXPECT_EQ(orderIn(s.view()), moved);
  EXPECT_TRUE(s.board<values::Rank>()->rows()[1]->accessibleName().startsWith(
      "Rank 2 of 10, " + QString::fromStdString(first["label"].get<std::string>())))
      << "the moved card's row";

  ASSERT_TRUE(SelfPlayBoard::click(s.board<values::Rank>()->submit()));
  // Fetched again because the earlier pointer belongs to a view from before the moves and the
  // submission.
  r = s.board<values::Rank>();
  EXPECT_EQ(r->submit(), nullptr);
  EXPECT_EQ(r->status()->text(), "Submitted. Waiting for Player A.");
  EXPECT_NE(r->findChild<QAbstractButton*>("prompt-skip"), nullptr) << "passing stays possible";
  for (auto* row : r->rows()) {
    EXPECT_FALSE(row->up()->isEnabled());
    EXPECT_FALSE(row->down()->isEnabled());
  }
  s.grab("values_rank_submitted");
  s.seat(kA);
  EXPECT_EQ(s.board<values::Rank>()->status()->text(), "Player B has submitted.");
  // This is the second submission, which is what turns the ranking into the reveal.
  ASSERT_TRUE(SelfPlayBoard::click(s.board<values::Rank>()->submit()));

  auto* reveal = s.find<values::Reveal>();
  ASSERT_NE(reveal, nullptr);
  const Json& view = s.view();
  const int alignment = view["alignment"].get<int>();
  EXPECT_EQ(reveal->alignment()->accessibleName(), QString("Alignment %1%").arg(alignment));
  EXPECT_EQ(reveal->findChild<QLabel*>("values-alignment-number")->text(),
            QString("%1%").arg(alignment));
  const auto overlaps = view["overlaps"].get<std::vector<std::string>>();
  // The map came from B's ranking view but serves A's reveal as well, since both seats rank the
  // same ten cards. An id outside them would make at() throw.
  QStringList shared;
  for (const auto& id : overlaps) {
    shared << QString::fromStdString((*cards.at(id))["label"].get<std::string>());
  }
  EXPECT_EQ(reveal->shared()->text(),
            shared.isEmpty() ? QString("No value is in both top five lists. Talk about why!")
                             : shared.join(", "));
  // The seat is A here, so A's order is the "You" column, entries(0), and B's is entries(1).
  const std::vector<std::string> mine = view["orders"][kA].get<std::vector<std::string>>();
  ASSERT_EQ(reveal->entries(0).size(), 10u);
  ASSERT_EQ(reveal->entries(1).size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    const QString label = QString::fromStdString((*cards.at(mine[i]))["label"].get<std::string>());
    const bool top = std::find(overlaps.begin(), overlaps.end(), mine[i]) != overlaps.end();
    QLabel* line = reveal->entries(0)[i];
    EXPECT_EQ(line->text(), QString("%1. ").arg(i + 1) + label + (top ? "  \u2605" : ""));
    // A line that is not shared must keep the default weight, so bold alone already tells the two
    // kinds apart.
    EXPECT_EQ(line->font().weight(), top ? QFont::Bold : QFont().weight()) << i;
    EXPECT_EQ(line->accessibleName(),
              QString("You, rank %1, ").arg(i + 1) + label + (top ? ", shared top value" : ""));
  }
  EXPECT_TRUE(reveal->entries(1)[0]->accessibleName().startsWith("Player B, rank 1, "));
  EXPECT_TRUE(s.c().finished());
  s.grab("values_reveal");
}

TEST(ValuesBoard, DecliningEndsTheRoundWithItsNotice) {
  SelfPlayBoard s("values");
  // A's refusal alone ends the round; B is never asked.
  ASSERT_TRUE(SelfPlayBoard::click(buttonNamed(s.find<values::OptIn>(), "Not this round")));
  ASSERT_NE(s.find<values::Ended>(), nullptr);
  EXPECT_EQ(s.find<values::Ended>()->findChild<LiveText*>()->text(),
            "The round was declined. No problem, nothing was shared.");
  s.grab("values_ended");
}

Json valuesCard(const char* id, const char* label) {
  return Json{{"id", id}, {"label", label}, {"desc", std::string("About ") + label}};
}

TEST(ValuesBoard, ViewsTheRulesNeverSend) {
  // The board is given a pointer to this object, so each later step assigns new JSON to it and
  // calls poke. It starts without "phase", which has to bring up the placeholder view.
  Json script = {{"reason", nullptr}};
  SelfPlayBoard s("values", &script);
  EXPECT_NE(s.find<MissingGameView>(), nullptr) << "no phase";

  struct Ending {
    Json reason;
    const char* phase;
    const char* text;
  };
  // The last case has a phase that no view is made for and a null reason. It must land on the
  // ended view with the "passed" text, as that is the fallback for both.
  for (const Ending& e :
       {Ending{"passed", "ended", "The round was passed. Nothing was shared."},
        Ending{"declined", "ended", "The round was declined. No problem, nothing was shared."},
        Ending{nullptr, "sorting", "The round was passed. Nothing was shared."}}) {
    script = {{"phase", e.phase}, {"reason", e.reason}};
    s.poke();
    ASSERT_NE(s.find<values::Ended>(), nullptr) << e.phase;
    EXPECT_EQ(s.find<values::Ended>()->findChild<LiveText*>()->text(), e.text) << e.phase;
  }

  // A card without its entry shows its id and no description; an unknown
  // tone is light.
  script = {{"phase", "rank"},
            {"tone", "stormy"},
            {"submitted", {{kA, false}, {kB, true}}},
            {"cards", {valuesCard("calm", "Calm")}},
            {"order", {"calm", "mystery"}}};
  s.poke();
  values::Rank* r = s.board<values::Rank>();
  ASSERT_EQ(r->rows().size(), 2u);
  // The name ends in ". " because the description that follows it is empty for a card without an
  // entry.
  EXPECT_EQ(r->rows()[1]->accessibleName(), "Rank 2 of 2, mystery. ");
  EXPECT_EQ(r->rows()[1]->up()->toolTip(), "Move mystery up");
  EXPECT_FALSE(r->rows()[1]->down()->isEnabled());
  EXPECT_EQ(r->status()->text(), "Player B has submitted.");
  EXPECT_EQ(games::testing::findTyped<ToneChip>(r)->accessibleName(), "Tone: Light");
  ASSERT_TRUE(SelfPlayBoard::click(r->rows()[0]->down()));
  // The action names the card by its id and not by its rank; dir 1 means one place down.
  EXPECT_EQ(s.script()->actions.back().toJson(),
            (Json{{"type", "move"}, {"data", {{"id", "calm"}, {"dir", 1}}}}));

  // No shared value and no order from the other player.
  script = {{"phase", "reveal"},
            {"cards", {valuesCard("calm", "Calm"), valuesCard("fun", "Fun")}},
            {"orders", {{kA, {"calm", "fun"}}}},
            {"alignment", 37.9},
            {"overlaps", Json::array()}};
  s.poke();
  auto* reveal = s.find<values::Reveal>();
  ASSERT_NE(reveal, nullptr);
  // The fraction is cut off and not rounded: 37.9 would round to 38 but shows as 37.
  EXPECT_EQ(reveal->alignment()->accessibleName(), "Alignment 37%");
  EXPECT_EQ(reveal->shared()->text(), "No value is in both top five lists. Talk about why!");
  ASSERT_EQ(reveal->entries(0).size(), 2u);
  EXPECT_EQ(reveal->entries(0)[0]->text(), "1. Calm");
  EXPECT_EQ(reveal->entries(0)[1]->text(), "2. Fun");
  // "orders" has no entry for B, which leaves that column without lines while A's is still filled.
  EXPECT_TRUE(reveal->entries(1).empty());
  s.grab("values_reveal_apart");
}

}  // namespace
}  // namespace qv::games::content
