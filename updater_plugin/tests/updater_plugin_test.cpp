/*
 * Drives the updater plug-in from both of its sides without a network or real waiting. The tests
 * call the engine callbacks by hand and send channel methods as the application would, then
 * compare two lists: what the plug-in asked of its engine and which phases it pushed to the
 * application. Timers run on a virtual scheduler and move only when a test advances it. Callbacks
 * and messages travel through the Qt event loop, so pump() has to run between a callback and a
 * look at its result.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <thread>

#include "base/virtual_scheduler.h"
#include "engine/method_channel.h"
#include "engine/plugin_host.h"
#include "updater_plugin/quorvanta_updater_plugin.h"
#include "updater_plugin/quorvanta_updater_plugin_c_api.h"

namespace quorvanta_updater {
namespace {

using namespace std::chrono_literals;
using qv::engine::EncodableMap;
using qv::engine::EncodableValue;
using qv::engine::MethodResponse;

class RecordingEngine final : public UpdateEngine {
 public:
  // Writes into a list the fixture owns, because the plug-in takes ownership of the engine itself.
  explicit RecordingEngine(std::vector<std::string>& calls) : calls_(calls) {}
  bool configured() const override { return true; }
  void checkWithoutUi() override { calls_.push_back("background check"); }
  void checkWithUi() override { calls_.push_back("user check"); }
  void checkWithUiAndInstall() override { calls_.push_back("install"); }

 private:
  std::vector<std::string>& calls_;
};

// The runner's main window as the plug-in sees it: events go through the
// plug-in delegates first; the destroy request hides it for good.
class MainWindow final : public QWidget {
 public:
  explicit MainWindow(qv::engine::PluginHost& host) : host_(host) {}
  bool destroyed = false;
  // Chooses how the window reacts to a close request: it hides, or it stays visible as if the
  // application did not follow.
  bool hideOnClose = false;

 protected:
  bool event(QEvent* event) override {
    // A delegate that returns true has consumed the event, and the window's own handling is
    // skipped.
    if (host_.dispatchTopLevelWindowEvent(this, event)) return true;
    if (event->type() == static_cast<QEvent::Type>(kQvDestroyWindowEventType)) {
      destroyed = true;
      hide();
      return true;
    }
    if (event->type() == QEvent::Close) {
      // An accepted close event would make Qt hide the window by itself. Ignoring it leaves that
      // to hideOnClose.
      event->ignore();
      if (hideOnClose) hide();
      return true;
    }
    return QWidget::event(event);
  }

 private:
  qv::engine::PluginHost& host_;
};

// Gives "-" for a missing key and "?" for a value that is neither text nor bool, so a wrong map
// shows up as a failed comparison instead of an exception.
std::string text(const EncodableMap& map, const char* key) {
  auto it = map.find(EncodableValue(key));
  if (it == map.end()) return "-";
  if (auto* s = std::get_if<std::string>(&it->second)) return *s;
  if (auto* b = std::get_if<bool>(&it->second)) return *b ? "true" : "false";
  return "?";
}

class PluginFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lateWindow) {
      host.setTopLevelWindow(&window);
      window.show();
    }
    // Set before the plug-in registers, so that the "checking" phase of the first background check
    // is recorded as well.
    app.setMethodCallHandler([this](const qv::engine::MethodCall& call,
                                    std::unique_ptr<qv::engine::MethodResult> result) {
      if (call.method == "state") {
        const auto& map = std::get<EncodableMap>(call.arguments);
        // A star marks a check the user started: phase "found" with userInitiated true becomes
        // "found*".
        pushed.push_back(text(map, "phase") + (text(map, "userInitiated") == "true" ? "*" : ""));
      }
      result->success();
    });
    UpdaterPluginOptions options;
    // Keeps the callbacks the plug-in made for its engine; the tests call them in the engine's
    // place.
    options.makeEngine = [this](UpdateCallbacks c) {
      callbacks = std::move(c);
      return std::make_unique<RecordingEngine>(calls);
    };
    options.scheduler = &scheduler;
    options.shutdownWatchdog = [this] { watchdogStarted = true; };
    options.version = "1.0.1.29";
    QuorvantaUpdaterPlugin::RegisterWithRegistrar(host.registrarForPlugin("QuorvantaUpdaterPlugin"),
                                                  std::move(options));
    pump();
  }
  // Shuts the host down while the window, scheduler and lists that the plug-in works with still
  // exist.
  void TearDown() override { host.shutdown(); }

  // Delivers posted events and channel messages.
  void pump() {
    // Several rounds, since handling one event can post the next, as a method call does with its
    // answer.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }

  MethodResponse call(const std::string& method, EncodableValue args = {}) {
    std::optional<MethodResponse> response;
    QEventLoop loop;
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    app.invokeMethod(method, std::move(args), [&](MethodResponse r) {
      response = std::move(r);
      loop.quit();
    });
    // The answer may arrive during invokeMethod(). A quit() before exec() has no effect, so
    // running the loop then would wait out the whole 5 seconds.
    if (!response) loop.exec();
    pump();
    return response.value_or(MethodResponse::failure({"no_answer", "", {}}));
  }
  // Asks over the channel, so it shows the plug-in's present state even when nothing was pushed.
  std::string phaseNow() {
    auto r = call("state");
    return text(std::get<EncodableMap>(r.value), "phase");
  }
  void found() {
    UpdateInfo info{"1.2.0.0", "31", "https://h/p.tar", 10, {}};
    callbacks.found(info);
    pump();
  }

  qv::engine::PluginHost host;
  // The window and the channel use the host, so they are declared after it and destroyed before
  // it.
  MainWindow window{host};
  qv::engine::MethodChannel app{host.appMessenger(), kChannelName};
  qv::base::VirtualScheduler scheduler;
  UpdateCallbacks callbacks;
  std::vector<std::string> calls;
  std::vector<std::string> pushed;
  // Atomic because the close test waits for it with plain sleeps and runs no event loop, so the
  // value has to come from another thread.
  std::atomic<bool> watchdogStarted{false};
  // Has to be set before PluginFixture::SetUp() runs, since that is where it decides whether the
  // host gets the window.
  bool lateWindow = false;
};

// The runner places the view into its window after registering the
// plug-ins: the window becomes known with its first event.
class LateWindowFixture : public PluginFixture {
 protected:
  void SetUp() override {
    lateWindow = true;
    PluginFixture::SetUp();
  }
};

TEST_F(LateWindowFixture, AFindReportedBeforeTheWindowWasKnownStillInstalls) {
  found();
  EXPECT_TRUE(pushed.empty());
  host.setTopLevelWindow(&window);
  window.show();
  pump();
  // Only the latest phase arrives once the window is known; the earlier "checking" is not sent
  // afterwards.
  EXPECT_EQ(pushed, std::vector<std::string>{"found"});
  // Virtual time has not moved until here, so 699 ms must not be enough and one more millisecond
  // must be.
  scheduler.advance(699ms);
  EXPECT_EQ(calls, std::vector<std::string>{"background check"});
  scheduler.advance(1ms);
  EXPECT_EQ(calls, (std::vector<std::string>{"background check", "install"}));
  // The hourly check runs from then on.
  callbacks.notFound();
  pump();
  scheduler.advance(std::chrono::hours(1));
  EXPECT_EQ(calls.back(), "background check");
}

TEST_F(PluginFixture, BackgroundCheckAtRegistrationThenInstallAfter700ms) {
  EXPECT_EQ(phaseNow(), "checking");
  EXPECT_EQ(calls, std::vector<std::string>{"background check"});
  EXPECT_EQ(pushed, std::vector<std::string>{"checking"});
  found();
  EXPECT_EQ(pushed.back(), "found");
  scheduler.advance(699ms);
  EXPECT_EQ(calls.size(), 1u);
  scheduler.advance(1ms);
  EXPECT_EQ(calls.back(), "install");
  // The version and build are those that found() put into its UpdateInfo.
  auto state = std::get<EncodableMap>(call("state").value);
  EXPECT_EQ(text(state, "version"), "1.2.0.0");
  EXPECT_EQ(text(state, "build"), "31");
}

TEST_F(PluginFixture, FoundWhileBusyWaitsForBusyFalse) {
  call("busy", true);
  found();
  // Far beyond the 700 ms after which a find is installed when the application is not busy.
  scheduler.advance(5s);
  EXPECT_EQ(calls, std::vector<std::string>{"background check"});
  // The hourly tick while busy starts nothing either.
  scheduler.advance(1h);
  EXPECT_EQ(calls, std::vector<std::string>{"background check"});
  call("busy", false);
  // The clock was not advanced after busy ended, so the postponed install starts without a new
  // delay.
  EXPECT_EQ(calls.back(), "install");
  scheduler.advance(1h);
  EXPECT_EQ(calls.back(), "background check") << "not busy, nothing pending: a new check";
}

TEST_F(PluginFixture, BusyCountsOnlyABareTrue) {
  for (EncodableValue arg :
       {EncodableValue(EncodableMap{{EncodableValue("busy"), EncodableValue(true)}}),
        EncodableValue(1), EncodableValue("true"), EncodableValue()}) {
    // Busy is set first, so each argument has to clear it: a map that holds true, the number 1,
    // the text "true" and no value at all count as not busy.
    call("busy", true);
    call("busy", arg);
    // Ends the check begun at registration, so that the hourly tick is free to start a new one.
    callbacks.notFound();
    pump();
    calls.clear();
    scheduler.advance(1h);
    EXPECT_EQ(calls, std::vector<std::string>{"background check"})
        << "an hourly check runs when not busy";
  }
}

TEST_F(PluginFixture, UserCheckIsNotInstalledAutomatically) {
  // Finishes the background check first, so that the find below belongs to the user's check.
  callbacks.notFound();
  pump();
  EXPECT_TRUE(call("check").ok());
  EXPECT_EQ(calls.back(), "user check");
  found();
  scheduler.advance(5s);
  EXPECT_EQ(calls.back(), "user check");
  EXPECT_EQ(pushed.back(), "found*");
  callbacks.closed();
  pump();
  EXPECT_EQ(pushed.back(), "idle");
}

TEST_F(PluginFixture, ErrorsAndProgressReachTheStateMap) {
  callbacks.progress(0.5);
  pump();
  auto state = std::get<EncodableMap>(call("state").value);
  EXPECT_EQ(text(state, "phase"), "downloading");
  EXPECT_EQ(std::get<double>(state.at(EncodableValue("progress"))), 0.5);
  callbacks.error("The update server answered 500.");
  pump();
  state = std::get<EncodableMap>(call("state").value);
  EXPECT_EQ(text(state, "phase"), "error");
  EXPECT_EQ(text(state, "message"), "The update server answered 500.");
  // The error state leaves the progress key out instead of keeping the 0.5 from before.
  EXPECT_EQ(state.count(EncodableValue("progress")), 0u);
}

TEST_F(PluginFixture, MethodsAnswerWithoutErrors) {
  EXPECT_EQ(std::get<bool>(call("available").value), true);
  EXPECT_EQ(std::get<std::string>(call("version").value), "1.0.1.29");
  // An unknown method gets its own kind of answer, distinct from a failure.
  EXPECT_EQ(call("nope").kind, MethodResponse::Kind::notImplemented);
}

TEST_F(PluginFixture, CloseWatchDestroysTheWindowAfterTheInstallsClose) {
  struct Case {
    bool hides;
    // Counted in ticks of 500 ms: a window that hides is destroyed at the 3rd tick, after 1.5 s,
    // and one that stays visible at the 16th, after 8 s.
    int destroyedAtTick;
  } cases[] = {{true, 3}, {false, 16}};
  for (const auto& c : cases) {
    // Both cases use the same window and plug-in, so what the first one changed is set back.
    window.show();
    window.destroyed = false;
    watchdogStarted = false;
    window.hideOnClose = c.hides;
    pushed.clear();
    callbacks.shutdownRequest();
    // A stale report queued behind the install is not forwarded.
    callbacks.error("late");
    pump();
    EXPECT_EQ(pushed, std::vector<std::string>{"installing"});
    // Stops one tick early: 500 ms * (3 - 1) = 1000 ms in the first case and 500 ms * 15 = 7500 ms
    // in the second.
    scheduler.advance(500ms * (c.destroyedAtTick - 1));
    EXPECT_FALSE(window.destroyed) << c.destroyedAtTick;
    scheduler.advance(500ms);
    EXPECT_TRUE(window.destroyed) << c.destroyedAtTick;
    // This waits in real time, up to 100 * 10 ms = 1 s, because the virtual clock does not drive
    // the watchdog's start.
    for (int i = 0; i < 100 && !watchdogStarted; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(watchdogStarted);
  }
}

}  // namespace
}  // namespace quorvanta_updater
