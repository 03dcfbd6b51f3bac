/*
 * Follows a game event from StageLiquid::onHit() through the choice of a reaction to its impulses,
 * bursts and sounds. GameReactions::kindFor() picks the kind from game, event and streak, and
 * ReactionSpec::of() lists what that kind plays, partly after delays. The Rig records each
 * callback and sound, and its virtual scheduler must be advanced before delayed parts appear.
 * Counters in the Rig act as boards that claim placements or reactions for themselves.
 */
#include "games_ui/stage/liquid/reactions.h"

#include <gtest/gtest.h>

#include "base/virtual_scheduler.h"
#include "games_ui/sounds/game_sounds.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/liquid/stage_liquid.h"
#include "games_ui/stage/style/style_director.h"
#include "games_ui/stage/style/style_packs.h"

namespace qv::stage {
namespace {

using namespace std::chrono_literals;
using E = StageEvent;
using R = ReactionKind;

struct Pack : CatalogPack {
  Pack() : CatalogPack("neon") {}
  std::optional<LiquidSpec> liquid() const override {
    return LiquidSpec{.style = LiquidStyle::neon, .n = 4, .x = 0.2, .y = 1.5};
  }
  std::vector<Argb> fxColors() const override { return {0xFF112233, 0xFF445566}; }
};

// Logs each system sound with its monotonic time, alert as "win" and click as "tap", so tests can
// check both order and timing.
struct Sounds final : games::SystemSounds {
  explicit Sounds(base::VirtualScheduler& s) : scheduler(s) {}
  void alert() override { log.push_back({scheduler.clock().monotonicMs(), "win"}); }
  void click() override { log.push_back({scheduler.clock().monotonicMs(), "tap"}); }
  base::VirtualScheduler& scheduler;
  std::vector<std::pair<std::int64_t, std::string>> log;
};

struct Rig {
  // In the initialiser list game is the parameter, not the GameSounds member of the same name.
  explicit Rig(std::string game = "memory") : director(std::move(game), "neon", 3, true) {
    StylePacks::install(std::make_unique<Pack>());
    scheduler.advance(10'000ms);  // well past the monotonic origin
    liquid.setSize(800, 600);
    // The claims are read through the Rig when asked for, so a test can change the counters after
    // construction.
    liquid.placementClaims = [this] { return placements; };
    liquid.reactionClaims = [this] { return reactions; };
  }
  ~Rig() { StylePacks::resetForTest(); }
  void hit(E e, bool remote = false) { liquid.onHit({e, remote}); }
  std::vector<std::string> heard() const {
    std::vector<std::string> out;
    for (const auto& s : sounds.log) out.push_back(s.second);
    return out;
  }

  base::VirtualScheduler scheduler;
  Sounds sounds{scheduler};
  games::GameSounds game{sounds};
  StyleDirector director;
  struct Kind {
    R kind;
    LiquidPoint at;
    bool remote;
  };
  std::vector<Kind> kinds;
  std::vector<std::pair<LiquidPoint, bool>> impacts;
  std::vector<std::string> bursts;
  int placements = 0, reactions = 0;
  // Declared last because it uses the director, sounds and scheduler above and its callbacks write
  // to the vectors. Being last, it is also destroyed first, while all of those still exist.
  StageLiquid liquid{director,
                     [this](const std::string& name, LiquidPoint) { bursts.push_back(name); },
                     [this](R k, LiquidPoint at, bool remote) { kinds.push_back({k, at, remote}); },
                     [this](LiquidPoint at, bool, bool strong) { impacts.push_back({at, strong}); },
                     {},
                     &game,
                     scheduler.clock(),
                     &scheduler};
};

TEST(Reactions, KindsOfMomentsAndTheGamesOwn) {
  struct Case {
    const char* game;
    E event;
    int streak;
    R kind;
  };
  // Memory climbs with its streak: good at 1, streak1 at 2, streak2 at 3 and 4, streak3 at 5.
  // Other games differ: battleship stays at streak2 even at 9, and a rhythm hit is a mere touch at
  // 4. An unknown game's move is neutral.
  const Case cases[] = {
      {"memory", E::hit, 1, R::good},       {"memory", E::hit, 2, R::streak1},
      {"memory", E::hit, 3, R::streak2},    {"memory", E::hit, 4, R::streak2},
      {"memory", E::hit, 5, R::streak3},    {"memory", E::miss, 0, R::nearMiss},
      {"trivia", E::miss, 0, R::bad},       {"trivia", E::combo, 0, R::streak1},
      {"trivia", E::combo, 5, R::streak3},  {"battleship", E::combo, 9, R::streak2},
      {"tictactoe", E::move, 0, R::touch},  {"unknown", E::move, 0, R::neutral},
      {"rhythm", E::hit, 4, R::touch},      {"wyr", E::combo, 0, R::streak3},
      {"trivia", E::timeout, 0, R::timeoutWarning}, {"jigsaw", E::milestone, 0, R::streak2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.game) + " " + std::to_string(c.streak));
    EXPECT_EQ(GameReactions::kindFor(c.game, c.event, c.streak), c.kind);
  }
  EXPECT_EQ(ReactionSpec::of(R::streak3).impulses.size(), 5u);
  EXPECT_EQ(ReactionSpec::of(R::streak3).burst, "fireworks");
  EXPECT_EQ(ReactionSpec::of(R::win).impulses.back().delay, 1050);
}

TEST(StageReactions, MemoryStreaksClimbAndAMissResetsThem) {
  Rig rig("memory");
  for (int i = 0; i < 5; ++i) {
    rig.hit(E::hit);
    rig.scheduler.advance(500ms);
  }
  EXPECT_EQ(rig.liquid.streak, 5);
  rig.hit(E::miss);
  EXPECT_EQ(rig.liquid.streak, 0);
  std::vector<R> kinds;
  for (const auto& k : rig.kinds) kinds.push_back(k.kind);
  EXPECT_EQ(kinds,
            (std::vector<R>{R::good, R::streak1, R::streak2, R::streak2, R::streak3, R::nearMiss}));
  // Good and nearMiss have no burst, so six reactions leave four names.
  EXPECT_EQ(rig.bursts, (std::vector<std::string>{"ribbon", "ribbon", "ribbon", "fireworks"}));
}

TEST(StageReactions, RemoteMovesAndTurnEndsAreTheOpponentsAtTheCentre) {
  for (const auto& [game, event] : {std::pair{"tictactoe", E::move}, std::pair{"trivia", E::turnEnd}}) {
    SCOPED_TRACE(game);
    Rig rig(game);
    rig.liquid.pointerDown({100, 100, true});  // a fresh touch does not move the opponent's
    rig.hit(event, true);
    ASSERT_EQ(rig.kinds.size(), 1u);
    EXPECT_EQ(rig.kinds[0].kind, R::opponentMove);
    EXPECT_EQ(rig.kinds[0].at, (LiquidPoint{0.5, 0.5}));
    EXPECT_TRUE(rig.kinds[0].remote);
    EXPECT_EQ(rig.heard(), std::vector<std::string>{"tap"});
  }
}

// The remote turn end counts as an opponent's move, but one's own has no reaction: no callback,
// impulse or sound.
TEST(StageReactions, ALocalTurnEndPlaysNothing) {
  Rig rig("tictactoe");
  const std::size_t before = rig.liquid.controller().impulses.size();
  rig.hit(E::turnEnd);
  EXPECT_TRUE(rig.kinds.empty());
  EXPECT_EQ(rig.liquid.controller().impulses.size(), before);
  EXPECT_TRUE(rig.sounds.log.empty());
}

TEST(StageReactions, AWinCentresButAMoveAfterATouchLandsThereShiftedAndClamped) {
  Rig rig("compliments");  // a move is good: rings to either side
  rig.liquid.pointerDown({792, 4, true});  // (0.99, 0.0067)
  // The touch made a ring of its own; removing it lets the indexes below count the reaction's
  // rings alone.
  rig.liquid.controller().impulses.clear();
  // One millisecond short of the 1.5 s for which a touch still places a move.
  rig.scheduler.advance(1499ms);
  rig.hit(E::move);
  ASSERT_EQ(rig.kinds.size(), 1u);
  EXPECT_EQ(rig.kinds[0].kind, R::good);
  EXPECT_EQ(rig.kinds[0].at.x, 0.99);
  rig.scheduler.advance(200ms);
  // The kind callback gets the raw 0.99, but impulses are held between 0.02 and 0.98. The first
  // ring and the one shifted right both end at 0.98, the one shifted left lands at 0.92, and y
  // rises from 0.0067 to 0.02.
  const auto& im = rig.liquid.controller().impulses;
  ASSERT_EQ(im.size(), 3u);
  EXPECT_EQ(im[0].pos, (LiquidPoint{0.98, 0.02}));
  EXPECT_NEAR(im[1].pos.x, 0.92, 1e-12);
  EXPECT_EQ(im[1].pos.y, 0.02);
  EXPECT_EQ(im[2].pos, (LiquidPoint{0.98, 0.02}));
  EXPECT_TRUE(rig.impacts.empty() == false);
  rig.hit(E::win);
  EXPECT_EQ(rig.kinds.back().at, (LiquidPoint{0.5, 0.5}));
  // Once the touch is 1.5 s old a move centres too.
  rig.scheduler.advance(1500ms);
  rig.hit(E::move);
  EXPECT_EQ(rig.kinds.back().at, (LiquidPoint{0.5, 0.5}));
}

TEST(StageReactions, OneCuePer120MsAndAStreakOfThreeSoundsSixTimes) {
  Rig rig("trivia");
  rig.liquid.play(ReactionSpec::of(R::nearMiss), {0.5, 0.5});
  rig.scheduler.advance(100ms);
  // Only 100 ms after the first cue, so this one stays silent.
  rig.liquid.play(ReactionSpec::of(R::nearMiss), {0.5, 0.5});
  EXPECT_EQ(rig.sounds.log.size(), 1u);
  rig.scheduler.advance(1000ms);
  rig.sounds.log.clear();
  const std::int64_t start = rig.scheduler.clock().monotonicMs();
  rig.liquid.play(ReactionSpec::of(R::streak3), {0.5, 0.5});
  rig.scheduler.advance(1000ms);
  // Six sounds within 400 ms lie closer than 120 ms on average, so the limit holds between cues
  // and does not thin out the sounds inside one.
  ASSERT_EQ(rig.sounds.log.size(), 6u);
  EXPECT_EQ(rig.sounds.log.back(), (std::pair<std::int64_t, std::string>{start + 400, "win"}));
  EXPECT_EQ(rig.sounds.log[4].first, start + 280);
  EXPECT_EQ(rig.liquid.player().pendingTimers(), 0u);
  EXPECT_EQ(rig.liquid.pendingImpulses(), 0u);
}

TEST(StageReactions, ReducedMotionKeepsTheSoundsOnly) {
  Rig rig("trivia");
  rig.director.setReduceOverride(true);
  rig.liquid.sync();
  // Good plays its two taps as usual, while impulses and burst are left out.
  rig.liquid.play(ReactionSpec::of(R::good), {0.5, 0.5});
  rig.scheduler.advance(500ms);
  EXPECT_EQ(rig.heard(), (std::vector<std::string>{"tap", "tap"}));
  EXPECT_TRUE(rig.liquid.controller().impulses.empty());
  EXPECT_TRUE(rig.bursts.empty());
}

TEST(StageReactions, WithoutFullEffectsImpulsesAreWeaker) {
  Rig rig("trivia");
  rig.director.update(false, "neon", false, 3);
  rig.liquid.sync();
  rig.liquid.play(ReactionSpec::of(R::neutral), {0.5, 0.5});
  // The two reductions multiply: 0.5 becomes 0.4 and then 0.3.
  ASSERT_EQ(rig.liquid.controller().impulses.size(), 1u);
  // 0.5 × 0.8, then the controller's own 0.75 without full effects.
  EXPECT_DOUBLE_EQ(rig.liquid.controller().impulses[0].strength, 0.5 * 0.8 * 0.75);
}

TEST(StageReactions, ClaimingBoardsTakeTheirMomentsBack) {
  {
    SCOPED_TRACE("placement claimed: a move is silent, a hit keeps its sound only");
    Rig rig("trivia");
    // A placement claim removes impulses and impacts. Both events still reach the kind callback,
    // but the two taps come from the hit alone.
    rig.placements = 1;
    rig.hit(E::move);
    rig.hit(E::hit);
    rig.scheduler.advance(500ms);
    EXPECT_TRUE(rig.liquid.controller().impulses.empty());
    EXPECT_TRUE(rig.impacts.empty());
    EXPECT_EQ(rig.kinds.size(), 2u);  // the stage decides on its effects itself
    EXPECT_EQ(rig.heard(), (std::vector<std::string>{"tap", "tap"}));
  }
  {
    SCOPED_TRACE("reactions claimed too: the board's moments stay the board's");
    Rig rig("trivia");
    rig.placements = 1;
    // With reactions claimed as well, the hit does not even reach the kind callback. The win still
    // does, though without a sound.
    rig.reactions = 1;
    rig.hit(E::hit);
    rig.hit(E::win);
    EXPECT_EQ(rig.kinds.size(), 1u);
    EXPECT_EQ(rig.kinds[0].kind, R::win);
    EXPECT_TRUE(rig.sounds.log.empty());
  }
}

TEST(StageReactions, DisposalCancelsDelayedImpulsesAndSounds) {
  Rig rig("trivia");
  rig.liquid.play(ReactionSpec::of(R::streak3), {0.5, 0.5});
  rig.liquid.dispose();
  // Sounds played at once are cleared from the log, so anything found after the advance would come
  // from a timer that outlived dispose().
  rig.sounds.log.clear();
  rig.scheduler.advance(1000ms);
  EXPECT_TRUE(rig.sounds.log.empty());
}

}  // namespace
}  // namespace qv::stage
