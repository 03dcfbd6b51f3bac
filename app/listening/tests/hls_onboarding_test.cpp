// The onboarding controller on virtual time, and its gate and scope as
// widgets, over a scripted probe and player.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <memory>
#include <optional>

#include "audio/method_channel_quorvanta_audio.h"
#include "base/completer.h"
#include "base/virtual_scheduler.h"
#include "listening/onboarding/hls_onboarding_controller.h"
#include "listening/onboarding/ui/hls_onboarding_views.h"
#include "listening/tests/listening_test_support.h"
#include "listening/tests/onboarding_fakes.h"

namespace qv::listening {
namespace {

using namespace std::chrono_literals;
using P = HlsOnboardingPhase;
using testing::CallLog;
using testing::ScriptedPlayer;
using testing::ScriptedProbe;

// The scripted probe tells the two playlists apart by the word "archive" in the URL, so this one
// must not contain it.
const std::string kLive = "https://o/streams/s1/live.m3u8";
const std::string kArchive = "https://o/streams/s1/archive.m3u8";

// The HTTP code is 200 whatever the status; tests that want a 404 build the result by hand.
ManifestProbeResult result(ManifestStatus status, std::optional<std::chrono::microseconds> d = {}) {
  return {status, 200, d, std::nullopt};
}

// Holds the scripted surroundings of a controller and the records the tests read. The probe
// answers from liveResults and archiveResult, while probeLog and the player's calls show what the
// controller did. By default live is playable and the archive is not started, so open() goes
// straight to live without asking.
struct OnboardingFixture {
  OnboardingFixture() {
    // The lambda captures this, so a fixture has to stay where it was built.
    probe->answer = [this](const QUrl& url, bool strict) {
      const bool archive = url.toString().contains("archive");
      probeLog.push_back(std::string(archive ? "archive" : "live") + (strict ? " strict" : ""));
      // Live answers are used up one per probe until a single one is left, which then repeats.
      // {notStarted, unreachable, playable} gives those three in turn and playable from then on.
      return archive ? archiveResult : liveResults.size() > 1 ? pop() : liveResults.front();
    };
    // Filled in while still mutable, then kept as a pointer to const, which is how the controller
    // receives it.
    auto made = std::make_shared<HlsOnboardingConfig>();
    made->livePlaylistUrl = kLive;
    made->archivePlaylistUrl = kArchive;
    made->probe = probe;
    made->player = player;
    config = made;
  }
  // Needs a non-empty deque; the probe calls it only with two or more entries, so one is always
  // left for front().
  ManifestProbeResult pop() {
    auto r = liveResults.front();
    liveResults.pop_front();
    return r;
  }
  std::unique_ptr<HlsOnboardingController> controller() {
    auto c = std::make_unique<HlsOnboardingController>(config, scheduler);
    // Subscribed before the controller is handed out, so phases starts with the first change that
    // open() causes.
    sub =
        c->changes().subscribe([this](const HlsOnboardingState& s) { phases.push_back(s.phase); });
    return c;
  }

  base::VirtualScheduler scheduler;
  std::shared_ptr<ScriptedProbe> probe = std::make_shared<ScriptedProbe>(scheduler);
  std::shared_ptr<ScriptedPlayer> player = std::make_shared<ScriptedPlayer>();
  std::shared_ptr<const HlsOnboardingConfig> config;
  std::deque<ManifestProbeResult> liveResults{result(ManifestStatus::playable)};
  ManifestProbeResult archiveResult = result(ManifestStatus::notStarted);
  CallLog probeLog;
  std::vector<P> phases;
  base::Subscription sub;
};

TEST(HlsOnboarding, WaitsWhileNotStartedShowsReachErrorsAndStartsLiveWhenFound) {
  OnboardingFixture f;
  // Gives the timeline of the test: not started at 0 s, unreachable at 10 s and playable at 20 s.
  f.liveResults = {ManifestProbeResult{ManifestStatus::notStarted, 404, {}, {}},
                   ManifestProbeResult::unreachableFor("timeout"),
                   result(ManifestStatus::playable)};
  f.archiveResult = result(ManifestStatus::playable);  // found by polling: never asked
  auto c = f.controller();
  // open() stays unfinished while it polls, so it is kept running here instead of being run to its
  // end.
  testing::Running open(c->open());
  testing::turn(f.scheduler);
  EXPECT_EQ(c->state().phase, P::waiting);
  EXPECT_TRUE(c->state().isPolling);
  EXPECT_EQ(c->state().error, std::nullopt);
  // One polling interval in virtual time. A failed poll sets the error text but leaves the phase
  // at waiting, so polling goes on.
  f.scheduler.advance(10s);
  EXPECT_EQ(c->state().error, kHlsReachError);
  EXPECT_EQ(c->state().phase, P::waiting);
  f.scheduler.advance(10s);
  testing::turn(f.scheduler);
  ASSERT_TRUE(open.done());
  EXPECT_EQ(c->state().phase, P::playing);
  EXPECT_EQ(c->state().playbackMode, HlsPlaybackMode::live);
  EXPECT_EQ(c->state().error, std::nullopt);
  EXPECT_EQ(f.player->calls, CallLog{"live " + kLive});
  // Three live probes and no archive one, although the archive would have been playable: a
  // broadcast found by polling starts live with no question.
  EXPECT_EQ(f.probeLog, (CallLog{"live strict", "live strict", "live strict"}));
  testing::runTask(f.scheduler, c->open());
  EXPECT_EQ(f.probeLog.size(), 3u) << "open while playing does nothing";
}

TEST(HlsOnboarding, ABroadcastWithHistoryAsksAndTheAnswerPicksTheStart) {
  struct Case {
    const char* name;
    std::optional<HlsPlaybackMode> choice;
    CallLog player;
  };
  const Case cases[] = {
      {"dismissed", std::nullopt, {"live " + kLive}},
      {"from now", HlsPlaybackMode::live, {"live " + kLive}},
      {"the beginning", HlsPlaybackMode::beginning, {"beginning " + kArchive + " 5400000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnboardingFixture f;
    // The archive is playable and live is found on the first check, which together lead to the
    // question. The length of 5400 s reaches the player's log in milliseconds, as 5400000.
    f.archiveResult = result(ManifestStatus::playable, 5400s);
    auto controller = f.controller();
    // open() finishes once the question is pending; playback starts only from chooseMode().
    testing::runTask(f.scheduler, controller->open());
    EXPECT_EQ(controller->state().phase, P::choosing);
    EXPECT_TRUE(controller->state().isModalOpen);
    testing::runTask(f.scheduler, controller->chooseMode(c.choice));
    EXPECT_EQ(controller->state().phase, P::playing);
    EXPECT_FALSE(controller->state().isModalOpen);
    // A dismissed question counts as live.
    EXPECT_EQ(controller->state().playbackMode, c.choice.value_or(HlsPlaybackMode::live));
    EXPECT_EQ(f.player->calls, c.player);
    // Asks for the beginning even in the live cases, where a second start would add a visible
    // player call.
    testing::runTask(f.scheduler, controller->chooseMode(HlsPlaybackMode::beginning));
    EXPECT_EQ(f.player->calls, c.player) << "chooseMode outside choosing does nothing";
  }
}

TEST(HlsOnboarding, AFailedStartShowsItsTextAndRetryChecksAgain) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    const char* text;
  };
  const Case cases[] = {
      {"too old a system", std::make_exception_ptr(audio::HlsUnsupportedOsException()),
       kHlsUnsupportedOsFailure},
      {"anything else", std::make_exception_ptr(std::runtime_error("x")), kHlsStartFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnboardingFixture f;
    // The player's exception must not escape from open(); it ends normally in the failed phase,
    // with a text chosen by the exception type.
    f.player->failure = c.error;
    auto controller = f.controller();
    testing::runTask(f.scheduler, controller->open());
    EXPECT_EQ(controller->state().phase, P::failed);
    EXPECT_EQ(controller->state().error, c.text);
    f.player->failure = nullptr;
    // Cleared so that front() is the first probe of the retry and not that of the failed run.
    f.probeLog.clear();
    testing::runTask(f.scheduler, controller->open());
    EXPECT_EQ(f.probeLog.front(), "live strict") << "retry re-checks the live playlist first";
    EXPECT_EQ(controller->state().phase, P::playing);
  }
}

TEST(HlsOnboarding, DisposalStopsPollingAndThePlayerAndOpenStaysSingle) {
  OnboardingFixture f;
  // The only answer repeats, so polling never succeeds and the first open() stays pending until
  // disposal.
  f.liveResults = {ManifestProbeResult{ManifestStatus::notStarted, 404, {}, {}}};
  auto c = f.controller();
  testing::Running first(c->open());
  testing::Running second(c->open());
  testing::turn(f.scheduler);
  EXPECT_TRUE(second.done());
  EXPECT_EQ(f.probeLog.size(), 1u) << "a second open while one runs does nothing";
  // Destroying the controller has to finish the pending open() as well; a task left waiting would
  // never complete. The player is told to stop even though nothing was started.
  c.reset();
  testing::turn(f.scheduler);
  EXPECT_TRUE(first.done());
  EXPECT_EQ(f.player->calls, CallLog{"stop"});
  // Long enough for six polls at the ten-second interval.
  f.scheduler.advance(60s);
  EXPECT_EQ(f.probeLog.size(), 1u) << "no polls after disposal";
}

// Runs the Qt loop and the virtual scheduler in turns.
void settle(base::VirtualScheduler& scheduler, int rounds = 10) {
  // The two loops are interleaved because a Qt event can start work on the scheduler, and that
  // work can in turn post Qt events.
  for (int i = 0; i < rounds; ++i) {
    QApplication::processEvents();
    testing::turn(scheduler, 5);
  }
}

TEST(HlsOnboardingViews, TheGateFollowsThePhasesAndAsksOnce) {
  OnboardingFixture f;
  f.liveResults = {ManifestProbeResult::unreachableFor("timeout"),
                   result(ManifestStatus::playable)};
  int asked = 0;
  // Kept outside the asker so that the test can answer later; until then the gate stays in the
  // choosing phase.
  std::optional<base::Completer<std::optional<HlsPlaybackMode>>> answer;
  auto asker = [&](QWidget*) -> QCoro::Task<std::optional<HlsPlaybackMode>> {
    ++asked;
    answer.emplace(f.scheduler);
    auto waiting = answer->operator co_await();
    co_return co_await waiting;
  };
  HlsOnboardingScope scope(
      f.config,
      [&](HlsOnboardingController& c, QWidget* parent) {
        // Created with a parent, so Qt owns the gate and deletes it along with that parent.
        return new HlsPlayerGate(
            c,
            [](QWidget* p) {
              auto* w = new QLabel("stage", p);
              w->setObjectName("stage");
              return w;
            },
            parent, asker);
      },
      f.scheduler);
  scope.resize(480, 320);
  scope.show();
  auto* gate = scope.findChild<HlsPlayerGate*>();
  ASSERT_NE(gate, nullptr);
  // The first probe reports unreachable, which brings up the waiting view with its error.
  settle(f.scheduler);
  auto* error = gate->findChild<QLabel*>("hls-waiting-error");
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(gate->current()->isAncestorOf(gate->findChild<QLabel*>("hls-waiting-placeholder")));
  EXPECT_EQ(error->text().toStdString(), kHlsReachError);
  EXPECT_TRUE(error->isVisible());
  {
    // The picture is written for people to look at; no check depends on it.
    const QString screens = QCoreApplication::applicationDirPath() + "/../screens";
    QDir().mkpath(screens);
    scope.resize(900, 560);
    settle(f.scheduler);
    scope.grab().save(screens + "/hls_waiting_view.png");
  }
  EXPECT_EQ(HlsOnboardingScope::configOf(gate).livePlaylistUrl, kLive);
  // A label without a parent has no enclosing scope to find, unlike the gate above.
  QLabel outside;
  EXPECT_THROW(HlsOnboardingScope::configOf(&outside), OnboardingScopeMissing);

  // Reaches the second poll, which finds live playable.
  f.scheduler.advance(10s);
  settle(f.scheduler);
  EXPECT_EQ(gate->current()->objectName(), "stage");
  EXPECT_EQ(asked, 0) << "found by polling: live without asking";

  // A new configuration (session) disposes the old controller and its player.
  OnboardingFixture second;
  // A playable archive, together with the default playable live answer, makes the new controller
  // ask on its first check.
  second.archiveResult = result(ManifestStatus::playable, 60s);
  // Dropped so that only the calls made by the switch remain to be compared.
  f.player->calls.clear();
  scope.setConfig(second.config);
  settle(f.scheduler);
  EXPECT_EQ(f.player->calls, CallLog{"stop"});
  // The new controller runs on the scope's scheduler (the first fixture's).
  gate = scope.findChild<HlsPlayerGate*>();
  settle(f.scheduler);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(scope.controller().state().phase, P::choosing);
  // Resumes the asker, whose answer travels through the gate to the new controller and on to the
  // second fixture's player.
  answer->complete(HlsPlaybackMode::beginning);
  settle(f.scheduler);
  // Still one: leaving the choosing phase must not bring the question up again.
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(second.player->calls, CallLog{"beginning " + kArchive + " 60000"});
}

TEST(HlsOnboardingViews, FailureViewRetriesAndTheDialogAnswers) {
  OnboardingFixture f;
  f.player->failure = std::make_exception_ptr(std::runtime_error("x"));
  HlsOnboardingScope scope(
      f.config,
      [](HlsOnboardingController& c, QWidget* parent) {
        // No stage builder and no asker are given. The fixture's archive is not started, so the
        // question never comes up, and the playing phase is reached without a stage.
        return new HlsPlayerGate(c, nullptr, parent);
      },
      f.scheduler);
  scope.show();
  settle(f.scheduler);
  auto* gate = scope.findChild<HlsPlayerGate*>();
  auto* text = gate->findChild<QLabel*>("hls-error");
  EXPECT_EQ(text->text().toStdString(), kHlsStartFailure);
  EXPECT_TRUE(text->isVisible());
  // Removed before the click, since the retry goes through the player again and would otherwise
  // fail the same way.
  f.player->failure = nullptr;
  gate->findChild<QPushButton*>("hls-retry")->click();
  settle(f.scheduler);
  EXPECT_EQ(scope.controller().state().phase, P::playing);

  struct Case {
    const char* button;
    std::optional<HlsPlaybackMode> choice;
  };
  for (const Case& c :
       {Case{"hls-start-beginning", HlsPlaybackMode::beginning},
        Case{"hls-start-now", HlsPlaybackMode::live}, Case{nullptr, std::nullopt}}) {
    SCOPED_TRACE(c.button ? c.button : "dismissed");
    QWidget host;
    host.show();
    // The outer optional says whether the dialog has answered, the inner one holds the answer. A
    // dismissal is therefore a filled outer optional around an empty one, distinct from no answer
    // yet.
    std::optional<std::optional<HlsPlaybackMode>> got;
    // The pointers are parameters and not captures: parameters are copied into the coroutine's
    // frame, while the lambda object is gone once this statement ends.
    auto run = [](QWidget* h, std::optional<std::optional<HlsPlaybackMode>>* out) -> QCoro::Task<> {
      auto asking = showHlsTuneInDialog(h);
      out->emplace(co_await std::move(asking));
    }(&host, &got);
    QApplication::processEvents();
    auto* dialog = host.findChild<HlsTuneInDialog*>("hls-tune-in-dialog");
    ASSERT_NE(dialog, nullptr);
    // Focus starts on the live choice, so the keyboard acts on that button first.
    EXPECT_EQ(QApplication::focusWidget(), dialog->findChild<QPushButton*>("hls-start-now"));
    if (c.button) {
      dialog->findChild<QPushButton*>(c.button)->click();
    } else {
      dialog->reject();
    }
    // The coroutine may need several passes to resume after the click; the limit keeps a lost
    // answer from hanging the test.
    for (int i = 0; i < 5 && !got; ++i) QApplication::processEvents();
    ASSERT_TRUE(got.has_value());
    // Unwraps only the outer optional, so a dismissal compares as nullopt.
    EXPECT_EQ(*got, c.choice);
  }
}

}  // namespace
}  // namespace qv::listening
