#pragma once
// Commands one after the other: each starts when the one before it has
// finished, however that ended, and its caller gets its own outcome. Once
// the owner's disposal is queued, new commands are refused. Main loop only.
#include <QCoroTask>

#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/completer.h"
#include "base/lifetime_guard.h"
#include "base/scheduler.h"

namespace qv::listening {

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

class CommandChain {
 public:
  using Command = std::function<QCoro::Task<>()>;

  // closedMessage: the state error of commands after the disposal began.
  CommandChain(base::Scheduler& scheduler, std::string closedMessage)
      : scheduler_(scheduler), closedMessage_(std::move(closedMessage)), closed_(scheduler) {}
  CommandChain(const CommandChain&) = delete;
  CommandChain& operator=(const CommandChain&) = delete;

  // Completes with the command's outcome. Build the command in a local
  // first: g++ 12 destroys a temporary handed to a coroutine twice.
  QCoro::Task<> run(Command command);
  // Throws the state error once the disposal began.
  void checkOpen() const;
  bool closing() const { return closing_; }
  // The first call queues `disposal` after what is queued (past the
  // refusal); every call waits for its outcome.
  QCoro::Task<> close(Command disposal);

 private:
  struct Pending {
    Command command;
    base::Completer<bool> done;
  };
  QCoro::Task<> enqueue(Command command);
  QCoro::Task<> drain();
  QCoro::Task<> settleClose(Command disposal);

  base::Scheduler& scheduler_;
  std::string closedMessage_;
  std::deque<Pending> queue_;
  bool draining_ = false;
  bool closing_ = false;
  SharedOutcome closed_;
  base::LifetimeGuard guard_;
};

}  // namespace qv::listening
