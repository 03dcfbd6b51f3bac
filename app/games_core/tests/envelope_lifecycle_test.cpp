/*
 * Covers the JSON message that wraps game traffic and the phases a game moves through. Envelope
 * tests patch one valid message, then check the first error that decoding reports and that
 * tryParse turns the same refusal into an empty result. Lifecycle tests run lists of steps from a
 * new object and compare both the answer to each step and the final phase. The last test checks
 * that end reasons survive the trip through their names.
 */
#include <gtest/gtest.h>

#include <string>

#include "games_core/errors.h"
#include "games_core/game_envelope.h"
#include "games_core/game_lifecycle.h"

namespace qv::games {
namespace {

// The members stand in the order toJson writes them, since the round-trip test compares text.
Json validEnvelope() {
  return Json::parse(
      R"({"v":1,"gameId":"trivia","sessionId":"0123abcd","seq":12,"type":"GAME_STATE","payload":{"a":1}})");
}

TEST(GameEnvelope, RoundTripsInKeyOrderAndPrints) {
  GameEnvelope e = GameEnvelope::fromJson(validEnvelope());
  EXPECT_EQ(e.toJson().dump(), validEnvelope().dump());
  EXPECT_EQ(e.toString(), "GameEnvelope(GAME_STATE trivia/0123abcd #12)");
  EXPECT_EQ(GameEnvelope::fromJson(e.toJson()), e);
}

TEST(GameEnvelope, DecodingChecksInOrder) {
  struct Case {
    const char* name;
    Json patch;  // merged into a valid envelope; null members are removed
    const char* error;
  };
  // 32 and 33 characters sit on either side of the type limit, and 65 is one past the id limit.
  const std::string type32(32, 'T');
  const std::string type33(33, 'T');
  const std::string id65(65, 'g');
  // The first case breaks v and gameId together, so "bad v" shows that v is checked first. The
  // others break one member each. A v of 1.0 is refused although it equals 1.
  const Case cases[] = {
      {"v zero before an empty gameId", {{"v", 0}, {"gameId", ""}}, "bad v"},
      {"v real", {{"v", 1.0}}, "bad v"},
      {"v text", {{"v", "1"}}, "bad v"},
      {"v missing", {{"v", nullptr}}, "bad v"},
      {"gameId too long", {{"gameId", id65}}, "bad gameId"},
      {"gameId with a blank", {{"gameId", "tri via"}}, "bad gameId"},
      {"gameId with a slash", {{"gameId", "a/b"}}, "bad gameId"},
      {"empty sessionId", {{"sessionId", ""}}, "bad sessionId"},
      {"sessionId number", {{"sessionId", 5}}, "bad sessionId"},
      {"seq negative", {{"seq", -1}}, "bad seq"},
      {"seq real", {{"seq", 2.5}}, "bad seq"},
      {"type empty", {{"type", ""}}, "bad type"},
      {"type 33", {{"type", type33}}, "bad type"},
      {"payload list", {{"payload", Json::array()}}, "bad payload"},
      {"payload text", {{"payload", "x"}}, "bad payload"},
  };
  for (const auto& c : cases) {
    Json j = validEnvelope();
    for (auto it = c.patch.begin(); it != c.patch.end(); ++it) {
      // The loop walks the patch and edits j, so erasing here does not disturb the iterator. As
      // null means removal, the table cannot send a null payload; the accepted edges below cover
      // that.
      if (it->is_null()) {
        j.erase(it.key());
      } else {
        j[it.key()] = *it;
      }
    }
    try {
      GameEnvelope::fromJson(j);
      ADD_FAILURE() << c.name << " decoded";
    } catch (const FormatError& e) {
      EXPECT_STREQ(e.what(), c.error) << c.name;
    }
    EXPECT_FALSE(GameEnvelope::tryParse(j)) << c.name;
  }
  try {
    GameEnvelope::fromJson(Json::array());
    ADD_FAILURE() << "a list decoded";
  } catch (const FormatError& e) {
    EXPECT_STREQ(e.what(), "envelope must be an object");
  }

  // Accepted edges.
  Json j = validEnvelope();
  // A v of 2 is no decoding error; it comes through unchanged for the caller to judge.
  j["v"] = 2;
  j["seq"] = 0;
  j["type"] = type32;
  j["gameId"] = "games";
  j["sessionId"] = "none";
  // A missing payload decodes as an empty object, so callers need not test for it.
  j.erase("payload");
  auto e = GameEnvelope::tryParse(j);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->v, 2);
  EXPECT_EQ(e->payload, Json::object());
  j["payload"] = nullptr;
  EXPECT_TRUE(GameEnvelope::tryParse(j));
}

TEST(GameEnvelope, ValidIds) {
  EXPECT_TRUE(GameEnvelope::isValidId("A-z_0.9"));
  EXPECT_TRUE(GameEnvelope::isValidId(std::string(64, 'x')));
  EXPECT_FALSE(GameEnvelope::isValidId(""));
  EXPECT_FALSE(GameEnvelope::isValidId(std::string(65, 'x')));
  // The accented letter lies outside ASCII, so its two bytes are refused.
  EXPECT_FALSE(GameEnvelope::isValidId("caf\xC3\xA9"));
}

TEST(GameLifecycle, TransitionTable) {
  struct Case {
    std::vector<GameStep> steps;
    // Needs one answer for each entry of steps: the loop indexes both lists by the length of
    // steps, and a shorter list here would be read past its end.
    std::vector<bool> changed;
    GamePhase phase;
  };
  using S = GameStep;
  // True means the step was taken, false that it was refused and the phase kept. After invite and
  // accept, play is refused because ready has not come yet, and the phase stays accepted. Once the
  // game has ended, invite no longer moves it. Rematch after a result returns to ready without a
  // new invite.
  const Case cases[] = {
      {{S::invite, S::accept, S::ready, S::play, S::result, S::rematch},
       {true, true, true, true, true, true},
       GamePhase::ready},
      {{S::invite, S::accept, S::play}, {true, true, false}, GamePhase::accepted},
      {{S::accept, S::ready, S::result}, {false, false, false}, GamePhase::idle},
      {{S::leave, S::invite, S::leave}, {true, false, false}, GamePhase::ended},
      {{S::invite, S::decline}, {true, true}, GamePhase::ended},
      {{S::invite, S::accept, S::ready, S::play, S::complete, S::result},
       {true, true, true, true, true, false},
       GamePhase::ended},
      {{S::invite, S::invite, S::rematch}, {true, false, false}, GamePhase::invited},
  };
  for (const auto& c : cases) {
    GameLifecycle l;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ(l.step(c.steps[i]), c.changed[i])
          << "step " << i << " (" << nameOf(c.steps[i]) << ")";
    }
    EXPECT_EQ(l.phase(), c.phase);
  }
  GameLifecycle l;
  // The first end takes effect; a second one reports false, even with another reason.
  EXPECT_TRUE(l.end(GameEndReason::timeout));
  EXPECT_FALSE(l.end(GameEndReason::left));
}

TEST(GameEndReason, NamesTravelAsText) {
  // Runs over the enum's values up to tooSlow, so a reason added after it is not covered until
  // this bound moves.
  for (int i = 0; i <= static_cast<int>(GameEndReason::tooSlow); ++i) {
    auto r = static_cast<GameEndReason>(i);
    EXPECT_EQ(endReasonFromName(nameOf(r)), r);
  }
  EXPECT_EQ(nameOf(GameEndReason::versionMismatch), "versionMismatch");
  // Unknown names decode as left instead of failing, and a capital letter is enough to miss.
  EXPECT_EQ(endReasonFromName("gone fishing"), GameEndReason::left);
  EXPECT_EQ(endReasonFromName("Declined"), GameEndReason::left);
}

}  // namespace
}  // namespace qv::games
