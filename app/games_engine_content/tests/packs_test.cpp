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

struct PackRow {
  const char* id;
  ToneLevel tone;
  std::size_t items;
  const char* prefix;     // item ids: prefix + two digits from 01
  std::size_t options;    // per item; 0 for none
  std::size_t maxLength;  // UTF-16 units of the longest text
};

const PackRow kPacks[] = {
    {"trivia_science", ToneLevel::light, 15, "sci", 4, 95},
    {"trivia_geography", ToneLevel::light, 15, "geo", 4, 95},
    {"trivia_food", ToneLevel::light, 15, "foo", 4, 95},
    {"trivia_nature", ToneLevel::light, 15, "nat", 4, 95},
    {"trivia_arts", ToneLevel::light, 15, "art", 4, 95},
    {"q36_light", ToneLevel::light, 12, "l", 0, 85},
    {"q36_medium", ToneLevel::medium, 12, "m", 0, 85},
    {"q36_deep", ToneLevel::deep, 12, "d", 0, 85},
};

std::string numberedId(const char* prefix, std::size_t n) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02zu", n);
  return prefix + std::string(buf);
}

TEST(BuiltinPacks, MatchTheirTable) {
  std::set<std::string> texts;
  for (const auto& row : kPacks) {
    SCOPED_TRACE(row.id);
    const ContentPack& p = builtinPack(row.id);
    EXPECT_EQ(p.id(), row.id);
    EXPECT_EQ(p.version(), 1);
    EXPECT_EQ(p.tone(), row.tone);
    ASSERT_EQ(p.items().size(), row.items);
    for (std::size_t i = 0; i < p.items().size(); ++i) {
      const ContentItem& item = p.items()[i];
      EXPECT_EQ(item.id, numberedId(row.prefix, i + 1));
      EXPECT_EQ(item.options.size(), row.options) << item.id;
      EXPECT_LE(utf16Length(item.text), row.maxLength) << item.id;
      EXPECT_TRUE(texts.insert(item.text).second) << "repeated: " << item.text;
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
  ASSERT_TRUE(sci01);
  EXPECT_EQ(sci01->text, "Which gas do plants take in from the air to make their food?");
  EXPECT_EQ(sci01->options,
            (std::vector<std::string>{"Carbon dioxide", "Oxygen", "Nitrogen", "Helium"}));
  const ContentItem* geo02 = builtinPack("trivia_geography").find("geo02");
  ASSERT_TRUE(geo02);
  EXPECT_EQ(geo02->text, "What is the capital city of Canada?");
  EXPECT_EQ(geo02->options,
            (std::vector<std::string>{"Ottawa", "Toronto", "Vancouver", "Montreal"}));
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

TEST(BuiltinPacks, ValuesCardsInPackOrder) {
  const ContentPack& p = builtinPack("values-cards");
  EXPECT_EQ(p.tone(), ToneLevel::light);
  const char* ids[] = {"honesty",    "adventure", "family",    "kindness",     "creativity",
                       "security",   "freedom",   "humor",     "ambition",     "loyalty",
                       "health",     "learning",  "patience",  "independence", "faith",
                       "tradition",  "fairness",  "curiosity", "generosity",   "calm",
                       "friendship", "growth",    "respect",   "fun"};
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
  for (int c = 0; c < 5; ++c) {
    EXPECT_EQ(bank.categories[c].key, keys[c]);
    EXPECT_EQ(bank.categories[c].first, c * 15);
    EXPECT_EQ(bank.questions[c * 15 + 14].category, keys[c]);
  }
  EXPECT_EQ(bank.categories[4].name, "Arts");
  EXPECT_EQ(bank.questions[16].question, "What is the capital city of Canada?");
}

}  // namespace
}  // namespace qv::games::content
