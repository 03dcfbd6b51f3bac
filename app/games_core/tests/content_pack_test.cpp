/*
 * Checks how a content pack is read from JSON, refused and written back. The tests start from a
 * new copy of one small valid pack. The refusal table edits that copy through JSON pointers and
 * compares the full error text, while the last test gathers odd input that is still accepted.
 */
#include <gtest/gtest.h>

#include <string>

#include "games_core/content_pack.h"
#include "games_core/errors.h"

namespace qv::games {
namespace {

Json validPack() {
  // The first item carries the optional kind and options and the second leaves them out, which
  // lets the tests cover both forms.
  return Json::parse(R"({"v":1,"id":"p","version":1,"tone":"medium","items":[
    {"id":"a","text":"First?","kind":"trait","options":["x","y"]},
    {"id":"b","text":"Second?"}]})");
}

// Builds text of exactly n UTF-16 units: 281 gives 140 two-unit characters and a single one. That
// is 562 bytes but 141 code points, so a limit counted in either of those would decide differently
// from one counted in units.
std::string utf16Units(std::size_t n) {
  // "é" is one UTF-16 unit in two UTF-8 bytes; "😀" two units.
  std::string s;
  for (std::size_t i = 0; i + 2 <= n; i += 2) s += "\xF0\x9F\x98\x80";
  if (n % 2) s += "\xC3\xA9";
  return s;
}

TEST(ContentPack, ParsesAndWritesBack) {
  ContentPack p = ContentPack::fromJson(validPack());
  EXPECT_EQ(p.id(), "p");
  EXPECT_EQ(p.tone(), ToneLevel::medium);
  ASSERT_EQ(p.items().size(), 2u);
  EXPECT_EQ(p.items()[0].kind, "trait");
  EXPECT_EQ(p.items()[0].options, (std::vector<std::string>{"x", "y"}));
  // Absent kind and options are left out on writing, not written as null or an empty list.
  EXPECT_EQ(p.items()[1].toJson().dump(), R"({"id":"b","text":"Second?"})");
  EXPECT_EQ(p.find("b"), &p.items()[1]);
  EXPECT_EQ(ContentPack::fromJson(p.toJson()), p);
  EXPECT_EQ(p.toJson().dump(), validPack().dump());
}

TEST(ContentPack, ChecksInOrder) {
  struct Case {
    const char* name;
    const char* pointer;  // JSON pointer into a valid pack
    Json value;           // null removes the member
    // A std::string, so that the comparison with what() compares text and not two pointers.
    std::string error;
  };
  // Length counts before trimming: 280 blanks and an x make 281 units and are refused, though one
  // character would remain.
  const Case cases[] = {
      {"v text", "/v", "1", "unsupported pack v"},
      {"v two", "/v", 2, "unsupported pack v"},
      {"v missing before a bad id", "/v", nullptr, "unsupported pack v"},
      {"empty id", "/id", "", "bad id"},
      {"version missing", "/version", nullptr, "bad version"},
      {"version zero", "/version", 0, "bad version"},
      {"version real", "/version", 1.5, "bad version"},
      {"tone capitalised", "/tone", "Light", "bad tone"},
      {"items empty", "/items", Json::array(), "items empty"},
      {"items object", "/items", Json::object(), "items empty"},
      {"item not an object", "/items/1", "b", "item must be an object"},
      {"duplicate id", "/items/1/id", "a", "bad or duplicate item id: a"},
      {"empty item id", "/items/1/id", "", "bad or duplicate item id: "},
      {"blank text", "/items/1/text", " \t\n ", "bad text in item b"},
      {"text too long even if trimmed", "/items/1/text", std::string(280, ' ') + "x",
       "bad text in item b"},
      {"281 units", "/items/1/text", utf16Units(281), "bad text in item b"},
      {"options text", "/items/1/options", "x", "bad options in item b"},
      {"options with a number", "/items/1/options", Json::parse(R"(["a",2])"),
       "bad options in item b"},
  };
  for (const auto& c : cases) {
    Json j = validPack();
    Json::json_pointer ptr(c.pointer);
    // Erasing goes through the parent, which for "/v" is the whole pack. Assigning to an absent
    // member, such as "/items/1/options", adds it.
    if (c.value.is_null()) {
      j[ptr.parent_pointer()].erase(ptr.back());
    } else {
      j[ptr] = c.value;
    }
    try {
      ContentPack::fromJson(j);
      ADD_FAILURE() << c.name << " parsed";
    } catch (const FormatError& e) {
      EXPECT_EQ(e.what(), c.error) << c.name;
    }
  }
  EXPECT_THROW(ContentPack::fromJson(Json::array()), FormatError);
}

TEST(ContentPack, AcceptedEdges) {
  Json j = validPack();
  j["v"] = 1.0;
  j["items"][1]["text"] = utf16Units(280);
  j["items"][1]["options"] = nullptr;
  j["items"][1]["kind"] = 5;  // ignored
  ContentPack p = ContentPack::fromJson(j);
  EXPECT_TRUE(p.items()[1].options.empty());
  EXPECT_FALSE(p.items()[1].kind);
  EXPECT_EQ(p.items()[1].text, utf16Units(280));
  // Tone names are case-sensitive. This lookup falls back to light, whereas a pack with an unknown
  // tone is refused.
  EXPECT_EQ(toneOrLight("Deep"), ToneLevel::light);
  EXPECT_EQ(toneOrLight("deep"), ToneLevel::deep);
}

}  // namespace
}  // namespace qv::games
