/*
 * Runs a real engine with a test application library and watches it from the host's side. Creating
 * the controller loads the library, but the application's entry runs only once the event loop
 * turns, so tests wait for its "started" call before going on. What the application does arrives
 * as method calls on "test/app", which the fixture records and answers. The tests cover failed
 * starts, frames, exit requests, lifecycle notices and the order of shutdown. Where nothing more
 * may happen, drain() runs before the check.
 */
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "engine/engine.h"
#include "engine/method_channel.h"
#include "test_support.h"

namespace qv::engine {
namespace {

using testing::DiagnosticsCapture;
using testing::drain;
using testing::spinUntil;

// A project that starts successfully. Tests of failure begin with this and spoil one field, so
// that the intended check is the one that fails.
EngineProject testProject(std::vector<std::string> args = {}) {
  EngineProject p;
  p.applicationLibraryPath = QV_TEST_APP_PATH;
  p.entrypointArguments = std::move(args);
  return p;
}

// A constructor cannot return an error, so a failed start leaves engine() and view() null and puts
// the cause in failureReason(). Hosts have to test engine() before using it.
TEST(EngineViewControllerFailure, ReportsWhyNoEngineWasCreated) {
  DiagnosticsCapture diagnostics;
  struct Case {
    const char* name;
    EngineProject project;
    const char* reason;
  };
  EngineProject missing;
  missing.applicationLibraryPath = "/nonexistent/data/app.so";
  EngineProject relative;
  relative.applicationLibraryPath = "data/app.so";
  EngineProject notALibrary;
  // An absolute path next to the test program, so it passes the check for relative paths and fails
  // only when the file is looked for.
  notALibrary.applicationLibraryPath = QCoreApplication::applicationFilePath() + ".notfound";
  EngineProject noEntry = testProject();
  // The library itself is good here, so loading gets as far as the symbol lookup, and the reason
  // must name the symbol.
  noEntry.entrypoint = "no_such_entry";
  const std::vector<Case> cases = {
      {"missing library", missing, "not found"},
      {"relative path", relative, "not absolute"},
      {"missing file beside us", notALibrary, "not found"},
      {"missing entry symbol", noEntry, "no_such_entry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineViewController controller(1280, 720, c.project);
    EXPECT_EQ(controller.engine(), nullptr);
    EXPECT_EQ(controller.view(), nullptr);
    EXPECT_TRUE(controller.failureReason().contains(c.reason))
        << controller.failureReason().toStdString();
  }
}

// A relative folder is taken from the program's own directory, not the working directory, so the
// result doesn't depend on where the program was started. An absolute folder is kept as it is.
TEST(EngineProjectLayout, FormsAbsolutePathsUnderTheDataFolder) {
  EngineProject p = EngineProject::fromDataFolder("data");
  const QString base = QCoreApplication::applicationDirPath() + "/data";
  EXPECT_EQ(p.applicationLibraryPath, base + "/app.so");
  EXPECT_EQ(p.icuDataPath, base + "/icudtl.dat");
  EXPECT_EQ(p.assetsPath, base + "/assets");
  EXPECT_TRUE(p.entrypoint.empty());
  EXPECT_EQ(EngineProject::fromDataFolder("/opt/x/data").applicationLibraryPath,
            "/opt/x/data/app.so");
}

// The platform side of "test/app": records the application's calls and
// answers exit requests with `exitAnswer`.
class EngineWithTestApp : public ::testing::Test {
 protected:
  // Can be called again within a test to get a fresh engine. Recorded calls and counters are not
  // reset here; a test that loops clears them itself.
  void start(std::vector<std::string> args = {}) {
    controller = std::make_unique<EngineViewController>(640, 480, testProject(std::move(args)));
    ASSERT_NE(controller->engine(), nullptr) << controller->failureReason().toStdString();
    engine = controller->engine();
    // Attached after the engine exists but before the event loop turns, so the application's first
    // call isn't missed.
    channel = std::make_unique<MethodChannel>(engine->messenger(), "test/app");
    channel->setMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> r) {
      calls.push_back(call);
      if (call.method == "exitRequested") {
        exitAsks++;
        // Queued answers win over the fixed one. With {"cancel", "exit"} the first request is
        // cancelled, the second approved, and later ones get exitAnswer again. It is read at the
        // time of the request, so a test may set it after start().
        std::string answer = exitAnswer;
        if (!exitAnswers.empty()) {
          answer = exitAnswers.front();
          exitAnswers.erase(exitAnswers.begin());
        }
        r->success(answer);
      } else {
        r->success();
      }
    });
  }
  int count(const std::string& method) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                          [&](const MethodCall& c) { return c.method == method; }));
  }
  // Returns the first match, or null. The pointer leads into `calls` and may dangle once another
  // call is recorded, so use it before the event loop turns again.
  const MethodCall* find(const std::string& method) const {
    for (const auto& c : calls)
      if (c.method == method) return &c;
    return nullptr;
  }

  DiagnosticsCapture diagnostics;
  // Members are destroyed in reverse order, so the channel goes before the controller whose engine
  // supplies its messenger. Tests that shut down by hand with both resets keep this order.
  std::unique_ptr<EngineViewController> controller;
  // Borrowed from the controller and invalid after controller.reset() until the next start().
  Engine* engine = nullptr;
  std::unique_ptr<MethodChannel> channel;
  std::vector<MethodCall> calls;
  std::string exitAnswer = "exit";
  std::vector<std::string> exitAnswers;  // first, one per request
  int exitAsks = 0;
};

TEST_F(EngineWithTestApp, EntryRunsOnTheNextTurnWithTheArguments) {
  start({"--flag", "two words", "gr\xC3\xBC\xC3\x9F"});
  // Nothing ran yet: the host registers its plug-ins first.
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(controller->view()->findChild<QLabel*>("testAppLabel"), nullptr);
  ASSERT_TRUE(spinUntil([&] { return find("started") != nullptr; }));
  // The last element was not passed to start(); the test application adds it to its report.
  const EncodableValue expected =
      EncodableList{"--flag", "two words", "gr\xC3\xBC\xC3\x9F", "argv-terminated"};
  EXPECT_TRUE(find("started")->arguments == expected);
  EXPECT_NE(controller->view()->findChild<QLabel*>("testAppLabel"), nullptr);
}

TEST_F(EngineWithTestApp, NextFrameCallbacksRunOnceAfterTheFirstFrame) {
  start();
  int hostFrames = 0;
  // The view is still hidden here, so forceRedraw() has to complete a frame without a visible
  // window. Both the host's callback and the application's own must fire.
  engine->setNextFrameCallback([&] { ++hostFrames; });
  engine->forceRedraw();
  ASSERT_TRUE(spinUntil([&] { return hostFrames == 1 && count("frame") == 1; }));
  // The application had filled its container by then.
  EXPECT_EQ(count("started"), 1);
  // Callbacks are used up by one frame: two more redraws leave both counts at 1 until a new
  // callback is set.
  engine->forceRedraw();
  engine->forceRedraw();
  drain();
  EXPECT_EQ(hostFrames, 1);
  EXPECT_EQ(count("frame"), 1);

  // Visible: the callback follows the view's next paint.
  controller->view()->show();
  engine->setNextFrameCallback([&] { ++hostFrames; });
  EXPECT_TRUE(spinUntil([&] { return hostFrames == 2; }));
  drain();
  EXPECT_EQ(hostFrames, 2);
}

// The close event is consumed and left unaccepted, so the window stays open while the application
// is asked. The approval callback, not the event, tells the host to exit.
TEST_F(EngineWithTestApp, CloseAsksTheApplicationAndExitsOnlyWhenItAgrees) {
  struct Case {
    const char* answer;
    int approvals;
  };
  for (const Case c : {Case{"exit", 1}, Case{"cancel", 0}}) {
    SCOPED_TRACE(c.answer);
    // One fixture serves both passes, so what the first recorded must go, or find("started") would
    // succeed before the second application had run.
    calls.clear();
    exitAsks = 0;
    start();
    exitAnswer = c.answer;
    ASSERT_TRUE(spinUntil([&] { return find("started") != nullptr; }));
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(controller->view());
    int approved = 0;
    engine->setExitApprovedCallback([&] { ++approved; });

    QCloseEvent close;
    std::optional<bool> handled = engine->handleTopLevelWindowEvent(&window, &close);
    EXPECT_TRUE(handled.has_value() && *handled);
    EXPECT_FALSE(close.isAccepted());
    // A second close while the application decides is swallowed, not asked again.
    QCloseEvent again;
    EXPECT_TRUE(engine->handleTopLevelWindowEvent(&window, &again).has_value());
    ASSERT_TRUE(spinUntil([&] { return exitAsks == 1; }));
    // Gives a wrongly repeated request time to arrive before the count is checked again.
    drain();
    EXPECT_EQ(exitAsks, 1);
    EXPECT_EQ(approved, c.approvals);

    // After a cancel the next close asks again.
    if (c.approvals == 0) {
      QCloseEvent later;
      engine->handleTopLevelWindowEvent(&window, &later);
      EXPECT_TRUE(spinUntil([&] { return exitAsks == 2; }));
    }
    // A QWidget deletes its children, and the layout made the view a child of this window.
    // removeWidget() doesn't change the parent, hence the setParent(nullptr) before the controller
    // goes.
    layout->removeWidget(controller->view());
    controller->view()->setParent(nullptr);
    controller.reset();
  }
}

TEST_F(EngineWithTestApp, TheApplicationsOwnExitRequestRunsAsACloseDoes) {
  for (const char* answer : {"cancel", "exit"}) {
    SCOPED_TRACE(answer);
    calls.clear();
    exitAsks = 0;
    start();
    exitAnswer = answer;
    ASSERT_TRUE(spinUntil([&] { return find("started") != nullptr; }));
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(controller->view());
    int approved = 0;
    engine->setExitApprovedCallback([&] { ++approved; });
    // Runs the other way from "test/app": the host calls the application, which then asks to exit
    // by itself. The request takes the same path as a close, so "cancel" must still prevent
    // approval.
    MethodChannel control(engine->messenger(), "test/app/control");
    control.invokeMethod("requestExit", {});
    ASSERT_TRUE(spinUntil([&] { return exitAsks == 1; }));
    drain();
    EXPECT_EQ(approved, std::string(answer) == "exit" ? 1 : 0);
    layout->removeWidget(controller->view());
    controller->view()->setParent(nullptr);
    controller.reset();
  }
}

// A quit (a signal) is told to the application first; one that comes
// while a close is being decided goes on when that close was cancelled
// (background mode hid the window instead).
TEST_F(EngineWithTestApp, AQuitIsToldAndOutlivesACloseThatWasCancelled) {
  start();
  ASSERT_TRUE(spinUntil([&] { return find("started") != nullptr; }));
  int approved = 0;
  engine->setExitApprovedCallback([&] { ++approved; });
  // The first answer goes to the close, the second to the quit that waited behind it.
  exitAnswers = {"cancel", "exit"};
  QWidget window;
  QCloseEvent close;
  ASSERT_TRUE(engine->handleTopLevelWindowEvent(&window, &close).has_value());
  // The event loop has not turned since the close, so the application cannot have answered yet and
  // the quit meets an open decision.
  engine->requestAppQuit();
  ASSERT_TRUE(spinUntil([&] { return approved == 1; }));
  EXPECT_EQ(exitAsks, 2);
  EXPECT_EQ(count("quitRequested"), 1);
}

TEST_F(EngineWithTestApp, WithoutAnExitHandlerTheCloseIsApprovedAtOnce) {
  // With this flag the application takes no part in the decision, so approval needs no request and
  // exitAsks stays 0.
  start({"--no-exit-handler"});
  ASSERT_TRUE(spinUntil([&] { return find("started") != nullptr; }));
  int approved = 0;
  engine->setExitApprovedCallback([&] { ++approved; });
  QWidget window;
  QCloseEvent close;
  EXPECT_TRUE(engine->handleTopLevelWindowEvent(&window, &close).has_value());
  EXPECT_EQ(approved, 0);  // never inside the close event itself
  EXPECT_TRUE(spinUntil([&] { return approved == 1; }));
  EXPECT_EQ(exitAsks, 0);
}

// Five notifications go out and four arrive, because the repeated notifyResumed() changes nothing.
// Reloading fonts uses the same "lifecycle" method with the argument "fonts".
TEST_F(EngineWithTestApp, LifecycleNotificationsReachTheApplicationOncePerChange) {
  start();
  ASSERT_TRUE(spinUntil([&] { return find("started") != nullptr; }));
  engine->notifyResumed();
  engine->notifyResumed();
  engine->notifyPaused();
  engine->notifyHidden();
  engine->reloadSystemFonts();
  ASSERT_TRUE(spinUntil([&] { return count("lifecycle") == 4; }));
  drain();
  std::vector<EncodableValue> seen;
  for (const auto& c : calls)
    if (c.method == "lifecycle") seen.push_back(c.arguments);
  EXPECT_TRUE(seen == (std::vector<EncodableValue>{"resumed", "paused", "hidden", "fonts"}));
}

// Logs from its destructor whether the application's widget still exists; the QPointer turns null
// when the widget is destroyed. The log is held by reference and must outlive the plug-in.
class OrderPlugin : public Plugin {
 public:
  OrderPlugin(std::vector<std::string>& log, QPointer<QWidget> appWidget, std::string name)
      : log_(log), appWidget_(appWidget), name_(std::move(name)) {}
  ~OrderPlugin() override {
    log_.push_back(name_ + (appWidget_ ? " before app widgets" : " after app widgets"));
  }

 private:
  std::vector<std::string>& log_;
  QPointer<QWidget> appWidget_;
  std::string name_;
};

TEST_F(EngineWithTestApp, ShutdownDestroysPluginsThenTheApplication) {
  start();
  ASSERT_TRUE(spinUntil([&] { return find("started") != nullptr; }));
  QPointer<QWidget> label = controller->view()->findChild<QLabel*>("testAppLabel");
  ASSERT_TRUE(label);
  std::vector<std::string> log;
  engine->registrarForPlugin("First")->addPlugin(
      std::make_unique<OrderPlugin>(log, label, "first"));
  engine->registrarForPlugin("Second")->addPlugin(
      std::make_unique<OrderPlugin>(log, label, "second"));
  channel.reset();
  controller.reset();
  // Plug-ins go in reverse order of being added, and both still find the application's label
  // alive. Once the controller is gone, the label must be gone too.
  EXPECT_EQ(log,
            (std::vector<std::string>{"second before app widgets", "first before app widgets"}));
  EXPECT_FALSE(label);
}

TEST_F(EngineWithTestApp, NothingOfTheApplicationRunsAfterShutdown) {
  // start() only schedules the entry. Since the event loop doesn't turn before the resets below,
  // shutdown must withdraw it.
  start();
  // Destroyed before the entry's turn: the entry never runs.
  channel.reset();
  controller.reset();
  drain();
  EXPECT_TRUE(calls.empty());
  // A fresh engine loads the library again and runs normally.
  start();
  EXPECT_TRUE(spinUntil([&] { return find("started") != nullptr; }));
}

// A call the application left queued holds its library's code: it goes,
// unrun, before the library is unloaded (run or destroyed after, it crashed).
TEST_F(EngineWithTestApp, CallsTheApplicationLeftQueuedGoBeforeItsLibrary) {
  start({"--keep-a-call-queued"});
  ASSERT_TRUE(spinUntil([&] { return find("started") != nullptr; }));
  channel.reset();
  controller.reset();
  // If the call were still queued, this turn of the event loop would run it after its library had
  // gone.
  drain();
  start();
  EXPECT_TRUE(spinUntil([&] { return find("started") != nullptr; }));
}

}  // namespace
}  // namespace qv::engine
