/*
 * Checks which cues a CookAudio lets through, given simulated kitchens, single events or direct
 * calls to play(). The fixture fills cookCueHook() with a recorder, so cues that pass the mute,
 * repeat and overlap checks end up in heard; tests that empty the hook count system sounds
 * instead. observe() compares a CookSim with what it saw on the previous look, so a first look
 * must come before anything can count as new. Ticking the simulation does not move the clock, so
 * tests advance it separately to let limits expire.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/virtual_clock.h"
#include "games_engine_cook/audio/cook_audio.h"
#include "games_engine_cook/content/cook_content.h"
#include "games_ui/sounds/game_sounds.h"

namespace qv::games::cook {
namespace {

using namespace std::chrono_literals;

class CountingSystemSounds final : public SystemSounds {
 public:
  void alert() override { ++alerts; }
  void click() override { ++clicks; }
  int alerts = 0;
  int clicks = 0;
};

// Takes the player's place as the keeper of users, so that acquire and release can be counted
// without an engine.
class CountingUsers final : public CookAudioUsers {
 public:
  void acquire() override { ++acquired; }
  void release() override { ++released; }
  int acquired = 0;
  int released = 0;
};

class CookAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cookCueHook() = {this, [this](CookCue cue, const std::vector<std::uint8_t>& wav) {
                       heard.push_back(cue);
                       // Compares addresses, not contents: the hook must be handed the cached
                       // image itself, not a copy.
                       EXPECT_EQ(&wav, &CookSynth::wav(cue));
                     }};
  }
  // The recorder captures this fixture, which is gone after the test, while the hook stays.
  void TearDown() override { cookCueHook() = {}; }

  // The lowest cell index with a tile of this kind, or -1 when the level has none, which callers
  // rule out before using it.
  static int cellOf(const CookLevel& level, int kind) {
    for (int c = 0; c < level.width * level.height; ++c) {
      if (level.tiles[c] == kind) return c;
    }
    return -1;
  }

  base::VirtualClock clock;
  CountingSystemSounds system;
  std::vector<CookCue> heard;
  bool mute = false;
  // Declared last because it uses the clock, the system sounds and the flag above. The flag is
  // read through the lambda, so a test can mute and unmute at any time.
  CookAudio audio{[this] { return mute; }, clock, system};
};

TEST_F(CookAudioTest, FirstObserveTakesStockThenNewEventsSound) {
  CookSim sim(CookDifficulty{}, false, CookContent::byId("bistro-01"), 5);
  while (sim.events().empty()) sim.tick();
  audio.observe(sim);
  EXPECT_TRUE(heard.empty());
  // Marks the newest event already taken into account. The loop below then ticks until a later one
  // of kind 7, an incoming order, is the newest.
  const int seen = sim.events().back().seq;
  while (sim.events().back().seq == seen || sim.events().back().kind != 7) sim.tick();
  clock.advance(1s);
  audio.observe(sim);
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.front(), CookCue::orderIn);
  const std::size_t count = heard.size();
  clock.advance(1s);
  // A second has passed, so the silence comes from the events being remembered and not from the
  // repeat limit.
  audio.observe(sim);  // nothing new
  EXPECT_EQ(heard.size(), count);
}

TEST_F(CookAudioTest, EventsMapToCues) {
  const CookLevel& level = CookContent::byId("bistro-01");
  CookSim sim(CookDifficulty{}, false, level, 5);
  const int pot = cellOf(level, kPot);
  const int counter = cellOf(level, kCounter);
  ASSERT_GE(pot, 0);
  ASSERT_GE(counter, 0);
  struct Case {
    int kind, cell;
    std::optional<CookCue> cue;
  };
  // Kind 1 depends on its cell: it sizzles at a pot and is silent at a counter. The cells -1 and
  // 100000 lie outside the level and must be passed over without a tile lookup.
  const Case cases[] = {
      {1, pot, CookCue::sizzle}, {1, counter, std::nullopt},   {1, -1, std::nullopt},
      {1, 100000, std::nullopt}, {2, counter, CookCue::ready}, {3, pot, CookCue::ready},
      {4, pot, CookCue::burn},   {5, 0, CookCue::serve},       {6, 0, CookCue::wrong},
      {7, 0, CookCue::orderIn},  {8, 0, std::nullopt},         {9, 0, std::nullopt},
      {10, pot, CookCue::fire},  {11, pot, CookCue::splash},   {12, 0, CookCue::splash},
      {13, 0, std::nullopt},     {14, 0, CookCue::throwIt},    {15, 0, CookCue::lost},
      {16, 0, CookCue::dash},    {17, 1, std::nullopt},        {0, pot, std::nullopt},
  };
  for (const Case& c : cases) {
    heard.clear();
    clock.advance(1s);  // nothing sounding, nothing throttled
    // The first two fields are the same in each case, so kind and cell alone decide the result.
    audio.onEvent(sim, CookEvent{1, 0, c.kind, c.cell});
    if (c.cue) {
      EXPECT_EQ(heard, std::vector<CookCue>{*c.cue}) << c.kind;
    } else {
      EXPECT_TRUE(heard.empty()) << c.kind;
    }
  }
}

TEST_F(CookAudioTest, RepeatsAndOverlapsAreThrottled) {
  EXPECT_TRUE(audio.play(CookCue::serve));
  clock.advance(50ms);
  EXPECT_FALSE(audio.play(CookCue::serve));
  clock.advance(50ms);
  // The refused call at 50 ms does not restart the interval; otherwise this one, only 50 ms after
  // it, would be refused too.
  EXPECT_TRUE(audio.play(CookCue::serve));  // 100 ms after the first
  clock.advance(1s);
  EXPECT_TRUE(audio.play(CookCue::chop));
  clock.advance(100ms);
  EXPECT_FALSE(audio.play(CookCue::chop));  // chopping repeats at 150 ms
  clock.advance(50ms);
  EXPECT_TRUE(audio.play(CookCue::chop));

  clock.advance(2s);
  heard.clear();
  // Started at 0, 30, 60 and 90 ms, these end at 390, 350, 420 and 410 ms. At 120 ms all four
  // still sound, and 400 ms later none does.
  for (CookCue c : {CookCue::burn, CookCue::fire, CookCue::tide, CookCue::gust}) {
    EXPECT_TRUE(audio.play(c));
    clock.advance(30ms);
  }
  EXPECT_FALSE(audio.play(CookCue::serve));  // four still sounding: dropped
  clock.advance(400ms);                      // the dropped cue is not heard later
  EXPECT_EQ(heard.size(), 4u);
  EXPECT_TRUE(audio.play(CookCue::serve));
}

TEST_F(CookAudioTest, MutedPlaysNothingAndMarksNothing) {
  mute = true;
  EXPECT_FALSE(audio.play(CookCue::serve));
  // Without a hook a cue would fall through to the system sounds, so this shows that muting
  // silences those as well.
  cookCueHook() = {};
  EXPECT_FALSE(audio.play(CookCue::chop));
  EXPECT_EQ(system.alerts + system.clicks, 0);
  mute = false;
  // No time has passed since the muted chop, so it would be refused if that call had started the
  // 150 ms interval.
  EXPECT_TRUE(audio.play(CookCue::chop));  // not marked as played before
  EXPECT_EQ(system.clicks, 1);
}

TEST_F(CookAudioTest, WithoutAHookTheSystemSounds) {
  cookCueHook() = {};
  // The longest cue lasts 390 ms, so with a second between them none is dropped for overlap, and 3
  // alerts plus 12 clicks account for all fifteen.
  for (int c = 0; c < kCookCueCount; ++c) {
    clock.advance(1s);
    audio.play(static_cast<CookCue>(c));
  }
  EXPECT_EQ(system.alerts, 3);  // burn, fire and serve
  EXPECT_EQ(system.clicks, 12);
}

TEST_F(CookAudioTest, ChoppingWhileAChefWorks) {
  CookSim sim(CookDifficulty{}, false, CookContent::byId("bistro-01"), 5);
  // Set by hand and never ticked, so the chef stays busy and no events add cues of their own.
  sim.chefs[1].busy = true;
  audio.observe(sim);  // not within 300 ms of the screen's start
  EXPECT_TRUE(heard.empty());
  clock.advance(301ms);
  audio.observe(sim);  // but on the first look after that
  // The next two looks come 300 and 301 ms after the first chop and may add only one more between
  // them.
  clock.advance(300ms);
  audio.observe(sim);
  clock.advance(1ms);
  audio.observe(sim);
  EXPECT_EQ(heard, (std::vector<CookCue>{CookCue::chop, CookCue::chop}));
  sim.chefs[1].held = kExtinguisher;  // spraying makes no chopping sound
  clock.advance(1s);
  audio.observe(sim);
  EXPECT_EQ(heard.size(), 2u);
}

TEST_F(CookAudioTest, BeltsTurnEveryTwentySecondsInAnyLevel) {
  CookSim sim(CookDifficulty{}, false, CookContent::byId("bistro-01"), 5);
  audio.observe(sim, false);
  std::vector<int> turns;
  // 600 ticks are twenty seconds, hence about 33 ms of clock for each tick. 1300 ticks take in the
  // turns at 600 and 1200 and stop short of one at 1800.
  for (int t = 0; t < 1300 && !sim.finished; ++t) {
    sim.tick();
    clock.advance(33ms);
    const std::size_t before = heard.size();
    audio.observe(sim, false);
    if (heard.size() > before && heard.back() == CookCue::beltTurn)
      turns.push_back(sim.currentTick());
  }
  EXPECT_EQ(turns, (std::vector<int>{600, 1200}));
}

TEST_F(CookAudioTest, GustsAndTidesSoundWhenTheyBegin) {
  for (const char* id : {"roof-03", "dock-01"}) {
    SCOPED_TRACE(id);
    const CookLevel& level = CookContent::byId(id);
    // A new listener for each level, since what it remembers of one simulation would be wrong for
    // the next.
    CookAudio fresh([] { return false; }, clock, system);
    CookSim sim(CookDifficulty{}, false, level, 5);
    fresh.observe(sim, false);
    int gusts = 0, tides = 0, gustStarts = 0, tideStarts = 0;
    bool wasGusting = sim.gusting();
    std::vector<bool> high(level.hazards.tides.size());
    for (std::size_t j = 0; j < high.size(); ++j) {
      const auto& tide = level.hazards.tides[j];
      // The state at tick 0, so that a tide already high at the start is not counted as beginning.
      high[j] = 0 % tide.periodTicks >= tide.periodTicks - tide.floodTicks;
    }
    for (int t = 0; t < 1800 && !sim.finished; ++t) {
      sim.tick();
      // Far more than a tick's worth of time, so that each start is heard and the counts can match
      // exactly.
      clock.advance(1s);  // nothing throttled
      heard.clear();
      fresh.observe(sim, false);
      for (CookCue c : heard) {
        gusts += c == CookCue::gust;
        tides += c == CookCue::tide;
      }
      if (sim.gusting() && !wasGusting) ++gustStarts;
      wasGusting = sim.gusting();
      for (std::size_t j = 0; j < high.size(); ++j) {
        const auto& tide = level.hazards.tides[j];
        // The flood fills the last floodTicks of each period: with a period of 600 and a flood of
        // 150, ticks 450 to 599 are high. Only the change from low to high counts as a start.
        const bool now = sim.currentTick() % tide.periodTicks >= tide.periodTicks - tide.floodTicks;
        if (now && !high[j]) ++tideStarts;
        high[j] = now;
      }
    }
    EXPECT_EQ(gusts, gustStarts);
    EXPECT_EQ(tides, tideStarts);
    // Without this, a level in which nothing ever began would pass with zero equal to zero.
    EXPECT_GT(gusts + tides, 0);
  }
}

TEST_F(CookAudioTest, DisposeReleasesOnceAndSilences) {
  CountingUsers users;
  {
    CookAudio screen([] { return false; }, clock, system, &users);
    EXPECT_EQ(users.acquired, 1);
    screen.dispose();
    screen.dispose();
    EXPECT_EQ(users.released, 1);
    EXPECT_FALSE(screen.play(CookCue::serve));
  }
  EXPECT_EQ(users.released, 1);  // the destructor adds nothing
  {
    // Never disposed by hand, so here the destructor has to do the release.
    CookAudio screen([] { return false; }, clock, system, &users);
  }
  EXPECT_EQ(users.released, 2);
  EXPECT_TRUE(heard.empty());
}

}  // namespace
}  // namespace qv::games::cook
