// The realtime game between two controllers: the gate, the start with its
// probes, the finish and its credit, refusals, pauses and a silent peer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "games_ui/realtime/realtime_session_runner.h"
#include "games_ui/realtime/testing/test_sim.h"
#include "games_ui/session/testing/session_rig.h"

namespace qv::games {
namespace {

// Joins the interface the controller expects with the test simulation that does the work. Hash,
// stars and finish tick can be chosen, so a test can make the two sides disagree or decide how the
// game ends.
struct RtSim final : RealtimeGame, rt::testing::TestSim {
  RtSim(std::vector<std::string> players, std::int64_t finishTick, std::string hash, int stars)
      : TestSim(std::move(players), 80, finishTick) {
    contentHash_ = std::move(hash);
    // The parameter hides the inherited member of the same name; without this-> the line would
    // assign the parameter to itself.
    this->stars = stars;
  }
};

// The defaults give a game that finishes soon and earns stars. The pause test passes a finishTick
// of -1 so that the simulation does not finish before the silence runs out.
struct RtOptions {
  std::int64_t finishTick = 90;
  std::string hash = "content-1";
  int stars = 2;
};

GameDefinition realtimeDefinition(RtOptions o = {}) {
  GameDefinition d;
  d.id = "cook";
  d.title = "Cook";
  d.kind = GameKind::realtime;
  d.category = GameCategory::cooperative;
  d.factory = [](const SessionParams& p) -> std::unique_ptr<GameSession> {
    // The definition also needs a turn-based session to carry players, seed and clock. This one
    // rejects each action and never finishes, as the play itself happens in the object from
    // createRealtime.
    struct Shell final : GameSession {
      using GameSession::GameSession;
      ActionResult apply(const GameAction&, const std::string&) override {
        return ActionResult::rejected("realtime");
      }
      Json viewFor(const std::string&) const override { return Json::object(); }
      Json snapshot() const override { return Json::object(); }
      void restore(const Json&) override {}
      std::optional<std::string> currentPlayer() const override { return std::nullopt; }
      bool isFinished() const override { return false; }
    };
    return std::make_unique<Shell>(p.players, p.seed, *p.clock);
  };
  // The options are captured by value because the definition is used long after this function has
  // returned.
  d.createRealtime = [o](const SessionParams& p, const Json&) -> std::unique_ptr<RealtimeGame> {
    return std::make_unique<RtSim>(p.players, o.finishTick, o.hash, o.stars);
  };
  return d;
}

struct RtRig {
  // Builds both sides with the host's options and then replaces the guest's controller with one
  // over the same services but its own definition. This happens before any join, so no session is
  // running on the controller that is thrown away.
  explicit RtRig(RtOptions host = {}, RtOptions guest = {})
      : rig(std::vector<GameDefinition>{realtimeDefinition(host)}) {
    // The guest's side may carry other content.
    rig.b.controller = std::make_unique<GamesController>(
        std::vector<GameDefinition>{realtimeDefinition(guest)},
        GamesController::Services{rig.b.host, rig.scheduler.clock(), rig.scheduler, rig.b.linkStats,
                                  rig.b.gate, rig.b.sounds, rig.b.style});
  }
  GamesController& host() { return *rig.a.controller; }
  GamesController& guest() { return *rig.b.controller; }
  // Returns right after the accept without settling, so that each test decides how far into the
  // probing or the game it looks.
  void invite() {
    rig.join();
    ASSERT_TRUE(host().invite("cook"));
    rig.settle(100);
    guest().accept();
  }
  std::vector<std::string> lines(testing::Side& side, const std::string& key) const {
    std::vector<std::string> out;
    for (const auto& l : side.diag) {
      // The added space makes the whole key match, so a longer key that begins the same way is not
      // counted.
      if (l.starts_with(key + " ")) out.push_back(l);
    }
    return out;
  }
  testing::Rig rig;
};

// One bad side is enough to fail: 800 and 300 ms fail both gates, and so does 45 % loss at the
// peer alone. 300 and 400 ms or 20 % loss fail just the first. With no round trip at all the first
// gate needs the call link's value, 120 ms in the table, while the second lets the game start
// without it.
TEST(GamesRealtimeGate, FirstGateStrictSecondLoose) {
  struct Case {
    const char* what;
    std::optional<double> own, peer;
    double ownLoss, peerLoss;
    std::optional<double> fallback;
    bool first, second;
  } cases[] = {
      {"200 ms, 5 %", 200, 200, 0.05, 0.05, {}, true, true},
      {"300 and 400 ms", 300, 400, 0, 0, {}, false, true},
      {"800 ms", 800, 300, 0, 0, {}, false, false},
      {"20 % loss", 100, 100, 0.2, 0.0, {}, false, true},
      {"45 % loss", 100, 100, 0.0, 0.45, {}, false, false},
      {"no pongs, no call link", {}, {}, 1.0, 1.0, {}, false, true},
      {"no pongs, the call link's round trip", {}, {}, 0.0, 0.0, 120.0, true, true},
      {"nothing received", 100, 100, 1.0, 0.0, {}, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GamesController::gatePasses(c.own, c.peer, false, c.ownLoss, c.peerLoss, c.fallback),
              c.first)
        << c.what;
    EXPECT_EQ(GamesController::gatePasses(c.own, c.peer, true, c.ownLoss, c.peerLoss, c.fallback),
              c.second)
        << c.what;
  }
}

TEST(GamesRealtime, ProbedStartPlaysToTheFinishAndCreditsBoth) {
  RtRig r;
  r.invite();
  r.rig.settle(100);
  EXPECT_EQ(r.guest().phase(), GamePhase::playing);
  ASSERT_NE(r.host().realtimeRunner(), nullptr);
  // The phase is already playing while the probes run, so the runner exists before the simulation
  // starts. Code that needs a moving game has to ask started().
  EXPECT_FALSE(r.host().realtimeRunner()->started());  // probing
  r.rig.settle(2500);
  const auto gate = r.lines(r.rig.a, "rt.gate");
  // One line means that the first gate let the game through and no second round of probes was
  // needed.
  ASSERT_EQ(gate.size(), 1u);
  EXPECT_TRUE(gate[0].starts_with("rt.gate rtt=0 loss=0% peerRtt=0")) << gate[0];
  EXPECT_TRUE(gate[0].ends_with("-> go")) << gate[0];
  EXPECT_NE(gate[0].find(" pongs=19 "), std::string::npos) << gate[0];
  ASSERT_TRUE(r.guest().realtimeRunner()->started());
  r.rig.settle(5000);
  EXPECT_EQ(r.host().phase(), GamePhase::result);
  EXPECT_EQ(r.guest().phase(), GamePhase::result);
  ASSERT_TRUE(r.guest().realtimeResult());
  EXPECT_EQ((*r.guest().realtimeResult())["stars"], 2);
  // The game is cooperative, so its stars earn both players a point, and the two controllers must
  // reach the same tally on their own.
  for (auto* c : {&r.host(), &r.guest()}) {
    EXPECT_EQ(c->tally().games(), 1);
    EXPECT_EQ(c->tally().pointsOf("alice"), 1);
    EXPECT_EQ(c->tally().pointsOf("bob"), 1);
  }
  EXPECT_TRUE(r.guest().realtimeRunner()->finished());
  EXPECT_GT(r.guest().realtimeRunner()->snapshotsApplied(), 10);
}

// A finished game without stars still counts as played, 1 game with 0 points, so the number of
// games cannot be worked out from the points.
TEST(GamesRealtime, NoStarsCountsTheGameWithoutPoints) {
  RtRig r({.stars = 0}, {.stars = 0});
  r.invite();
  r.rig.settle(8000);
  ASSERT_EQ(r.host().phase(), GamePhase::result);
  EXPECT_EQ(r.host().tally().games(), 1);
  EXPECT_EQ(r.host().tally().pointsOf("alice"), 0);
  EXPECT_EQ(r.guest().tally().pointsOf("bob"), 0);
}

TEST(GamesRealtime, OtherContentEndsWithVersionMismatch) {
  RtRig r({}, {.hash = "content-2"});
  r.invite();
  r.rig.settle(500);
  // The guest is the one that finds the different hash and logs it. The host learns of it through
  // the peer link and ends with the same reason.
  EXPECT_EQ(r.lines(r.rig.b, "rt.hash"), std::vector<std::string>{"rt.hash content mismatch"});
  EXPECT_EQ(r.guest().endNotice(), GameEndReason::versionMismatch);
  EXPECT_EQ(r.host().endNotice(), GameEndReason::versionMismatch);
}

TEST(GamesRealtime, SlowCallLinkRefusesTheInvitation) {
  RtRig r;
  r.rig.join();
  r.rig.a.linkStats.reportLink(false, 800);
  const auto text = r.host().realtimeRefusal(*r.host().availableGames().front());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "The connection is too slow for this game live. Try Fix connection, or play alone.");
  EXPECT_FALSE(r.host().invite("cook"));
  // 800 ms is refused and 700 ms passes. The refusal is worked out from the latest report at each
  // call, so it clears without a new join.
  r.rig.a.linkStats.reportLink(false, 700);
  EXPECT_FALSE(r.host().realtimeRefusal(*r.host().availableGames().front()));
}

TEST(GamesRealtime, PausesReachThePeerOnceAndASilentPeerTimesOut) {
  RtRig r({.finishTick = -1}, {.finishTick = -1});
  r.invite();
  r.rig.settle(3000);
  ASSERT_TRUE(r.guest().realtimeRunner()->started());
  // Control messages may already have passed during the start, so the later checks count from
  // here. The second identical pause must add nothing, and the resume adds one.
  const int before = r.rig.a.inboundCount("GAME_RT_CTRL");
  r.guest().setRealtimePaused(true);
  r.guest().setRealtimePaused(true);
  r.rig.settle(100);
  EXPECT_EQ(r.rig.a.inboundCount("GAME_RT_CTRL"), before + 1);
  EXPECT_TRUE(r.host().realtimeRunner()->peerPaused());
  // A resume right after the pause finds the kind's rate gate shut; it
  // still reaches the peer once the gate lets it.
  r.guest().setRealtimePaused(false);
  r.rig.settle(1000);
  EXPECT_FALSE(r.host().realtimeRunner()->peerPaused());
  EXPECT_EQ(r.rig.a.inboundCount("GAME_RT_CTRL"), before + 2);

  // The peer goes silent: stale after 3 s, and after 20 s the game ends as
  // a time-out while the call goes on.
  r.rig.pair.setModel({.drop = 1.0});
  // 21 s is just past the 20 s limit. The freeze is logged once for the whole silence, and ending
  // the game also drops the runner.
  r.rig.settle(21'000);
  EXPECT_EQ(r.lines(r.rig.a, "rt.freeze").size(), 1u);
  EXPECT_EQ(r.host().endNotice(), GameEndReason::timeout);
  EXPECT_EQ(r.host().realtimeRunner(), nullptr);
}

TEST(GamesRealtime, NoGoWithinTwelveSecondsTimesOut) {
  RtRig r;
  r.rig.join();
  ASSERT_TRUE(r.host().invite("cook"));
  r.rig.settle(100);
  r.guest().accept();
  r.rig.settle(20);
  // Nothing reaches the host any more: no "ready" ever comes.
  r.rig.pair.setModel({.drop = 1.0});
  // With the 20 ms before it this makes 11,820 ms, just inside the 12 s limit; 400 ms more make
  // 12,220. That is well short of the 20 s for a silent peer, so it is the start that times out
  // here.
  r.rig.settle(11'800);
  EXPECT_EQ(r.host().phase(), GamePhase::playing);
  r.rig.settle(400);
  EXPECT_EQ(r.host().endNotice(), GameEndReason::timeout);
}

}  // namespace
}  // namespace qv::games
