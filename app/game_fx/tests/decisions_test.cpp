/*
 * Checks how stored effect decisions are read, written and loaded. A table of JSON texts shows
 * that bad input costs only the member or entry it sits in, or gives an empty result when the
 * whole text is unusable. Further tests send an entry through JSON and back, and load a file
 * through an asset bundle, where a missing file counts as no decisions.
 */
#include "game_fx/fx_decisions.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/asset_bundle.h"

namespace qv::fx {
namespace {

TEST(FxDecisions, ParsesEachMemberOnItsOwn) {
  struct Case {
    const char* text;
    const char* effect;
    bool present;
    // Listed in the order decision, stars, note, strobe flag, date.
    FxDecisionEntry entry;
  };
  using D = FxDecision;
  // Values of the wrong type fall back to the default instead of being converted: the string "4"
  // gives 0 stars and the number 1 no strobe flag. Stars are cut to a whole number and held within
  // 0 to 5, so 3.7 gives 3 and 7.9 gives 5. For 1e300 the limit has to apply before the conversion
  // to int, which is undefined for a double that large. Decision names are case-sensitive, so
  // "Reject" stays undecided.
  const Case cases[] = {
      {R"({"nova": {"decision": "reject"}})", "nova", true, {D::reject, 0, "", false, ""}},
      {R"({"nova": {"decision": "Reject"}})", "nova", true, {D::undecided, 0, "", false, ""}},
      {R"({"nova": {"decision": 3}})", "nova", true, {D::undecided, 0, "", false, ""}},
      {R"({"a": {"stars": 7.9}})", "a", true, {D::undecided, 5, "", false, ""}},
      {R"({"a": {"stars": -2}})", "a", true, {D::undecided, 0, "", false, ""}},
      {R"({"a": {"stars": 3.7}})", "a", true, {D::undecided, 3, "", false, ""}},
      {R"({"a": {"stars": "4"}})", "a", true, {D::undecided, 0, "", false, ""}},
      {R"({"a": {"stars": 1e300}})", "a", true, {D::undecided, 5, "", false, ""}},
      {R"({"a": {"strobeFlag": "true"}})", "a", true, {D::undecided, 0, "", false, ""}},
      {R"({"a": {"strobeFlag": 1}})", "a", true, {D::undecided, 0, "", false, ""}},
      {R"({"a": {"decision": "keep", "strobeFlag": true}})", "a", true, {D::keep, 0, "", true, ""}},
      {R"({"a": {"decision": "maybe", "note": "too busy", "date": "May 3", "x": 1}})",
       "a",
       true,
       {D::maybe, 0, "too busy", false, "May 3"}},
      {R"({"a": 5, "b": {"decision": "reject"}})", "a", false, {}},
      {R"({"a": 5, "b": {"decision": "reject"}})", "b", true, {D::reject, 0, "", false, ""}},
      {R"([{"a": {"decision": "reject"}}])", "a", false, {}},
      {"", "a", false, {}},
      {R"({"a": {"decision": "reject"})", "a", false, {}},
      {"null", "a", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const FxDecisions decisions = FxDecisions::parse(c.text);
    const FxDecisionEntry* e = decisions.entry(c.effect);
    // An entry that is not an object counts as absent, while its neighbours are still read: "a"
    // set to 5 is dropped and "b" kept.
    ASSERT_EQ(e != nullptr, c.present);
    if (e) {
      EXPECT_EQ(*e, c.entry);
    }
    // The expected sets are worked out from the entry, so isRejected, rejected and strobeFlagged
    // must all agree with it, including when there is no entry.
    const bool rejected = e && e->decision == FxDecision::reject;
    EXPECT_EQ(decisions.isRejected(c.effect), rejected);
    EXPECT_EQ(decisions.rejected().count(c.effect), rejected ? 1u : 0u);
    EXPECT_EQ(decisions.strobeFlagged().count(c.effect), e && e->strobeFlag ? 1u : 0u);
  }
}

TEST(FxDecisions, AnEntryWrittenBackReadsTheSame) {
  const FxDecisionEntry entry{FxDecision::maybe, 4, "soft \"glow\"", true, "2024-02-01"};
  const nlohmann::json json = entry.toJson();
  // All five members are written. Every value differs from its default, so a member lost on the
  // way would show in the comparison below.
  EXPECT_EQ(json.size(), 5u);
  EXPECT_EQ(json.at("decision"), "maybe");
  EXPECT_EQ(FxDecisionEntry::fromJson(json), entry);
  // JSON that is not an object gives a default entry.
  EXPECT_EQ(FxDecisionEntry::fromJson(nlohmann::json::array()), FxDecisionEntry{});
  for (FxDecision d :
       {FxDecision::undecided, FxDecision::keep, FxDecision::maybe, FxDecision::reject}) {
    EXPECT_EQ(parseFxDecision(fxDecisionName(d)), d);
  }
}

TEST(FxDecisions, LoadsTheShippedPathThroughTheBundle) {
  base::MemoryAssetBundle bundle(std::map<std::string, std::string>{
      {FxDecisions::kAssetPath,
       R"({"nova": {"strobeFlag": true}, "aura": {"decision": "reject"}})"}});
  const FxDecisions decisions = FxDecisions::load(bundle);
  // The two sets are independent: a strobe flag alone does not reject nova, and rejecting aura
  // does not flag it.
  EXPECT_EQ(decisions.strobeFlagged(), (std::set<std::string>{"nova"}));
  EXPECT_EQ(decisions.rejected(), (std::set<std::string>{"aura"}));

  base::MemoryAssetBundle missing;
  EXPECT_TRUE(FxDecisions::load(missing).empty());
  // The root bundle is empty until the product installs its own.
  EXPECT_TRUE(FxDecisions::load().empty());
}

}  // namespace
}  // namespace qv::fx
