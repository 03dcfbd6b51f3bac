// The listening service over a scripted engine, over the native engine with
// scripted library functions and over the engine built at its first use, on
// virtual time.
#include "listening/playback/live_playback_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "base/completer.h"
#include "base/virtual_scheduler.h"
#include "listening/playback/deferred_listening_engine.h"
#include "listening/playback/ffi_listening_engine.h"
#include "listening/playback/listening_errors.h"
#include "listening/playback/unavailable_listening_engine.h"
#include "listening/tests/listening_fakes.h"
#include "listening/tests/listening_test_support.h"

namespace qv::listening {
namespace {

using namespace std::chrono_literals;
using testing::CallLog;
using testing::failureOf;
using testing::Running;
using testing::runTask;

// Records its commands; a held command waits until released.
class ScriptedEngine final : public ListeningEngine {
 public:
  ScriptedEngine(CallLog& log, base::Scheduler& scheduler) : calls(log), scheduler_(scheduler) {}

  // On failure the failed phase goes out before the exception, so the service gets both the event
  // and the error. On success the live phase is emitted just before the task ends.
  QCoro::Task<> startHls(HlsSource source) override {
    co_await step("start " + source.playlistUrl);
    if (failStart) {
      states_.emit(PlaybackPhase::failed);
      throw ListeningStateError("Native HLS playback could not start");
    }
    states_.emit(PlaybackPhase::live);
  }
  // A successful stop emits nothing, so a stopped snapshot after it is the service's own work. A
  // failing one announces the stopped phase and empty telemetry first and then throws.
  QCoro::Task<> stop() override {
    co_await step("stop");
    if (failStop) {
      states_.emit(PlaybackPhase::stopped);
      telemetry_.emit(PlaybackTelemetry{});
    }
    if (failStop) throw ListeningStateError("HLS output detach failed; native source was stopped");
  }
  QCoro::Task<> pause() override { co_await step("pause"); }
  QCoro::Task<> seekBehindLive(std::chrono::microseconds offset) override {
    // The offset is logged in whole milliseconds: 5 s is 5,000,000 µs and gives "seek 5000".
    co_await step("seek " + std::to_string(offset.count() / 1000));
  }
  QCoro::Task<> returnToLive() override { co_await step("live"); }
  QCoro::Task<> dispose() override { co_await step("dispose"); }
  base::Broadcast<PlaybackPhase>& states() override { return states_; }
  base::Broadcast<PlaybackTelemetry>& telemetry() override { return telemetry_; }

  // The next command waits here until release().
  void hold() { held_.emplace(scheduler_); }
  // Covers both moments of a release: a hold no command has reached yet, which then lets the next
  // one through, and a command already parked in step().
  void release() {
    if (held_) held_->complete(true);
    if (waiting_) waiting_->complete(true);
  }

  CallLog& calls;
  bool failStart = false;
  bool failStop = false;
  base::Broadcast<PlaybackPhase> states_;
  base::Broadcast<PlaybackTelemetry> telemetry_;

 private:
  // Logs before it waits, so the log shows a command as soon as it reaches the engine, even while
  // it is held. Taking the hold clears it, so one hold parks one command and later ones pass.
  QCoro::Task<> step(std::string call) {
    calls.push_back(std::move(call));
    if (held_) {
      waiting_ = held_;
      held_.reset();
      auto waiting = waiting_->operator co_await();  // named: g++ 12 and co_await
      co_await waiting;
    }
  }

  base::Scheduler& scheduler_;
  std::optional<base::Completer<bool>> held_;
  std::optional<base::Completer<bool>> waiting_;
};

HlsSource sourceAt(const std::string& url) {
  HlsSource s;
  s.playlistUrl = url;
  s.authorizationQuery = "st=t1";
  return s;
}

// The members' order matters, since they are destroyed in reverse: the subscription goes first,
// before the list its callback writes to, and the service with its engine goes before the log and
// the scheduler the engine refers to.
class ListeningServiceTest : public ::testing::Test {
 protected:
  ListeningServiceTest() {
    auto scripted = std::make_unique<ScriptedEngine>(calls, scheduler);
    // The service owns the engine. This plain pointer lets a test script it and is valid as long
    // as the service lives.
    engine = scripted.get();
    service = std::make_unique<LivePlaybackService>(std::move(scripted), scheduler);
    sub = service->changes().subscribe([this](const ListeningSnapshot& s) { seen.push_back(s); });
  }
  std::string failure(QCoro::Task<> task) { return failureOf(scheduler, std::move(task)); }

  CallLog calls;
  base::VirtualScheduler scheduler;
  ScriptedEngine* engine = nullptr;
  std::unique_ptr<LivePlaybackService> service;
  std::vector<ListeningSnapshot> seen;
  base::Subscription sub;
};

// Even a first start sends the engine a stop, so no earlier playback can overlap the new one.
TEST_F(ListeningServiceTest, StartStopsFirstThenWaitsThenFollowsTheEngine) {
  EXPECT_EQ(service->snapshot(), ListeningSnapshot::stopped());
  runTask(scheduler, service->startHls(sourceAt("https://a/1.m3u8")));
  EXPECT_EQ(calls, (CallLog{"stop", "start https://a/1.m3u8"}));
  ASSERT_GE(seen.size(), 2u);
  // The list ends with the service's own waiting snapshot and then the live one caused by the
  // engine, so waiting is the last but one.
  const ListeningSnapshot& waiting = seen[seen.size() - 2];
  EXPECT_EQ(waiting.mode, ListeningMode::hls);
  EXPECT_EQ(waiting.phase, PlaybackPhase::waiting);
  EXPECT_EQ(service->snapshot().phase, PlaybackPhase::live);

  PlaybackTelemetry t;
  t.behindLiveSeconds = 2.5;
  engine->telemetry_.emit(t);
  EXPECT_EQ(service->snapshot().telemetry, t);
  EXPECT_EQ(service->snapshot().mode, ListeningMode::hls) << "engine events never change the mode";

  // Stopping twice stops the engine twice and publishes the stopped snapshot twice.
  seen.clear();
  runTask(scheduler, service->stop());
  runTask(scheduler, service->stop());
  // One stop came from the start above and two from the explicit calls. The snapshots were cleared
  // after the start, so only two stopped ones are counted.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "stop"), 3);
  EXPECT_EQ(seen.back(), ListeningSnapshot::stopped());
  EXPECT_EQ(std::count(seen.begin(), seen.end(), ListeningSnapshot::stopped()), 2);
}

// The caller gets the engine's message, while the snapshot shows a general sentence of the
// service's own.
TEST_F(ListeningServiceTest, AFailedStartShowsTheFailureUntilTheNextStop) {
  engine->failStart = true;
  EXPECT_EQ(failure(service->startHls(sourceAt("https://a/1.m3u8"))),
            "Native HLS playback could not start");
  EXPECT_EQ(service->snapshot().mode, ListeningMode::hls);
  EXPECT_EQ(service->snapshot().phase, PlaybackPhase::failed);
  EXPECT_EQ(service->snapshot().failure, "Playback failed");
  runTask(scheduler, service->stop());
  EXPECT_EQ(service->snapshot(), ListeningSnapshot::stopped());

  // A failed engine stop reaches the caller; the service sets nothing itself.
  engine->failStart = false;
  runTask(scheduler, service->startHls(sourceAt("https://a/1.m3u8")));
  // Set only after the start has finished, because a start stops the engine first and would fail
  // on that stop.
  engine->failStop = true;
  seen.clear();
  EXPECT_EQ(failure(service->stop()), "HLS output detach failed; native source was stopped");
  // The engine's event changed the phase, but its exception kept the service from publishing the
  // stopped snapshot, so the mode is still hls.
  EXPECT_EQ(service->snapshot().mode, ListeningMode::hls);
  EXPECT_EQ(service->snapshot().phase, PlaybackPhase::stopped) << "as the engine announced";
}

// A command is checked twice: when it is called, so that a hopeless one never enters the queue,
// and when its turn comes, because commands ahead of it may have changed the mode.
TEST_F(ListeningServiceTest, PreconditionsAreCheckedWhenCalledAndWhenRun) {
  struct Case {
    const char* name;
    std::function<QCoro::Task<>(LivePlaybackService&)> call;
    const char* error;
  };
  const Case cases[] = {
      {"seek while stopped", [](auto& s) { return s.seekBehindLive(10s); },
       "DVR seek requires HLS and a non-negative offset"},
      {"return while stopped", [](auto& s) { return s.returnToLive(); },
       "Returning to live requires HLS playback"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    EXPECT_EQ(failure(c.call(*service)), c.error);
    EXPECT_TRUE(calls.empty()) << "nothing queued";
  }
  runTask(scheduler, service->startHls(sourceAt("https://a/1.m3u8")));
  calls.clear();
  // One microsecond below zero is enough to be refused, with the same sentence as a seek while
  // stopped, though the mode is hls here.
  EXPECT_EQ(failure(service->seekBehindLive(-1us)), cases[0].error);
  EXPECT_TRUE(calls.empty());

  // Accepted while listening, refused when it runs after a queued stop.
  engine->hold();
  // The stop parks inside the engine, so the mode is still hls when the seek is called and the
  // first check passes. After the release the stop completes, the second check fails and no seek
  // reaches the engine.
  Running stopping(service->stop());
  Running seeking(service->seekBehindLive(5s));
  engine->release();
  testing::turn(scheduler);
  ASSERT_TRUE(seeking.done());
  ASSERT_TRUE(seeking.error());
  EXPECT_EQ(calls, CallLog{"stop"});

  runTask(scheduler, service->startHls(sourceAt("https://a/1.m3u8")));
  runTask(scheduler, service->seekBehindLive(5s));
  runTask(scheduler, service->pause());
  runTask(scheduler, service->returnToLive());
  // Only the last three calls are compared, because the start before them logged its own stop and
  // start.
  EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
            (CallLog{"seek 5000", "pause", "live"}));
}

// The hold catches the stop that belongs to the first start, so all three commands are queued
// before any of them finishes.
TEST_F(ListeningServiceTest, CommandsRunOneAfterTheOtherAndAFailureDoesNotStopTheChain) {
  engine->failStart = true;
  engine->hold();
  Running first(service->startHls(sourceAt("https://a/1.m3u8")));
  Running second(service->stop());
  Running third(service->startHls(sourceAt("https://a/2.m3u8")));
  // QCoro tasks begin running when called, so the first command is in the engine before the
  // scheduler has turned at all.
  EXPECT_EQ(calls, CallLog{"stop"}) << "the first command is held";
  engine->release();
  engine->failStart = true;
  testing::turn(scheduler);
  EXPECT_TRUE(first.done() && first.error());
  EXPECT_TRUE(second.done() && !second.error());
  EXPECT_TRUE(third.done() && third.error());
  // In order: stop and start of the first command, which fails, the explicit stop, then stop and
  // start of the third. A failed command hands its error to its own caller and the next still
  // runs.
  EXPECT_EQ(calls,
            (CallLog{"stop", "start https://a/1.m3u8", "stop", "stop", "start https://a/2.m3u8"}));
}

// The engine must see one stop and one dispose although disposal is asked for twice, and both
// callers must get an answer.
TEST_F(ListeningServiceTest, DisposalRunsAfterQueuedCommandsAndRefusesLaterOnes) {
  runTask(scheduler, service->startHls(sourceAt("https://a/1.m3u8")));
  calls.clear();
  engine->hold();
  Running pausing(service->pause());
  // Calling is enough to start the disposal, so the service counts as disposed from here on
  // although the pause ahead is still held.
  QCoro::Task<> first = service->dispose();
  QCoro::Task<> second = service->dispose();
  // These fail while the pause is still parked, so the refusal comes at the call and does not wait
  // for the queue.
  EXPECT_EQ(failure(service->stop()), "LivePlaybackService disposed");
  EXPECT_EQ(failure(service->seekBehindLive(1s)), "LivePlaybackService disposed");
  engine->release();
  runTask(scheduler, std::move(first));
  runTask(scheduler, std::move(second));
  EXPECT_TRUE(pausing.done());
  EXPECT_EQ(calls, (CallLog{"pause", "stop", "dispose"}));
  EXPECT_EQ(service->snapshot(), ListeningSnapshot::stopped());
  const auto count = seen.size();
  // The engine object is still there, as the service owns it, so this emission tests that the
  // service dropped its subscription.
  engine->states_.emit(PlaybackPhase::live);
  EXPECT_EQ(seen.size(), count) << "no longer following the engine";
}

// Playback commands fail with the reason, while stop and dispose succeed, so a caller can clean up
// without asking whether the engine works.
TEST(ListeningServiceUnavailable, FailsWithTheReasonAndStaysSilent) {
  base::VirtualScheduler scheduler;
  LivePlaybackService service(std::make_unique<UnavailableListeningEngine>("cannot open x"),
                              scheduler);
  EXPECT_FALSE(service.supportsConcurrentVoiceOutput());
  CallLog unused;
  service.configureProgramOutputAttachment(std::make_shared<testing::FakeAttachment>(unused));
  EXPECT_FALSE(service.supportsConcurrentVoiceOutput()) << "ignored for this engine";
  runTask(scheduler, service.setVoiceOutputActive(false));
  // Accepted before any start. The same call is refused further down, once the failed start has
  // left the mode at hls.
  runTask(scheduler, service.setVoiceOutputActive(true));
  EXPECT_EQ(failureOf(scheduler, service.startHls(sourceAt("https://a/1.m3u8"))),
            "Native HLS playback is unavailable: cannot open x");
  EXPECT_EQ(failureOf(scheduler, service.pause()),
            "Native HLS playback is unavailable: cannot open x");
  EXPECT_EQ(service.snapshot().mode, ListeningMode::hls) << "the start got as far as waiting";
  EXPECT_EQ(failureOf(scheduler, service.setVoiceOutputActive(true)),
            "Concurrent voice and HLS output is unavailable");
  runTask(scheduler, service.stop());
  runTask(scheduler, service.dispose());
}

// The bindings and the attachment write to one log, so the order of calls across the two can be
// checked.
TEST(ListeningServiceNative, VoiceOutputGoesThroughTheNativeEngine) {
  base::VirtualScheduler scheduler;
  CallLog calls;
  auto plugin = std::make_shared<testing::FakeAttachment>(calls);
  auto engine = std::make_unique<FfiListeningEngine>(std::make_unique<testing::FakeBindings>(calls),
                                                     "/dvr", scheduler, scheduler.clock());
  LivePlaybackService service(std::move(engine), scheduler);
  EXPECT_FALSE(service.supportsConcurrentVoiceOutput()) << "no attachment yet";
  service.configureProgramOutputAttachment(plugin);
  EXPECT_TRUE(service.supportsConcurrentVoiceOutput());

  // Asked for before playback exists, so the service has to keep the wish and the engine has to
  // act on it during the start.
  runTask(scheduler, service.setVoiceOutputActive(true));
  EXPECT_TRUE(service.snapshot().voiceOutputActive);
  HlsSource source = sourceAt("https://origin.test/streams/s/live.m3u8?st=t1");
  runTask(scheduler, service.startHls(source));
  EXPECT_TRUE(service.snapshot().voiceOutputActive) << "kept through the start";
  EXPECT_EQ(service.snapshot().phase, PlaybackPhase::live);
  // Being the last entry, the attach came after the native calls that started playback.
  EXPECT_EQ(calls.back(), "plugin attach 21");
  runTask(scheduler, service.dispose());
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "destroy"), 1);
}

// The native engine built at the first start: nothing before it opens the
// library, and what was asked before reaches the engine once built.
TEST(ListeningServiceDeferred, OpensTheEngineAtTheFirstStartOnly) {
  // The factory counts its calls, and the fake library logs its own, so both a premature open and
  // a premature native call would show.
  base::VirtualScheduler scheduler;
  CallLog calls;
  int opens = 0;
  auto deferred =
      std::make_unique<DeferredListeningEngine>([&]() -> std::unique_ptr<ListeningEngine> {
        ++opens;
        return std::make_unique<FfiListeningEngine>(std::make_unique<testing::FakeBindings>(calls),
                                                    "/dvr", scheduler, scheduler.clock());
      });
  // Stays valid after the move below, since moving a unique_ptr changes the owner and not the
  // address. The service must outlive its use.
  DeferredListeningEngine& engine = *deferred;
  LivePlaybackService service(std::move(deferred), scheduler);
  service.configureProgramOutputAttachment(std::make_shared<testing::FakeAttachment>(calls));
  EXPECT_TRUE(service.supportsConcurrentVoiceOutput());
  // A stop, a voice wish and an attachment all arrive before the engine exists. They must be
  // answered or remembered without building it.
  runTask(scheduler, service.stop());
  runTask(scheduler, service.setVoiceOutputActive(true));
  EXPECT_EQ(service.snapshot().mode, ListeningMode::stopped);
  EXPECT_TRUE(service.snapshot().voiceOutputActive);
  EXPECT_EQ(opens, 0);
  // The message is evaluated only when the check fails, and then the log has a first entry, so
  // front() is never called on an empty one.
  EXPECT_TRUE(calls.empty()) << calls.front();

  const HlsSource source = sourceAt("https://origin.test/streams/s/live.m3u8?st=t1");
  runTask(scheduler, service.startHls(source));
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(service.snapshot().phase, PlaybackPhase::live) << "the engine's phases reach it";
  EXPECT_EQ(calls.back(), "plugin attach 21") << "the wish and the attachment were handed on";
  EXPECT_FALSE(engine.unavailableReason());
  // A second start reuses the engine, so there is still one open, and one destroy at the end.
  runTask(scheduler, service.startHls(source));
  runTask(scheduler, service.dispose());
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "destroy"), 1);
}

// The exception from the factory is turned into the reason that later commands report. The open is
// not tried again: pause, stop and dispose follow and the count stays at 1.
TEST(ListeningServiceDeferred, AFailedOpenAnswersAsTheUnavailableEngine) {
  base::VirtualScheduler scheduler;
  int opens = 0;
  auto deferred =
      std::make_unique<DeferredListeningEngine>([&]() -> std::unique_ptr<ListeningEngine> {
        ++opens;
        throw std::runtime_error("cannot open x");
      });
  DeferredListeningEngine& engine = *deferred;
  LivePlaybackService service(std::move(deferred), scheduler);
  int events = 0;
  // Listens to the engine and not to the service, which publishes a waiting snapshot of its own
  // during a start. The failure must arrive as an exception only, without a phase event.
  auto phases = engine.states().subscribe([&](PlaybackPhase) { ++events; });
  runTask(scheduler, service.setVoiceOutputActive(true));
  // The voice wish is accepted without an open, so the missing library is noticed only at the
  // start.
  EXPECT_EQ(opens, 0);
  EXPECT_EQ(failureOf(scheduler, service.startHls(sourceAt("https://a/1.m3u8"))),
            "Native HLS playback is unavailable: cannot open x");
  EXPECT_EQ(engine.unavailableReason(), "cannot open x");
  EXPECT_FALSE(service.supportsConcurrentVoiceOutput());
  EXPECT_EQ(failureOf(scheduler, service.setVoiceOutputActive(true)),
            "Concurrent voice and HLS output is unavailable");
  EXPECT_EQ(failureOf(scheduler, service.pause()),
            "Native HLS playback is unavailable: cannot open x");
  runTask(scheduler, service.stop());
  runTask(scheduler, service.dispose());
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(events, 0);
}

// The stop that belongs to a disposal must not build an engine just to shut it down. The factory's
// null result is never used, and there is no reason to report because no open was tried.
TEST(ListeningServiceDeferred, ADisposalBeforeAnyUseOpensNothing) {
  base::VirtualScheduler scheduler;
  int opens = 0;
  auto deferred =
      std::make_unique<DeferredListeningEngine>([&]() -> std::unique_ptr<ListeningEngine> {
        ++opens;
        return nullptr;
      });
  DeferredListeningEngine& engine = *deferred;
  LivePlaybackService service(std::move(deferred), scheduler);
  runTask(scheduler, service.dispose());
  EXPECT_FALSE(engine.unavailableReason());
  EXPECT_EQ(opens, 0);
}

}  // namespace
}  // namespace qv::listening
