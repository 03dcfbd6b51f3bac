#pragma once
// Commands one after the other: each starts when the one before it has
// finished, however that ended, and its caller gets its own outcome. Main
// loop only.
#include <QCoroTask>

#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include "base/completer.h"
#include "base/lifetime_guard.h"
#include "base/scheduler.h"

namespace qv::listening {

class CommandChain {
 public:
  using Command = std::function<QCoro::Task<>()>;

  explicit CommandChain(base::Scheduler& scheduler) : scheduler_(scheduler) {}
  CommandChain(const CommandChain&) = delete;
  CommandChain& operator=(const CommandChain&) = delete;

  // Completes with the command's outcome. Build the command in a local
  // first: g++ 12 destroys a temporary handed to a coroutine twice.
  QCoro::Task<> run(Command command);

 private:
  struct Pending {
    Command command;
    base::Completer<bool> done;
  };
  QCoro::Task<> drain();

  base::Scheduler& scheduler_;
  std::deque<Pending> queue_;
  bool draining_ = false;
  base::LifetimeGuard guard_;
};

// One outcome that any number of callers wait for, also after it settled.
class SharedOutcome {
 public:
  explicit SharedOutcome(base::Scheduler& scheduler) : scheduler_(scheduler) {}
  bool settled() const { return settled_; }
  void settle(std::exception_ptr failure);
  QCoro::Task<> wait();

 private:
  base::Scheduler& scheduler_;
  bool settled_ = false;
  std::exception_ptr failure_;
  std::vector<base::Completer<bool>> waiters_;
};

}  // namespace qv::listening
