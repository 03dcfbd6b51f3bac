/*
 * Plays Compliment Cards by clicking its board over the real session and checks what either seat
 * sees. A round goes from optin, where both seats agree, to give, where the giver writes an
 * example, to react, where the receiver sends a sticker or passes; then comes optin again, or done
 * after the twelfth. Phase and giver live in the view, so the helpers read it anew at each call
 * and switch seats before clicking.
 */
#include <gtest/gtest.h>

#include "games_art/ui/art_elements.h"
#include "games_engine_content/compliments/ui/compliments_view.h"
#include "games_engine_content/ui/tests/content_board_rig.h"
#include "games_ui/ui/board/board_controls.h"

namespace qv::games::content {
namespace {

using testing::kA;
using testing::kB;
using testing::SelfPlayBoard;

TEST(ComplimentsBoard, CardIconsFollowTheIdsDigits) {
  struct Case {
    const char* id;
    const char* icon;
  };
  // Ids without digits get the same icon as t24, and a digit run too long for a 64-bit integer
  // must still yield an icon.
  for (const Case& c :
       {Case{"t01", "star"}, Case{"t17", "flower"}, Case{"t24", "heart"}, Case{"t40", "paw"},
        Case{"trait", "heart"}, Case{"", "heart"}, Case{"x99999999999999999999999", "note"}}) {
    EXPECT_EQ(ComplimentsBoard::iconFor(c.id), c.icon) << c.id;
  }
  EXPECT_EQ(ComplimentsBoard::stickerName("crown"), "Crown");
  EXPECT_EQ(ComplimentsBoard::stickerName("Heart"), "Heart") << "unknown ids as they are";
  EXPECT_EQ(ComplimentsBoard::stickerName("rocket"), "rocket");
}

struct ComplimentsGame : ::testing::Test {
  SelfPlayBoard s{"compliments"};
  ComplimentsBoard* board() { return s.findTyped<ComplimentsBoard>(); }
  std::string giver() { return s.view().value("giver", std::string()); }
  // A view without a giver reads as the empty string, which makes kA the receiver.
  std::string receiver() { return giver() == kA ? kB : kA; }
  std::string cardId() { return s.view()["card"].value("id", std::string()); }
  // May leave the other seat on screen, so callers follow it with as(giver()). The ASSERT returns
  // from this helper alone; the calling test goes on after a failure.
  void bothIn() {
    s.as(kA);
    s.click("I am in");
    s.as(kB);
    s.click("I am in");
    ASSERT_EQ(s.phase(), "give");
  }
  // Null while the shown seat has no example field, as for the receiver. Fetch it again after a
  // click or seat switch instead of keeping the pointer, since the board may have been built anew.
  QPlainTextEdit* field() {
    auto* f = s.find<CountedField>("example");
    return f != nullptr ? f->edit() : nullptr;
  }
  std::vector<bool> segmentsEnabled() {
    std::vector<bool> out;
    for (const char* name : {"Light", "Medium", "Deep"}) out.push_back(s.button(name)->isEnabled());
    return out;
  }
  // One round: the giver writes, the receiver sends `sticker` or passes.
  void round(const QString& example, const char* sticker) {
    bothIn();
    s.as(giver());
    s.type(field(), example);
    s.click("send");
    ASSERT_EQ(s.phase(), "react");
    // The view still names this round's giver during react, so receiver() is the seat that must
    // answer; after the reaction the giver moves on.
    s.as(receiver());
    if (sticker != nullptr) {
      s.click(QStringLiteral("sticker-") + sticker);
    } else {
      s.click("pass");
    }
  }
};

TEST_F(ComplimentsGame, TwelveRoundsFromOptInToTheEndCard) {
  // The first opt-in: no result of a round yet; every tone can be chosen.
  EXPECT_EQ(s.find("last-result"), nullptr);
  EXPECT_EQ(segmentsEnabled(), (std::vector<bool>{true, true, true}));
  EXPECT_EQ(s.textOf("stickers-own"), "You: 0");
  EXPECT_EQ(s.textOf("stickers-peer"), "Player B: 0");
  EXPECT_EQ(s.find("sticker-strip")->accessibleName(), "Stickers received");
  s.grab("compliments_optin");

  s.click("Medium");
  EXPECT_EQ(s.view()["tone"], "medium");
  bothIn();
  // At medium the giver may only lower the tone.
  s.as(giver());
  EXPECT_EQ(segmentsEnabled(), (std::vector<bool>{true, true, false}));
  EXPECT_TRUE(s.button("Medium")->isChecked());
  ASSERT_NE(field(), nullptr);
  EXPECT_EQ(field()->accessibleName(), "Share a specific example of how they show it");
  EXPECT_TRUE(s.shows("Give an example of how Player B shows this."));
  EXPECT_NE(s.find("prompt-skip"), nullptr);
  EXPECT_EQ(s.find("prompt-skip")->accessibleName(), "Skip this card");
  EXPECT_EQ(s.findTyped<games_art::ArtCardFace>()->icon(), ComplimentsBoard::iconFor(cardId()));
  auto* header = s.find("trait-header");
  ASSERT_NE(header, nullptr);
  const std::string text = s.view()["card"]["text"];
  // The card text must hold a colon and a space after the trait. For "Kind: helps out" the colon
  // is at 4, so substr(0, 4) gives "Kind" and substr(6) gives "helps out", and the expected label
  // ends in "Kind. helps out".
  const auto colon = text.find(':');
  EXPECT_EQ(header->accessibleName().toStdString(),
            "Compliment Cards card: " + text.substr(0, colon) + ". " + text.substr(colon + 2));
  s.grab("compliments_give_giver");

  // The example is kept while the card stays, also over a look at the
  // other seat, and cleared by a skip's new card.
  s.type(field(), "Always there");
  s.as(receiver());
  EXPECT_EQ(field(), nullptr);
  EXPECT_TRUE(s.shows("Player A is thinking of an example for you."));
  EXPECT_EQ(s.find("send"), nullptr);
  s.grab("compliments_give_receiver");
  s.as(giver());
  EXPECT_EQ(field()->toPlainText(), "Always there");
  const std::string before = cardId();
  s.click("Skip this card");
  ASSERT_NE(cardId(), before);
  EXPECT_EQ(field()->toPlainText(), "");
  EXPECT_TRUE(s.shows("A card was skipped. Here is a new one."));

  // Too short a compliment is refused and the board stays as it was.
  s.type(field(), " a \n\t");
  // Five characters were typed, but only one is a letter and the rest is whitespace. The text
  // stays in the field so the giver can go on editing it.
  s.click("send");
  EXPECT_EQ(s.phase(), "give");
  EXPECT_EQ(field()->toPlainText(), " a \n\t");
  field()->clear();
  // The example is cleaned before it is sent.
  s.type(field(), "Helps   me\nwith \tplans");
  // The counter measures the raw text, not the cleaned one: 5 letters, 3 spaces, 2 letters, a line
  // break, 4 letters, a space, a tab and 5 letters make 22. What is sent has each run of
  // whitespace as one space, which leaves 19.
  EXPECT_EQ(s.find<QLabel>("counter")->text(), "22/200");
  s.click("send");
  ASSERT_EQ(s.phase(), "react");
  EXPECT_EQ(s.view()["text"], "Helps me with plans");

  // In react it is the other way round: the receiver chooses.
  EXPECT_EQ(s.c().selfId(), receiver()) << "the device follows the turn";
  s.as(giver());
  EXPECT_TRUE(s.shows("Player B is choosing a sticker or passing."));
  EXPECT_EQ(s.find("stickers"), nullptr);
  s.grab("compliments_react_giver");
  s.as(receiver());
  EXPECT_TRUE(s.shows("Player A: Helps me with plans"));
  EXPECT_TRUE(s.shows("Send a sticker back, or pass"));
  std::vector<QString> stickers;
  for (auto* b : s.find("stickers")->findChildren<QAbstractButton*>())
    stickers.push_back(b->accessibleName());
  EXPECT_EQ(stickers,
            (std::vector<QString>{"Send Heart sticker", "Send Star sticker", "Send Smile sticker",
                                  "Send Sun sticker", "Send Flower sticker", "Send Gift sticker",
                                  "Send Crown sticker", "Send Gem sticker"}));
  s.grab("compliments_react_receiver");
  s.click("Send Crown sticker");
  ASSERT_EQ(s.phase(), "optin");

  // The next opt-in shows the round just played, with its sticker and
  // its author, though the view's giver is already the next one.
  ASSERT_EQ(giver(), kB);
  s.as(kA);
  ASSERT_NE(s.find("last-result"), nullptr);
  EXPECT_TRUE(s.shows("You: Helps me with plans"));
  EXPECT_NE(s.find("last-sticker"), nullptr);
  EXPECT_TRUE(s.shows("Crown"));
  EXPECT_EQ(s.textOf("stickers-own"), "You: 1");
  s.as(kB);
  EXPECT_TRUE(s.shows("Player A: Helps me with plans")) << "the other player's words, as they are";
  EXPECT_EQ(s.textOf("stickers-peer"), "Player A: 1");
  s.grab("compliments_optin_result");

  // Round two ends with a pass: no sticker row, the passing note.
  round("Listens <b>well</b>", nullptr);
  ASSERT_EQ(s.phase(), "optin");
  EXPECT_EQ(s.find("last-sticker"), nullptr);
  EXPECT_TRUE(s.shows("Passed on the last card. No worries."));
  // Words typed by a player must not be read as markup: with automatic format detection a QLabel
  // would draw "well" in bold and hide the tags.
  EXPECT_EQ(s.find<QLabel>("last-compliment")->textFormat(), Qt::PlainText);
  // The new round's card starts an empty example.
  bothIn();
  s.as(giver());
  EXPECT_EQ(field()->toPlainText(), "");
  s.type(field(), "Round three");
  s.click("send");
  s.as(receiver());
  s.click("sticker-heart");

  // Odd rounds 5, 7, 9 and 11 send a gem and the even ones pass. With the crown and the heart from
  // before, six of the twelve rounds bring a sticker.
  for (int r = 4; r <= 12; ++r) round(QStringLiteral("Example %1").arg(r), r % 2 ? "gem" : nullptr);
  ASSERT_EQ(s.phase(), "done");
  EXPECT_TRUE(s.c().finished());
  ASSERT_NE(s.find("end-card"), nullptr);
  EXPECT_TRUE(s.shows("Thanks for sharing"));
  EXPECT_FALSE(s.shows("The game ended before the next round."));
  EXPECT_EQ(s.find("tone"), nullptr);
  EXPECT_EQ(s.find("end-game"), nullptr);
  const std::string self = s.c().selfId();
  const auto line = [&](const std::string& id) {
    return QStringLiteral("%1 shared, %2 stickers received")
        .arg(s.view()["given"][id].get<int>())
        .arg(s.view()["stickers"][id].get<int>());
  };
  EXPECT_TRUE(s.shows("You: " + line(self)));
  EXPECT_TRUE(s.shows(QString::fromStdString(s.c().peerName()) + ": " + line(s.c().peerId())));
  EXPECT_EQ(s.view()["given"][kA].get<int>() + s.view()["given"][kB].get<int>(), 12);
  s.grab("compliments_done");
}

// One seat's refusal is enough to end the game, without the other having answered.
TEST_F(ComplimentsGame, NotThisRoundEndsWithTheEarlyNoteAndEndGameWithout) {
  s.as(kB);
  s.click("Not this round");
  ASSERT_EQ(s.phase(), "done");
  EXPECT_TRUE(s.shows("The game ended before the next round."));
  EXPECT_TRUE(s.shows("You: 0 shared, 0 stickers received"));
  EXPECT_TRUE(s.shows("Player A: 0 shared, 0 stickers received"));
  s.grab("compliments_declined");

  // A second, separate game, as the first is already done. The end button reaches the same phase
  // as a refusal, so only the absence of the early note tells the two endings apart.
  SelfPlayBoard other{"compliments"};
  other.click("end-game");
  ASSERT_EQ(other.phase(), "done");
  EXPECT_TRUE(other.shows("Thanks for sharing"));
  EXPECT_FALSE(other.shows("The game ended before the next round."));
}

}  // namespace
}  // namespace qv::games::content
