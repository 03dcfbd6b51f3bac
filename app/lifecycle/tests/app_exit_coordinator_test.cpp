/*
 * Tests the exit coordinator on a virtual clock, so its time limit passes without real waiting.
 * The fixture builds steps that log their start and settle in different ways, and make hands them
 * to a coordinator. The tests then advance the clock or call the held callbacks, and compare the
 * log and the answers.
 */
#include "lifecycle/app_exit_coordinator.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/callback_error.h"
#include "base/virtual_scheduler.h"

namespace qv::app {
namespace {

using namespace std::chrono_literals;

// Steps that log when they start; each settles at once, after a delay, by
// throwing, or never (held until the test lets it go).
struct ExitFixture : ::testing::Test {
  // The coordinator keeps a reference to this scheduler. Each test holds its coordinator in a
  // local, which is destroyed before the fixture.
  base::VirtualScheduler scheduler;
  std::vector<std::string> log;
  std::vector<std::function<void()>> held;
  int providerCalls = 0;

  AppExitStep now(std::string name) {
    return {[this, name](std::function<void()> settled) {
      log.push_back(name);
      settled();
    }};
  }
  AppExitStep after(std::string name, base::Millis d) {
    return {[this, name, d](std::function<void()> settled) {
      log.push_back(name);
      timers.push_back(scheduler.after(d, [this, name, settled] {
        log.push_back(name + " done");
        settled();
      }));
    }};
  }
  AppExitStep throws(std::string name) {
    // Leaves its settled callback unused, so only the throw can move the sequence on.
    return {[this, name](std::function<void()>) {
      log.push_back(name);
      throw std::runtime_error("channel missing");
    }};
  }
  AppExitStep hangs(std::string name) {
    return {[this, name](std::function<void()> settled) {
      log.push_back(name);
      held.push_back(settled);
    }};
  }

  std::unique_ptr<AppExitCoordinator> make(std::vector<AppExitStep> steps) {
    // No limit is passed, so the default kTimeLimit of 2000 ms applies.
    return std::make_unique<AppExitCoordinator>(
        [this, steps] {
          ++providerCalls;
          return steps;
        },
        scheduler);
  }

  std::vector<base::TimerHandle> timers;
};

TEST_F(ExitFixture, StepsRunOnceInOrderAndRequestsShareTheRun) {
  auto exit = make({after("leave", 300ms), now("stop listening"), after("dispose audio", 100ms)});
  std::vector<AppExitResponse> answers;
  exit->requestExit([&](AppExitResponse r) { answers.push_back(r); });
  scheduler.advance(100ms);
  exit->requestExit([&](AppExitResponse r) { answers.push_back(r); });
  EXPECT_TRUE(answers.empty());
  // The clock reaches 400 ms. "leave" ends at 300, "stop listening" settles at once, and "dispose
  // audio" starts at 300 and ends exactly at 400, on a timer created during this same advance.
  scheduler.advance(300ms);
  EXPECT_EQ(log, (std::vector<std::string>{"leave", "leave done", "stop listening", "dispose audio",
                                           "dispose audio done"}));
  EXPECT_EQ(answers, (std::vector<AppExitResponse>{AppExitResponse::exit, AppExitResponse::exit}));
  // Finished: a later request is answered at once, nothing runs again.
  exit->requestExit([&](AppExitResponse r) { answers.push_back(r); });
  EXPECT_EQ(answers.size(), 3u);
  EXPECT_EQ(providerCalls, 1);
  EXPECT_EQ(log.size(), 5u);
}

TEST_F(ExitFixture, AHungStepLetsTheExitAnswerAtTheLimit) {
  auto exit = make({hangs("leave"), now("stop listening")});
  bool answered = false;
  exit->requestExit([&](AppExitResponse r) {
    answered = true;
    EXPECT_EQ(r, AppExitResponse::exit);
  });
  // Stops one millisecond short of the 2000 ms limit, so the next step of the clock tests the
  // boundary itself.
  scheduler.advance(1999ms);
  EXPECT_FALSE(answered);
  scheduler.advance(1ms);
  EXPECT_TRUE(answered);
  EXPECT_EQ(log, (std::vector<std::string>{"leave"}));
  // The sequence goes on in the background once the step settles.
  ASSERT_EQ(held.size(), 1u);
  // The exit has been answered by now, so this starts the next step but sends no second answer.
  held[0]();
  held[0]();  // settling twice changes nothing
  EXPECT_EQ(log, (std::vector<std::string>{"leave", "stop listening"}));
}

TEST_F(ExitFixture, AFailingStepDoesNotStopTheNext) {
  // The middle step holds no function at all; the coordinator settles it itself instead of calling
  // it.
  auto exit = make({throws("dispose audio"), AppExitStep{}, now("release renderer")});
  bool answered = false;
  exit->requestExit([&](AppExitResponse) { answered = true; });
  EXPECT_TRUE(answered);  // every step settled at once
  EXPECT_EQ(log, (std::vector<std::string>{"dispose audio", "release renderer"}));
}

TEST_F(ExitFixture, TheProviderIsAskedWhenTheExitRuns) {
  auto exit = make({now("a")});
  EXPECT_EQ(providerCalls, 0);
  // An empty answer is allowed: the run still starts, with nobody waiting for it.
  exit->requestExit({});
  EXPECT_EQ(providerCalls, 1);
  EXPECT_TRUE(exit->answered());
}

TEST_F(ExitFixture, ACoordinatorGoneFirstAnswersAndStartsNothingMore) {
  auto exit = make({hangs("leave"), now("stop listening")});
  int answers = 0;
  exit->requestExit([&](AppExitResponse) { ++answers; });
  exit.reset();
  EXPECT_EQ(answers, 1);
  // The callback holds only a weak reference to the run, which went with the coordinator, so the
  // second step does not start.
  held[0]();
  EXPECT_EQ(log, (std::vector<std::string>{"leave"}));
  // Goes well past the limit to show that the deadline does not answer again.
  scheduler.advance(5s);
  EXPECT_EQ(answers, 1);
}

TEST_F(ExitFixture, AnAnswerThatThrowsDoesNotStopTheOthers) {
  // Takes the report of the throwing answer and ignores it for the length of this test.
  base::ScopedCallbackErrorHandler quiet([](std::string_view, std::string_view) {});
  auto exit = make({after("leave", 10ms)});
  int answers = 0;
  // The throwing answer is registered first, so the second is reached only if the loop goes on
  // after it.
  exit->requestExit([&](AppExitResponse) { throw std::runtime_error("host gone"); });
  exit->requestExit([&](AppExitResponse) { ++answers; });
  scheduler.advance(10ms);
  EXPECT_EQ(answers, 1);
}

}  // namespace
}  // namespace qv::app
