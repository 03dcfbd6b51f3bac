// Stream detection and the player port on virtual time, over a scripted
// probe and a scripted listening engine.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "base/completer.h"
#include "base/virtual_scheduler.h"
#include "listening/onboarding/hls_manifest_probe.h"
#include "listening/onboarding/live_playback_hls_player.h"
#include "listening/onboarding/stream_detection_service.h"
#include "listening/playback/live_playback_service.h"
#include "listening/tests/listening_test_support.h"
#include "listening/tests/onboarding_fakes.h"

namespace qv::listening {

// Outside the anonymous namespace: coroutine frames of templates over it
// warn about linkage.
namespace testing {
// done is separate from value because T may itself be an optional: a poll that ended with nothing
// has done set and an empty inner value.
template <typename T>
struct Collected {
  std::optional<T> value;
  bool done = false;
};

// QCoro tasks start at once, so the work is under way when this returns. The out object must
// outlive the task, and a task that throws leaves done false.
template <typename T>
QCoro::Task<> collectInto(QCoro::Task<T> task, Collected<T>* out) {
  out->value.emplace(co_await std::move(task));
  out->done = true;
}

}  // namespace testing

namespace {

using namespace std::chrono_literals;
using testing::Collected;
using testing::collectInto;
using testing::Running;
using testing::runTask;
using testing::ScriptedProbe;
using testing::StepEngine;

TEST(StreamDetection, PollsEveryTenSecondsUntilPlayable) {
  base::VirtualScheduler scheduler;
  auto probe = std::make_shared<ScriptedProbe>(scheduler);
  // One result for each tick: 404 at 10 s, 503 at 20 s and playable at 30 s.
  probe->results = {ManifestProbeResult{ManifestStatus::notStarted, 404, {}, {}},
                    ManifestProbeResult::unreachableFor("http 503", 503),
                    ManifestProbeResult{ManifestStatus::playable, 200, 4s, {}}};
  std::vector<ManifestProbeResult> observed;
  StreamDetectionService detection(probe, QUrl("https://o/streams/s/live.m3u8"), scheduler,
                                   [&](const ManifestProbeResult& r) {
                                     observed.push_back(r);
                                     // Thrown after recording, so the test sees that the observer
                                     // ran and that polling went on regardless.
                                     throw std::runtime_error("observer fault is ignored");
                                   });
  Collected<std::optional<ManifestProbeResult>> first, second;
  auto a = collectInto(detection.pollUntilPlayable(), &first);
  auto b = collectInto(detection.pollUntilPlayable(), &second);
  scheduler.advance(9999ms);
  // The first check comes a full interval after the start, not at once.
  EXPECT_EQ(probe->calls, 0);
  scheduler.advance(1ms);
  EXPECT_EQ(probe->calls, 1);
  scheduler.advance(20s);
  // Three calls for two waiting polls: both hang on the same timer and get the same result.
  // Separate loops would have made six.
  EXPECT_EQ(probe->calls, 3);
  ASSERT_TRUE(first.done && second.done) << "two polls share one";
  EXPECT_EQ(first.value, second.value);
  EXPECT_EQ((*first.value)->status, ManifestStatus::playable);
  // The observer hears of the two results that keep the polling going; the playable one goes to
  // the waiters alone.
  EXPECT_EQ(observed.size(), 2u);
  EXPECT_TRUE(probe->lastStrict);
  scheduler.advance(60s);
  EXPECT_EQ(probe->calls, 3) << "no tick after a playable result";
}

TEST(StreamDetection, StopDisposeAndTimeOut) {
  base::VirtualScheduler scheduler;
  auto probe = std::make_shared<ScriptedProbe>(scheduler);
  StreamDetectionService detection(probe, QUrl("https://o/l.m3u8"), scheduler);

  Collected<std::optional<ManifestProbeResult>> stopped;
  auto a = collectInto(detection.pollUntilPlayable(), &stopped);
  // Stopping completes the waiting poll with nullopt instead of leaving it suspended. The turn
  // lets the resumed coroutine run.
  detection.stopPolling();
  testing::turn(scheduler);
  ASSERT_TRUE(stopped.done);
  EXPECT_EQ(*stopped.value, std::nullopt);
  scheduler.advance(30s);
  EXPECT_EQ(probe->calls, 0);

  // A check that never answers ends at 12 s.
  probe->hold = true;
  Collected<ManifestProbeResult> check;
  auto b = collectInto(detection.checkOnce(), &check);
  scheduler.advance(11999ms);
  EXPECT_FALSE(check.done);
  scheduler.advance(1ms);
  testing::turn(scheduler);
  ASSERT_TRUE(check.done);
  // The deadline yields an ordinary unreachable result, so callers need no separate error path.
  // The probe itself is still held at this point.
  EXPECT_EQ(*check.value, ManifestProbeResult::unreachableFor("timeout"));

  // A poll whose check is in flight during disposal drops its outcome.
  Collected<std::optional<ManifestProbeResult>> disposed;
  auto c = collectInto(detection.pollUntilPlayable(), &disposed);
  // Reaches the first tick, whose probe is held because hold is still set from the check above.
  scheduler.advance(10s);
  detection.dispose();
  // A second dispose must do no harm.
  detection.dispose();
  // Even a playable answer is dropped when it arrives after disposal; the poll ends with nullopt.
  probe->release(ManifestProbeResult{ManifestStatus::playable, 200, {}, {}});
  testing::turn(scheduler);
  ASSERT_TRUE(disposed.done);
  EXPECT_EQ(*disposed.value, std::nullopt);
  Collected<std::optional<ManifestProbeResult>> after;
  // A poll begun after disposal ends at once and does not wait for a tick.
  auto d = collectInto(detection.pollUntilPlayable(), &after);
  testing::turn(scheduler);
  EXPECT_TRUE(after.done && !*after.value);
}

// The token number shows up in the address, so the log tells which source a start used: token 2
// gives live.m3u8?st=2.
HlsSource sourceFor(const std::string& url, DvrWindowOption window, int token) {
  HlsSource s;
  s.playlistUrl = url + "?st=" + std::to_string(token);
  s.dvrWindow = window;
  s.authorizationQuery = "st=" + std::to_string(token);
  return s;
}

// The source callbacks and the engine write to one log, so a test can check their order against
// each other. The player and the real playback service run between them.
class PlayerTest : public ::testing::Test {
 protected:
  PlayerTest() {
    auto scripted = std::make_unique<StepEngine>(calls);
    // Kept for emitting telemetry and setting failures; the service owns the engine.
    engine = scripted.get();
    service = std::make_unique<LivePlaybackService>(std::move(scripted), scheduler);
    auto make = [this](bool fresh) {
      return [this, fresh](std::string url, DvrWindowOption window) -> QCoro::Task<HlsSource> {
        ++tokens;
        // Copied before the possible delay, so a slow source keeps the number it was requested
        // with even if another request comes in meanwhile.
        const int token = tokens;
        calls.push_back(std::string(fresh ? "fresh " : "source ") +
                        std::to_string(static_cast<int>(window)));
        if (fresh && freshDelay.count() > 0) co_await scheduler.delay(freshDelay);
        co_return sourceFor(url, window, token);
      };
    };
    player = std::make_unique<LivePlaybackHlsPlayer>(
        *service, make(false), make(true), [this](bool beginning) { started.push_back(beginning); },
        scheduler);
  }
  void telemetry(double behind, double dvr) {
    PlaybackTelemetry t;
    t.behindLiveSeconds = behind;
    t.dvrSeconds = dvr;
    engine->telemetry_.emit(t);
  }

  // The log and the scheduler are declared before the service and player that refer to them, so
  // they are destroyed after them.
  testing::CallLog calls;
  base::VirtualScheduler scheduler;
  StepEngine* engine = nullptr;
  std::unique_ptr<LivePlaybackService> service;
  std::unique_ptr<LivePlaybackHlsPlayer> player;
  std::vector<bool> started;
  int tokens = 0;
  base::Millis freshDelay{0};
};

// A live start asks for the 30 minute window and a start from the beginning for 12 hours.
constexpr int kLiveWindow = static_cast<int>(DvrWindowOption::minutes30);
constexpr int kHours12 = static_cast<int>(DvrWindowOption::hours12);

TEST_F(PlayerTest, LiveStartsReturnToLiveAndRestartsStayLive) {
  runTask(scheduler, player->startLive("https://o/live.m3u8"));
  // The source is fetched before the old playback is stopped, and the return to live comes last.
  EXPECT_EQ(calls, (testing::CallLog{"source " + std::to_string(kLiveWindow), "stop",
                                     "start https://o/live.m3u8?st=1", "live"}));
  EXPECT_EQ(started, std::vector<bool>{false});
  calls.clear();
  // Although playback is 7.6 s behind, the restart below ends with live and no seek: a session
  // started live returns to the live edge.
  telemetry(7.6, 30);
  runTask(scheduler, player->restartWithFreshToken());
  EXPECT_EQ(calls, (testing::CallLog{"fresh " + std::to_string(kLiveWindow), "stop",
                                     "start https://o/live.m3u8?st=2", "live"}));
  EXPECT_EQ(started.size(), 1u) << "a restart is no start";

  calls.clear();
  runTask(scheduler, player->stop());
  runTask(scheduler, player->stop());
  EXPECT_EQ(calls, testing::CallLog{"stop"}) << "stop twice stops the service once";
  // Stopping made the player forget its session, so not even a fresh source is requested.
  runTask(scheduler, player->restartWithFreshToken());
  EXPECT_EQ(calls, testing::CallLog{"stop"}) << "nothing remembered, nothing restarted";
}

TEST_F(PlayerTest, ARestartWhoseSourceArrivesAfterListeningStoppedStartsNothing) {
  runTask(scheduler, player->startLive("https://o/live.m3u8"));
  // The delay opens a gap in which the restart has asked for its source but not started yet.
  freshDelay = std::chrono::milliseconds(1000);
  testing::Running restart(player->restartWithFreshToken());
  testing::turn(scheduler);
  // Stops the service directly, not through the player, so the restart has to notice by itself
  // that listening ended.
  runTask(scheduler, service->stop());
  calls.clear();
  scheduler.advance(std::chrono::milliseconds(1000));
  testing::turn(scheduler);
  EXPECT_TRUE(restart.done());
  EXPECT_EQ(calls, testing::CallLog{}) << "no start after the stop";
  EXPECT_EQ(service->snapshot().mode, ListeningMode::stopped);
}

TEST_F(PlayerTest, BeginningSeeksBackAfterTheBufferAndRestartsKeepThePlace) {
  Running start(player->startFromBeginning("https://o/live.m3u8", 95s));
  testing::turn(scheduler);
  EXPECT_FALSE(start.done()) << "waits for the buffer";
  // Two seconds of reported buffer release the wait, and only then is the 95 s seek sent, as 95000
  // ms.
  telemetry(0, 2);
  testing::turn(scheduler);
  ASSERT_TRUE(start.done());
  EXPECT_EQ(calls, (testing::CallLog{"source " + std::to_string(kHours12), "stop",
                                     "start https://o/live.m3u8?st=1", "seek 95000"}));
  EXPECT_EQ(started, std::vector<bool>{true});

  struct Case {
    double behind;
    testing::CallLog tail;
  };
  const Case cases[] = {
      {2.4, {"fresh " + std::to_string(kHours12), "stop", "start"}},
      {7.6, {"fresh " + std::to_string(kHours12), "stop", "start", "seek 8000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.behind);
    telemetry(c.behind, 50);
    calls.clear();
    Running restart(player->restartWithFreshToken());
    testing::turn(scheduler);
    // Without new telemetry a restart that has to seek would stay waiting for its buffer.
    telemetry(0, 1);  // the restarted playback buffers again
    testing::turn(scheduler);
    ASSERT_TRUE(restart.done());
    // Cuts the address, whose token changes with each restart. Lines without an address stay
    // whole, since find() then returns npos.
    for (auto& call : calls) call = call.substr(0, call.find(" https"));
    EXPECT_EQ(calls, c.tail);
  }
}

TEST_F(PlayerTest, TheBufferWaitEndsAfterTenSecondsAndFailuresPassOn) {
  Running start(player->startFromBeginning("https://o/live.m3u8", 5s));
  scheduler.advance(9999ms);
  EXPECT_FALSE(start.done());
  scheduler.advance(1ms);
  testing::turn(scheduler);
  ASSERT_TRUE(start.done());
  // Running out of time is not an error: the seek is sent even though no buffer was reported.
  EXPECT_EQ(calls.back(), "seek 5000");

  engine->failStart = true;
  started.clear();
  // The engine's own message reaches the caller unchanged through both the service and the player.
  EXPECT_EQ(testing::failureOf(scheduler, player->startLive("https://o/live.m3u8")),
            "engine start failed");
  EXPECT_TRUE(started.empty()) << "no start callback after a failure";
}

}  // namespace
}  // namespace qv::listening
