// The native listening engine over scripted library functions and a scripted
// plug-in, on virtual time.
#include "listening/playback/ffi_listening_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "base/virtual_scheduler.h"
#include "listening/playback/listening_errors.h"
#include "listening/tests/listening_fakes.h"
#include "listening/tests/listening_test_support.h"

namespace qv::listening {
namespace {

using namespace std::chrono_literals;
using testing::CallLog;
using testing::failureOf;
using testing::FakeAttachment;
using testing::FakeBindings;
using testing::Running;
using testing::runTask;

// The query repeats the authorizationQuery of sourceFor(), and both show up in the logged start
// calls.
constexpr const char* kUrl = "https://origin.test/streams/s1/live.m3u8?st=t1";

HlsSource sourceFor(DvrWindowOption window = DvrWindowOption::minutes30) {
  HlsSource s;
  s.playlistUrl = kUrl;
  s.dvrWindow = window;
  s.authorizationQuery = "st=t1";
  return s;
}

// Holds an engine wired to two fakes that write into one call log, so a test can check the order
// of library and plug-in calls against each other. Members are destroyed in reverse order: the
// subscriptions go first, then the engine, and the scheduler and the log it works with go last.
class ListeningEngineTest : public ::testing::Test {
 public:
  ListeningEngineTest() { make(); }

  // Also called again by the failed-start test to replace the engine. It reads the plugin member,
  // so a new plug-in must be assigned before the call.
  void make() {
    auto bindings = std::make_unique<FakeBindings>(calls);
    // Taken before the move, since the engine then owns the bindings; the pointer must not be used
    // once that engine is gone.
    native = bindings.get();
    engine = std::make_unique<FfiListeningEngine>(std::move(bindings), "/home/u/.cache/dvr",
                                                  scheduler, scheduler.clock());
    engine->configureProgramOutputAttachment(plugin);
    phaseSub = engine->states().subscribe([this](const PlaybackPhase& p) { phases.push_back(p); });
    telemetrySub = engine->telemetry().subscribe(
        [this](const PlaybackTelemetry& t) { telemetry.push_back(t); });
  }
  void start(HlsSource source = sourceFor()) { runTask(scheduler, engine->startHls(source)); }
  std::string failure(QCoro::Task<> task) { return failureOf(scheduler, std::move(task)); }
  // The last phase announced on the stream, not a question to the engine; with nothing announced
  // it counts as stopped.
  PlaybackPhase phase() const { return phases.empty() ? PlaybackPhase::stopped : phases.back(); }
  // Needs at least one telemetry event before it, as back() on an empty vector is undefined.
  const PlaybackTelemetry& last() const { return telemetry.back(); }
  bool logged(const std::string& call) const {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }

  CallLog calls;
  base::VirtualScheduler scheduler;
  std::shared_ptr<FakeAttachment> plugin = std::make_shared<FakeAttachment>(calls);
  FakeBindings* native = nullptr;
  std::unique_ptr<FfiListeningEngine> engine;
  std::vector<PlaybackPhase> phases;
  std::vector<PlaybackTelemetry> telemetry;
  base::Subscription phaseSub, telemetrySub;
};

TEST_F(ListeningEngineTest, CreatesTheLibraryEngineOnceWithItsBudget) {
  // Comparing the whole log shows that construction makes this single call and no other.
  EXPECT_EQ(calls, CallLog{"create /home/u/.cache/dvr 30 536870912"});
  EXPECT_TRUE(phases.empty()) << "idle: the poll reads nothing";

  CallLog log;
  auto refuse = std::make_unique<FakeBindings>(log);
  // A handle of 0 is how the fake library reports that it has no engine to give; the constructor
  // must turn that into an exception.
  refuse->handle = 0;
  try {
    FfiListeningEngine none(std::move(refuse), "/dvr", scheduler, scheduler.clock());
    FAIL();
  } catch (const ListeningStateError& e) {
    EXPECT_STREQ(e.what(), "Native listening engine unavailable");
  }
  try {
    // A cache path of nothing but spaces and tabs is refused just as a missing one would be.
    FfiListeningEngine blank(std::make_unique<FakeBindings>(log), "  \t", scheduler,
                             scheduler.clock());
    FAIL();
  } catch (const ListeningArgumentError& e) {
    EXPECT_STREQ(e.what(), "Invalid native listening engine configuration");
  }
}

TEST_F(ListeningEngineTest, StateCodesBecomePhases) {
  struct Row {
    int32_t code;
    PlaybackPhase phase;
  };
  // Codes outside 0 to 9, here -1 and 10, must map to failed rather than to some harmless phase.
  const Row rows[] = {
      {0, PlaybackPhase::stopped}, {1, PlaybackPhase::waiting}, {2, PlaybackPhase::waiting},
      {3, PlaybackPhase::live},    {4, PlaybackPhase::stalled}, {5, PlaybackPhase::waiting},
      {6, PlaybackPhase::rewound}, {7, PlaybackPhase::waiting}, {8, PlaybackPhase::stalled},
      {9, PlaybackPhase::failed},  {-1, PlaybackPhase::failed}, {10, PlaybackPhase::failed}};
  for (const Row& r : rows) {
    EXPECT_EQ(FfiListeningEngine::phaseForState(r.code), r.phase) << "code " << r.code;
  }
}

TEST_F(ListeningEngineTest, TelemetryFromTheLibraryCounters) {
  struct Case {
    int32_t code;
    int64_t liveEdge;
    int64_t playout;
    PlaybackPhase phase;
    double behind;
  };
  // Counters are in frames at 48000 per second. Code 5 with the edge at 96000 and playout at 48000
  // is (96000 - 48000) / 48000 = 1.0 second behind. Code 3 has the same counters but reports 0.0,
  // because live playback counts as not behind at all.
  const Case cases[] = {
      {5, 96'000, 48'000, PlaybackPhase::waiting, 1.0},
      {3, 96'000, 48'000, PlaybackPhase::live, 0.0},
      {6, 144'000, 48'000, PlaybackPhase::rewound, 2.0},
      {6, 48'000, 96'000, PlaybackPhase::rewound, 0.0},  // playout ahead counts as 0
  };
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    native->stateCode = c.code;
    native->liveEdge = c.liveEdge;
    native->playout = c.playout;
    native->dvr = 480'000;
    // One poll period; the new counters are not seen before the next poll.
    scheduler.advance(250ms);
    EXPECT_EQ(phase(), c.phase);
    EXPECT_DOUBLE_EQ(last().behindLiveSeconds, c.behind);
    EXPECT_DOUBLE_EQ(last().liveEdgeSeconds, c.liveEdge / 48'000.0);
    EXPECT_DOUBLE_EQ(last().playoutSeconds, c.playout / 48'000.0);
    EXPECT_DOUBLE_EQ(last().dvrSeconds, 10.0);
  }
  // Nothing moved: no event.
  const auto count = telemetry.size();
  // Four polls with the same counters, none of which may repeat the telemetry.
  scheduler.advance(1s);
  EXPECT_EQ(telemetry.size(), count);
}

TEST_F(ListeningEngineTest, PausedPlaybackFallsBehindTheGrowingLiveEdge) {
  native->liveEdge = native->playout = 48'000;
  start();
  runTask(scheduler, engine->pause());
  EXPECT_TRUE(logged("pause"));
  EXPECT_EQ(phase(), PlaybackPhase::paused);
  // The edge moves on while playout stays at 48000, so the listener is (192000 - 48000) / 48000 =
  // 3.0 seconds behind. The library still reports code 3, and the engine's own paused flag has to
  // win over it.
  native->liveEdge = 48'000 * 4;
  scheduler.advance(250ms);
  EXPECT_EQ(phase(), PlaybackPhase::paused) << "code 3 while paused";
  EXPECT_DOUBLE_EQ(last().behindLiveSeconds, 3.0);

  runTask(scheduler, engine->pause());  // toggles back
  EXPECT_TRUE(logged("resume"));
  EXPECT_EQ(phase(), PlaybackPhase::live);

  native->pauseOk = false;
  runTask(scheduler, engine->pause());
  EXPECT_FALSE(engine->paused()) << "a refused pause changes nothing";
}

TEST_F(ListeningEngineTest, AStallOfTwentySecondsFails) {
  start();
  native->stateCode = 4;
  engine->poll();  // the stall begins here
  EXPECT_EQ(phase(), PlaybackPhase::stalled);
  // Only the clock is moved here and poll() is called by hand, so the two checks fall at exactly
  // 19.9 and 20.0 seconds. The limit is inclusive: 19900 + 100 = 20000 ms already fails.
  scheduler.clock().advance(19'900ms);
  engine->poll();
  EXPECT_EQ(phase(), PlaybackPhase::stalled);
  scheduler.clock().advance(100ms);
  engine->poll();
  EXPECT_EQ(phase(), PlaybackPhase::failed);

  // Audio again restarts the count.
  native->stateCode = 3;
  engine->poll();
  EXPECT_EQ(phase(), PlaybackPhase::live);
  // Code 8 counts as a stall just as code 4 does. Had the earlier stall not been forgotten, the
  // 19.9 seconds below would add to it and the phase would be failed.
  native->stateCode = 8;
  engine->poll();
  scheduler.clock().advance(19'900ms);
  engine->poll();
  EXPECT_EQ(phase(), PlaybackPhase::stalled);
}

TEST_F(ListeningEngineTest, SeeksOlderThanTheLocalDvrGoToTheServerWindow) {
  // 600 seconds of local DVR against 7200 on the server, so seeks up to 600 seconds stay in the
  // library and older ones go to the plug-in.
  native->dvr = 600 * 48'000;
  plugin->window = HlsSeekableWindow{false, true, 7200.0};
  start();
  EXPECT_DOUBLE_EQ(last().dvrSeconds, 7200.0) << "the larger of the two windows";

  // Within the local DVR, to the millisecond (0 is the live edge).
  runTask(scheduler, engine->seekBehindLive(30'500ms));
  EXPECT_TRUE(logged("seek 30500"));
  runTask(scheduler, engine->seekBehindLive(0ms));
  EXPECT_TRUE(logged("seek 0"));

  calls.clear();
  runTask(scheduler, engine->seekBehindLive(900s));
  // 900 seconds is past the local 600. The library goes back to live and stops its ingest before
  // the plug-in seeks, so the two do not both work on the stream.
  EXPECT_EQ(calls, (CallLog{"live", "ingest off", "plugin seek 900"}));
  EXPECT_EQ(engine->serverWindowOffset(), std::chrono::microseconds(900s));
  EXPECT_EQ(phase(), PlaybackPhase::rewound) << "the library is live, the player is not";
  EXPECT_DOUBLE_EQ(last().behindLiveSeconds, 900.0);

  // Past even the server's 7200 seconds, so there is no window left to try.
  EXPECT_EQ(failure(engine->seekBehindLive(8000s)),
            "This position is older than the available DVR window");

  // Ten seconds paused inside the server window: it resumes ten seconds later.
  runTask(scheduler, engine->pause());
  scheduler.advance(10s);
  EXPECT_DOUBLE_EQ(last().behindLiveSeconds, 910.0);
  calls.clear();
  runTask(scheduler, engine->pause());
  // Resuming repeats the whole server seek at the new distance, 900 + 10 = 910 seconds, instead of
  // letting the player carry on from where it was.
  EXPECT_EQ(calls, (CallLog{"resume", "live", "ingest off", "plugin seek 910"}));

  calls.clear();
  runTask(scheduler, engine->returnToLive());
  // The reverse of the server seek: the player leaves the window first, and ingest is on again
  // before the library is asked for live.
  EXPECT_EQ(calls, (CallLog{"plugin live", "ingest on", "live"}));
  EXPECT_EQ(phase(), PlaybackPhase::live);
  EXPECT_DOUBLE_EQ(last().behindLiveSeconds, 0.0);
}

TEST_F(ListeningEngineTest, ServerWindowSeekFailures) {
  native->dvr = 60 * 48'000;
  start();
  // No window reported yet: nothing there to seek to.
  EXPECT_EQ(failure(engine->seekBehindLive(61s)),
            "This position is older than the available DVR window");

  plugin->window = HlsSeekableWindow{false, true, 3600.0};
  // The engine works with the last window it was told, and asks again after eight polls of 250 ms,
  // which is 2 seconds. Without this wait the seek below would still be judged by the earlier
  // answer.
  scheduler.advance(2s);  // the next refresh
  plugin->seekOk = false;
  calls.clear();
  EXPECT_EQ(failure(engine->seekBehindLive(120s)),
            "The platform player could not seek the server window");
  // Ingest was already off when the player refused, so it has to be turned on again; otherwise the
  // library would be left live without data.
  EXPECT_EQ(calls, (CallLog{"live", "ingest off", "plugin seek 120", "ingest on"}));
  EXPECT_FALSE(engine->serverWindowOffset());

  native->seekOk = false;
  // 10 seconds lies within the local 60, so this is the library's refusal and the plug-in is not
  // involved.
  EXPECT_EQ(failure(engine->seekBehindLive(10s)), "DVR seek could not be started");
  EXPECT_EQ(failure(engine->seekBehindLive(-1ms)), "DVR seek could not be started");
  native->returnOk = false;
  EXPECT_EQ(failure(engine->returnToLive()), "Could not return to live playback");
  runTask(scheduler, engine->stop());
  EXPECT_EQ(failure(engine->seekBehindLive(1s)), "DVR seek could not be started");
}

TEST_F(ListeningEngineTest, TheServerWindowIsAskedEveryEighthPollAndGivenUpAfterThreeFailures) {
  start();
  EXPECT_EQ(plugin->windowRequests, 1) << "the first poll after the start";
  // Seven polls of 250 ms; the eighth, at 2 seconds, is the one that asks again.
  scheduler.advance(1750ms);
  EXPECT_EQ(plugin->windowRequests, 1);
  scheduler.advance(250ms);
  EXPECT_EQ(plugin->windowRequests, 2);

  plugin->windowThrows = true;
  // 24 polls hold three requests, which takes the count from 2 to 5, and all three throw.
  scheduler.advance(6s);
  EXPECT_EQ(plugin->windowRequests, 5);
  // Time for five more requests, none of which may be made.
  scheduler.advance(10s);
  EXPECT_EQ(plugin->windowRequests, 5) << "three failures in a row";

  // A reported failure of the platform player fails playback.
  runTask(scheduler, engine->stop());
  // The three earlier failures must not outlast the stop: the failed phase below can only be seen
  // if the new start asks for the window again.
  plugin->windowThrows = false;
  plugin->window = HlsSeekableWindow{true, true, 0.0};
  start();
  scheduler.advance(2s);
  EXPECT_EQ(phase(), PlaybackPhase::failed);
}

TEST_F(ListeningEngineTest, TheSourceOptionSetsTheLocalWindowAfterTheStart) {
  struct Case {
    DvrWindowOption option;
    const char* call;
  };
  // Minutes as the library takes them: live still gets 1, and twelve hours are cut to 180.
  for (const Case& c :
       {Case{DvrWindowOption::live, "window 1"}, Case{DvrWindowOption::hours2, "window 120"},
        Case{DvrWindowOption::hours12, "window 180"}}) {
    calls.clear();
    start(sourceFor(c.option));
    // The window is set last here because no voice output is wanted; with one, the attach call
    // would follow it.
    EXPECT_EQ(calls.back(), c.call);
    runTask(scheduler, engine->stop());
  }
}

TEST_F(ListeningEngineTest, AFailedStartUndoesWhatItDidNewestFirst) {
  const std::string startCall = std::string("startHls ") + kUrl + " st=t1";
  const std::string pluginStart = std::string("plugin start 11 ") + kUrl + " st=t1";
  struct Case {
    const char* name;
    // Whether voice output is asked for before the start, which puts "external on" ahead of
    // everything else.
    bool voice;
    // Breaks one thing before the start: a fake, the source, or the fixture itself.
    std::function<void(FakeBindings&, FakeAttachment&, HlsSource&, ListeningEngineTest&)> script;
    std::string error;
    CallLog expected;
  };
  // Rows are ordered by how far the start gets, and expected lists the calls made and then their
  // undoing. A step that failed is not itself undone: when the library refuses, only "external
  // off" follows, without "stop". When the voice stack refuses last, "plugin stop", "stop" and
  // "external off" undo the decoder, the library and the hand-over in turn.
  const std::vector<Case> cases = {
      {"no authorization",
       false,
       [](auto&, auto&, HlsSource& s, auto&) { s.authorizationQuery.clear(); },
       "HLS authorization is unavailable",
       {}},
      {"plain http to another host",
       false,
       [](auto&, auto&, HlsSource& s, auto&) {
         // Plain HTTP with a host that is not loopback; it is refused before the library is
         // called, hence the empty log.
         s.playlistUrl = "http://origin.test/streams/s1/live.m3u8";
       },
       "HLS playback requires a secure HTTPS source",
       {}},
      {"user information",
       false,
       [](auto&, auto&, HlsSource& s, auto&) {
         s.playlistUrl = "https://me:pw@origin.test/streams/s1/live.m3u8";
       },
       "HLS playback requires a secure HTTPS source",
       {}},
      {"no platform player",
       false,
       [](auto&, auto&, auto&, ListeningEngineTest& t) {
         t.engine->configureProgramOutputAttachment(nullptr);
       },
       "A platform HLS player is unavailable",
       {}},
      {"output not handed over",
       true,
       [](FakeBindings& n, auto&, auto&, auto&) { n.externalOk = false; },
       "HLS output could not be handed to voice",
       {"external on"}},
      {"library refuses",
       true,
       [](FakeBindings& n, auto&, auto&, auto&) { n.startOk = false; },
       "Native HLS playback could not start",
       {"external on", startCall, "external off"}},
      {"no input token",
       false,
       [](FakeBindings& n, auto&, auto&, auto&) { n.inputToken = 0; },
       "Platform HLS decoder could not start",
       {startCall, "stop"}},
      {"decoder refuses",
       false,
       [](auto&, FakeAttachment& p, auto&, auto&) { p.startOk = false; },
       "Platform HLS decoder could not start",
       {startCall, pluginStart, "stop"}},
      {"decoder error passes on",
       false,
       [](auto&, FakeAttachment& p, auto&, auto&) { p.startThrows = true; },
       "hls_unsupported_os",
       {startCall, pluginStart, "stop"}},
      {"voice stack refuses the output",
       true,
       [](auto&, FakeAttachment& p, auto&, auto&) { p.attachOk = false; },
       "The selected voice stack cannot mix HLS into its AEC render path",
       {"external on", startCall, pluginStart, "window 30", "plugin attach 21", "plugin stop",
        "stop", "external off"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New fakes for each row, since a switch flipped by one script would otherwise still be set in
    // the next. Phases are cleared too, or phase() could return the failure of the row before.
    plugin = std::make_shared<FakeAttachment>(calls);
    phases.clear();
    make();
    if (c.voice) runTask(scheduler, engine->setVoiceOutputActive(true));
    HlsSource source = sourceFor();
    c.script(*native, *plugin, source, *this);
    // Drops the create call and whatever the setup logged, so that expected holds only what
    // startHls() does.
    calls.clear();
    EXPECT_EQ(failure(engine->startHls(source)), c.error);
    EXPECT_EQ(calls, c.expected);
    // Also holds for the rows refused before any call: a rejected source still ends in the failed
    // phase.
    EXPECT_EQ(phase(), PlaybackPhase::failed);
    EXPECT_FALSE(engine->hlsActive());
  }
}

TEST_F(ListeningEngineTest, VoiceOutputIsHandedOverAndBack) {
  runTask(scheduler, engine->setVoiceOutputActive(true));
  // The one entry is the create call of the constructor.
  EXPECT_EQ(calls.size(), 1u) << "before a start only the wish is kept";
  calls.clear();
  start();
  EXPECT_EQ(calls.front(), "external on") << "before the library starts";
  EXPECT_EQ(calls.back(), "plugin attach 21") << "after the decoder and the window";
  EXPECT_EQ(engine->attachedOutputToken(), 21);
  // The refusal is thrown straight out of a plain call; the small coroutine around it lets
  // failure() collect the message.
  EXPECT_EQ(failure([&]() -> QCoro::Task<> {
              engine->configureProgramOutputAttachment(plugin);
              co_return;
            }()),
            "Detach the current output source before reconfiguring");

  calls.clear();
  runTask(scheduler, engine->setVoiceOutputActive(false));
  // The plug-in lets go of the output before the library detaches it, and the library takes its
  // own output back last.
  EXPECT_EQ(calls, (CallLog{"plugin detach 21", "detach 21", "external off"}));
  EXPECT_FALSE(engine->attachedOutputToken());

  // Handing over while playing; the plug-in refusing stops the library.
  calls.clear();
  plugin->attachOk = false;
  EXPECT_EQ(failure(engine->setVoiceOutputActive(true)),
            "The selected voice stack cannot mix HLS into its AEC render path");
  // The second hand-over gets a new token, 22. There is no "plugin detach", as nothing was
  // attached, but the library source is stopped.
  EXPECT_EQ(calls, (CallLog{"external on", "plugin attach 22", "stop"}));
  EXPECT_FALSE(engine->hlsActive());
}

TEST_F(ListeningEngineTest, AnOutputThePlugInAlreadyDetachedCountsAsDetached) {
  runTask(scheduler, engine->setVoiceOutputActive(true));
  start();
  // The plug-in's detach releases the token in the library itself; the
  // library then refuses the same token and holds a new one.
  native->detachOk = false;
  // The engine holds 21 while the library now holds 22, so the refused detach of 21 means that it
  // is already gone and stop() succeeds.
  native->outToken = 22;
  runTask(scheduler, engine->stop());
  EXPECT_FALSE(engine->attachedOutputToken());
  EXPECT_EQ(phase(), PlaybackPhase::stopped);

  // A token the library still holds did not quiesce: stop reports it.
  start();
  // This time the engine and the library both hold 22, so the same refusal means that the output
  // is still in use.
  EXPECT_EQ(engine->attachedOutputToken(), 22);
  EXPECT_EQ(failure(engine->stop()), "HLS output detach failed; native source was stopped");
  // The token is kept after the failed stop, so turning voice output off tries the detach again
  // and reports its own error.
  EXPECT_EQ(engine->attachedOutputToken(), 22) << "still attached";
  EXPECT_FALSE(engine->hlsActive());
  EXPECT_EQ(phase(), PlaybackPhase::stopped);
  EXPECT_EQ(failure(engine->setVoiceOutputActive(false)), "HLS output callback did not quiesce");
}

TEST_F(ListeningEngineTest, DisposesOnce) {
  start();
  // Started before the disposal and not awaited, to show that work already in the queue is still
  // finished.
  Running queued(engine->seekBehindLive(1s));
  QCoro::Task<> first = engine->dispose();
  QCoro::Task<> second = engine->dispose();
  // QCoro tasks start running when they are called, so dispose() has closed the engine to new
  // calls before either task is awaited.
  EXPECT_EQ(failure(engine->pause()), "Native listening engine disposed");
  runTask(scheduler, std::move(first));
  runTask(scheduler, std::move(second));
  EXPECT_TRUE(queued.done()) << "queued before the disposal, run before it";
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "destroy"), 1);
  EXPECT_EQ(phase(), PlaybackPhase::stopped);
  const auto seen = phases.size();
  runTask(scheduler, engine->dispose());
  EXPECT_EQ(failure(engine->startHls(sourceFor())), "Native listening engine disposed");
  // Twenty poll periods, in which a poll timer left running would have had the chance to announce
  // something.
  scheduler.advance(5s);
  EXPECT_EQ(phases.size(), seen) << "closed streams";
  // The destructor has to notice the earlier disposal, or the library handle would be destroyed
  // twice.
  engine.reset();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "destroy"), 1);
}

}  // namespace
}  // namespace qv::listening
