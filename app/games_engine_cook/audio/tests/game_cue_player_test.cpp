/*
 * Checks GameCuePlayer behind the hook that GameSounds offers its cues to, with engines that need
 * no device. A cue goes from GameSounds::cue() through the hook to play(), and whatever the player
 * does not take is counted as a system click or alert. These engines complete their work at once,
 * so one cue carries the whole loading through before it returns and the next can already be
 * heard. The hook belongs to the process, so each test starts with it empty and leaves it so.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/await_task.h"
#include "base/virtual_scheduler.h"
#include "games_engine_cook/audio/cook_audio_player.h"
#include "games_engine_cook/audio/game_cue_player.h"
#include "games_ui/sounds/game_sounds.h"
#include "sound_engine/null_sound_engine.h"

namespace qv::games::cook {
namespace game_cues {
namespace {

using namespace std::chrono_literals;

class CountingSystemSounds final : public SystemSounds {
 public:
  void alert() override { ++alerts; }
  void click() override { ++clicks; }
  int alerts = 0;
  int clicks = 0;
};

// A board's sounds over the process-wide hook, with the test's engine
// behind the player. The engines without a device complete at once.
struct CueRig {
  // The hook is emptied first because attach() leaves a filled one alone, and the player would
  // then never receive a cue.
  explicit CueRig(sound::NullSoundEngine& engine) : player(engine) {
    GameSounds::setCueHook({});
    player.attach();
  }
  ~CueRig() { GameSounds::setCueHook({}); }
  std::vector<std::string> played(const sound::NullSoundEngine& engine) const {
    std::vector<std::string> names;
    for (const auto& p : engine.played()) names.push_back(p.name);
    return names;
  }

  CountingSystemSounds system;
  GameSounds sounds{system};
  GameCuePlayer player;
};

QCoro::Task<bool> finished(QCoro::Task<> task) {
  co_await std::move(task);
  co_return true;
}

TEST(GameCuePlayer, TheFirstCueLoadsInCueOrderAndTheNextIsHeard) {
  base::VirtualScheduler time;
  sound::NullSoundEngine engine{time.clock()};
  CueRig rig(engine);
  EXPECT_EQ(GameSounds::cueHookOwner(), &rig.player);
  rig.sounds.cue(GameCue::thud);
  // Ready without advancing the scheduler, since start() never has to wait for this engine. The
  // log below follows the enum and not the cue asked for: whoosh loads first although thud was
  // sent.
  EXPECT_TRUE(rig.player.ready());
  EXPECT_TRUE(engine.played().empty());
  EXPECT_EQ(rig.system.clicks + rig.system.alerts, 0);  // silent, not a click either
  EXPECT_EQ(engine.log(), (std::vector<std::string>{"init", "load game-whoosh.wav",
                                                    "load game-thud.wav", "load game-snap.wav",
                                                    "load game-plop.wav", "load game-chime.wav"}));
  rig.sounds.cue(GameCue::chime);
  EXPECT_EQ(rig.played(engine), std::vector<std::string>{"game-chime.wav"});
  EXPECT_DOUBLE_EQ(engine.played()[0].volume, 0.9);
  EXPECT_EQ(rig.system.clicks + rig.system.alerts, 0);
}

TEST(GameCuePlayer, AtMostSixOfItsVoicesSound) {
  base::VirtualScheduler time;
  sound::NullSoundEngine engine{time.clock()};
  CueRig rig(engine);
  rig.sounds.cue(GameCue::plop);
  // The plop above was used up by the loading, so the seven chimes meet an empty list of voices.
  // For the seventh play() still returns true, which is why no system sound replaces it.
  for (int i = 0; i < 7; ++i) rig.sounds.cue(GameCue::chime);
  EXPECT_EQ(engine.played().size(), 6u);  // the seventh was dropped, not queued
  EXPECT_EQ(rig.system.clicks + rig.system.alerts, 0);
  time.advance(5s);  // every chime has ended
  // play() removes ended voices before it counts, so the six chimes are gone and only the snap
  // remains.
  rig.sounds.cue(GameCue::snap);
  EXPECT_EQ(rig.played(engine).back(), "game-snap.wav");
  EXPECT_EQ(rig.player.voices(), 1u);
}

TEST(GameCuePlayer, AFailureReleasesTheHookForGood) {
  struct Case {
    const char* what;
    // For example 4 is the init and the third load, and 7 is the init, five loads and the first
    // play.
    int failAt;  // engine operations counted from 1: init, five loads, plays
    bool played;
  } cases[] = {
      {"the device does not open", 1, false},
      {"the third sound does not load", 4, false},
      {"the first play fails", 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    base::VirtualScheduler time;
    sound::FailingSoundEngine engine{time.clock(), c.failAt};
    CueRig rig(engine);
    rig.sounds.cue(GameCue::whoosh);
    // In the first two cases whoosh already fails while loading, so this cue finds the hook empty.
    // In the third, whoosh loads everything and this is the play that fails.
    rig.sounds.cue(GameCue::thud);
    EXPECT_TRUE(rig.player.failed());
    EXPECT_FALSE(rig.player.ready());
    EXPECT_FALSE(GameSounds::hasCueHook());
    EXPECT_EQ(engine.holds(), 0u);  // the hold went back
    // From now on the system's sounds: a click, and the alert for chime.
    const int clicks = rig.system.clicks;
    // Clicks are compared with the count taken just before, so what the two cues above did does
    // not matter here.
    rig.sounds.cue(GameCue::snap);
    rig.sounds.cue(GameCue::chime);
    EXPECT_EQ(rig.system.clicks, clicks + 1);
    EXPECT_EQ(rig.system.alerts, 1);
    EXPECT_TRUE(engine.played().empty());
  }
}

TEST(GameCuePlayer, AttachKeepsAnotherHook) {
  base::VirtualScheduler time;
  sound::NullSoundEngine engine{time.clock()};
  GameSounds::setCueHook({});
  int other = 0;
  // Installed without an owner, and always returns true, so it takes each cue and no system sound
  // is needed.
  GameSounds::setCueHook([&](GameCue, const std::vector<std::uint8_t>&) { return ++other > 0; });
  GameCuePlayer player(engine);
  player.attach();
  CountingSystemSounds system;
  GameSounds sounds(system);
  sounds.cue(GameCue::thud);
  sounds.cue(GameCue::thud);
  EXPECT_EQ(other, 2);
  EXPECT_FALSE(player.starting());
  // The player was never asked for anything, so the engine was not even opened.
  EXPECT_EQ(engine.inits(), 0);
  // The hook captures a local counter, so it has to go before the test returns.
  GameSounds::setCueHook({});
}

TEST(GameCuePlayer, GameCuesOutliveTheLastCookScreen) {
  base::VirtualScheduler time;
  sound::NullSoundEngine engine{time.clock()};
  CueRig rig(engine);
  CountingSystemSounds cookSystem;
  // A second player on the same engine, with a hold of its own, so that releasing one can be told
  // apart from releasing both.
  CookAudioPlayer cook(engine, cookSystem, time);
  rig.sounds.cue(GameCue::plop);
  {
    CookAudio screen([] { return false; }, time.clock(), cookSystem, &cook);
    screen.play(CookCue::serve);
    // Lets the cook player's loading run; unlike the game player, it gets its work done through
    // the scheduler.
    time.advance(0ms);
    EXPECT_TRUE(cook.ready());
    screen.dispose();
  }
  EXPECT_TRUE(app::testing::awaitTask(finished(cook.idle())));
  EXPECT_FALSE(cook.ready());
  // One hold was given back, the cook player's. The engine stays open for the other, so the plop
  // below plays without loading again.
  EXPECT_EQ(engine.deinits(), 1);
  EXPECT_TRUE(engine.initialised());  // the game cues' hold remains
  rig.sounds.cue(GameCue::plop);
  EXPECT_EQ(rig.played(engine), std::vector<std::string>{"game-plop.wav"});
  cookCueHook() = {};
}

}  // namespace
}  // namespace game_cues
}  // namespace qv::games::cook
