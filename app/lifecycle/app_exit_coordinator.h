#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "base/scheduler.h"

namespace qv::app {

enum class AppExitResponse { exit, cancel };

// One step of the exit sequence. It calls `settled` once when it is over,
// whether it succeeded or failed; a step that throws counts as settled.
struct AppExitStep {
  std::function<void(std::function<void()> settled)> run;
};

// Runs the exit steps once, in order, each awaited with its errors ignored,
// and answers exit once they are done or the time limit has passed. Steps
// still pending then go on in the background while the coordinator lives.
// Every request shares the first run. Main thread only.
class AppExitCoordinator {
 public:
  using StepsProvider = std::function<std::vector<AppExitStep>()>;
  using Answer = std::function<void(AppExitResponse)>;
  static constexpr base::Millis kTimeLimit{2000};

  // The provider is asked when the run starts, so the steps see the services
  // as they are at exit.
  AppExitCoordinator(StepsProvider steps, base::Scheduler& scheduler,
                     base::Millis timeLimit = kTimeLimit);
  // Requests not yet answered are answered exit; later steps do not start.
  ~AppExitCoordinator();
  AppExitCoordinator(const AppExitCoordinator&) = delete;
  AppExitCoordinator& operator=(const AppExitCoordinator&) = delete;

  // Answers once the run has finished or timed out; at once when it already
  // has. Always answers exit.
  void requestExit(Answer answer);

  bool started() const { return run_ != nullptr; }
  bool answered() const;

 private:
  struct Run;

  StepsProvider steps_;
  base::Scheduler& scheduler_;
  base::Millis timeLimit_;
  std::shared_ptr<Run> run_;
};

}  // namespace qv::app
