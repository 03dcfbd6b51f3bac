/*
 * Drives the exit sequence through a shared Run. The first requestExit creates it, sets the
 * deadline, fetches the steps and calls advance; each settled step clears stepPending and calls
 * advance again until none are left. The last step, the deadline and the destructor all end in
 * answer, and the first to get there empties the waiting list.
 */
#include "lifecycle/app_exit_coordinator.h"

#include <utility>

#include "base/callback_error.h"

namespace qv::app {

struct AppExitCoordinator::Run {
  std::vector<AppExitStep> steps;
  std::size_t next = 0;
  bool stepPending = false;
  bool advancing = false;
  bool answered = false;
  std::vector<Answer> waiting;
  base::TimerHandle deadline;

  void answer() {
    if (answered) return;
    // Set before the callbacks run, so an answer that calls requestExit again is served directly.
    answered = true;
    deadline.cancel();
    auto answers = std::exchange(waiting, {});
    for (auto& a : answers) {
      base::guardedCall("exit answer", [&] { a(AppExitResponse::exit); });
    }
  }

  // Starts steps until one stays pending. Steps that settle at once are run
  // in this loop rather than by recursion.
  static void advance(const std::shared_ptr<Run>& self) {
    // A step that settles at once comes back here from inside the loop, which then carries on by
    // itself.
    if (self->advancing) return;
    self->advancing = true;
    while (!self->stepPending && self->next < self->steps.size()) {
      auto step = std::move(self->steps[self->next].run);
      ++self->next;
      self->stepPending = true;
      // One flag per step, so a late second call cannot clear stepPending for a later step.
      auto done = std::make_shared<bool>(false);
      std::weak_ptr<Run> weak = self;
      auto settled = [weak, done] {
        if (*done) return;
        *done = true;
        auto run = weak.lock();
        if (!run) return;  // the coordinator is gone: later steps do not start
        run->stepPending = false;
        advance(run);
      };
      try {
        if (step) {
          step(settled);
        } else {
          settled();
        }
      } catch (...) {
        settled();
      }
    }
    self->advancing = false;
    if (!self->stepPending && self->next >= self->steps.size()) self->answer();
  }
};

AppExitCoordinator::AppExitCoordinator(StepsProvider steps, base::Scheduler& scheduler,
                                       base::Millis timeLimit)
    : steps_(std::move(steps)), scheduler_(scheduler), timeLimit_(timeLimit) {}

AppExitCoordinator::~AppExitCoordinator() {
  if (run_) run_->answer();
}

bool AppExitCoordinator::answered() const {
  return run_ && run_->answered;
}

void AppExitCoordinator::requestExit(Answer answer) {
  if (run_) {
    if (run_->answered) {
      if (answer) base::guardedCall("exit answer", [&] { answer(AppExitResponse::exit); });
    } else if (answer) {
      run_->waiting.push_back(std::move(answer));
    }
    return;
  }
  auto run = std::make_shared<Run>();
  run_ = run;
  if (answer) run->waiting.push_back(std::move(answer));
  std::weak_ptr<Run> weak = run;
  // Set before any step runs, because steps may all settle at once and answer must find the timer
  // to cancel it.
  run->deadline = scheduler_.after(timeLimit_, [weak] {
    if (auto r = weak.lock()) r->answer();
  });
  try {
    if (steps_) run->steps = steps_();
  } catch (...) {
    base::reportCurrentException("exit steps");
  }
  Run::advance(run);
}

}  // namespace qv::app
