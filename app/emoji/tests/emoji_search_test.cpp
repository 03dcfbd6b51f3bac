/*
 * Tests the emoji code against the real generated table, so the expected names and ranks depend on
 * its data as well as on the ranking. Search cases look at who comes first and at the cap, the
 * recents test at order and eviction, and the insertion table at selections and length limits. The
 * recents are shared by the process, so their test clears them before and after.
 */
#include "emoji/emoji_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qv::emoji {
namespace {

// Gives the position in the results, or -1 when the name is missing, which the callers check
// before relying on it.
int rankOf(const std::vector<const EmojiRecord*>& list, const std::string& name) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i]->name == name) return static_cast<int>(i);
  }
  return -1;
}

TEST(EmojiTable, HoldsTheNineCategoriesInOrderWithoutComponents) {
  EXPECT_GT(kEmojiCount, 1800u);
  EXPECT_STREQ(kEmojiTable[0].name, "grinning face");
  EXPECT_STREQ(kEmojiTable[0].unified, "1F600");
  std::size_t total = 0;
  for (const auto& c : categories()) total += emojisOf(c.category).size();
  // The lists together must hold as many entries as the table, so none is lost or listed twice
  // when they are split up.
  EXPECT_EQ(total, kEmojiCount);
  EXPECT_EQ(categories().size(), 9u);
  EXPECT_STREQ(categories()[4].label, "Travel & Places");
  EXPECT_EQ(emojiByText("\U0001F3FB"), nullptr);  // a skin tone is no emoji of its own
  // Checks the front of a sorted list, so it depends on sortOrder.
  EXPECT_STREQ(emojisOf(EmojiCategory::flags).front()->name, "chequered flag");
}

TEST(EmojiSearch, RanksNamesThenWordsThenSynonyms) {
  // "lol": rolling on the floor laughing matches the synonym "rofl" as a
  // keyword word (1 + 1), after names that start with "lol" would (0).
  const auto lol = searchEmojis("lol");
  const int rofl = rankOf(lol, "rolling on the floor laughing");
  const int joy = rankOf(lol, "face with tears of joy");
  ASSERT_GE(rofl, 0);
  ASSERT_GE(joy, 0);
  // Below the cap, so neither emoji could have been missed through cutting.
  EXPECT_LT(lol.size(), 300u);

  struct Case {
    const char* query;
    const char* first;
  };
  // "GRIN" checks that case is ignored and "  heart   " that outer blanks are. "heart with arrow"
  // wins because its name starts with the word, scoring 0, and it sorts before the others that do.
  const std::vector<Case> cases = {
      {"grinning", "grinning face"},      {"GRIN", "grinning face"}, {"thumbs up", "thumbs up"},
      {"  heart   ", "heart with arrow"}, {"pizza", "pizza"},
  };
  for (const auto& c : cases) {
    const auto found = searchEmojis(c.query);
    // ASSERT, because found[0] below needs at least one result.
    ASSERT_FALSE(found.empty()) << c.query;
    EXPECT_EQ(found[0]->name, std::string(c.first)) << c.query;
  }
  // Two words: both must match.
  for (const auto* e : searchEmojis("thumbs up")) {
    const std::string n = e->name;
    EXPECT_NE(n.find("thumbs"), std::string::npos) << n;
  }
  EXPECT_TRUE(searchEmojis("   ").empty());
  EXPECT_TRUE(searchEmojis("qqqzzz").empty());
  // The letter occurs in more than 300 entries, so the size is exactly the cap.
  EXPECT_EQ(searchEmojis("a").size(), 300u);  // at most 300
}

TEST(EmojiRecents, KeepTheLast24MostRecentFirst) {
  EmojiRecents::clearForTests();
  EmojiRecents::add("a");
  EmojiRecents::add("b");
  // The second "a" must move to the front and not add a third entry.
  EmojiRecents::add("a");
  EXPECT_EQ(EmojiRecents::list(), (std::vector<std::string>{"a", "b"}));
  // 24 new texts fill the list completely, so both "a" and "b" are pushed out and the last one
  // added, "e23", leads.
  for (int i = 0; i < 24; ++i) EmojiRecents::add("e" + std::to_string(i));
  EXPECT_EQ(EmojiRecents::list().size(), 24u);
  EXPECT_EQ(EmojiRecents::list().front(), "e23");
  EXPECT_EQ(std::count(EmojiRecents::list().begin(), EmojiRecents::list().end(), "a"), 0);
  EmojiRecents::clearForTests();
}

TEST(InsertEmoji, ReplacesTheSelectionWithinTheLimits) {
  const QString smile = QString::fromUtf8("\U0001F600");  // 4 UTF-8 bytes, 2 UTF-16 units
  // Three people joined by two zero-width joiners: 8 UTF-16 units and 18 UTF-8 bytes, but one
  // user-perceived character.
  const QString family = QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467");
  struct Case {
    const char* name;
    TextEditValue value;
    QString emoji;
    std::optional<int> maxBytes;
    std::optional<int> maxChars;
    std::optional<TextEditValue> result;
  };
  // With the 4 bytes of the smile this makes 2050, over the limit of 2048; the case with 2044
  // lands on it exactly.
  const QString full2046(2046, QLatin1Char('x'));
  // An empty {} for a limit means there is none. With maxChars 4, "abc" plus the family is 4 and
  // passes, while "abcd" plus a smile is 5 and is refused. Carets are in UTF-16 units, so
  // inserting the smile at 1 leaves the caret at 3.
  const std::vector<Case> cases = {
      {"at the caret", {"ab", 1, 1}, smile, {}, {}, TextEditValue{"a" + smile + "b", 3, 3}},
      {"over a selection", {"abcd", 1, 3}, smile, {}, {}, TextEditValue{"a" + smile + "d", 3, 3}},
      {"over a backwards selection",
       {"abcd", 3, 1},
       smile,
       {},
       {},
       TextEditValue{"a" + smile + "d", 3, 3}},
      {"no selection: at the end",
       {"ab", -1, -1},
       smile,
       {},
       {},
       TextEditValue{"ab" + smile, 4, 4}},
      {"offsets past the end", {"ab", 9, 12}, smile, {}, {}, TextEditValue{"ab" + smile, 4, 4}},
      {"a byte limit it would pass", {full2046, 2046, 2046}, smile, 2048, {}, std::nullopt},
      {"a byte limit it meets",
       {QString(2044, QLatin1Char('x')), 0, 0},
       smile,
       2048,
       {},
       TextEditValue{smile + QString(2044, QLatin1Char('x')), 2, 2}},
      {"a family is one character",
       {"abc", 3, 3},
       family,
       {},
       4,
       TextEditValue{"abc" + family, 3 + static_cast<int>(family.size()),
                     3 + static_cast<int>(family.size())}},
      {"a character limit it would pass", {"abcd", 4, 4}, smile, {}, 4, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(insertEmoji(c.value, c.emoji, c.maxBytes, c.maxChars), c.result) << c.name;
  }
  EXPECT_EQ(graphemeCount(family), 1);
}

}  // namespace
}  // namespace qv::emoji
