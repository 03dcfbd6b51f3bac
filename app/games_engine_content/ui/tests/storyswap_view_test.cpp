/*
 * Plays six "storyswap" stories by clicks and then shows the board views made by hand. In each
 * story both seats opt in, the teller tells, the listener reacts with stickers and then moves the
 * game on. The teller changes with every story, and the device itself turns to the seat that has
 * to act, so the tests choose a seat explicitly before checking the other side. Single stories
 * carry extra checks, such as story 1 for skipping a prompt and story 2 for the tone.
 */
#include <gtest/gtest.h>

#include "games_engine_content/storyswap/ui/storyswap_view.h"
#include "games_engine_content/ui/tests/content_ui_rig.h"

namespace qv::games::content {
namespace {

using testing::buttonNamed;
using testing::kA;
using testing::kB;
using testing::SelfPlayBoard;

// Searches only inside the row of tone chips, so a button elsewhere on the board with the same
// text cannot be picked up by mistake.
QAbstractButton* toneChip(StoryswapView* v, const QString& tone) {
  return buttonNamed(v->toneChips(), tone);
}

// Needs a board that already has reactions, since reactions() is null until the first sticker is
// given. The labels are compared in order, so the chips must stand in the order in which they were
// given.
QStringList chipLabels(StoryswapView* v) {
  QStringList out;
  for (auto* c : v->reactions()->findChildren<StickerChip*>()) out << c->label();
  return out;
}

const char* otherSeat(const std::string& seat) {
  return seat == kA ? kB : kA;
}

TEST(StoryswapBoard, SixStoriesToldAndReactedToByClicks) {
  SelfPlayBoard s("storyswap");
  // The test's own count of stickers received, with A at index 0 and B at 1. A tells stories 1, 3
  // and 5 and gets 1 + 3 + 5 = 9; B tells 2, 4 and 6 and gets 12.
  int received[2] = {0, 0};
  for (int story = 1; story <= 6; ++story) {
    // Copied at the start of the story because the view changes with the clicks below, while the
    // whole pass needs the same teller.
    const std::string teller = s.view()["teller"].get<std::string>();
    const char* listener = otherSeat(teller);
    EXPECT_EQ(teller, story % 2 == 1 ? kA : kB) << "the teller changes every story";

    // The opt-in, seen by both.
    s.seat(listener);
    StoryswapView* v = s.board<StoryswapView>();
    EXPECT_EQ(v->header()->text(), QString("Story %1 of 6").arg(story));
    EXPECT_EQ(v->lead()->text(),
              QString("Next up: Player %1 tells a story.").arg(teller == kA ? "A" : "B"));
    EXPECT_TRUE(toneChip(v, "Light")->isChecked());
    EXPECT_FALSE(toneChip(v, "Deep")->isChecked());
    EXPECT_TRUE(v->status()->text().endsWith(" has not answered yet.")) << story;
    if (story == 1) s.grab("storyswap_optin");
    // Story 2 is told deep and made lighter while told.
    if (story == 2) {
      // During the opt-in one seat's tap changes the tone in the shared view at once; no second
      // player has to confirm it.
      ASSERT_TRUE(SelfPlayBoard::click(toneChip(v, "Deep")));
      EXPECT_EQ(s.view()["tone"], "deep");
      EXPECT_TRUE(toneChip(s.board<StoryswapView>(), "Deep")->isChecked());
      // The chip is still enabled, so the click itself succeeds. Choosing it again must neither
      // switch it off nor change the tone.
      ASSERT_TRUE(SelfPlayBoard::click(toneChip(s.board<StoryswapView>(), "Deep")));
      EXPECT_EQ(s.view()["tone"], "deep") << "the chosen chip sends nothing";
    }
    // The listener agrees first so that the teller's board can show the "is ready" line before the
    // second press starts the story.
    ASSERT_TRUE(SelfPlayBoard::click(buttonNamed(s.board<StoryswapView>(), "I am in")));
    s.seat(teller);
    v = s.board<StoryswapView>();
    EXPECT_EQ(v->lead()->text(), "Next up: you tell a story.");
    EXPECT_EQ(v->status()->text(), QString("Player %1 is ready.").arg(teller == kA ? "B" : "A"));
    ASSERT_TRUE(SelfPlayBoard::click(buttonNamed(v, "I am in")));
    ASSERT_EQ(s.view()["phase"], "telling");
    EXPECT_EQ(s.c().selfId(), teller) << "the device shows the teller";

    // Telling.
    v = s.board<StoryswapView>();
    EXPECT_EQ(v->lead()->text(), "Tell your story out loud.");
    ASSERT_NE(v->done(), nullptr);
    EXPECT_EQ(v->done()->text(), "I am done");
    EXPECT_TRUE(v->stickers().empty());
    EXPECT_EQ(v->next(), nullptr);
    EXPECT_EQ(v->skipNote(), nullptr);
    if (story == 2) {
      // Each press goes down one step, from deep to medium and then to light. The button is looked
      // up again for the second press, and at light it is gone.
      ASSERT_NE(v->lighter(), nullptr);
      s.grab("storyswap_telling_deep");
      ASSERT_TRUE(SelfPlayBoard::click(v->lighter()));
      EXPECT_EQ(s.view()["tone"], "medium");
      ASSERT_TRUE(SelfPlayBoard::click(s.board<StoryswapView>()->lighter()));
      EXPECT_EQ(s.view()["tone"], "light");
    }
    EXPECT_EQ(s.board<StoryswapView>()->lighter(), nullptr) << "nothing lighter than light";
    s.seat(listener);
    v = s.board<StoryswapView>();
    EXPECT_EQ(
        v->lead()->text(),
        QString("Player %1 is telling a story. Listen, then react.").arg(teller == kA ? "A" : "B"));
    EXPECT_EQ(v->done(), nullptr);
    EXPECT_TRUE(v->stickers().empty()) << "stickers only once the story is told";
    if (story == 1) {
      const std::string prompt = s.view()["prompt"]["text"].get<std::string>();
      // The listener may skip the prompt too. The old text was copied beforehand, so the
      // comparison shows that a different prompt has come.
      ASSERT_TRUE(SelfPlayBoard::click(v->findChild<QAbstractButton*>("prompt-skip")));
      EXPECT_NE(s.view()["prompt"]["text"].get<std::string>(), prompt);
      s.seat(listener);  // the device went back to the teller, who is to act
      ASSERT_NE(s.board<StoryswapView>()->skipNote(), nullptr);
      EXPECT_EQ(s.board<StoryswapView>()->skipNote()->text(), "The previous prompt was skipped.");
      s.grab("storyswap_telling_listener");
    }
    s.seat(teller);
    if (story == 1) s.grab("storyswap_telling");
    ASSERT_TRUE(SelfPlayBoard::click(s.board<StoryswapView>()->done()));
    ASSERT_EQ(s.view()["phase"], "reacting");

    // Reacting: the device follows the listener.
    EXPECT_EQ(s.c().selfId(), listener);
    v = s.board<StoryswapView>();
    EXPECT_EQ(v->lead()->text(),
              QString("React to Player %1's story.").arg(teller == kA ? "A" : "B"));
    ASSERT_EQ(v->stickers().size(), 6u);
    QStringList labels;
    for (auto* b : v->stickers()) {
      labels << b->text();
      EXPECT_GE(b->height(), kMinTap);
    }
    EXPECT_EQ(labels, (QStringList{"Heart", "Laugh", "Wow", "Hug", "Cheer", "Thoughtful"}));
    EXPECT_EQ(v->reactions(), nullptr);
    // Story 1 gives one sticker and story 6 gives six, so the last story uses each sticker once
    // and the index stays between 0 and 5.
    const int given = story;  // one more sticker each story
    for (int i = 0; i < given; ++i) {
      // The stickers are fetched from the board again for each click, as the previous reaction may
      // have changed what it shows.
      ASSERT_TRUE(SelfPlayBoard::click(
          s.board<StoryswapView>()->stickers()[static_cast<std::size_t>(i % 6)]));
    }
    // The listener presses, but the points go to the teller, so the teller's entry grows.
    received[teller == kA ? 0 : 1] += given;
    v = s.board<StoryswapView>();
    ASSERT_NE(v->reactions(), nullptr);
    QStringList expected;
    for (int i = 0; i < given; ++i) expected << labels[i % 6];
    EXPECT_EQ(chipLabels(v), expected);
    EXPECT_EQ(v->reactions()->accessibleName(), "Reactions: " + expected.join(", "));
    if (story == 3) s.grab("storyswap_reacting");
    s.seat(teller);
    v = s.board<StoryswapView>();
    EXPECT_EQ(v->lead()->text(),
              QString("Waiting for Player %1 to react.").arg(teller == kA ? "B" : "A"));
    // The teller sees the same chips as the listener but can neither react nor move on; Next
    // belongs to the listener.
    EXPECT_TRUE(v->stickers().empty());
    EXPECT_EQ(v->next(), nullptr);
    EXPECT_EQ(chipLabels(v), expected);
    EXPECT_EQ(v->ownScore()->text(),
              QString("You: %1 reactions").arg(received[teller == kA ? 0 : 1]));
    if (story == 3) s.grab("storyswap_reacting_teller");
    s.seat(listener);
    ASSERT_TRUE(SelfPlayBoard::click(s.board<StoryswapView>()->next())) << story;
  }
  EXPECT_TRUE(s.c().finished());
  StoryswapView* v = s.board<StoryswapView>();
  EXPECT_EQ(v->header(), nullptr);
  EXPECT_EQ(v->lead()->text(), "Thanks for sharing your stories.");
  // Which seat the device rests on at the end is left open. The flag picks the matching entry for
  // "You" and the other one for the peer.
  const bool a = s.c().selfId() == kA;
  EXPECT_EQ(v->ownScore()->text(), QString("You: %1 reactions").arg(received[a ? 0 : 1]));
  EXPECT_EQ(v->peerScore()->text(),
            QString("Player %1: %2 reactions").arg(a ? "B" : "A").arg(received[a ? 1 : 0]));
  s.grab("storyswap_done");
}

TEST(StoryswapBoard, ViewsTheRulesNeverSend) {
  // A phase given as a number must lead to the placeholder view instead of a failure while reading
  // it.
  Json script = {{"phase", 3}};
  SelfPlayBoard s("storyswap", &script);
  EXPECT_NE(s.find<MissingGameView>(), nullptr) << "a phase that is not a text";

  script = {{"phase", "telling"}, {"tone", "deep"},
            {"teller", kB},       {"story", 4},
            {"total", 6},         {"received", {{kA, 2}}},
            {"skipNote", false},  {"prompt", {{"id", "d01"}, {"text", "A time you felt close."}}}};
  // The device sits at A, so with B as teller this is the listener's view. B has no entry in
  // "received", which is why the peer's score has to fall back to 0.
  s.poke();
  StoryswapView* v = s.board<StoryswapView>();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->header()->text(), "Story 4 of 6");
  EXPECT_EQ(v->ownScore()->text(), "You: 2 reactions");
  EXPECT_EQ(v->peerScore()->text(), "Player B: 0 reactions") << "an absent count is 0";
  EXPECT_EQ(v->skipNote(), nullptr);
  EXPECT_EQ(v->done(), nullptr) << "the listener has no I am done";
  ASSERT_NE(v->lighter(), nullptr);
  ASSERT_TRUE(SelfPlayBoard::click(v->lighter()));
  // With a script behind the board, presses are recorded as actions. The last one shows exactly
  // what is sent: one step down from deep, so "medium".
  EXPECT_EQ(s.script()->actions.back().toJson(),
            (Json{{"type", "set_tone"}, {"data", {{"tone", "medium"}}}}));

  script = {{"phase", "reacting"},
            {"teller", kB},
            {"reactions", {"heart", "confetti"}},
            {"prompt", nullptr}};
  s.poke();
  v = s.board<StoryswapView>();
  ASSERT_NE(v->reactions(), nullptr);
  const auto chips = v->reactions()->findChildren<StickerChip*>();
  ASSERT_EQ(chips.size(), 2);
  // A sticker name the board does not know is kept as its own label and drawn with the heart
  // symbol, so a reaction is still shown and still read out.
  EXPECT_EQ(chips[1]->label(), "confetti");
  EXPECT_EQ(chips[1]->symbol(), ContentSymbol::heart);
  EXPECT_EQ(v->reactions()->accessibleName(), "Reactions: Heart, confetti");
  // Index 4 is the fifth sticker, Cheer. The action carries the lower-case name "cheer" and not
  // the label.
  ASSERT_TRUE(SelfPlayBoard::click(v->stickers()[4]));
  EXPECT_EQ(s.script()->actions.back().toJson(),
            (Json{{"type", "react"}, {"data", {{"sticker", "cheer"}}}}));
  s.grab("storyswap_reacting_unknown");

  script = {{"phase", "done"}, {"story", 6}, {"total", 6}, {"received", {{kA, 3}, {kB, 1}}}};
  s.poke();
  v = s.board<StoryswapView>();
  // The story number and total are present in this view, so it is the done phase that removes the
  // header, not missing data.
  EXPECT_EQ(v->header(), nullptr);
  EXPECT_EQ(v->ownScore()->text(), "You: 3 reactions") << "the score row stays at the end";
}

}  // namespace
}  // namespace qv::games::content
