/*
 * Worker threads serve one io_context, and a work guard keeps them waiting while it is idle.
 * Engine tasks enter through the strand, and destruction drops the guard, stops the context and
 * joins the workers.
 */
#include "engine/runtime.h"

#include <pthread.h>

#include <future>

namespace qv::hapticore {

void setThreadName(const char* name) {
  // A refused name is harmless: the thread runs unnamed.
  pthread_setname_np(pthread_self(), name);
}

Runtime::Runtime(int workers, const char* threadName)
    : io_(workers), work_(io_.get_executor()), strand_(asio::make_strand(io_)) {
  try {
    for (int i = 0; i < workers; ++i) {
      workers_.emplace_back([this, threadName] {
        setThreadName(threadName);
        for (;;) {
          try {
            io_.run();
            return;
          } catch (...) {
            // A handler that throws must not take the worker down.
          }
        }
      });
    }
  } catch (...) {
    // Threads already started must be joined before the rethrow, since destroying a joinable
    // std::thread ends the process.
    work_.reset();
    io_.stop();
    for (auto& t : workers_) t.join();
    throw;
  }
}

Runtime::~Runtime() {
  work_.reset();
  io_.stop();
  for (auto& t : workers_) t.join();
}

// Must not be called from the strand, which would wait on itself. An exception from the task is
// dropped.
void Runtime::runToCompletion(toydev::async::Task<void> task) {
  std::promise<void> finished;
  auto future = finished.get_future();
  asio::co_spawn(strand_, std::move(task),
                 [&finished](std::exception_ptr) { finished.set_value(); });
  future.wait();
}

}  // namespace qv::hapticore
