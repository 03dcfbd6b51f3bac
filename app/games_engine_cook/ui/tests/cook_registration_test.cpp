/*
 * Checks how cook joins the tables the games share: view builders, lobbies, hello extras,
 * autopilot drivers, the cue hook and the call log. The tests trigger the registration through
 * cookViewBuilders or hookCookDiag, then look up the entries under the key cook and run them. The
 * cue hook, the log sinks and GameBests outlive a single test, so the tests empty the ones they
 * touch. The last test goes furthest and plays a kitchen for 600 ticks to compare the registered
 * driver with a bot of its own.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/virtual_scheduler.h"
#include "feature_api/hubs.h"
#include "games_core/game_bests.h"
#include "games_core/realtime_link.h"
#include "games_engine_cook/audio/game_cue_player.h"
#include "games_engine_cook/bot/cook_bot.h"
#include "games_engine_cook/content/cook_content.h"
#include "games_engine_cook/progress/cook_progress.h"
#include "games_engine_cook/ui/cook_lobby.h"
#include "games_engine_cook/ui/cook_registration.h"
#include "games_engine_cook/ui/cook_solo_page.h"
#include "games_ui/realtime/realtime_sim.h"
#include "games_ui/session/game_signaling.h"
#include "games_ui/session/testing/session_rig.h"
#include "games_ui/sounds/game_sounds.h"

namespace qv::games::cook {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes inputBytes(const CookInput& input) {
  const auto e = input.encode();
  return {e.begin(), e.end()};
}

TEST(CookRegistration, TheFirstReadRegistersEverythingOnce) {
  // Emptied first, so that the owner read below can only have been set by cookViewBuilders.
  GameSounds::setCueHook({});
  const GameViewBuilders& builders = cookViewBuilders();
  // The same address on a second call shows that one map is kept, not a new one built for each
  // caller.
  EXPECT_EQ(&builders, &cookViewBuilders());
  ASSERT_EQ(builders.size(), 1u);
  EXPECT_TRUE(builders.count("cook"));
  EXPECT_EQ(GameSounds::cueHookOwner(), &GameCuePlayer::instance());
  // No device in tests: nothing may reach the process's engine.
  GameSounds::setCueHook({});
  EXPECT_TRUE(autopilotRealtimeDrivers().count("cook"));
  EXPECT_TRUE(GameExtensions::lobbies().count("cook"));
  EXPECT_TRUE(GameExtensions::helloExtras().count("cook"));

  const SoloGame& solo = cookSoloGame();
  EXPECT_EQ(solo.id, "cook");
  EXPECT_EQ(solo.title, "Cook");
  EXPECT_EQ(solo.subtitle, "Play alone with two chefs.");
  // The builder gets no parent, so the page has no Qt owner and the unique_ptr must delete it.
  std::unique_ptr<QWidget> page(solo.builder(nullptr));
  EXPECT_NE(dynamic_cast<CookSoloPage*>(page.get()), nullptr);
}

TEST(CookRegistration, ContentProblemsReachTheCallLogOnceAndOnlyWithASink) {
  CookContent::diag(nullptr);
  feature::LinkStatsHub& hub = feature::LinkStatsHub::instance();
  std::vector<std::string> log;
  hub.setDiag(
      [&](const std::string& tag, const std::string& text) { log.push_back(tag + " " + text); });
  CookContent::reportProblem("level early-01 skipped: test");
  EXPECT_TRUE(log.empty());  // held until a hook is set
  hookCookDiag();
  // Hooking twice must not replay the held line: the log is compared with exactly one entry.
  hookCookDiag();
  EXPECT_EQ(log, std::vector<std::string>{"cook.content level early-01 skipped: test"});
  CookContent::reportProblem("level late-01 skipped: test");
  EXPECT_EQ(log.size(), 2u);
  EXPECT_EQ(log.back(), "cook.content level late-01 skipped: test");
  hub.setDiag(nullptr);
  CookContent::reportProblem("level unheard-01 skipped: test");  // dropped, not held
  hub.setDiag(
      [&](const std::string& tag, const std::string& text) { log.push_back(tag + " " + text); });
  hookCookDiag();
  EXPECT_EQ(log.size(), 2u);

  // The lobby factory makes a cook lobby that starts through the picker.
  std::vector<Json> started;
  std::unique_ptr<QWidget> lobby(GameExtensions::lobbies().at("cook")(
      nullptr, cookDefinition(), [&](const Json& s) { started.push_back(s); }));
  auto* cookLobby = dynamic_cast<CookLobby*>(lobby.get());
  ASSERT_NE(cookLobby, nullptr);
  cookLobby->invite();
  EXPECT_EQ(started.size(), 1u);
  // The sink holds a reference to the local log, and the hub outlives this test, so the sink has
  // to go before the log does.
  hub.setDiag(nullptr);
  CookContent::diag(nullptr);
}

TEST(CookRegistration, HelloExtrasCarryTheSkinChosenWhenTheHelloIsSent) {
  GameBests::clear();
  GameBests::setMuted(false);
  const auto& levels = CookContent::levels();
  // Two levels at three stars each make 6 stars, and looks open at every sixth star, so looks 0
  // and 1 are open and skin 1 is a valid choice.
  for (int i = 0; i < 2; ++i) GameBests::record(cookBestKey(levels[i].id), 100000);
  ASSERT_GE(CookProgress::skinsOpen(), 2);
  hookCookDiag();
  games::testing::Rig rig({cookDefinition()});
  GameBests::set("cook:skin", 1);  // chosen after the registration
  rig.join();
  // Both peers report skin 1 because the two controllers run in one process and read the same
  // GameBests.
  EXPECT_EQ(rig.b.controller->peerExtras("cook"), (Json{{"skin", 1}}));
  EXPECT_EQ(rig.a.controller->peerExtras("cook"), (Json{{"skin", 1}}));
  GameBests::clear();
}

TEST(CookRegistration, TheAutopilotDrivesTheSeatOfItsPlayer) {
  cookViewBuilders();
  GameSounds::setCueHook({});
  base::VirtualScheduler scheduler;
  RealtimeLink link([](std::span<const std::uint8_t>) { return true; }, scheduler.clock());
  feature::LinkStatsHub stats(scheduler.clock());
  struct Case {
    const char* player;
    // A name that is not in the session is expected to drive seat 0.
    int index;
  } cases[] = {{"alice", 0}, {"bob", 1}, {"nobody", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.player);
    // Each case needs its own kitchen, since the loop below ticks it forward.
    auto kitchen = cookDefinition().createRealtime(SessionParams{"m", {"alice", "bob"}, 4242},
                                                   Json{{"level", "bistro-01"}});
    auto* fresh = dynamic_cast<CookSim*>(kitchen.get());
    auto* rtSim = dynamic_cast<rt::RealtimeSim*>(kitchen.get());
    ASSERT_TRUE(fresh && rtSim);
    RealtimeSessionRunner seat(RealtimeSessionRunner::Params{
        link, {}, true, stats, "bob", "alice", *rtSim, scheduler, scheduler.clock()});
    auto drive = autopilotRealtimeDrivers().at("cook")(seat, c.player);
    // Built from the same seat and seed as the driver, this bot must repeat it byte for byte; the
    // other bot takes the opposite seat.
    CookBot same(c.index, fresh->seed());
    same.reset();
    CookBot other(1 - c.index, fresh->seed());
    other.reset();
    bool differs = false;
    for (int t = 0; t < 600; ++t) {
      const Bytes mine = drive();
      EXPECT_EQ(mine, inputBytes(same.step(*fresh))) << "tick " << t;
      // The short circuit stops stepping the other bot once a difference has been seen.
      differs = differs || mine != inputBytes(other.step(*fresh));
      // Input and tick come after the driver and the bots have stepped, so that they decide on the
      // same kitchen state.
      fresh->setInput(c.index, CookInput::decode(mine));
      fresh->tick();
    }
    // Without a difference between the seats, the equality above would not show which seat is
    // driven.
    EXPECT_TRUE(differs);
  }
}

}  // namespace
}  // namespace qv::games::cook
