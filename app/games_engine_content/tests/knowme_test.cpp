/*
 * Plays a two-player question game in which one player, the subject, picks an answer in secret and
 * the other guesses it. A round goes from opt-in through answer and guess to reveal, and each
 * action changes the session that later checks read, so the steps within a test depend on their
 * order. Time is virtual: a test advances the clock and then calls onTimeout itself. Other tests
 * restore edited snapshots, and the last one runs random actions against a rule on what each
 * viewer may see.
 */
#include <gtest/gtest.h>

#include "games_core/errors.h"
#include "games_core/testing/conformance.h"
#include "games_engine_content/knowme/knowme_session.h"
#include "games_engine_content/tests/content_test_support.h"

namespace qv::games::content {
namespace {

using namespace test;
using std::chrono::seconds;

std::string optinTone(const char* tone) {
  return std::string(R"({"tone":")") + tone + "\"}";
}
std::string index(int i) {
  return "{\"index\":" + std::to_string(i) + "}";
}

struct KnowmeTest : ::testing::Test {
  base::VirtualClock clock;
  KnowmeSession s{{kA, kB}, 12, clock};
  void optIn(const char* a = "light", const char* b = "light") {
    // Each c_str() points into a temporary string that lives until play returns, so the step list
    // has to be written inside the call. The second opt-in starts the round.
    play(s, {{kA, "optin", optinTone(a).c_str(), ok()}, {kB, "optin", optinTone(b).c_str(), ok()}});
  }
};

TEST_F(KnowmeTest, SixRoundsWithADeclineAndTimeouts) {
  EXPECT_EQ(s.timer().remaining(), seconds(60));
  EXPECT_EQ(s.rng().state(), 12u);  // no question drawn yet
  // Round 1: alice answers, bob guesses right.
  optIn("deep", "light");
  Json v = s.viewFor(kA);
  // The milder of the two choices wins: deep and light give light.
  EXPECT_EQ(v["tone"], "light");
  EXPECT_EQ(v["subject"], kA);
  EXPECT_EQ(s.timer().remaining(), seconds(45));
  // Four options make 0 to 3 the valid indexes, and the index must be a JSON integer: the text "1"
  // and the number 1.0 are refused just like 4. None of these failures uses up alice's turn.
  play(s, {{kB, "answer", index(1).c_str(), no("not_your_turn")},
           {kA, "answer", index(4).c_str(), no("out_of_range")},
           {kA, "answer", R"({"index":"1"})", no("out_of_range")},
           {kA, "answer", R"({"index":1.0})", no("out_of_range")},
           {kA, "answer", index(1).c_str(), ok()}});
  EXPECT_EQ(s.viewFor(kA)["secret"], 1);
  EXPECT_TRUE(s.viewFor(kB)["secret"].is_null());
  play(s, {{kA, "guess", index(1).c_str(), no("not_your_turn")},
           {kB, "guess", index(1).c_str(), ok()}});
  v = s.viewFor(kB);
  // A right guess gives a point to both players, not just to the guesser.
  EXPECT_EQ(v["points"].dump(), R"({"alice":1,"bob":1})");
  EXPECT_EQ(v["secret"], 1);
  EXPECT_EQ(v["guess"], 1);
  play(s, {{kA, "next", "{}", ok()}});
  // Round 2: declined, so skipped; round 3 has alice as subject again.
  EXPECT_EQ(s.viewFor(kA)["round"], 1);
  play(s, {{kB, "decline", "{}", ok()}});
  v = s.viewFor(kA);
  EXPECT_EQ(v["round"], 2);
  EXPECT_EQ(v["phase"], "optin");
  optIn();
  EXPECT_EQ(s.viewFor(kA)["subject"], kA);
  // Round 3: nobody answers for 45 s: a new question, same subject; then the
  // guess times out.
  std::string q = s.viewFor(kA)["questionId"];
  clock.advance(seconds(45));
  EXPECT_EQ(s.onTimeout(), ok());
  EXPECT_NE(s.viewFor(kA)["questionId"], q);
  EXPECT_EQ(s.currentPlayer(), kA);
  play(s, {{kA, "answer", index(0).c_str(), ok()}});
  clock.advance(seconds(45));
  EXPECT_EQ(s.onTimeout(), ok());
  v = s.viewFor(kB);
  // A timed-out guess still leads to the reveal, but guess stays null and the score is the same as
  // after round 1.
  EXPECT_TRUE(v["guessPassed"]);
  EXPECT_TRUE(v["guess"].is_null());
  EXPECT_EQ(v["points"].dump(), R"({"alice":1,"bob":1})");
  // The reveal's time runs out: on to round 4.
  clock.advance(seconds(45));
  EXPECT_EQ(s.onTimeout(), ok());
  // Round 4 (bob): the opt-in times out, which skips it; rounds 5 and 6
  // are played with a skip in the guess phase.
  clock.advance(seconds(60));
  EXPECT_EQ(s.onTimeout(), ok());
  // r is the zero-based round, so 4 and 5 are rounds 5 and 6 of the comments; even values have
  // alice as subject, odd ones bob.
  for (int r = 4; r < 6; ++r) {
    optIn("medium", "deep");
    const std::string subject = s.viewFor(kA)["subject"];
    EXPECT_EQ(subject, r % 2 ? kB : kA);
    // Alice skips once as subject and once as guesser, so either role may do it. The skip returns
    // to the answer phase and clears the secret, which is why the subject answers again below.
    play(s, {{subject, "answer", index(2).c_str(), ok()}, {kA, "skip", "{}", ok()}});
    EXPECT_EQ(s.viewFor(kA)["phase"], "answer");
    EXPECT_TRUE(s.viewFor(subject)["secret"].is_null());
    const std::string guesser = s.viewFor(kA)["guesser"];
    play(s,
         {{subject, "answer", index(2).c_str(), ok()}, {guesser, "guess", index(3).c_str(), ok()}});
    play(s, {{kB, "next", "{}", r == 5 ? ends() : ok()}});
  }
  v = s.viewFor(kA);
  EXPECT_EQ(v["endReason"], "completed");
  EXPECT_TRUE(v["winner"].is_null());
  // A completed game leaves the round one past the last index, 5.
  EXPECT_EQ(v["round"], 6);
  EXPECT_EQ(s.tally().games(), 1);
  EXPECT_EQ(s.onTimeout(), no("finished"));
}

TEST_F(KnowmeTest, FirstRoundDeclineEndsTheGame) {
  // With no round played yet, a single decline finishes the game, whereas in a later round it only
  // skips that round. Tones are case-sensitive.
  play(s, {{kA, "optin", optinTone("deep").c_str(), ok()},
           {kA, "optin", optinTone("Deep").c_str(), no("bad_tone")},
           {kA, "answer", index(0).c_str(), no("bad_phase")},
           {"mallory", "decline", "{}", no("unknown_player")},
           {kB, "decline", "{}", ends()}});
  Json v = s.viewFor(kA);
  EXPECT_EQ(v["endReason"], "declined");
  EXPECT_TRUE(v["winner"].is_null());
  EXPECT_EQ(s.tally().games(), 1);

  // t has to exist before the clock moves, or its 60 seconds would not have run out.
  KnowmeSession t({kA, kB}, 1, clock);
  clock.advance(seconds(60));
  EXPECT_EQ(t.onTimeout(), ends());
  EXPECT_EQ(t.viewFor(kA)["endReason"], "declined");
}

TEST_F(KnowmeTest, LaterOptInReplacesTheToneAndQueuesFollowTheTone) {
  play(s, {{kA, "optin", optinTone("light").c_str(), ok()}});
  EXPECT_TRUE(s.viewFor(kA)["optedIn"]);
  EXPECT_TRUE(s.viewFor(kB)["peerOptedIn"]);
  play(s, {{kA, "optin", optinTone("deep").c_str(), ok()},
           {kB, "optin", optinTone("deep").c_str(), ok()}});
  EXPECT_EQ(s.viewFor(kA)["tone"], "deep");
  // The 41st question of one tone starts a new shuffle of its 40 ids.
  Json first = s.snapshot()["queue"];
  // The round opened at queue position 0, so 39 skips reach position 39, the last of the 40 ids.
  for (int i = 1; i < 40; ++i) play(s, {{kB, "skip", "{}", ok()}});
  EXPECT_EQ(s.snapshot()["qPos"], 39);
  // r takes over the generator's state just before the reshuffle. Shuffling 40 ids costs 39 draws,
  // so 39 calls on r must lead to the same state.
  SeededRandom r(0);
  r.setState(s.rng().state());
  play(s, {{kA, "skip", "{}", ok()}});
  Json again = s.snapshot()["queue"];
  EXPECT_EQ(s.snapshot()["qPos"], 0);
  EXPECT_NE(again, first);
  for (int i = 0; i < 39; ++i) r.nextUint32();
  EXPECT_EQ(s.rng().state(), r.state());
}

TEST_F(KnowmeTest, RestoreKeepsTheToneAndRefusesAnEmptyQueue) {
  optIn("medium", "medium");
  play(s, {{kA, "answer", index(3).c_str(), ok()},
           {kB, "guess", index(0).c_str(), ok()},
           {kA, "next", "{}", ok()}});
  // Restored during the opt-in: the same tone continues the same queue.
  KnowmeSession r({kA, kB}, 0, clock);
  r.restore(Json::parse(s.snapshot().dump()));
  std::uint32_t rng = r.rng().state();
  play(r, {{kA, "optin", optinTone("deep").c_str(), ok()},
           {kB, "optin", optinTone("medium").c_str(), ok()}});
  // An unchanged state shows that nothing was shuffled: deep and medium give medium, the tone
  // already queued, so the position just moves from 0 to 1.
  EXPECT_EQ(r.rng().state(), rng);
  EXPECT_EQ(r.snapshot()["qPos"], 1);

  Json snap = r.snapshot();
  snap["queue"] = Json::array();
  EXPECT_THROW(KnowmeSession({kA, kB}, 0, clock).restore(snap), FormatError);
  snap["phase"] = "optin";
  KnowmeSession(std::vector<std::string>{kA, kB}, 0, clock).restore(snap);  // fine before a round

  // Unequal points (only from a stored game) pick a winner; a stored
  // round past the end is the last.
  Json late = s.snapshot();
  late["round"] = 40;
  late["points"] = Json{{kA, 3}, {kB, 1}};
  KnowmeSession w({kA, kB}, 0, clock);
  w.restore(late);
  EXPECT_EQ(w.viewFor(kA)["round"], 5);
  // Declining the last round finishes the game, and alice wins with 3 points to 1.
  EXPECT_EQ(w.apply(act("decline"), kB), ends(kA));

  // A null value means that the key is erased, not set to null. Each pass starts from a new
  // snapshot, so just one field is broken at a time.
  for (auto [key, value] : {std::pair<const char*, Json>{"rng", nullptr},
                            {"timer", nullptr},
                            {"queue", Json::parse("[1]")},
                            {"round", "2"}}) {
    Json broken = s.snapshot();
    if (value.is_null()) {
      broken.erase(key);
    } else {
      broken[key] = value;
    }
    EXPECT_THROW(KnowmeSession({kA, kB}, 0, clock).restore(broken), TypeError) << key;
  }
}

TEST(KnowmeRules, Conformance) {
  testing::ConformanceCase c;
  c.definition = &knowmeDefinition();
  // The list ignores the phase, so it also holds actions that the session must refuse. About one
  // list in ten gets a skip and one in twenty a decline.
  c.actions = [](const GameSession&, SeededRandom& r) {
    const char* tones[] = {"light", "medium", "deep"};
    std::vector<GameAction> list = {GameAction("optin", Json{{"tone", tones[r.nextInt(3)]}}),
                                    GameAction("answer", Json{{"index", r.nextInt(4)}}),
                                    GameAction("guess", Json{{"index", r.nextInt(4)}}),
                                    act("next")};
    if (r.nextInt(10) == 0) list.push_back(act("skip"));
    if (r.nextInt(20) == 0) list.push_back(act("decline"));
    return list;
  };
  // Returns a message when a view shows too much. Before the reveal, the secret may appear only to
  // the subject during the guess phase, and the guess to nobody.
  c.hides = [](const Json& snap, const Json& view,
               const std::string& viewer) -> std::optional<std::string> {
    const std::string phase = snap["phase"];
    if (phase == "reveal") return std::nullopt;
    if (!view["secret"].is_null() && !(phase == "guess" && viewer == snap["subject"])) {
      return "shows the answer to someone who must guess it";
    }
    if (!view["guess"].is_null()) return "shows the guess before the reveal";
    return std::nullopt;
  };
  auto sum = testing::runConformance(c);
  EXPECT_EQ(sum.finished, sum.games);
}

}  // namespace
}  // namespace qv::games::content
