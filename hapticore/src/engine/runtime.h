#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <string>
#include <thread>
#include <vector>

#include "toydev/async.h"

namespace qv::hapticore {

// An engine's asynchronous runtime: an io_context served by named worker
// threads. Every task of the engine runs on one strand of it, so the
// engine's own objects are never touched by two threads at once.
class Runtime {
 public:
  // Throws std::system_error when a worker cannot be started.
  Runtime(int workers, const char* threadName);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  toydev::async::Executor executor() const { return strand_; }

  // Runs the task to its end on the strand, blocking the calling thread.
  void runToCompletion(toydev::async::Task<void> task);

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::strand<asio::io_context::executor_type> strand_;
  std::vector<std::thread> workers_;
};

void setThreadName(const char* name);

}  // namespace qv::hapticore
