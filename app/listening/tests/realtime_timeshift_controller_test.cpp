// The room timeshift controller over the real media library and the real
// voice core of the audio plug-in, whose playout calls the hook. A thin spy
// around the binding records the calls and can refuse the hook.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/virtual_scheduler.h"
#include "listening/realtime_timeshift_controller.h"
#include "listening/realtime_timeshift_native.h"

namespace qv::listening {
namespace {

using namespace std::chrono_literals;

// Opened once on first use and kept for the whole run. A failed load gives null, which SetUp()
// asserts before any symbol is looked up.
void* plugin() {
  static void* handle = dlopen(QV_BIN_DIR "/libquorvanta_audio_plugin.so", RTLD_NOW | RTLD_LOCAL);
  return handle;
}
// Nothing checks Fn against the real symbol, so the caller must give the exact signature. An
// unknown name gives null, and calling that crashes.
template <typename Fn>
Fn* audio(const char* name) {
  return reinterpret_cast<Fn*>(dlsym(plugin(), name));
}
using IntFn = int32_t();
using RenderFn = int32_t(uint32_t);
using HookFn = int32_t(void*, uint64_t);

// Every call except a refused hook goes on to the real library. Just the calls whose order or
// arguments matter to the tests are logged; play, pause, token and status are left out so that the
// expected lists stay short.
struct SpyNative final : RealtimeTimeshiftNative {
  explicit SpyNative(std::vector<std::string>& log)
      : real(std::make_unique<DynamicRealtimeTimeshiftNative>(QV_BIN_DIR)), calls(log) {}

  bool supported() override { return real->supported(); }
  uint64_t create(uint32_t seconds) override {
    calls.push_back("create " + std::to_string(seconds));
    return real->create(seconds);
  }
  void destroy(uint64_t h) override {
    calls.push_back("destroy");
    real->destroy(h);
  }
  uint64_t token(uint64_t h) override { return real->token(h); }
  bool play(uint64_t h) override { return real->play(h); }
  bool pause(uint64_t h) override { return real->pause(h); }
  bool jumpToLive(uint64_t h) override {
    calls.push_back("live");
    return real->jumpToLive(h);
  }
  bool seekToMs(uint64_t h, int64_t ms) override {
    calls.push_back("seek " + std::to_string(ms));
    return real->seekToMs(h, ms);
  }
  std::optional<RawTimeshiftStatus> status(uint64_t h) override { return real->status(h); }
  // Token 0 means detach, hence the two log words. A refused call is logged too but does not reach
  // the library.
  bool attachHook(uint64_t token) override {
    calls.push_back(token == 0 ? "unhook" : "hook");
    return refuseHook ? false : real->attachHook(token);
  }

  std::unique_ptr<DynamicRealtimeTimeshiftNative> real;
  std::vector<std::string>& calls;
  bool refuseHook = false;
};

class TimeshiftController : public ::testing::Test {
 protected:
  // The voice core runs before the controller exists, so enable() has something to hook into. The
  // raw spy_ pointer is taken before ownership moves to the controller and is valid as long as the
  // controller lives.
  void SetUp() override {
    ASSERT_NE(plugin(), nullptr) << dlerror();
    ASSERT_EQ(audio<IntFn>("quorvanta_audio_host_ensure_core")(), 1);
    ASSERT_EQ(audio<IntFn>("quorvanta_audio_host_start")(), 1);
    auto native = std::make_unique<SpyNative>(calls_);
    spy_ = native.get();
    controller_ = std::make_unique<RealtimeTimeshiftController>(std::move(native), scheduler_);
    sub_ = controller_->statuses().subscribe([this](const auto& s) { published_.push_back(s); });
  }
  void TearDown() override {
    // The controller goes while the host is still running; spy_ dangles from here on.
    controller_.reset();
    audio<IntFn>("quorvanta_audio_host_stop")();
  }
  // Playout blocks of the voice core, each one render of the delay line.
  void renders(int blocks) {
    // 480 frames are 10 ms at 48 kHz, so 100 blocks make one second. Rendering moves the audio and
    // the scheduler moves the polling; neither advances the other, so tests must drive both.
    for (int i = 0; i < blocks; ++i) audio<RenderFn>("quorvanta_audio_host_render")(480);
  }

  base::VirtualScheduler scheduler_;
  std::vector<std::string> calls_;
  SpyNative* spy_ = nullptr;
  std::unique_ptr<RealtimeTimeshiftController> controller_;
  std::vector<RealtimeTimeshiftStatus> published_;
  base::Subscription sub_;
};

// Live and playing, nothing shown moves: no polling until a command, which
// reads the buffer at once and follows it until the playout is live again.
TEST_F(TimeshiftController, PollsOnlyFromACommandUntilLiveAgain) {
  ASSERT_TRUE(spy_->supported());
  ASSERT_TRUE(controller_->enable(0s));
  // A second enable succeeds without another create or hook. Zero seconds asks for the default
  // length, seen as 60 in the log.
  EXPECT_TRUE(controller_->enable(0s));
  EXPECT_EQ(calls_, (std::vector<std::string>{"create 60", "hook"}));
  EXPECT_EQ(published_.front(), RealtimeTimeshiftStatus::enabledStarting());
  EXPECT_EQ(controller_->status().scrubMax(), 60) << "nothing buffered yet";
  EXPECT_EQ(controller_->status().label(), "Live");
  EXPECT_EQ(controller_->snapshot().mode, ListeningMode::realtime);
  EXPECT_EQ(controller_->snapshot().phase, PlaybackPhase::live);
  EXPECT_TRUE(controller_->snapshot().voiceOutputActive);
  EXPECT_FALSE(controller_->polling());

  renders(100);  // one second of room audio
  // The buffer has grown by a second, but with no poll running nobody reads it and nothing is
  // published.
  size_t before = published_.size();
  scheduler_.advance(1s);
  EXPECT_EQ(published_.size(), before) << "live: nothing to show";

  controller_->pause();
  EXPECT_TRUE(controller_->polling());
  // No virtual time has passed since the pause, so this second can only come from a read made by
  // the command itself.
  EXPECT_NEAR(controller_->status().bufferedSeconds, 1.0, 0.01) << "read with the command";
  // Two blocks let the library settle the pause before the first tick. The 100 blocks after it
  // then put the playout one second behind, which the next 100 ms tick publishes as one status.
  renders(2);
  scheduler_.advance(100ms);
  renders(100);
  before = published_.size();
  scheduler_.advance(100ms);
  ASSERT_EQ(published_.size(), before + 1) << "paused: the seek row moves";
  EXPECT_NEAR(controller_->status().behindLiveSeconds, 1.0, 0.05);

  controller_->goLive();
  // 600 ms of audio covers the fade back to live. The next tick then sees live playout and ends
  // the polling.
  renders(60);
  scheduler_.advance(100ms);
  EXPECT_FALSE(controller_->status().recorded);
  EXPECT_FALSE(controller_->polling());
  before = published_.size();
  scheduler_.advance(1s);
  EXPECT_EQ(published_.size(), before);
}

TEST_F(TimeshiftController, APauseShowsAtOnceAndTheLibraryConfirmsItAfterTwoRenders) {
  ASSERT_TRUE(controller_->enable(std::chrono::hours(2)));
  EXPECT_EQ(calls_.front(), "create 7200");
  renders(200);
  controller_->refresh();
  controller_->pause();
  EXPECT_FALSE(controller_->status().playing);
  EXPECT_TRUE(controller_->status().recorded);
  EXPECT_EQ(controller_->snapshot().phase, PlaybackPhase::paused);
  // Counted after the pause has published its own status, so the checks below see just what
  // refresh() adds.
  const size_t shown = published_.size();
  renders(1);
  controller_->refresh();
  // The shown pause is a prediction. Until the library has applied it, a refresh must not publish
  // the old playing state over it.
  EXPECT_EQ(published_.size(), shown) << "one render is not enough to settle";
  renders(1);
  controller_->refresh();
  ASSERT_EQ(published_.size(), shown + 1);
  EXPECT_FALSE(published_.back().playing) << "as the library reported it";
  EXPECT_TRUE(published_.back().recorded);

  renders(150);
  controller_->refresh();
  EXPECT_NEAR(controller_->status().behindLiveSeconds, 1.5, 0.05);
  // 150 blocks are 1.5 s, and the half rounds up to 2.
  EXPECT_EQ(controller_->status().label(), "2s behind live");
  controller_->togglePlayPause();
  EXPECT_TRUE(controller_->status().playing);
  // Playing again does not catch up: the playout is still 1.5 s late, so the phase is rewound and
  // not live.
  EXPECT_EQ(controller_->snapshot().phase, PlaybackPhase::rewound);

  controller_->goLive();
  EXPECT_FALSE(controller_->status().recorded);
  renders(60);  // the fade in, then pass-through again
  controller_->refresh();
  EXPECT_FALSE(controller_->status().recorded);
  EXPECT_EQ(controller_->status().behindLiveSeconds, 0.0);
}

TEST_F(TimeshiftController, ScrubbingSeeksOrGoesLiveNearTheEnd) {
  ASSERT_TRUE(controller_->enable(60s));
  renders(6000);  // the 60 s ring is full
  controller_->refresh();
  ASSERT_NEAR(controller_->status().bufferedSeconds, 60.0, 0.01);
  calls_.clear();
  // 55 of 60 buffered seconds is 5 s from the end, which counts as live. Position 20 is 40 s
  // behind, so it becomes a seek to 20000 ms.
  controller_->scrubTo(55);
  EXPECT_EQ(calls_, std::vector<std::string>{"live"});
  controller_->scrubTo(20);
  EXPECT_EQ(calls_.back(), "seek 20000");
  // The target is shown before any block is rendered, hence the exact comparison. After two
  // renders the library's own figure is compared with a tolerance.
  EXPECT_EQ(controller_->status().positionSeconds, 20.0);
  EXPECT_EQ(controller_->status().behindLiveSeconds, 40.0);
  renders(2);
  controller_->refresh();
  EXPECT_NEAR(controller_->status().behindLiveSeconds, 40.0, 0.05);
}

TEST_F(TimeshiftController, DisableUnhooksBeforeItDestroys) {
  ASSERT_TRUE(controller_->enable(30s));
  controller_->disable();
  // The order matters: with the delay line destroyed first, a playout block could still call the
  // hook with a token for something already freed.
  EXPECT_EQ(calls_, (std::vector<std::string>{"create 30", "hook", "unhook", "destroy"}));
  EXPECT_EQ(controller_->status(), RealtimeTimeshiftStatus::disabled());
  renders(2);  // the playout no longer reaches the delay line
  const size_t count = published_.size();
  scheduler_.advance(500ms);
  EXPECT_EQ(published_.size(), count) << "no polling while disabled";
}

TEST_F(TimeshiftController, AFailedHookLeavesNoDelayLineBehind) {
  spy_->refuseHook = true;
  EXPECT_FALSE(controller_->enable(0s));
  // The delay line is created before the hook is tried, so the failure path must destroy it again.
  // No unhook appears because nothing was attached.
  EXPECT_EQ(calls_, (std::vector<std::string>{"create 60", "hook", "destroy"}));
  // With no delay line left there is nothing to hook again, and the disable below adds no call
  // either.
  EXPECT_FALSE(controller_->reattach());
  controller_->disable();
  EXPECT_EQ(calls_.back(), "destroy") << "nothing to unhook or destroy";
  EXPECT_EQ(calls_.size(), 3u);
}

TEST_F(TimeshiftController, ReattachHooksTheSameDelayLineAgain) {
  ASSERT_TRUE(controller_->enable(0s));
  renders(10);
  controller_->refresh();
  const double buffered = controller_->status().bufferedSeconds;
  // The voice core lost its hook (as when the audio engine restarts).
  ASSERT_EQ(audio<HookFn>("quorvanta_audio_set_room_timeshift_hook")(nullptr, 0), 1);
  // These blocks bypass the delay line, so the buffered time stays exactly where it was, at about
  // 0.1 s.
  renders(10);
  controller_->refresh();
  EXPECT_EQ(controller_->status().bufferedSeconds, buffered);
  ASSERT_TRUE(controller_->reattach());
  renders(10);
  controller_->refresh();
  EXPECT_GT(controller_->status().bufferedSeconds, buffered);
  // A single create shows that the old buffer was kept. A new delay line would have lost the audio
  // from before the hook went away.
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "create 60"), 1);
}

TEST(TimeshiftStatusText, LabelsRoundHalvesAwayFromZero) {
  RealtimeTimeshiftStatus s;
  s.recorded = true;
  s.behindLiveSeconds = 12.5;
  EXPECT_EQ(s.label(), "13s behind live");
  // A short buffer is widened to a window of 1.0, while a longer one is rounded up to whole
  // seconds: 42.2 gives 43.
  s.bufferedSeconds = 0.4;
  EXPECT_EQ(s.scrubWindow(), 1.0);
  s.bufferedSeconds = 42.2;
  EXPECT_EQ(s.scrubMax(), 43);
  EXPECT_EQ(UnsupportedRealtimeTimeshiftNative().supported(), false);
  EXPECT_THROW(DynamicRealtimeTimeshiftNative("/nonexistent"), std::runtime_error);
}

// A folder relative to where the program runs never opens a library, even
// when the library is there.
TEST(TimeshiftNative, OpensOnlyFromAnAbsoluteFolder) {
  // With a null buffer getcwd allocates the string, which is freed at the end of the test.
  char* was = getcwd(nullptr, 0);
  ASSERT_NE(was, nullptr);
  ASSERT_EQ(chdir(QV_BIN_DIR), 0);
  for (const char* folder : {".", "../bin"}) {
    SCOPED_TRACE(folder);
    EXPECT_THROW(DynamicRealtimeTimeshiftNative{folder}, std::runtime_error);
  }
  // The working directory belongs to the whole process, so it is put back for the tests that
  // follow.
  EXPECT_EQ(chdir(was), 0);
  free(was);
}

}  // namespace
}  // namespace qv::listening
