/*
 * Runs queued commands one at a time from a single drain loop. A caller's command enters the queue
 * with a completer, and the loop settles that completer with the command's own result or exception
 * before it takes the next. Closing sends the disposal through the same queue and publishes its
 * result through a shared outcome. A command must not await run() on its own chain: it would wait
 * for a turn that cannot come until it ends.
 */
#include "listening/playback/command_chain.h"

#include "base/detached_task.h"
#include "listening/playback/listening_errors.h"

namespace qv::listening {

void CommandChain::checkOpen() const {
  if (closing_) throw ListeningStateError(closedMessage_);
}

QCoro::Task<> CommandChain::run(Command command) {
  checkOpen();
  QCoro::Task<> queued = enqueue(std::move(command));
  co_await std::move(queued);
}

QCoro::Task<> CommandChain::close(Command disposal) {
  if (!closing_) {
    // Set before the disposal is queued, so later commands are refused while it waits its turn. A
    // later close() ignores its own argument and waits for the first disposal.
    closing_ = true;
    base::runDetached(settleClose(std::move(disposal)), "listening disposal");
  }
  QCoro::Task<> waiting = closed_.wait();
  co_await std::move(waiting);
}

QCoro::Task<> CommandChain::settleClose(Command disposal) {
  auto alive = guard_.token();
  std::exception_ptr failure;
  try {
    QCoro::Task<> queued = enqueue(std::move(disposal));
    co_await std::move(queued);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) co_return;
  closed_.settle(failure);
}

QCoro::Task<> CommandChain::enqueue(Command command) {
  base::Completer<bool> done(scheduler_);
  queue_.push_back(Pending{std::move(command), done});
  if (!draining_) base::runDetached(drain(), "listening commands");
  auto waiting = done.operator co_await();  // named: g++ 12 and co_await
  co_await waiting;
}

QCoro::Task<> CommandChain::drain() {
  draining_ = true;
  auto alive = guard_.token();
  while (!queue_.empty()) {
    // Moved into this frame so the function object lives until its task ends; a coroutine lambda
    // reads its captures from that object.
    Pending next = std::move(queue_.front());
    queue_.pop_front();
    std::exception_ptr failure;
    try {
      QCoro::Task<> running = next.command();
      co_await std::move(running);
    } catch (...) {
      failure = std::current_exception();
    }
    // A command may destroy the chain's owner, after which the queue and flags are gone.
    if (!alive) co_return;
    if (failure) {
      next.done.fail(failure);
    } else {
      next.done.complete(true);
    }
  }
  draining_ = false;
}

void SharedOutcome::settle(std::exception_ptr failure) {
  // The first outcome stands, and later calls change nothing.
  if (settled_) return;
  settled_ = true;
  failure_ = std::move(failure);
  for (auto& waiter : waiters_) {
    if (failure_) {
      waiter.fail(failure_);
    } else {
      waiter.complete(true);
    }
  }
  waiters_.clear();
}

QCoro::Task<> SharedOutcome::wait() {
  if (settled_) {
    if (failure_) std::rethrow_exception(failure_);
    co_return;
  }
  base::Completer<bool> done(scheduler_);
  waiters_.push_back(done);
  auto waiting = done.operator co_await();  // named: g++ 12 and co_await
  co_await waiting;
}

}  // namespace qv::listening
