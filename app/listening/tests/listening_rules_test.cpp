// Recovery, the live-full fallback and the inactivity rules on virtual time.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "base/completer.h"
#include "base/virtual_scheduler.h"
#include "listening/hls_recovery_controller.h"
#include "listening/listening_inactivity_policy.h"
#include "listening/live_full_fallback.h"
#include "listening/playback/live_playback_service.h"
#include "listening/tests/fake_snapshot_source.h"
#include "listening/tests/listening_test_support.h"
#include "listening/tests/onboarding_fakes.h"

namespace qv::listening {
namespace {

using namespace std::chrono_literals;
using testing::CallLog;
using testing::runTask;
using testing::StepEngine;

HlsSource sourceAt(std::string url) {
  HlsSource s;
  s.playlistUrl = std::move(url);
  return s;
}

// The service owns the scripted engine, and the raw pointer is kept only to switch its failures on
// and off. The recovery controller refers to the service, so it is declared later and destroyed
// first.
class RecoveryTest : public ::testing::Test {
 protected:
  RecoveryTest() {
    auto scripted = std::make_unique<StepEngine>(calls);
    engine = scripted.get();
    service = std::make_unique<LivePlaybackService>(std::move(scripted), scheduler);
    recovery = std::make_unique<HlsRecoveryController>(
        [this]() -> QCoro::Task<std::optional<HlsSource>> {
          ++discoveries;
          // Parks the discovery until the test completes the held object, which gives the test
          // time to act while a restart is under way.
          if (holdDiscovery) {
            held.emplace(scheduler);
            auto waiting = held->operator co_await();
            co_await waiting;
          }
          if (noSource) co_return std::nullopt;
          co_return sourceAt("https://o/live.m3u8");
        },
        *service, scheduler);
    sub = recovery->changes().subscribe([this](const HlsRecoveryState& s) { seen.push_back(s); });
  }
  // Playback fails: the engine reports it through the service's snapshot.
  void failPlayback() {
    // The flag stays set after this call, so the restarts made by the controller fail as well
    // until a test clears it.
    engine->failStart = true;
    testing::failureOf(scheduler, service->startHls(sourceAt("https://o/live.m3u8")));
  }

  CallLog calls;
  base::VirtualScheduler scheduler;
  StepEngine* engine = nullptr;
  std::unique_ptr<LivePlaybackService> service;
  std::unique_ptr<HlsRecoveryController> recovery;
  std::vector<HlsRecoveryState> seen;
  base::Subscription sub;
  int discoveries = 0;
  bool noSource = false;
  bool holdDiscovery = false;
  std::optional<base::Completer<bool>> held;
};

TEST_F(RecoveryTest, FiveRestartsApartThenExhaustedAndRetryStartsAgain) {
  for (bool none : {false, true}) {
    SCOPED_TRACE(none ? "discovery gives none" : "every start fails");
    noSource = none;
    // The second round begins with the controller exhausted by the first. Enabling it again and
    // failing once more must open a new series from attempt 1.
    recovery->enable();
    discoveries = 0;
    failPlayback();
    // Cleared after the failure, yet the list below still begins with 1. The first attempt is
    // therefore announced later than the failure that causes it.
    seen.clear();
    // One millisecond short of the 1500 ms delay nothing may have been tried, which rules out a
    // restart straight after the failure.
    scheduler.advance(1499ms);
    EXPECT_EQ(discoveries, 0);
    scheduler.advance(1ms);
    EXPECT_EQ(discoveries, 1);
    scheduler.advance(10s);
    EXPECT_EQ(discoveries, 5);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), (HlsRecoveryState{5, true}));
    std::vector<int> attempts;
    for (const auto& s : seen) attempts.push_back(s.attempt);
    // Five appears twice because giving up is a change of its own: the attempt number stays at 5
    // and the exhausted flag is set. There is no sixth discovery.
    EXPECT_EQ(attempts, (std::vector<int>{1, 2, 3, 4, 5, 5}));
  }

  // Retry starts a new series at once; this time playback comes back.
  engine->failStart = false;
  noSource = false;
  seen.clear();
  recovery->retryNow();
  // Advancing by nothing runs only what is already due, so this passes only if the retry skips the
  // 1500 ms delay. The neutral state comes first, then attempt 1, and going live leads back to
  // neutral.
  scheduler.advance(0ms);
  testing::turn(scheduler);
  EXPECT_EQ(seen.front(), HlsRecoveryState{});
  EXPECT_EQ(seen[1], (HlsRecoveryState{1, false}));
  EXPECT_EQ(recovery->state(), HlsRecoveryState{}) << "live resets to neutral";
  EXPECT_EQ(service->snapshot().phase, PlaybackPhase::live);
}

TEST_F(RecoveryTest, DisableDuringDiscoveryAndDisabledControllersIgnoreFailures) {
  // The controller has not been enabled by this test, yet it reacts below, so it is active from
  // its construction.
  holdDiscovery = true;
  failPlayback();
  scheduler.advance(1500ms);
  ASSERT_EQ(discoveries, 1);
  // The discovery is suspended at this point and resumes when the held object completes. The
  // controller must check again after that wait, or it would go on to start the source it was
  // given.
  recovery->disable();
  held->complete(true);
  scheduler.advance(20s);
  EXPECT_EQ(discoveries, 1) << "no further restart";
  EXPECT_EQ(recovery->state(), HlsRecoveryState{});

  holdDiscovery = false;
  failPlayback();
  scheduler.advance(20s);
  EXPECT_EQ(discoveries, 1) << "disabled";

  recovery->enable();
  failPlayback();
  // Disposed while the 1500 ms delay is still running, so the pending restart has to be void too.
  recovery->dispose();
  scheduler.advance(20s);
  EXPECT_EQ(discoveries, 1) << "disposed";
}

// Each callback writes to one log, so a test can check the order of resolve, start, slot and stop.
// The phases are kept in a separate list. The fallback is declared last because its callbacks use
// the members above it.
struct FallbackFixture {
  base::VirtualScheduler scheduler;
  CallLog calls;
  std::vector<LiveFullPhase> phases;
  bool slotFree = false;
  bool failResolve = false;
  std::optional<base::Completer<bool>> resolving;
  bool holdResolve = false;
  LiveFullFallback fallback{[this](std::string url) -> QCoro::Task<HlsSource> {
                              calls.push_back("resolve " + url);
                              if (holdResolve) {
                                resolving.emplace(scheduler);
                                auto waiting = resolving->operator co_await();
                                co_await waiting;
                              }
                              if (failResolve)
                                throw std::runtime_error("not this server's playlist");
                              co_return sourceAt(url);
                            },
                            [this](HlsSource s) -> QCoro::Task<> {
                              calls.push_back("start " + s.playlistUrl);
                              co_return;
                            },
                            [this]() -> QCoro::Task<> {
                              calls.push_back("stop");
                              // The co_return after the throw is not reached, but it makes this
                              // lambda a coroutine. Without it the body would be an ordinary
                              // function and the error would escape at the call instead of at the
                              // await.
                              throw std::runtime_error("stop errors are ignored");
                              co_return;
                            },
                            [this]() -> QCoro::Task<bool> {
                              calls.push_back("slot");
                              co_return slotFree;
                            },
                            [this](LiveFullPhase p) { phases.push_back(p); },
                            scheduler};
};

room_media::LiveFullNotice noticeWith(std::optional<std::string> url) {
  return room_media::LiveFullNotice{8, std::move(url)};
}

// Slots are asked for at 30, 60 and 90 s, which makes three calls. The fourth, at 120 s, finds one
// free and ends the series, so the count stays at 4.
TEST(LiveFullFallback, WithoutAStreamTheRoomIsFullAndSlotsAreAskedEvery30s) {
  FallbackFixture f;
  runTask(f.scheduler, f.fallback.onLiveFull(noticeWith(std::nullopt)));
  EXPECT_EQ(f.fallback.phase(), LiveFullPhase::roomFull);
  f.scheduler.advance(90s);
  EXPECT_EQ(f.calls, (CallLog{"slot", "slot", "slot"}));
  f.slotFree = true;
  f.scheduler.advance(30s);
  EXPECT_EQ(f.fallback.phase(), LiveFullPhase::live);
  EXPECT_EQ(f.phases, (std::vector<LiveFullPhase>{LiveFullPhase::roomFull, LiveFullPhase::live}));
  EXPECT_EQ(f.calls.back(), "slot") << "no stream to stop";
  f.scheduler.advance(120s);
  EXPECT_EQ(f.calls.size(), 4u) << "no retries once live";
}

TEST(LiveFullFallback, TheStreamPlaysUntilASlotIsFreeAndSecondNoticesAreIgnored) {
  FallbackFixture f;
  runTask(f.scheduler, f.fallback.onLiveFull(noticeWith("https://o/s/live.m3u8?st=1")));
  EXPECT_EQ(f.fallback.phase(), LiveFullPhase::hlsFallback);
  // The second notice comes while the first stream is playing. It must not even be resolved, so
  // the other address does not show up in the log.
  runTask(f.scheduler, f.fallback.onLiveFull(noticeWith("https://o/other.m3u8")));
  EXPECT_EQ(f.calls,
            (CallLog{"resolve https://o/s/live.m3u8?st=1", "start https://o/s/live.m3u8?st=1"}));
  f.slotFree = true;
  f.scheduler.advance(30s);
  testing::turn(f.scheduler);
  EXPECT_EQ(f.fallback.phase(), LiveFullPhase::live);
  // The stop callback throws in this fixture, so reaching live also shows that a failing stop does
  // not hold up the return.
  EXPECT_EQ(f.calls.back(), "stop");

  FallbackFixture failing;
  // A stream that cannot be resolved is treated like a notice without one: the room counts as full
  // and no error reaches the caller.
  failing.failResolve = true;
  runTask(failing.scheduler, failing.fallback.onLiveFull(noticeWith("https://o/x.m3u8")));
  EXPECT_EQ(failing.fallback.phase(), LiveFullPhase::roomFull);
}

TEST(LiveFullFallback, AResetDuringTheResolveLeavesItLiveAndArmsNothing) {
  FallbackFixture f;
  f.holdResolve = true;
  // The notice is started without being awaited, as it cannot finish while the resolve is held.
  // One turn brings it to that point, the reset runs, and only then is the resolve released.
  testing::Running notice(f.fallback.onLiveFull(noticeWith("https://o/s/live.m3u8")));
  testing::turn(f.scheduler);
  runTask(f.scheduler, f.fallback.reset());
  f.resolving->complete(true);
  testing::turn(f.scheduler);
  ASSERT_TRUE(notice.done());
  EXPECT_EQ(f.calls.back(), "start https://o/s/live.m3u8") << "the start still runs to its end";
  EXPECT_EQ(f.fallback.phase(), LiveFullPhase::live);
  // Live was the phase from the beginning, so neither the reset nor the late start may report a
  // change.
  EXPECT_TRUE(f.phases.empty());
  f.scheduler.advance(120s);
  EXPECT_EQ(f.calls.back(), "start https://o/s/live.m3u8") << "no slot retry armed";
}

// The policy sees nothing but snapshots, so phase() is how these tests play, pause and stop. The
// source, the scheduler and the shutdown counter are declared before the policy, which uses all
// three.
class InactivityTest : public ::testing::Test {
 protected:
  InactivityTest() {
    sub = policy.changes().subscribe(
        [this](const ListeningInactivityState& s) { seen.push_back(s); });
  }
  void phase(PlaybackPhase p, ListeningMode mode = ListeningMode::hls) {
    ListeningSnapshot s;
    s.mode = mode;
    s.phase = p;
    source.set(s);
  }

  base::VirtualScheduler scheduler;
  testing::FakeSnapshotSource source;
  int shutdowns = 0;
  ListeningInactivityPolicy policy{[this]() -> QCoro::Task<> {
                                     ++shutdowns;
                                     co_return;
                                   },
                                   source, scheduler};
  std::vector<ListeningInactivityState> seen;
  base::Subscription sub;
};

// The limit is 1800 s of unbroken pause. The first pause ends one second short of it; had its
// count gone on, the shutdown would come one second into the second pause.
TEST_F(InactivityTest, PausedHalfAnHourShutsDown) {
  phase(PlaybackPhase::paused);
  scheduler.advance(1799s);
  phase(PlaybackPhase::live);
  phase(PlaybackPhase::paused);
  scheduler.advance(1799s);
  EXPECT_EQ(shutdowns, 0) << "resuming cancelled the first count";
  scheduler.advance(1s);
  EXPECT_EQ(shutdowns, 1);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().message, kPausedShutdownMessage);
}

TEST_F(InactivityTest, ThreeHoursWithoutInputPromptThenHalfAnHourToAnswer) {
  phase(PlaybackPhase::live);
  // The count of 10,800 s restarts at 10,000 s, so the prompt is due at 20,800 s. The steps of
  // 10,799 s and 1 s hit that moment exactly.
  scheduler.advance(10'000s);
  policy.userInteraction();
  scheduler.advance(10'799s);
  EXPECT_TRUE(seen.empty()) << "the interaction restarted the count";
  scheduler.advance(1s);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen.back().prompt);

  policy.confirmStillListening();
  EXPECT_FALSE(policy.state().prompt);
  scheduler.advance(10'800s);
  EXPECT_TRUE(policy.state().prompt) << "counting again after the answer";

  // The pause begins at the very moment of the prompt, so a count of 1800 s for pausing would end
  // in the same second as the answer limit. The message checked at the end tells which of the two
  // applies, and one shutdown is expected, not two.
  phase(PlaybackPhase::paused);  // pausing does not stop the answer limit
  scheduler.advance(1799s);
  EXPECT_EQ(shutdowns, 0);
  scheduler.advance(1s);
  EXPECT_EQ(shutdowns, 1);
  EXPECT_EQ(policy.state(), (ListeningInactivityState{false, kUnansweredShutdownMessage}));
}

TEST_F(InactivityTest, LeavingHlsWithdrawsThePromptAndDisconnectHasNoMessage) {
  // Rewound playback counts as listening just as live does, so it leads to the prompt as well.
  phase(PlaybackPhase::rewound);
  scheduler.advance(10'800s);
  ASSERT_TRUE(policy.state().prompt);
  phase(PlaybackPhase::stopped, ListeningMode::stopped);
  EXPECT_EQ(policy.state(), ListeningInactivityState{});
  // More than twice the 1800 s answer limit, so a limit still running after the prompt was
  // withdrawn would show up as a shutdown.
  scheduler.advance(4000s);
  EXPECT_EQ(shutdowns, 0);

  phase(PlaybackPhase::live);
  // Runs the shutdown at once, without a prompt, and leaves the state neutral, so no message about
  // inactivity appears when the user chose to leave.
  runTask(scheduler, policy.disconnectNow());
  EXPECT_EQ(shutdowns, 1);
  EXPECT_EQ(policy.state(), ListeningInactivityState{});
  policy.dispose();
  phase(PlaybackPhase::paused);
  scheduler.advance(4000s);
  EXPECT_EQ(shutdowns, 1) << "disposed";
}

}  // namespace
}  // namespace qv::listening
