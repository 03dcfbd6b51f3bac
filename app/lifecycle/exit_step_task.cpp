#include "lifecycle/exit_step_task.h"

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

#include "base/detached_task.h"

namespace qv::app {

namespace {

QCoro::Task<> runStep(std::function<QCoro::Task<>()> body, std::function<void()> settled) {
  try {
    co_await body();
  } catch (...) {
    // Exit steps ignore their errors.
  }
  settled();
}

// Awaits the coordinator's answer; the answer may come at once.
class ExitAnswer {
 public:
  explicit ExitAnswer(AppExitCoordinator& coordinator) : coordinator_(coordinator) {}

  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> h) {
    auto state = state_;
    coordinator_.requestExit([state](AppExitResponse r) {
      state->response = r;
      if (auto waiting = std::exchange(state->waiting, {})) waiting.resume();
    });
    if (state_->response) return false;
    state_->waiting = h;
    return true;
  }
  AppExitResponse await_resume() const { return *state_->response; }

 private:
  struct State {
    std::optional<AppExitResponse> response;
    std::coroutine_handle<> waiting;
  };
  AppExitCoordinator& coordinator_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace

AppExitStep exitStepFromTask(std::function<QCoro::Task<>()> body) {
  return AppExitStep{[body = std::move(body)](std::function<void()> settled) {
    if (!body) {
      settled();
      return;
    }
    // Ends by itself; its frame frees itself when it finishes.
    base::runDetached(runStep(body, std::move(settled)), "exit step");
  }};
}

QCoro::Task<AppExitResponse> requestExitTask(AppExitCoordinator& coordinator) {
  ExitAnswer answer(coordinator);  // g++ 12: no awaiter temporaries inside co_await
  co_return co_await answer;
}

}  // namespace qv::app
