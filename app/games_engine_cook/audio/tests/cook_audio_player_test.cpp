#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "base/async_result.h"
#include "base/testing/await_task.h"
#include "base/virtual_scheduler.h"
#include "games_engine_cook/audio/cook_audio_player.h"
#include "games_ui/sounds/game_sounds.h"
#include "sound_engine/null_sound_engine.h"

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

// An engine whose init waits until the test opens the gate.
class GatedEngine final : public sound::NullSoundEngine {
 public:
  explicit GatedEngine(base::VirtualScheduler& scheduler)
      : NullSoundEngine(scheduler.clock()), gate(scheduler) {}
  // Suspends before the base engine counts an init, so a start stays in progress for as long as
  // the test leaves the gate closed.
  QCoro::Task<sound::SoundHold> init() override {
    co_await gate;
    co_return co_await NullSoundEngine::init();
  }
  base::SharedResult<> gate;
};

// Gives a task without a result the value true, so that awaitTask() returns something to assert.
// An exception in the task passes through the co_await instead.
QCoro::Task<bool> finished(QCoro::Task<> task) {
  co_await std::move(task);
  co_return true;
}

template <class Engine>
class Rig {
 public:
  template <class... Args>
  explicit Rig(Args... args) : owned(make(scheduler, args...)), engine(*owned) {}
  // The hook outlives the rig, so without this a later test would find a callable whose captured
  // objects are gone.
  ~Rig() { cookCueHook() = {}; }

  // Never muted, and registered with the player as a user for as long as it lives. Tests declare
  // screens after the rig, so they are destroyed while the player still exists.
  std::unique_ptr<CookAudio> screen() {
    return std::make_unique<CookAudio>([] { return false; }, scheduler.clock(), system, &player);
  }
  // Runs the work that is due now without moving the clock. The screen's repeat limits therefore
  // do not expire here, and tests advance a second themselves before sending a cue again.
  void settle() { scheduler.advance(0ms); }
  // The names the engine played, in order.
  std::vector<std::string> played() const {
    std::vector<std::string> names;
    for (const auto& p : engine.played()) names.push_back(p.name);
    return names;
  }

  // A GatedEngine needs the scheduler for its gate. The others take the clock, plus arguments such
  // as the number of the step that fails.
  template <class... Args>
  static std::unique_ptr<Engine> make(base::VirtualScheduler& s, Args... args) {
    if constexpr (std::is_same_v<Engine, GatedEngine>) {
      return std::make_unique<Engine>(s);
    } else {
      return std::make_unique<Engine>(s.clock(), args...);
    }
  }

  // The order of these members matters: the engine is built from the scheduler, the reference
  // binds to the owned engine, and the player uses all of them, so it comes last and is destroyed
  // first.
  base::VirtualScheduler scheduler;
  std::unique_ptr<Engine> owned;
  Engine& engine;
  CountingSystemSounds system;
  CookAudioPlayer player{engine, system, scheduler};
};

TEST(CookAudioPlayer, TheFirstCueLoadsAndTheNextIsHeard) {
  Rig<sound::NullSoundEngine> rig;
  auto screen = rig.screen();
  EXPECT_EQ(rig.player.users(), 1);
  EXPECT_EQ(cookCueHook().owner, &rig.player);
  screen->play(CookCue::serve);
  rig.settle();
  EXPECT_TRUE(rig.player.ready());
  EXPECT_TRUE(rig.engine.played().empty());  // the first cue is silent
  EXPECT_EQ(rig.engine.sounds(), 15u);
  // Entry 0 of the log is the init, so a cue's load stands at its enum value plus one: chop (0) at
  // 1, beltTurn (14) at 15.
  EXPECT_EQ(rig.engine.log()[1], "load cook-chop.wav");
  EXPECT_EQ(rig.engine.log()[15], "load cook-beltTurn.wav");
  rig.scheduler.advance(1s);
  screen->play(CookCue::serve);
  EXPECT_EQ(rig.played(), std::vector<std::string>{"cook-serve.wav"});
  EXPECT_DOUBLE_EQ(rig.engine.played()[0].volume, 0.8);
  EXPECT_EQ(rig.system.alerts + rig.system.clicks, 0);
}

TEST(CookAudioPlayer, AtMostFourOfItsVoicesSound) {
  Rig<sound::NullSoundEngine> rig;
  auto screen = rig.screen();
  rig.player.play(CookCue::chop);  // starts loading
  rig.settle();
  // These go straight to the player, past the screen's own limits, so the cap under test is the
  // player's. No time passes between them, so the first four are all sounding when ready arrives.
  for (CookCue c : {CookCue::gust, CookCue::tide, CookCue::fire, CookCue::burn, CookCue::ready}) {
    rig.player.play(c);
  }
  EXPECT_EQ(rig.engine.played().size(), 4u);  // ready was dropped, not queued
  rig.scheduler.advance(330ms);               // fire (320 ms) has ended
  // At 330 ms tide (360 ms) and burn (390 ms) still sound, which leaves room under the cap of
  // four.
  rig.player.play(CookCue::ready);
  EXPECT_EQ(rig.played().back(), "cook-ready.wav");
  EXPECT_EQ(rig.player.voices(), 3u);  // gust and fire ended, ready joined
}

TEST(CookAudioPlayer, TheLastScreenReleasesTheEngineAndTheNextStartsAgain) {
  Rig<sound::NullSoundEngine> rig;
  auto first = rig.screen();
  auto second = rig.screen();
  first->play(CookCue::serve);
  rig.settle();
  first.reset();
  EXPECT_TRUE(rig.player.ready());  // one screen still open
  EXPECT_EQ(rig.engine.deinits(), 0);
  second.reset();
  // The release finishes asynchronously, so the counts below mean something only once idle() has
  // completed.
  EXPECT_TRUE(app::testing::awaitTask(finished(rig.player.idle())));
  EXPECT_FALSE(rig.player.ready());
  EXPECT_EQ(rig.engine.deinits(), 1);
  EXPECT_FALSE(rig.engine.initialised());
  EXPECT_FALSE(cookCueHook());

  // A new first user after a full release: nothing is loaded any more, so the cycle of silent cue,
  // load and audible cue begins again with a second init.
  auto third = rig.screen();
  rig.scheduler.advance(1s);
  third->play(CookCue::serve);
  rig.settle();
  EXPECT_TRUE(rig.engine.played().empty());  // silent again: it only loads
  EXPECT_EQ(rig.engine.inits(), 2);
  rig.scheduler.advance(1s);
  third->play(CookCue::serve);
  EXPECT_EQ(rig.engine.played().size(), 1u);
}

TEST(CookAudioPlayer, ShutdownKeepsTheOtherClientsSounds) {
  Rig<sound::NullSoundEngine> rig;
  // The game cues' player holds the same engine.
  const sound::SoundHold other = app::testing::awaitTask(rig.engine.init());
  // Which samples are loaded does not matter here, only that the source belongs to the other hold
  // and must survive the player's release.
  const sound::SoundSource chime = app::testing::awaitTask(
      rig.engine.load(other, "game-chime.wav", CookSynth::wav(CookCue::ready)));
  {
    auto screen = rig.screen();
    screen->play(CookCue::serve);
    rig.settle();
  }
  EXPECT_TRUE(app::testing::awaitTask(finished(rig.player.idle())));
  EXPECT_EQ(rig.engine.holds(), 1u);
  EXPECT_NO_THROW(rig.engine.play(chime, 0.9));
}

TEST(CookAudioPlayer, ALoadFailureTurnsEveryCueIntoASystemSound) {
  // Steps: init, then the loads; the third load fails.
  Rig<sound::FailingSoundEngine> rig(4);
  auto screen = rig.screen();
  screen->play(CookCue::chop);
  rig.settle();
  EXPECT_TRUE(rig.player.failed());
  EXPECT_FALSE(rig.player.ready());
  EXPECT_EQ(rig.system.alerts + rig.system.clicks, 0);  // the cue that started it is not heard
  rig.scheduler.advance(1s);
  // serve falls back to the alert and chop to the click, so the two cues cover both system sounds.
  screen->play(CookCue::serve);
  rig.scheduler.advance(1s);
  screen->play(CookCue::chop);
  EXPECT_EQ(rig.system.alerts, 1);
  EXPECT_EQ(rig.system.clicks, 1);
  EXPECT_TRUE(rig.engine.played().empty());
}

TEST(CookAudioPlayer, APlayFailureFallsBackFromThatCueOn) {
  Rig<sound::FailingSoundEngine> rig(17);  // init, 15 loads, then the first play
  auto screen = rig.screen();
  screen->play(CookCue::chop);
  rig.settle();
  ASSERT_TRUE(rig.player.ready());
  rig.scheduler.advance(1s);
  // The play that fails is not lost: the same cue is heard as an alert, and later cues go to the
  // system as well.
  screen->play(CookCue::fire);
  EXPECT_TRUE(rig.player.failed());
  EXPECT_EQ(rig.system.alerts, 1);
  rig.scheduler.advance(1s);
  screen->play(CookCue::dash);
  EXPECT_EQ(rig.system.clicks, 1);
}

TEST(CookAudioPlayer, ShutdownWaitsForARunningStartAndAReturningScreenKeepsTheEngine) {
  Rig<GatedEngine> rig;
  auto screen = rig.screen();
  screen->play(CookCue::chop);
  rig.settle();
  EXPECT_TRUE(rig.player.starting());
  // Users drop to none while init is still waiting at the gate. The next screen arrives before the
  // gate opens, so once the start is through there is a user again and nothing is released.
  screen.reset();  // the shutdown waits for the start
  auto back = rig.screen();
  rig.engine.gate.complete();
  rig.settle();
  EXPECT_TRUE(app::testing::awaitTask(finished(rig.player.idle())));
  EXPECT_TRUE(rig.player.ready());
  EXPECT_EQ(rig.engine.deinits(), 0);
  rig.scheduler.advance(1s);
  back->play(CookCue::serve);
  EXPECT_EQ(rig.engine.played().size(), 1u);
}

TEST(CookAudioPlayer, AHookSetByAnotherIsLeftAlone) {
  int theirs = 0;
  // The address of the counter serves only as an owner that differs from the player.
  cookCueHook() = {&theirs, [&](CookCue, const std::vector<std::uint8_t>&) { ++theirs; }};
  Rig<sound::NullSoundEngine> rig;
  auto screen = rig.screen();
  screen->play(CookCue::serve);
  EXPECT_EQ(theirs, 1);
  EXPECT_FALSE(rig.player.starting());
  // Closing the last screen must not empty a hook that the player does not own.
  screen.reset();
  EXPECT_EQ(cookCueHook().owner, &theirs);
}

}  // namespace
}  // namespace qv::games::cook
