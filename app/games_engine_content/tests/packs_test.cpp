/*
 * Holds the built-in content packs to expected data. A table-driven test checks each pack's size,
 * tone and item format and looks for texts repeated across packs, then the sample tests compare
 * exact wording and option order for chosen items. The last two tests cover the order of the
 * values cards and the trivia bank, which joins five packs into one list. The expected data is
 * written out here, so a change to a pack's size, ids or sampled wording needs a matching change
 * in these tests.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "games_core/errors.h"
#include "games_core/text_units.h"
#include "games_engine_content/packs/builtin_packs.h"
#include "games_engine_content/trivia/trivia_content.h"

namespace qv::games::content {
namespace {

// Expected facts about one pack. A null prefix turns off the id check, while a null kind still
// requires that the items have no kind or an empty one.
struct PackRow {
  const char* id;
  ToneLevel tone;
  std::size_t items;
  const char* prefix;  // item ids: prefix + number, from first on
  int first;
  int digits;             // zero-padded to
  std::size_t options;    // per item; 0 for none
  // This is an upper limit, so a pack whose longest text is shorter also passes. Option texts are
  // not measured.
  std::size_t maxLength;  // UTF-16 units of the longest text
  const char* kind;       // of every item, or null
};

// A new built-in pack needs a row here, because the number of rows must equal the number of pack
// ids. The compliments rows share one numbering: 16 items from t01, 14 from t17 and 10 from t31,
// ending at t40.
const PackRow kPacks[] = {
    {"trivia_science", ToneLevel::light, 15, "sci", 1, 2, 4, 95, nullptr},
    {"trivia_geography", ToneLevel::light, 15, "geo", 1, 2, 4, 95, nullptr},
    {"trivia_food", ToneLevel::light, 15, "foo", 1, 2, 4, 95, nullptr},
    {"trivia_nature", ToneLevel::light, 15, "nat", 1, 2, 4, 95, nullptr},
    {"trivia_arts", ToneLevel::light, 15, "art", 1, 2, 4, 95, nullptr},
    {"q36_light", ToneLevel::light, 12, "l", 1, 2, 0, 85, nullptr},
    {"q36_medium", ToneLevel::medium, 12, "m", 1, 2, 0, 85, nullptr},
    {"q36_deep", ToneLevel::deep, 12, "d", 1, 2, 0, 85, nullptr},
    {"storyswap-light", ToneLevel::light, 30, "l", 1, 2, 0, 95, nullptr},
    {"storyswap-medium", ToneLevel::medium, 30, "m", 1, 2, 0, 95, nullptr},
    {"storyswap-deep", ToneLevel::deep, 30, "d", 1, 2, 0, 95, nullptr},
    {"compliments_light", ToneLevel::light, 16, "t", 1, 2, 0, 95, "trait"},
    {"compliments_medium", ToneLevel::medium, 14, "t", 17, 2, 0, 95, "trait"},
    {"compliments_deep", ToneLevel::deep, 10, "t", 31, 2, 0, 95, "trait"},
    {"knowme_light", ToneLevel::light, 40, "l", 1, 2, 4, 95, nullptr},
    {"knowme_medium", ToneLevel::medium, 40, "m", 1, 2, 4, 95, nullptr},
    {"knowme_deep", ToneLevel::deep, 40, "d", 1, 2, 4, 95, nullptr},
    {"wyr_neutral", ToneLevel::light, 77, "n", 1, 2, 2, 95, nullptr},
    {"wyr_playful", ToneLevel::medium, 77, "p", 1, 2, 2, 95, nullptr},
    {"values-cards", ToneLevel::light, 24, nullptr, 0, 0, 1, 95, nullptr},
    {"twotruths_topics", ToneLevel::light, 8, "t", 1, 1, 0, 95, nullptr},
};

// Adds the zero-based position to the row's first number and pads with zeros: first 17, position
// 13 and two digits give t30. A number with more digits than asked for is kept whole. The prefix
// must not be null, so the caller tests it first.
std::string numberedId(const PackRow& row, std::size_t i) {
  std::string n = std::to_string(row.first + static_cast<int>(i));
  while (static_cast<int>(n.size()) < row.digits) n = "0" + n;
  return row.prefix + n;
}

TEST(BuiltinPacks, MatchTheirTable) {
  EXPECT_EQ(builtinPackIds().size(), std::size(kPacks));
  // Kept outside the loop, so a text shared by two different packs is caught as well.
  std::set<std::string> texts;
  std::map<std::string, std::string> storyIds;  // distinct across the three packs
  for (const auto& row : kPacks) {
    SCOPED_TRACE(row.id);
    const ContentPack& p = builtinPack(row.id);
    EXPECT_EQ(p.id(), row.id);
    EXPECT_EQ(p.version(), 1);
    EXPECT_EQ(p.tone(), row.tone);
    // A wrong count ends the whole test, so the packs further down the table are then not checked.
    ASSERT_EQ(p.items().size(), row.items);
    for (std::size_t i = 0; i < p.items().size(); ++i) {
      const ContentItem& item = p.items()[i];
      if (row.prefix) {
        EXPECT_EQ(item.id, numberedId(row, i));
      }
      EXPECT_EQ(item.options.size(), row.options) << item.id;
      EXPECT_EQ(item.kind.value_or(""), row.kind ? row.kind : "") << item.id;
      // Ids need to be unique across packs only for the story packs; l01, for example, is also
      // used by q36_light and knowme_light. emplace gives false for an id already seen.
      if (std::string(row.id).starts_with("storyswap")) {
        EXPECT_TRUE(storyIds.emplace(item.id, row.id).second) << item.id;
        EXPECT_TRUE(item.text.ends_with(".")) << item.id;
      }
      EXPECT_LE(utf16Length(item.text), row.maxLength) << item.id;
      // No text repeats anywhere (values labels are checked by their ids).
      if (row.options != 1) {
        // Only values-cards has one option per item. Another pack with that option count would
        // drop out of this check too.
        EXPECT_TRUE(texts.insert(item.text).second) << "repeated: " << item.text;
      }
      // A set drops duplicates, so it comes out smaller when an item offers the same option twice.
      std::set<std::string> distinct(item.options.begin(), item.options.end());
      EXPECT_EQ(distinct.size(), item.options.size()) << item.id;
    }
  }
  // The same object every time: parsed once.
  EXPECT_EQ(&builtinPack("q36_deep"), &builtinPack("q36_deep"));
  EXPECT_THROW(builtinPack("no_such_pack"), FormatError);
}

TEST(BuiltinPacks, SamplesStandAsWritten) {
  const ContentItem* sci01 = builtinPack("trivia_science").find("sci01");
  // Stops the test on a null pointer, before the dereference below.
  ASSERT_TRUE(sci01);
  EXPECT_EQ(sci01->text, "Which gas do plants take in from the air to make their food?");
  // The comparison depends on order. In both trivia samples the right answer is the first option,
  // so storing the options in another order fails here.
  EXPECT_EQ(sci01->options,
            (std::vector<std::string>{"Carbon dioxide", "Oxygen", "Nitrogen", "Helium"}));
  const ContentItem* geo02 = builtinPack("trivia_geography").find("geo02");
  ASSERT_TRUE(geo02);
  EXPECT_EQ(geo02->text, "What is the capital city of Canada?");
  EXPECT_EQ(geo02->options,
            (std::vector<std::string>{"Ottawa", "Toronto", "Vancouver", "Montreal"}));
  // The item id is the map's key, which works because these three ids differ; a second l01 from
  // another pack would be dropped silently when the map is built.
  const std::map<std::string, std::pair<const char*, const char*>> q36 = {
      {"l01", {"q36_light", "What small thing made you smile today?"}},
      {"m06", {"q36_medium", "Describe a moment when you felt truly understood."}},
      {"d01", {"q36_deep", "What do you hope people remember about you?"}},
  };
  for (const auto& [id, where] : q36) {
    const ContentItem* item = builtinPack(where.first).find(id);
    ASSERT_TRUE(item) << id;
    EXPECT_EQ(item->text, where.second);
  }
}

TEST(BuiltinPacks, MoreSamplesStandAsWritten) {
  struct Sample {
    const char* pack;
    const char* id;
    const char* text;
    // Empty for packs without options, and the item's own list must then be empty as well.
    std::vector<std::string> options;
  };
  // Many rows name the first or last item of a pack, such as n01 and n77, so texts that have moved
  // by one place under their ids are noticed at both ends.
  const Sample samples[] = {
      {"storyswap-light", "l01", "A time you laughed until you cried.", {}},
      {"storyswap-light", "l02", "A walk, ride or drive you will never forget.", {}},
      {"storyswap-medium", "m01", "A moment you felt really proud of yourself.", {}},
      {"storyswap-medium", "m02", "A moment you were glad you listened to your gut.", {}},
      {"storyswap-deep", "d01", "A time you felt truly close to another person.", {}},
      {"storyswap-deep", "d02", "A moment when joy and sadness arrived together.", {}},
      {"wyr_neutral",
       "n01",
       "Which free weekend sounds better?",
       {"A quiet cabin by a lake", "A busy city food tour"}},
      {"wyr_neutral",
       "n02",
       "How would you rather start your day?",
       {"Up at sunrise with a long walk", "Sleeping in with a slow breakfast"}},
      {"wyr_neutral", "n77", "Which kind of lunch?", {"A big salad", "A hot bowl of soup"}},
      {"wyr_playful",
       "p01",
       "Which silly power would you take?",
       {"Talk to houseplants", "Always know where missing socks went"}},
      {"wyr_playful",
       "p02",
       "Which pet would you adopt?",
       {"A tiny dragon that only sneezes sparks", "A chatty parrot that repeats your secrets"}},
      {"wyr_playful",
       "p77",
       "Which funny tradition?",
       {"Dance when the kettle boils", "Cheer when the toast pops"}},
      {"knowme_light",
       "l01",
       "Which way do I like to spend a free Saturday?",
       {"Out exploring", "Cozy at home", "Seeing friends", "Working on a project"}},
      {"knowme_light",
       "l40",
       "Which transport do I enjoy most?",
       {"Bicycle", "Bus or tram", "Boat", "Walking"}},
      {"knowme_medium",
       "m01",
       "What helps me most after a stressful day?",
       {"Time alone", "A long talk", "Exercise", "Something funny to watch"}},
      {"knowme_medium",
       "m40",
       "What is my attitude to risk?",
       {"Bring it on", "Calculated", "Careful", "Depends on the day"}},
      {"knowme_deep",
       "d01",
       "What do I worry about most when I think about the future?",
       {"Health", "Money", "Losing touch with people", "Not reaching my goals"}},
      {"knowme_deep",
       "d40",
       "What does rest mean to me?",
       {"Silence", "Company", "Movement", "Sleep"}},
      {"compliments_light", "t01", "Kind: shows care for how others feel", {}},
      {"compliments_light", "t16", "Resourceful: always finds a way around a problem", {}},
      {"compliments_medium", "t17", "Brave: faces scary things anyway", {}},
      {"compliments_medium", "t30", "Supportive: shows up for the people they love", {}},
      {"compliments_deep", "t31", "Trustworthy: safe to share something private with", {}},
      {"compliments_deep", "t40", "Sincere: means what they say", {}},
      {"twotruths_topics", "t1", "Something you did while travelling", {}},
      {"twotruths_topics", "t6", "A pet, a plant or an animal encounter", {}},
      {"twotruths_topics", "t8", "A job or school story", {}},
  };
  for (const auto& s : samples) {
    const ContentItem* item = builtinPack(s.pack).find(s.id);
    ASSERT_TRUE(item) << s.pack << " " << s.id;
    EXPECT_EQ(item->text, s.text);
    EXPECT_EQ(item->options, s.options) << s.id;
  }
}

// These ids are plain words that the table cannot number, so their values and order are fixed
// here. A card's single option is the description of its value.
TEST(BuiltinPacks, ValuesCardsInPackOrder) {
  const ContentPack& p = builtinPack("values-cards");
  EXPECT_EQ(p.tone(), ToneLevel::light);
  const char* ids[] = {"honesty",    "adventure", "family",    "kindness",     "creativity",
                       "security",   "freedom",   "humor",     "ambition",     "loyalty",
                       "health",     "learning",  "patience",  "independence", "faith",
                       "tradition",  "fairness",  "curiosity", "generosity",   "calm",
                       "friendship", "growth",    "respect",   "fun"};
  // The sizes must match first, because the loop uses one index for both lists and the last check
  // reads item 23.
  ASSERT_EQ(p.items().size(), std::size(ids));
  for (std::size_t i = 0; i < std::size(ids); ++i) {
    EXPECT_EQ(p.items()[i].id, ids[i]);
    EXPECT_EQ(p.items()[i].options.size(), 1u) << ids[i];
  }
  EXPECT_EQ(p.items()[0].text, "Honesty");
  EXPECT_EQ(p.items()[0].options[0], "Telling the truth, even when it is awkward.");
  EXPECT_EQ(p.items()[23].options[0], "Playing, enjoying the moment, and making time for joy.");
}

TEST(TriviaBank, ConcatenatesTheCategories) {
  const TriviaBank& bank = triviaBank();
  ASSERT_EQ(bank.questions.size(), 75u);
  const char* keys[] = {"science", "geography", "food", "nature", "arts"};
  // Each category has 15 questions, so category c covers c * 15 to c * 15 + 14. Geography, at c =
  // 1, runs from 15 to 29, and the check on its last question would notice a block that is too
  // short.
  for (int c = 0; c < 5; ++c) {
    EXPECT_EQ(bank.categories[c].key, keys[c]);
    EXPECT_EQ(bank.categories[c].first, c * 15);
    EXPECT_EQ(bank.questions[c * 15 + 14].category, keys[c]);
  }
  EXPECT_EQ(bank.categories[4].name, "Arts");
  // Index 16 is geography's second question, the geo02 of the sample test, after 15 science
  // questions and geo01.
  EXPECT_EQ(bank.questions[16].question, "What is the capital city of Canada?");
}

}  // namespace
}  // namespace qv::games::content
