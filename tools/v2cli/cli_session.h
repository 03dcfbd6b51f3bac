// One run of v2cli: a server connection driven by stdin, printing to stdout.
#pragma once

#include <QCoroTask>

#include <memory>

#include "base/clock.h"
#include "base/scheduler.h"
#include "v2cli/cli_options.h"

namespace qv::v2cli {

class CliSession {
 public:
  // Main thread; scheduler and clock outlive the session.
  CliSession(CliOptions options, base::Scheduler& scheduler, base::Clock& clock);
  ~CliSession();
  CliSession(const CliSession&) = delete;
  CliSession& operator=(const CliSession&) = delete;

  // Connects, relays until the end, and gives the exit status.
  QCoro::Task<int> run();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qv::v2cli
