// HLS listening of the main screen: the wiring's timers on virtual time,
// the origin's HLS service and the community server as real peers on
// loopback, the listening service over a scripted engine.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/qt_scheduler.h"
#include "base/ui/navigator.h"
#include "base/virtual_scheduler.h"
#include "fake_origin/fake_hls_service.h"
#include "fake_origin/fake_origin.h"
#include "fake_server/fake_server.h"
#include "listening/discovery/hls_discovery_api.h"
#include "listening/discovery/hls_source_discovery.h"
#include "listening/dvr_window_selection.h"
#include "listening/hls_recovery_controller.h"
#include "listening/listening_inactivity_policy.h"
#include "listening/onboarding/hls_onboarding_controller.h"
#include "listening/onboarding/ui/hls_onboarding_views.h"
#include "listening/playback/live_playback_service.h"
#include "listening/tests/listening_test_support.h"
#include "listening/tests/onboarding_fakes.h"
#include "listening/ui/hls_retry_banner.h"
#include "main/listening_screen.h"
#include "main/wiring/listening_wiring.h"
#include "net/testing/fake_credentials.h"
#include "net/testing/no_session_tokens.h"
#include "net/testing/shared_http_idle.h"
#include "persistence/app_persistence.h"
#include "proto_v2/families/ctl.h"
#include "session/session_service.h"
#include "session/ui/app_shell.h"
#include "session/ui/session_section.h"
#include "v2_client/testing/loopback_config.h"
#include "v2_client/tokenless_session.h"
#include "v2_client/v2_connection.h"

namespace qv::app {
namespace {

using namespace std::chrono_literals;
using listening::PlaybackPhase;
using listening::testing::CallLog;
using listening::testing::Running;
using listening::testing::StepEngine;
using room_media::SessionIdentity;
using room_media::SessionPhase;
using room_media::SessionRole;

// The session's transport: joins succeed at once, leaves are logged.
class InstantTransport final : public room_media::SessionTransport {
 public:
  // Passes the listener to the broadcast below; it stays subscribed for as long as the caller
  // holds the returned subscription.
  base::Subscription subscribeEvents(
      std::function<void(const room_media::SessionEvent&)> l) override {
    return events.subscribe(std::move(l));
  }
  // Finishes without suspending, so a SessionService over this transport can reach the connected
  // phase within a single runToEnd().
  QCoro::Task<> join(SessionIdentity) override { co_return; }
  // Counts the calls, so a test can tell a listener who left the session from a speaker who stayed
  // in it.
  QCoro::Task<> leave() override {
    ++leaves;
    co_return;
  }
  QCoro::Task<> setParticipantGain(std::string, double) override { co_return; }
  QCoro::Task<> updateDisplayName(std::string) override { co_return; }
  QCoro::Task<bool> retryLiveSlot() override { co_return true; }
  QCoro::Task<> dispose() override { co_return; }
  base::Broadcast<room_media::SessionEvent> events;
  int leaves = 0;
};

// The session's own playback, which does nothing. What the HLS tests hear goes through StepEngine
// and its call log instead, so the session adds no entry that starts() could count.
class SilentPlayback final : public session::PlaybackBackend {
 public:
  base::Subscription subscribePhases(std::function<void(PlaybackPhase)> l) override {
    return phases.subscribe(std::move(l));
  }
  QCoro::Task<> startListener(SessionIdentity) override { co_return; }
  QCoro::Task<> stop() override { co_return; }
  QCoro::Task<> dispose() override { co_return; }
  base::Broadcast<PlaybackPhase> phases;
};

// Keeps nothing despite its name: a read answers nullopt and a write is dropped, so a selection
// loaded over it finds no remembered choice.
struct MemoryStore final : persistence::AppPersistence {
  QCoro::Task<std::optional<std::string>> read(std::string) override { co_return std::nullopt; }
  QCoro::Task<void> write(std::string, std::string) override { co_return; }
  QCoro::Task<void> remove(std::string) override { co_return; }
};

// A filler value of the right length for the join answer. The span only views the local vector,
// which dies on return, so the result has to own a copy of the bytes.
proto::Bytes sixteenBytes() {
  const std::vector<uint8_t> b(16, 0xab);
  return proto::Bytes::copyOf(std::span<const uint8_t>(b));
}

// Writes the loaded selection through the pointer only when loading ends, so the target must
// outlive the task; SetUp passes a fixture member. The store and the empty link are named locals
// that are moved into the call.
QCoro::Task<> loadSelection(std::unique_ptr<listening::DvrWindowSelection>* out) {
  std::shared_ptr<persistence::AppPersistence> store = std::make_shared<MemoryStore>();
  std::optional<std::string> link;
  QCoro::Task<std::unique_ptr<listening::DvrWindowSelection>> loading =
      listening::DvrWindowSelection::load(std::move(store), std::move(link));
  *out = co_await std::move(loading);
}

// Runs the wiring between two kinds of time: sockets use the real clock and the Qt loop, the
// wiring's own timers use the virtual scheduler. A test calls make() or makeScreen() first and
// then listen(). The context's lambdas read the members when called, so a test can replace the
// session or the state between cases.
class HlsListening : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(origin.start());
    ASSERT_TRUE(server.start());
    credentials->token = "member-1";
    // Notes the join and answers it at once as an observer. The recorded joins let a test check
    // the room asked for and that listening again to the same room does not join twice.
    server.handle<proto::CtlJoin>([this](tools::FakeRequest& request) {
      joins.push_back(*request.message.as<proto::CtlJoin>());
      proto::CtlJoined joined;
      joined.roomRef = 7;
      joined.selfId = proto::ProtoStr::of("observer");
      joined.value4 = sixteenBytes();
      joined.role = proto::Role::observer;
      return tools::FakeReply::message(joined);
    });
    // The selection must be there before a wiring is made, because the tests lock and unlock it
    // through the context's dvr callback.
    Running load(loadSelection(&dvr));
    ASSERT_TRUE(until([&] { return load.done(); }));
  }
  void TearDown() override {
    // The screen inside the window was given a plain pointer to the wiring, so the window goes
    // first and the wiring last.
    window.reset();
    controller.reset();
    wiring.reset();
    // A refresh the test set going runs on by itself: its answer must come
    // while this fixture's scheduler stands, not in a later test's loop.
    int idleTurns = 0;
    // Three idle turns in a row are needed, and one busy turn sets the count back to 0. With idle,
    // idle, busy, idle, idle, idle the wait ends on the sixth turn, so a short gap between two
    // requests is not taken for the end.
    EXPECT_TRUE(until([&] {
      idleTurns = testing::sharedHttpIdle() ? idleTurns + 1 : 0;
      return idleTurns >= 3;
    }));
    // Comes after the wiring is gone, since the connection opened through the context belongs to
    // it and could otherwise stay open.
    server.waitUntilAllClosed();
  }

  // Fills in a working context and lets adjust override it before it is moved into the wiring. A
  // second call invalidates the reference returned earlier, and it builds the new wiring before
  // destroying the old one, so tests with several cases reset the old one themselves.
  ListeningWiring& make(std::function<void(ListeningWiring::Context&)> adjust = {}) {
    ListeningWiring::Context c{scheduler, service};
    c.shown = [] { return true; };
    c.state = [this]() -> const shell::ShellState& { return state; };
    c.setState = [this](shell::ShellState next) { state = std::move(next); };
    c.session = [this] { return session.get(); };
    c.openConnection = [this] {
      // The connection gets the real scheduler and clock, because its peer answers over a real
      // socket; on virtual time its timers would stand still between calls of advance(). The fixed
      // seed makes the jitter the same on each run.
      auto config = v2::testing::loopbackConfig(*credentials, server.wsUrl().port(), qt, clock);
      config.jitterSeed = 1;
      return std::make_unique<v2::V2Connection>(std::move(config));
    };
    c.credentials = [this]() -> std::shared_ptr<MemberCredentials> { return credentials; };
    c.dvr = [this] { return dvr.get(); };
    if (adjust) adjust(c);
    wiring = std::make_unique<ListeningWiring>(std::move(c));
    // The port is known only once the origin has started, so make() must run after SetUp has
    // started it.
    const QUrl base = QUrl(QString::fromStdString(url("/")));
    // Discovery is set on the finished wiring and not through the context, so adjust cannot remove
    // it; a test that wants none calls setDiscovery(nullptr) afterwards.
    wiring->setDiscovery(std::make_shared<listening::HlsSourceDiscovery>(
        std::make_shared<listening::IoHlsDiscoveryApi>(credentials, base), credentials, base));
    return *wiring;
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(origin.httpPort()) + path;
  }
  // Named, so no temporary becomes the coroutine's argument.
  QCoro::Task<> listen(ListeningWiring& w, std::string room) { return w.listenToHls(room); }
  // Counts how often the list of sessions was asked for, which is how the tests see the wiring's
  // retries from the server's side.
  int catalogRequests() const {
    return static_cast<int>(std::count_if(hls.log().begin(), hls.log().end(),
                                          [](const auto& e) { return e.path == "/api/streams"; }));
  }
  std::vector<std::string> starts() const {
    std::vector<std::string> out;
    for (const auto& c : calls) {
      if (c.rfind("start ", 0) == 0) out.push_back(c.substr(6));
    }
    return out;
  }

  // Real I/O runs on the Qt loop; the wiring's timers move only with advance().
  bool until(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the time limit, so one that already holds passes without a
    // turn of the loop. Running out of time only returns false; the caller has to assert on it.
    while (!done()) {
      if (timer.elapsed() > ms) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      // Advancing by zero runs what is already due on the virtual scheduler without moving its
      // time, so work posted by a network answer goes on while no retry timer comes nearer.
      scheduler.advance(0ms);
      QThread::msleep(1);
    }
    return true;
  }
  // Gives pending work a fixed 30 turns without waiting for a condition, for checks that something
  // did not happen or that widgets have caught up. Virtual time stands still meanwhile.
  void settle() {
    for (int i = 0; i < 30; ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
      scheduler.advance(0ms);
    }
  }
  // Moves virtual time in steps and runs the Qt loop after each, so events can be handled between
  // two timers. The last step is cut to fit: 10,799 s by 10 s takes 1,080 steps, the last of 9 s.
  // Long waits pass a larger step to save turns.
  void advance(std::chrono::milliseconds by, std::chrono::milliseconds step = 100ms) {
    for (auto passed = 0ms; passed < by; passed += step) {
      scheduler.advance(std::min(step, by - passed));
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    settle();
  }
  // Waits for the task's end and requires that it did not throw. A failed assertion returns from
  // this helper only; the calling test runs on.
  void runToEnd(QCoro::Task<> task) {
    Running running(std::move(task));
    ASSERT_TRUE(until([&] { return running.done(); }));
    ASSERT_FALSE(running.error());
  }

  // Listening to room-1 whose host is live, onboarded live by the screen.
  void playLive(ListeningWiring& w) {
    // Only the live playlist is served. With an archive beside it the gate would ask how to tune
    // in, and playback would not begin by itself.
    hls.setSessions({{"s1", 3}});
    hls.addPlaylist("/streams/s1/live.m3u8", tools::FakeHlsService::livePlaylist(3));
    runToEnd(listen(w, "room-1"));
    ASSERT_TRUE(until([&] { return w.onboarding().value() != nullptr; }));
    openOnboarding(w);
    ASSERT_TRUE(until([&] { return w.playingIdentity().has_value(); }));
  }
  // What the main screen does with a published configuration.
  void openOnboarding(ListeningWiring& w) {
    // The published value must not be null, so callers wait for it first. The task of open() is
    // kept in a member because it goes on after this function returns.
    controller =
        std::make_unique<listening::HlsOnboardingController>(w.onboarding().value(), scheduler);
    opening = std::make_unique<Running>(controller->open());
  }

  // The real main screen over the wiring, as the root places it: the
  // wiring's states reach the shell, then the listening screen hears them.
  ListeningWiring& makeScreen() {
    ListeningWiring& w = make([this](ListeningWiring::Context& c) {
      c.setState = [this](shell::ShellState next) {
        state = std::move(next);
        // The wiring exists before the shell view does, so a state it sets in between has no view
        // to go to yet.
        if (shellView != nullptr) shellView->setState(state);
        stateChanges.emit();
      };
    });
    window = std::make_unique<QWidget>();
    window->resize(1000, 700);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    session_ui::AppShellInputs in;
    in.state = state;
    in.onIntent = [](const shell::ShellIntent&) {};
    in.scheduler = &scheduler;
    shellView = new session_ui::AppShell(std::move(in));
    // The cast is unchecked: it relies on wrapForListening returning a ListeningScreen, which it
    // does here because the wiring has an inactivity policy.
    screen = static_cast<ListeningScreen*>(wrapForListening(
        &w, shellView, [this](std::function<void()> fn) { return stateChanges.subscribe(fn); },
        window.get()));
    layout->addWidget(screen);
    window->show();
    settle();
    return w;
  }
  template <typename T = QWidget>
  T* shown(const char* key) const {
    // Looks at the first child of that name only and treats a hidden one as missing. isVisibleTo
    // asks whether something between the widget and the window is hidden, so the answer does not
    // depend on the window itself being on screen.
    T* found = window->findChild<T*>(QString::fromUtf8(key));
    return found != nullptr && found->isVisibleTo(window.get()) ? found : nullptr;
  }
  // The views carry no meta-object of their own, so findChild cannot tell them.
  listening::HlsOnboardingScope* onboardingScope() const {
    for (QWidget* w : window->findChildren<QWidget*>()) {
      if (auto* scope = dynamic_cast<listening::HlsOnboardingScope*>(w)) return scope;
    }
    return nullptr;
  }
  // The tune-in dialog is a window of its own, so it is looked for among the application's visible
  // top-level widgets and not through shown().
  static QWidget* topLevel(const char* key) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == QLatin1String(key) && w->isVisible()) return w;
    }
    return nullptr;
  }

  testing::ScopedNoSessionTokens noTokens;
  base::RealClock clock;
  base::QtScheduler qt;
  // Built from the clock and the scheduler above it, so both must be declared first.
  v2::ScopedTokenlessSession tokens{clock, qt};
  // Declared before the service, the session and the wiring, which hold on to it, so that it is
  // destroyed after them.
  base::VirtualScheduler scheduler;
  tools::FakeOrigin origin;
  tools::FakeHlsService hls{origin};
  tools::FakeServer server{tools::FakeServer::Mode::v2};
  std::shared_ptr<testing::FakeCredentials> credentials =
      std::make_shared<testing::FakeCredentials>();
  std::vector<proto::CtlJoin> joins;
  CallLog calls;
  // Set while the service below is being constructed. It must stay declared before the service:
  // placed after it, this initializer would run later and wipe the pointer. The service owns the
  // engine, so the pointer is good only while the service lives.
  StepEngine* engine = nullptr;
  listening::LivePlaybackService service{[this] {
                                           auto e = std::make_unique<StepEngine>(calls);
                                           engine = e.get();
                                           return e;
                                         }(),
                                         scheduler};
  // Both ends of the session are declared before it, so they outlive the service that is built
  // over them.
  InstantTransport transport;
  SilentPlayback playback;
  std::unique_ptr<session::SessionService> session;
  std::unique_ptr<listening::DvrWindowSelection> dvr;
  shell::ShellState state = shell::ShellState::initial("room-1", "", false);
  std::unique_ptr<ListeningWiring> wiring;
  std::unique_ptr<listening::HlsOnboardingController> controller;
  std::unique_ptr<Running> opening;
  // Declared before the window, so the screen's subscription ends while the broadcast still
  // stands.
  base::Broadcast<> stateChanges;
  std::unique_ptr<QWidget> window;
  // This pointer and the next are null until makeScreen() and belong to the window's widget tree,
  // so they must not be used once the window is reset.
  session_ui::AppShell* shellView = nullptr;
  ListeningScreen* screen = nullptr;
};

TEST(HlsListeningValues, ObserverIdentityAndAddresses) {
  const std::string a = makeHlsObserverId();
  // Fatal, because substr(32) throws on a shorter string. The length is 32 hex digits plus the 13
  // characters of the suffix, 45 in all.
  ASSERT_EQ(a.size(), 45u);
  EXPECT_EQ(a.substr(32), "-hls-observer");
  EXPECT_TRUE(std::all_of(a.begin(), a.begin() + 32,
                          [](char c) { return std::isdigit(c) || (c >= 'a' && c <= 'f'); }));
  EXPECT_NE(a, makeHlsObserverId());
  // The identity drops the query, so a renewed token in the address still counts as the same
  // stream.
  EXPECT_EQ(hlsIdentity("https://h/streams/s1/live.m3u8?st=secret"),
            "https://h/streams/s1/live.m3u8");
  EXPECT_EQ(archivePlaylistOf("https://h/base/streams/s1/live.m3u8"),
            "https://h/base/streams/s1/archive.m3u8");
}

TEST_F(HlsListening, WaitsThenOnboardsAndPlaysWithRetriesAndTheTokenRefresh) {
  ListeningWiring& w = make();
  // The spaces around the room are deliberate: the observed room and the join below must both
  // carry "room-1" without them.
  runToEnd(listen(w, "  room-1 "));
  EXPECT_EQ(state.banner, std::optional<std::string>(kHlsWaitingBanner));
  EXPECT_EQ(state.statusText, kHlsWaitingStatus);
  EXPECT_TRUE(state.hlsOnly);
  EXPECT_TRUE(state.hlsWaiting);
  EXPECT_TRUE(dvr->locked()) << "the window is fixed while listening";
  EXPECT_EQ(w.observedRoom(), "room-1");
  ASSERT_TRUE(until([&] { return !joins.empty(); }));
  EXPECT_EQ(joins[0].roomId.text(), "room-1");

  // No session yet: asked at once, then again 1,500 ms later.
  ASSERT_TRUE(until([&] { return catalogRequests() == 1 && w.loadPending(); }));
  // The wait above also required a pending load, so the retry timer is already armed when time
  // moves. Otherwise the 1,500 ms could begin part of the way through this advance and the next
  // check would miss it.
  advance(1499ms);
  EXPECT_EQ(catalogRequests(), 1);
  advance(1ms);
  ASSERT_TRUE(until([&] { return catalogRequests() == 2 && w.loadPending(); }));
  EXPECT_FALSE(w.onboarding().value());

  hls.setSessions({{"s1", 3}});
  hls.addPlaylist("/streams/s1/live.m3u8", tools::FakeHlsService::livePlaylist(3));
  advance(1500ms);
  ASSERT_TRUE(until([&] { return w.onboarding().value() != nullptr; }));
  // Kept to compare with later: the same room asked for again must leave this very object
  // published, not an equal new one.
  const ListeningWiring::Onboarding config = w.onboarding().value();
  EXPECT_EQ(config->livePlaylistUrl, url("/streams/s1/live.m3u8"));
  EXPECT_EQ(config->archivePlaylistUrl, url("/streams/s1/archive.m3u8"));
  EXPECT_EQ(config->pollInterval, 10s);
  EXPECT_EQ(config->checkTimeout, 12s);
  EXPECT_FALSE(state.banner);
  EXPECT_EQ(state.statusText, "");
  EXPECT_FALSE(state.hlsWaiting);

  // The same room again, with onboarding published for this session.
  runToEnd(listen(w, "room-1"));
  // Two asks that found nothing, the one that found the session, and one more for the repeated
  // listen.
  ASSERT_TRUE(until([&] { return catalogRequests() == 4; }));
  settle();
  EXPECT_EQ(w.onboarding().value(), config) << "nothing new begun";
  EXPECT_EQ(joins.size(), 1u) << "the observer is kept";

  // No archive: the screen starts live without asking.
  openOnboarding(w);
  ASSERT_TRUE(until([&] { return w.playingIdentity().has_value(); }));
  EXPECT_EQ(*w.playingIdentity(), url("/streams/s1/live.m3u8"));
  EXPECT_TRUE(w.refresherRunning());
  ASSERT_EQ(starts().size(), 1u);
  // A search for the prefix at position 0 only tests how the address begins; what follows
  // "stream-" differs from token to token and is compared below.
  EXPECT_EQ(starts()[0].rfind(url("/streams/s1/live.m3u8") + "?st=stream-", 0), 0u) << starts()[0];
  EXPECT_EQ(state.statusText, "");

  // The authorization is renewed 720 s after the start.
  advance(719s, 1s);
  EXPECT_EQ(starts().size(), 1u);
  advance(1s);
  ASSERT_TRUE(until([&] { return starts().size() == 2; }));
  EXPECT_NE(starts()[1], starts()[0]) << "a fresh token";
  EXPECT_EQ(starts()[1].rfind(url("/streams/s1/live.m3u8") + "?st=stream-", 0), 0u);

  runToEnd(w.leaveListening());
  EXPECT_FALSE(w.refresherRunning());
  EXPECT_FALSE(w.playingIdentity());
  EXPECT_FALSE(w.onboarding().value());
  EXPECT_EQ(w.observer(), nullptr);
  EXPECT_FALSE(dvr->locked());
  EXPECT_EQ(service.snapshot().mode, listening::ListeningMode::stopped);
}

TEST_F(HlsListening, ARefreshWithoutARestartStartsTheCurrentSourceOrRetries) {
  ListeningWiring& w = make();
  listening::HlsSource playing;
  playing.playlistUrl = url("/streams/s1/live.m3u8?st=first");
  // Started on the service directly, past the gate, so the wiring has no onboarding restart to use
  // and the refresher must start the returned source itself.
  runToEnd(service.startHls(playing));
  std::optional<listening::HlsSource> next;
  int asked = 0;
  // The callback refers to locals of this test, which go before the wiring does, so the test ends
  // by checking that the refresher has stopped.
  w.armHlsRefresher([&]() -> QCoro::Task<std::optional<listening::HlsSource>> {
    ++asked;
    std::optional<listening::HlsSource> copy = next;  // co_return moves what it names
    co_return copy;
  });
  advance(720s, 1s);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(starts().size(), 1u) << "no stream to refresh: nothing started";
  // The refresher tries again 30 s later; now there is a source.
  next = playing;
  next->playlistUrl = url("/streams/s1/live.m3u8?st=second");
  advance(30s, 1s);
  EXPECT_EQ(asked, 2);
  ASSERT_EQ(starts().size(), 2u);
  EXPECT_EQ(starts()[1], next->playlistUrl);
  EXPECT_EQ(w.playingIdentity(), std::optional<std::string>(url("/streams/s1/live.m3u8")));
  // Not playing by HLS any more: the refresher stops.
  runToEnd(service.stop());
  advance(720s, 10s);
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(w.refresherRunning());
}

TEST_F(HlsListening, StoppingTheObserverDropsTheAttemptInFlight) {
  ListeningWiring& w = make();
  // The delayed answer names a session whose playlist can be played, so an attempt that was not
  // dropped would show itself as a published onboarding.
  hls.addPlaylist("/streams/s1/live.m3u8", tools::FakeHlsService::livePlaylist(3));
  tools::FakeResponse slow =
      tools::FakeResponse::json(200, R"({"sessions":[{"sessionId":"s1","segmentCount":3}]})");
  slow.headerDelayMs = 300;
  origin.script("/api/streams", slow);
  runToEnd(listen(w, "room-1"));
  auto asked = [&] {
    // The log is taken once into a local, so begin and end belong to the same container.
    const std::vector<tools::FakeHttpRequest> requests = origin.requests();
    return std::count_if(requests.begin(), requests.end(),
                         [](const auto& r) { return r.path == "/api/streams"; });
  };
  ASSERT_TRUE(until([&] { return asked() == 1; }));
  runToEnd(w.stopHlsObserver());
  QElapsedTimer waited;
  waited.start();
  // The result is ignored on purpose: this only lets 600 ms of real time pass, twice the answer's
  // delay, so the late answer has come before the checks.
  until([&] { return waited.elapsed() > 600; }, 1000);
  // Two retry intervals of 1,500 ms on virtual time, in which a retry left armed would ask again.
  advance(3000ms);
  EXPECT_EQ(asked(), 1);
  EXPECT_FALSE(w.loadPending());
  EXPECT_FALSE(w.onboarding().value());
}

TEST_F(HlsListening, SaysWhyItCannotListen) {
  struct Case {
    const char* name;
    std::optional<std::string> mediaFailure;
    bool discovery;
    std::optional<SessionRole> connectedAs;
    std::string banner;
    int leaves;
  };
  const Case cases[] = {
      {"no media library",
       "libquorvanta_media.so: missing",
       true,
       {},
       std::string(kHlsNoMediaLibrary) + "libquorvanta_media.so: missing",
       0},
      {"no origin", {}, false, {}, kHlsNotConfigured, 0},
      {"a speaker whose backend cannot share",
       {},
       true,
       SessionRole::publisher,
       kHlsCannotMixAec,
       0},
      {"a listener leaves the session first",
       {},
       true,
       SessionRole::listener,
       kHlsWaitingBanner,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The transport serves all the cases, so its count starts again for each one.
    transport.leaves = 0;
    session = std::make_unique<session::SessionService>(transport, playback, scheduler);
    if (c.connectedAs) {
      const SessionIdentity identity{"room-1", "Ana", *c.connectedAs};
      runToEnd(session->join(identity));
      ASSERT_EQ(session->current().phase, SessionPhase::connected);
    }
    ListeningWiring& w = make([&](ListeningWiring::Context& ctx) {
      ctx.mediaFailure = [failure = c.mediaFailure] { return failure; };
    });
    if (!c.discovery) w.setDiscovery(nullptr);
    // Clears the banner of the case before, which would otherwise let a case pass that sets none.
    state = shell::ShellState::initial("room-1", "", false);
    runToEnd(listen(w, "room-1"));
    EXPECT_EQ(state.banner, std::optional<std::string>(c.banner));
    EXPECT_EQ(transport.leaves, c.leaves);
    if (c.connectedAs == SessionRole::publisher) {
      EXPECT_EQ(session->current().phase, SessionPhase::connected) << "voice keeps running";
      EXPECT_EQ(w.observer(), nullptr);
    }
    // The wiring reaches the session through its context, so it goes first.
    wiring.reset();
    session.reset();
  }
}

TEST_F(HlsListening, FailedPlaybackIsRestartedFiveTimesThenShownAsFailed) {
  ListeningWiring& w = make();
  playLive(w);
  // The engine now refuses to start, so the failure emitted next begins a series in which the
  // restarts fail as well.
  engine->failStart = true;
  engine->states_.emit(PlaybackPhase::failed);
  ASSERT_TRUE(until(
      [&] {
        // The condition moves virtual time itself, 500 ms per check, so the pauses between
        // restarts pass while the loop runs. The limit of 20,000 ms is real time.
        advance(500ms);
        return state.banner == std::optional<std::string>(kHlsPlaybackFailed);
      },
      20000));
  EXPECT_EQ(w.recovery()->state().attempt, listening::HlsRecoveryController::kAttemptLimit);
  EXPECT_EQ(state.statusText, kHlsPlaybackFailed);
  EXPECT_EQ(starts().size(), 6u) << "the first start and five restarts";
}

TEST_F(HlsListening, TheStillListeningPromptKeepsOrEndsListening) {
  struct Case {
    const char* name;
    const char* button;  // none: nobody answers
    bool keeps;
    std::optional<std::string> banner;
  };
  const Case cases[] = {
      {"keep listening", "still-listening-keep", true, std::nullopt},
      {"disconnect now", "still-listening-disconnect", false, std::nullopt},
      {"unanswered for half an hour", nullptr, false,
       std::string(listening::kUnansweredShutdownMessage)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The root navigator with the main page; the prompt goes on top of it.
    QWidget window;
    window.resize(800, 600);
    // This local window hides the fixture's member of the same name for the rest of the loop body.
    auto* navigator = new ui::Navigator(&window);
    navigator->resize(800, 600);
    navigator->push(std::make_unique<ui::Route>(
        "main", ui::Route::Kind::page, [](QWidget* parent) { return new QWidget(parent); }));
    window.show();
    ListeningWiring& w = make([navigator](ListeningWiring::Context& ctx) {
      ctx.promptContext = [navigator] { return navigator->top()->view(); };
      ctx.closeTopPage = [navigator] { navigator->pop(); };
    });
    playLive(w);
    // One second short of three hours, which are 10,800 s; the next second must bring the prompt.
    advance(10'799s, 10s);
    EXPECT_EQ(navigator->depth(), 1u);
    advance(1s);
    ASSERT_EQ(navigator->depth(), 2u) << "the prompt is on top";
    EXPECT_EQ(navigator->top()->name(), "Are you still listening?");
    EXPECT_TRUE(w.promptOpen());

    if (c.button != nullptr) {
      auto* button = window.findChild<QPushButton*>(c.button);
      ASSERT_NE(button, nullptr);
      button->click();
    } else {
      advance(1800s, 10s);
    }
    // When listening is kept, only the prompt's closing is awaited. In the other two cases the
    // service must have stopped too, which may come some turns after the page has closed.
    ASSERT_TRUE(until([&] {
      return navigator->depth() == 1u &&
             (c.keeps || service.snapshot().mode == listening::ListeningMode::stopped);
    })) << "depth "
        << navigator->depth() << " mode " << static_cast<int>(service.snapshot().mode) << " prompt "
        << w.promptOpen();
    settle();
    EXPECT_FALSE(w.promptOpen());
    EXPECT_EQ(state.hlsOnly, c.keeps);
    EXPECT_EQ(dvr->locked(), c.keeps);
    EXPECT_EQ(w.observer() != nullptr, c.keeps);
    EXPECT_EQ(state.banner, c.banner);
    if (c.keeps) {
      // Asked again only after another three hours.
      advance(10'799s, 10s);
      EXPECT_EQ(navigator->depth(), 1u);
      advance(1s);
      EXPECT_EQ(navigator->depth(), 2u);
    }
    // The wiring's callbacks hold this round's navigator, so it must go before the local window
    // does. The service, the window selection and the state are shared by the cases and are put
    // back by hand, since the kept case leaves them playing and locked.
    controller.reset();
    wiring.reset();
    runToEnd(service.stop());
    dvr->unlock();
    state = shell::ShellState::initial("room-1", "", false);
  }
}

TEST_F(HlsListening, TheMainScreenWaitsThenAsksHowToTuneInAndPlays) {
  ListeningWiring& w = makeScreen();
  ASSERT_NE(screen->detector(), nullptr) << "the screen is wrapped while a policy exists";
  runToEnd(listen(w, "room-1"));
  // The first ask has found no session; the next is due in 1,500 ms.
  ASSERT_TRUE(until([&] { return catalogRequests() == 1 && w.loadPending(); }));
  settle();
  QWidget* card = shown("hls-waiting-message");
  ASSERT_NE(card, nullptr) << "no session yet: the waiting card";
  EXPECT_EQ(onboardingScope(), nullptr);
  QDir().mkpath(QStringLiteral(QV_SCREENS_DIR));
  screen->grab().save(QStringLiteral(QV_SCREENS_DIR "/listening_hls_waiting.png"));

  // The host goes live with history: the published configuration becomes
  // the gate, which asks how to tune in.
  hls.setSessions({{"s1", 3}});
  hls.addPlaylist("/streams/s1/live.m3u8", tools::FakeHlsService::livePlaylist(3));
  // The presence of an archive is what makes the gate ask; its content can be the same as the live
  // playlist's.
  hls.addPlaylist("/streams/s1/archive.m3u8", tools::FakeHlsService::livePlaylist(3));
  advance(1500ms);
  ASSERT_TRUE(until([&] { return w.onboarding().value() != nullptr; }));
  settle();
  EXPECT_EQ(shown("hls-waiting-message"), nullptr);
  // A QPointer turns null when its widget is destroyed, so the check further down proves that this
  // very scope survived and was not replaced by a new one.
  const QPointer<QWidget> scope = onboardingScope();
  ASSERT_FALSE(scope.isNull());
  // Told again of the same configuration (another listener of the value):
  // the scope and its controller stay.
  w.onboarding().set(w.onboarding().value());
  shellView->setHlsOnboarding(w.onboarding().value());
  EXPECT_FALSE(scope.isNull());
  QWidget* dialog = nullptr;
  ASSERT_TRUE(until([&] { return (dialog = topLevel("hls-tune-in-dialog")) != nullptr; }));
  auto* now = dialog->findChild<QPushButton*>("hls-start-now");
  ASSERT_NE(now, nullptr);
  dialog->grab().save(QStringLiteral(QV_SCREENS_DIR "/listening_hls_tune_in.png"));
  now->click();
  ASSERT_TRUE(until([&] { return w.playingIdentity().has_value(); }));
  settle();
  // A single start, although the same configuration was announced again while the dialog was
  // coming up.
  ASSERT_EQ(starts().size(), 1u);
  EXPECT_EQ(starts()[0].rfind(url("/streams/s1/live.m3u8"), 0), 0u) << "joined live";
  EXPECT_EQ(topLevel("hls-tune-in-dialog"), nullptr);
  for (const char* key : {"hls-checking", "hls-waiting-placeholder", "hls-error"}) {
    EXPECT_EQ(shown(key), nullptr) << key << ": playing shows nothing over the stage";
  }
  EXPECT_TRUE(state.hlsOnly);

  // Leaving takes the gate away with the configuration.
  runToEnd(w.leaveListening());
  settle();
  EXPECT_EQ(onboardingScope(), nullptr);
}

TEST_F(HlsListening, ASessionWhosePlaylistIsNotYetPlayableWaitsInTheGateThenStartsLive) {
  ListeningWiring& w = makeScreen();
  // The session is listed but has no playlist yet. That is enough for the configuration to be
  // published, so the waiting happens in the gate and not on the waiting card.
  hls.setSessions({{"s1", 3}});
  runToEnd(listen(w, "room-1"));
  ASSERT_TRUE(until([&] { return w.onboarding().value() != nullptr; }));
  ASSERT_TRUE(until([&] { return shown("hls-waiting-placeholder") != nullptr; }))
      << "the live playlist answers 404";
  auto* placeholder = shown<QLabel>("hls-waiting-placeholder");
  EXPECT_EQ(placeholder->text(), "Waiting for broadcast to start...");
  // Lightness runs from 0 to 255, so a value above 160 means light text.
  EXPECT_GT(placeholder->palette().color(QPalette::WindowText).lightness(), 160)
      << "legible on the dark stage";
  EXPECT_EQ(shown("hls-waiting-error"), nullptr) << "a 404 is no reach error";
  EXPECT_EQ(shown("hls-waiting-message"), nullptr) << "the gate, not the card";
  QDir().mkpath(QStringLiteral(QV_SCREENS_DIR));
  screen->grab().save(QStringLiteral(QV_SCREENS_DIR "/listening_hls_gate_waiting.png"));

  hls.addPlaylist("/streams/s1/live.m3u8", tools::FakeHlsService::livePlaylist(3));
  hls.addPlaylist("/streams/s1/archive.m3u8", tools::FakeHlsService::livePlaylist(3));
  // One poll interval of the published configuration, which is 10 s.
  advance(10s);
  ASSERT_TRUE(until([&] { return w.playingIdentity().has_value(); }));
  settle();
  EXPECT_EQ(topLevel("hls-tune-in-dialog"), nullptr) << "found by polling: live, not asked";
  ASSERT_EQ(starts().size(), 1u);
  EXPECT_EQ(starts()[0].rfind(url("/streams/s1/live.m3u8"), 0), 0u);
  EXPECT_EQ(shown("hls-waiting-placeholder"), nullptr);
}

TEST_F(HlsListening, PressesAndUnhandledKeysOnTheScreenPostponeTheStillListeningPrompt) {
  ListeningWiring& w = makeScreen();
  playLive(w);
  const auto prompted = [&] { return w.inactivity()->state().prompt; };
  advance(10'000s, 10s);
  // A key no control takes, on a label deep inside the screen.
  auto* label = shellView->findChild<QLabel*>();
  ASSERT_NE(label, nullptr);
  QKeyEvent key(QEvent::KeyPress, Qt::Key_F13, Qt::NoModifier);
  // Qt offers a key that a widget ignores to its parents in turn, so the screen can notice it from
  // far below. It must not accept the key, as the check after this line shows.
  QApplication::sendEvent(label, &key);
  EXPECT_FALSE(key.isAccepted()) << "left unhandled";
  // 20,000 s have passed by now, well over the 10,800 s limit, so without the key at 10,000 s the
  // prompt would be up.
  advance(10'000s, 10s);
  EXPECT_FALSE(prompted());
  // A press on a control, which still gets it.
  QWidget* target = shellView->section();
  const QPointF at(5, 5);
  QMouseEvent press(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(target, &release);
  // Counted from the press at 20,000 s: 10,790 s here and 10 s more make the 10,800 s after which
  // the prompt is due.
  advance(10'790s, 10s);
  EXPECT_FALSE(prompted());
  advance(10s);
  EXPECT_TRUE(prompted()) << "10,800 s after the last press";
}

TEST_F(HlsListening, TheRecoveryBannerShowsOnlyOnceRecoveryHasGivenUp) {
  ListeningWiring& w = makeScreen();
  playLive(w);
  EXPECT_EQ(shown("hls-recovery-banner"), nullptr);
  // Every restart fails until recovery gives up.
  auto failUntilGivenUp = [&] {
    // Set again on each call, because the retry in between lets the engine start.
    engine->failStart = true;
    engine->states_.emit(PlaybackPhase::failed);
    return until(
        [&] {
          advance(500ms);
          return w.recovery()->state().exhausted;
        },
        20000);
  };
  ASSERT_TRUE(failUntilGivenUp());
  QWidget* banner = shown("hls-recovery-banner");
  ASSERT_NE(banner, nullptr);
  // QRect::bottom() is the last row inside the rectangle, one less than y plus height. With a
  // margin of 16 in an area 700 high, the banner's bottom is therefore 683.
  EXPECT_EQ(banner->geometry().bottom(), screen->banner()->height() - 1 - 16);
  QDir().mkpath(QStringLiteral(QV_SCREENS_DIR));
  screen->grab().save(QStringLiteral(QV_SCREENS_DIR "/listening_hls_recovery_banner.png"));
  auto* retry = banner->findChild<QPushButton*>("hls-recovery-retry");
  ASSERT_NE(retry, nullptr);
  // Must come before the click, so that the restart it asks for succeeds and the banner stays
  // away.
  engine->failStart = false;
  retry->click();
  EXPECT_EQ(shown("hls-recovery-banner"), nullptr) << "a new series begins";
  // The first start, five failed restarts and the one asked for by the button.
  ASSERT_TRUE(until([&] { return starts().size() == 7u; }));
  settle();
  EXPECT_EQ(shown("hls-recovery-banner"), nullptr);

  // Given up again, but no longer listening by HLS only: no banner.
  ASSERT_TRUE(failUntilGivenUp());
  ASSERT_NE(shown("hls-recovery-banner"), nullptr);
  // Repeats by hand the order makeScreen() uses: first the shell view, then the fixture's copy
  // that the wiring reads, then the signal that makes the screen look again. Only hlsOnly changes,
  // so recovery is still exhausted and the banner can vanish for no other reason.
  shellView->setState(state.copyWith({.hlsOnly = false}));
  state = shellView->state();
  stateChanges.emit();
  EXPECT_EQ(shown("hls-recovery-banner"), nullptr);
}

}  // namespace
}  // namespace qv::app
