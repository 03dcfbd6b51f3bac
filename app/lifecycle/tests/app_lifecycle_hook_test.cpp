/*
 * Fires the exit and lifecycle handlers of AppLifecycleHook by hand and compares the order of the
 * recorded calls. The fixture joins a virtual scheduler, an AppExitCoordinator with a single exit
 * step and a hook built on it; tests fill the hook's seams, take its handlers and invoke them as a
 * host would. Seams and steps append to one list, so a comparison shows both what ran and in which
 * order. The last test leaves the hook out and checks coroutine steps on a coordinator alone.
 */
#include "lifecycle/app_lifecycle_hook.h"

#include <gtest/gtest.h>

#include <QCoroTask>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/callback_error.h"
#include "base/virtual_scheduler.h"
#include "lifecycle/exit_step_task.h"

namespace qv::app {
namespace {

using namespace std::chrono_literals;
using engine::ExitResponse;

// Members are destroyed in reverse order: the hook goes before the coordinator it was built on,
// and that before the scheduler and the list its step writes to.
struct HookTest : ::testing::Test {
  base::VirtualScheduler scheduler;
  std::vector<std::string> calls;
  AppExitCoordinator coordinator{[this] {
                                   return std::vector<AppExitStep>{{[this](auto settled) {
                                     calls.push_back("exit step");
                                     // Settling inside the step lets the exit finish during the
                                     // request, so the fixture's tests need not advance the
                                     // scheduler.
                                     settled();
                                   }}};
                                 },
                                 scheduler};
  AppLifecycleHook hook{coordinator};

  std::function<void()> record(std::string name) {
    return [this, name] { calls.push_back(name); };
  }
  std::vector<ExitResponse> requestExit(const engine::LifecycleHandlers& h) {
    // Collects the answers given during the call, so a missing or second answer shows as a wrong
    // length. The callback holds this local by reference, so an answer must not arrive after the
    // return.
    std::vector<ExitResponse> answers;
    h.exitRequested([&](ExitResponse r) { answers.push_back(r); });
    return answers;
  }
};

TEST_F(HookTest, ExitWithoutBackgroundModeRunsTheCoordinator) {
  EXPECT_EQ(requestExit(hook.handlers()), std::vector<ExitResponse>{ExitResponse::exit});
  EXPECT_EQ(calls, std::vector<std::string>{"exit step"});
}

TEST_F(HookTest, BackgroundModeHidesUntilAQuit) {
  bool quitting = false;
  hook.seams().handleExitRequest = [&](LifecycleSeams::RequestExit requestExit,
                                       LifecycleSeams::Answer answer) {
    // The flag is captured by reference: the same handlers first take the hide branch and, once it
    // is set, pass the answer on to the real exit.
    if (!quitting) {
      calls.push_back("hide window");
      answer(AppExitResponse::cancel);
      return;
    }
    requestExit(answer);
  };
  const auto handlers = hook.handlers();
  EXPECT_EQ(requestExit(handlers), std::vector<ExitResponse>{ExitResponse::cancel});
  EXPECT_EQ(calls, std::vector<std::string>{"hide window"});
  quitting = true;
  EXPECT_EQ(requestExit(handlers), std::vector<ExitResponse>{ExitResponse::exit});
  EXPECT_EQ(calls, (std::vector<std::string>{"hide window", "exit step"}));
}

// A signal or the session ending is a quit: background mode does not hide.
TEST_F(HookTest, AQuitOfTheHostRunsTheExitWhateverBackgroundModeSays) {
  hook.seams().handleExitRequest = [&](LifecycleSeams::RequestExit, LifecycleSeams::Answer answer) {
    calls.push_back("hide window");
    answer(AppExitResponse::cancel);
  };
  const auto handlers = hook.handlers();
  handlers.quitRequested();
  // The seam would cancel, yet after quitRequested the request bypasses it: the answer is exit and
  // only the exit step is recorded.
  EXPECT_EQ(requestExit(handlers), std::vector<ExitResponse>{ExitResponse::exit});
  EXPECT_EQ(calls, std::vector<std::string>{"exit step"});
}

TEST_F(HookTest, ABackgroundControllerThatFailsStillGetsAnExit) {
  base::ScopedCallbackErrorHandler quiet([](std::string_view, std::string_view) {});
  hook.seams().handleExitRequest = [](auto, LifecycleSeams::Answer answer) {
    throw std::runtime_error("tray gone");
    answer(AppExitResponse::cancel);
  };
  // The seam threw before answering, so exit is the fallback, given once.
  EXPECT_EQ(requestExit(hook.handlers()), std::vector<ExitResponse>{ExitResponse::exit});
  // One that answered before failing is not answered twice.
  hook.seams().handleExitRequest = [](auto, LifecycleSeams::Answer answer) {
    answer(AppExitResponse::cancel);
    throw std::runtime_error("late failure");
  };
  EXPECT_EQ(requestExit(hook.handlers()), std::vector<ExitResponse>{ExitResponse::cancel});
}

TEST_F(HookTest, ResumePauseAndHideReachTheServicesThatExist) {
  base::ScopedCallbackErrorHandler quiet([](std::string_view, std::string_view) {});
  auto& s = hook.seams();
  s.noteForegrounded = record("foregrounded");
  s.noteBackgrounded = record("backgrounded");
  // Throws after recording, to show that a failing step does not stop the ones after it.
  s.reconnectServerStatus = [this] {
    calls.push_back("status reconnect");
    throw std::runtime_error("status service failed");
  };
  s.checkLocalDiscovery = record("local discovery");
  s.flushAccountDocs = record("flush docs");
  const auto h = hook.handlers();
  h.resumed();  // no live connection: its step is skipped
  EXPECT_EQ(calls,
            (std::vector<std::string>{"foregrounded", "status reconnect", "local discovery"}));
  // These seams are set after the handlers were taken and the next resume still calls them, so
  // seams are looked up when a handler fires.
  s.reconnectLiveConnection = record("live reconnect");
  s.clipboardResumed = record("clipboard");
  calls.clear();
  h.resumed();
  EXPECT_EQ(calls, (std::vector<std::string>{"foregrounded", "status reconnect", "live reconnect",
                                             "local discovery", "clipboard"}));
  calls.clear();
  s.lifecycleChanged = [this](LifecycleEvent e) {
    calls.push_back(e == LifecycleEvent::resumed  ? "lifecycle resumed"
                    : e == LifecycleEvent::paused ? "lifecycle paused"
                                                  : "lifecycle hidden");
  };
  h.paused();
  h.hidden();
  h.resumed();
  // Pausing flushes the documents before the background note, hiding does not flush, and
  // lifecycleChanged comes last in each event.
  EXPECT_EQ(calls, (std::vector<std::string>{"flush docs", "backgrounded", "lifecycle paused",
                                             "backgrounded", "lifecycle hidden", "foregrounded",
                                             "status reconnect", "live reconnect",
                                             "local discovery", "clipboard", "lifecycle resumed"}));
}

TEST_F(HookTest, HandlersOutlivingTheHookAnswerExitAndDoNothingElse) {
  auto other = std::make_unique<AppLifecycleHook>(coordinator);
  other->seams().noteForegrounded = record("foregrounded");
  const auto h = other->handlers();
  other.reset();
  h.resumed();
  // The coordinator still lives, but its step is not recorded: without the hook the handler
  // answers exit by itself.
  EXPECT_EQ(requestExit(h), std::vector<ExitResponse>{ExitResponse::exit});
  EXPECT_TRUE(calls.empty());
}

TEST(ExitStepTask, CoroutineStepsAndAnAwaitedAnswer) {
  base::VirtualScheduler scheduler;
  std::vector<std::string> calls;
  auto failing = [&]() -> QCoro::Task<> {
    calls.push_back("dispose audio");
    co_await scheduler.delay(100ms);
    throw std::runtime_error("no channel");
  };
  auto next = [&]() -> QCoro::Task<> {
    calls.push_back("release renderer");
    co_return;
  };
  AppExitCoordinator coordinator(
      [&] {
        return std::vector<AppExitStep>{exitStepFromTask(failing), exitStepFromTask(next)};
      },
      scheduler);
  auto answer = requestExitTask(coordinator);
  auto second = requestExitTask(coordinator);
  // The first step is still waiting on its 100 ms delay. Advancing by exactly that makes it throw,
  // the next step runs all the same, and both requests are answered from one run, as each step is
  // recorded once.
  EXPECT_FALSE(answer.isReady());
  scheduler.advance(100ms);
  ASSERT_TRUE(answer.isReady());
  ASSERT_TRUE(second.isReady());
  EXPECT_EQ(QCoro::waitFor(answer), AppExitResponse::exit);
  EXPECT_EQ(calls, (std::vector<std::string>{"dispose audio", "release renderer"}));
  // Answered at once now.
  auto later = requestExitTask(coordinator);
  EXPECT_TRUE(later.isReady());
}

}  // namespace
}  // namespace qv::app
