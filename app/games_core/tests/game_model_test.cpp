/*
 * Tests what the shared session base, the action decoder and the JSON readers promise to games. A
 * small probe session takes the place of a real game: the factory that makes it gives it a label,
 * and its view shows that label. The base state test uses it to follow the generator and tally
 * from seed through play, snapshot and restore. The remaining tests feed the realtime session, the
 * number readers and the capped parser with ordinary and extreme input.
 */
#include <gtest/gtest.h>

#include "base/virtual_clock.h"
#include "games_core/errors.h"
#include "games_core/game_definition.h"
#include "games_core/json_read.h"

namespace qv::games {
namespace {

// A minimal game that shows what the base gives every session.
class ProbeSession : public GameSession {
 public:
  // The clock arrives as a pointer and is dereferenced here, so it must be set.
  ProbeSession(const SessionParams& p, std::string made)
      : GameSession(p.players, p.seed, *p.clock), made_(std::move(made)) {}
  ActionResult apply(const GameAction& a, const std::string& by) override {
    if (!isPlayer(by)) return ActionResult::rejected("not_a_player");
    if (a.type == "win") {
      // The tally is updated before the result goes out. Nothing marks the session as finished, so
      // a further win would be recorded again.
      recordResult(by);
      return ActionResult::ended(by);
    }
    return ActionResult::rejected("bad_action");
  }
  // The viewer is ignored; the label alone is enough to tell which factory ran.
  Json viewFor(const std::string&) const override { return {{"made", made_}}; }
  Json snapshot() const override {
    Json s = {{"made", made_}};
    // Adds the "rng", "timer" and "tally" members that restore reads back.
    writeBaseState(s);
    return s;
  }
  void restore(const Json& s) override {
    // The label is not read back: a restored session keeps the one its own factory gave it.
    restoreRng(s);
    restoreTimer(s);
    restoreTally(s);
  }
  std::optional<std::string> currentPlayer() const override { return std::nullopt; }
  bool isFinished() const override { return false; }
  const std::string& opponent(const std::string& p) const { return opponentOf(p); }

 private:
  std::string made_;
};

GameDefinition probeDefinition(bool withSetup) {
  GameDefinition d;
  d.id = "probe";
  d.factory = [](const SessionParams& p) { return std::make_unique<ProbeSession>(p, "plain"); };
  if (withSetup) {
    d.createWithSetup = [](const SessionParams& p, const Json& setup) {
      // The fallback "?" keeps a setup without a variant apart from the "plain" of the other
      // factory.
      return std::make_unique<ProbeSession>(p, setup.value("variant", std::string("?")));
    };
  }
  return d;
}

TEST(GameAction, DecodesLikeTheController) {
  struct Case {
    const char* json;
    bool ok;
    const char* type;
    const char* data;
  };
  // A null type becomes empty text and a null data an empty object, as missing data does. Values
  // of another type are refused, not converted.
  const Case cases[] = {
      {R"({"type":"buzz"})", true, "buzz", "{}"},
      {R"({"type":null,"data":null})", true, "", "{}"},
      {R"({"type":"answer","data":{"choice":2}})", true, "answer", R"({"choice":2})"},
      {R"({"type":5})", false, "", ""},
      {R"({"data":[]})", false, "", ""},
      {R"({"data":"x"})", false, "", ""},
      {R"([1])", false, "", ""},
  };
  for (const auto& c : cases) {
    Json j = Json::parse(c.json);
    if (!c.ok) {
      EXPECT_THROW(GameAction::fromJson(j), FormatError) << c.json;
      continue;
    }
    GameAction a = GameAction::fromJson(j);
    EXPECT_EQ(a.type, c.type) << c.json;
    EXPECT_EQ(a.data.dump(), c.data) << c.json;
    EXPECT_EQ(GameAction::fromJson(a.toJson()), a);
  }
  EXPECT_EQ(GameAction("skip").toJson().dump(), R"({"type":"skip","data":{}})");
}

TEST(GameDefinition, CreatePrefersTheSetupFactory) {
  base::VirtualClock clock;
  Json setup = {{"variant", "4x5"}};
  auto plain = probeDefinition(false).create({"a", "b"}, 1, "m", setup, clock);
  auto withSetup = probeDefinition(true).create({"a", "b"}, 1, "m", setup, clock);
  EXPECT_EQ(plain->viewFor("a")["made"], "plain");
  EXPECT_EQ(withSetup->viewFor("a")["made"], "4x5");
}

TEST(GameSession, BaseStateSeedsOpponentsAndResults) {
  base::VirtualClock clock;
  GameDefinition d = probeDefinition(false);
  EXPECT_EQ(d.create({"a", "b"}, 0, "", {}, clock)->rng().state(), 0x9E3779B9u);
  // Shifting 1 by 32 leaves the low 32 bits zero, so this seed gets the same fixed nonzero state
  // as seed 0.
  EXPECT_EQ(d.create({"a", "b"}, std::int64_t{1} << 32, "", {}, clock)->rng().state(), 0x9E3779B9u);

  auto s = d.create({"a", "b"}, 77, "", {}, clock);
  // The cast holds because both factories in probeDefinition make a ProbeSession.
  auto& probe = static_cast<ProbeSession&>(*s);
  EXPECT_EQ(probe.opponent("a"), "b");
  // Someone who is not playing gets the first player, and a lone player gets their own name back,
  // so neither case is an error.
  EXPECT_EQ(probe.opponent("zed"), "a");
  auto solo = d.create({"a"}, 1, "", {}, clock);
  EXPECT_EQ(static_cast<ProbeSession&>(*solo).opponent("a"), "a");

  EXPECT_EQ(s->onTimeout(), ActionResult::rejected("timeout"));
  EXPECT_EQ(s->apply(GameAction("win"), "b"), ActionResult::ended(std::string("b")));
  // The loser is listed too, with 0 points.
  EXPECT_EQ(s->tally().toJson().dump(), R"({"points":{"a":0,"b":1},"games":1})");

  // A session restored from a snapshot continues with its generator, not
  // the zero seed's.
  s->rng().nextUint32();
  // The draw above has moved the state away from 77, so a snapshot that held just the seed would
  // fail the comparison.
  auto restored = d.create({"a", "b"}, 0, "", {}, clock);
  restored->restore(Json::parse(s->snapshot().dump()));
  EXPECT_EQ(restored->rng().state(), s->rng().state());
  EXPECT_EQ(restored->tally(), s->tally());

  // Base restore: "rng" required and integral; low 32 bits kept.
  Json snap = s->snapshot();
  snap["rng"] = (std::int64_t{5} << 32) | 9;
  restored->restore(snap);
  EXPECT_EQ(restored->rng().state(), 9u);
  // Each pass removes one member from a good snapshot, so the throw can be put down to that
  // member.
  for (const char* key : {"rng", "timer"}) {
    Json broken = s->snapshot();
    broken.erase(key);
    EXPECT_THROW(restored->restore(broken), TypeError) << key;
  }
  snap["rng"] = "9";
  EXPECT_THROW(restored->restore(snap), TypeError);
}

TEST(RealtimeLifecycleSession, RefusesActionsAndShowsNothing) {
  base::VirtualClock clock;
  RealtimeLifecycleSession s({"a", "b"}, 3, clock);
  // "a" is one of the players, so the refusal concerns the kind of session and not the sender.
  EXPECT_EQ(s.apply(GameAction("move"), "a"), ActionResult::rejected("realtime"));
  EXPECT_EQ(s.viewFor("a"), Json::object());
  EXPECT_EQ(s.players(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(
      s.snapshot().dump(),
      R"({"rng":3,"timer":{"totalMs":0,"remainingMs":0,"running":false,"active":false},"tally":{"points":{},"games":0}})");
}

TEST(JsonRead, NumbersAndTypes) {
  Json m =
      Json::parse(R"({"i":3,"r":2.9,"neg":-2.9,"t":"x","big":1e300,"u":18446744073709551615})");
  EXPECT_EQ(readInteger(m, "i"), 3);
  EXPECT_THROW(readInteger(m, "r"), TypeError);
  // Reals are cut towards zero: 2.9 gives 2 and -2.9 gives -2, where rounding down would give -3.
  // 1e300 stops at the largest signed 64-bit value.
  EXPECT_EQ(readNumber(m, "r"), 2);
  EXPECT_EQ(readNumber(m, "neg"), -2);
  EXPECT_EQ(readNumber(m, "big"), std::numeric_limits<std::int64_t>::max());
  // The default covers absence alone; a present value of the wrong type still throws.
  EXPECT_EQ(readNumberOr(m, "absent", 7), 7);
  EXPECT_THROW(readNumberOr(m, "t", 7), TypeError);
  // The value is 2^64 - 1. Its low 32 bits are all ones, but as a whole it does not fit a signed
  // 64-bit integer, so integerOf gives nothing.
  EXPECT_EQ(readRng(m, "u"), 0xFFFFFFFFu);
  EXPECT_FALSE(integerOf(m["u"]));
}

TEST(JsonRead, UntrustedTextIsDepthCapped) {
  std::string deep(40, '[');
  deep += std::string(40, ']');
  // Forty nested lists exceed the default cap but pass with a cap of 40, so a depth equal to the
  // cap is allowed.
  EXPECT_FALSE(parseUntrustedJson(deep));
  EXPECT_TRUE(parseUntrustedJson(deep, 40));
  // Brackets inside strings do not count.
  EXPECT_TRUE(parseUntrustedJson(R"({"a":"[[[[[[\"[[[[["})", 2));
  // Broken text gives an empty result, not an exception.
  EXPECT_FALSE(parseUntrustedJson("{\"a\":"));
}

}  // namespace
}  // namespace qv::games
