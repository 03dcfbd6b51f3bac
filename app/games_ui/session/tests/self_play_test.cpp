/*
 * Checks self-play, where one device plays both seats of a turn-based game without a call or a
 * peer. Starting it needs the development flag, and each move runs through the same play call as a
 * normal game. After a move the controller passes the device to the seat whose turn it is, at once
 * or after a delay depending on the game's id. While self-play runs, the process-wide store of
 * best scores is muted, so every way out has to lift that again. The fixture records the remote
 * flag of each move effect to show from which seat a move was seen.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "games_core/game_bests.h"
#include "games_ui/session/testing/session_rig.h"
#include "games_ui/session/testing/test_game.h"

namespace qv::games {
namespace {

using testing::Rig;
using testing::testGameDefinition;

std::vector<GameDefinition> selfPlayGames() {
  std::vector<GameDefinition> defs;
  // Under the ids the follow rules and the stage's effects key on.
  defs.push_back(testGameDefinition(3, nullptr, "maze"));
  defs.push_back(testGameDefinition(3, nullptr, "battleship"));
  GameDefinition rt;
  rt.id = "cook";
  rt.kind = GameKind::realtime;
  defs.push_back(rt);
  return defs;
}

struct GamesSelfPlay : ::testing::Test {
  GamesSelfPlay() : rig(selfPlayGames()) {
    rig.a.host.setDevBuild(true);
    hits = rig.a.controller->stageEvents().onHit([this](const stage::StageHit& h) {
      if (h.event == stage::StageEvent::move) moves.push_back(h.remote);
    });
  }
  // The mute is static state, so a test that ends during self-play would otherwise leave it on for
  // the tests that follow.
  ~GamesSelfPlay() override { GameBests::setMuted(false); }
  GamesController& c() { return *rig.a.controller; }
  void tap() { c().play(GameAction("tap", Json::object())); }

  Rig rig;
  std::vector<bool> moves;  // remote flag of each move effect
  // Declared last so that it is destroyed first, while the vector its callback writes to still
  // exists.
  base::Subscription hits;
};

// The first two refusals happen with the flag on, so the game is the cause. The third uses a game
// that would start, so the missing flag is the cause. None of them leaves a session or a mute
// behind.
TEST_F(GamesSelfPlay, StartRefusesWithoutTheFlagAnUnknownOrARealtimeGame) {
  EXPECT_FALSE(c().startSelfPlay("nope"));
  EXPECT_FALSE(c().startSelfPlay("cook"));
  rig.a.host.setDevBuild(false);
  EXPECT_FALSE(c().startSelfPlay("maze"));
  EXPECT_EQ(c().selfPlay(), nullptr);
  EXPECT_FALSE(GameBests::muted());
}

TEST_F(GamesSelfPlay, TheDeviceFollowsTheTurnAndReplaysTheMoveAsTheOpponents) {
  ASSERT_TRUE(c().startSelfPlay("maze", Json{{"variant", "x"}}));
  EXPECT_EQ(c().status(), GamesStatus::playing) << "no call needed";
  EXPECT_EQ(c().selfId(), "selfplay-a");
  EXPECT_EQ(c().peerId(), "selfplay-b");
  EXPECT_EQ(c().peerName(), "Player B");
  EXPECT_EQ(c().setup(), (Json{{"variant", "x"}}));
  EXPECT_TRUE(moves.empty()) << "the opening plays no effects";
  tap();
  EXPECT_EQ(c().selfId(), "selfplay-b");
  EXPECT_EQ(c().peerName(), "Player A");
  EXPECT_EQ(c().view().value("me", ""), "selfplay-b");
  EXPECT_TRUE(c().isMyTurn());
  // The move was made from seat a but is replayed after the device has gone to b, so it counts as
  // the opponent's and its remote flag is true.
  EXPECT_EQ(moves, std::vector<bool>{true});
  EXPECT_TRUE(rig.a.inbound.empty());
  EXPECT_TRUE(rig.b.inbound.empty()) << "nothing is sent";
}

TEST_F(GamesSelfPlay, BattleshipHandsOverAfterTheShotIsSeen) {
  ASSERT_TRUE(c().startSelfPlay("battleship"));
  tap();
  EXPECT_EQ(c().selfId(), "selfplay-a") << "the shooter sees the shot land";
  EXPECT_EQ(c().selfPlay()->followPending, true);
  rig.settle(500);
  // A further update (a peek) within the 800 ms starts no second timer.
  c().play(GameAction("note", Json{{"n", 1}}));
  // 500 + 299 = 799 ms after the shot the seat is still a, and the next millisecond switches it. A
  // timer restarted by the note would have waited until 1300 ms.
  rig.settle(299);
  EXPECT_EQ(c().selfId(), "selfplay-a");
  rig.settle(1);
  EXPECT_EQ(c().selfId(), "selfplay-b");
  EXPECT_FALSE(c().selfPlay()->followPending);
  // This runs to 1600 ms, past the 1300 ms at which a second timer would have fired.
  rig.settle(800);
  EXPECT_EQ(c().selfId(), "selfplay-b");
}

TEST_F(GamesSelfPlay, ASwitchByHandHoldsUntilTheNextMoveAttempt) {
  ASSERT_TRUE(c().startSelfPlay("maze"));
  c().selfPlaySwitchSeat();
  EXPECT_EQ(c().selfId(), "selfplay-b");
  EXPECT_FALSE(c().isMyTurn());
  EXPECT_TRUE(moves.empty()) << "a switch replays nothing";
  rig.settle(1000);
  EXPECT_EQ(c().selfId(), "selfplay-b") << "kept while the other seat is to move";
  // B cannot move; the attempt clears the choice and the update follows A.
  tap();
  EXPECT_EQ(c().selfId(), "selfplay-a");
  EXPECT_FALSE(c().selfPlay()->manual);
}

TEST_F(GamesSelfPlay, RematchesSwapThePlayersAndBestsAreMutedMeanwhile) {
  ASSERT_TRUE(c().startSelfPlay("maze"));
  EXPECT_TRUE(GameBests::muted());
  // Taking the stored value as the base keeps the test independent of what earlier runs recorded.
  const std::int64_t before = GameBests::of("selfplay.test");
  GameBests::record("selfplay.test", before + 5);
  EXPECT_EQ(GameBests::of("selfplay.test"), before);
  // With a target of 3 and alternating turns, the first player's third tap is the fifth overall:
  // a, b, a, b, a. The bound stops the loop if the game never finishes.
  for (int i = 0; i < 5 && c().status() == GamesStatus::playing; ++i) tap();
  ASSERT_EQ(c().status(), GamesStatus::finished);
  EXPECT_EQ(c().players(), (std::vector<std::string>{"selfplay-a", "selfplay-b"}));
  ASSERT_TRUE(c().rematch());
  EXPECT_EQ(c().players(), (std::vector<std::string>{"selfplay-b", "selfplay-a"}));
  EXPECT_EQ(c().selfId(), "selfplay-b") << "the first player moves first";
  for (int i = 0; i < 5 && c().status() == GamesStatus::playing; ++i) tap();
  ASSERT_TRUE(c().rematch());
  EXPECT_EQ(c().players(), (std::vector<std::string>{"selfplay-a", "selfplay-b"}));

  // Disposal lifts the mute, so the same record that was ignored above is now kept.
  rig.a.controller->dispose();
  EXPECT_FALSE(GameBests::muted());
  GameBests::record("selfplay.test", before + 5);
  EXPECT_EQ(GameBests::of("selfplay.test"), before + 5);
}

TEST_F(GamesSelfPlay, AMoveWithoutTheFlagEndsSelfPlay) {
  ASSERT_TRUE(c().startSelfPlay("maze"));
  // The flag is checked again on a move, not just at the start, so turning it off midway closes
  // the game at the next tap.
  rig.a.host.setDevBuild(false);
  tap();
  EXPECT_EQ(c().selfPlay(), nullptr);
  EXPECT_FALSE(c().gameId().has_value());
  EXPECT_FALSE(c().endNotice().has_value()) << "closed quietly";
  EXPECT_FALSE(GameBests::muted());
}

TEST(GamesSelfPlayLabels, AnyOtherIdIsPlayerB) {
  EXPECT_EQ(GamesController::selfPlaySeatLabel("selfplay-a"), "Player A");
  EXPECT_EQ(GamesController::selfPlaySeatLabel("selfplay-b"), "Player B");
  EXPECT_EQ(GamesController::selfPlaySeatLabel("anyone"), "Player B");
}

}  // namespace
}  // namespace qv::games
