// v2cli: a small client of one v2 server connection for people who debug
// servers. `v2cli --help` describes it.
#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <optional>

#include "base/clock.h"
#include "base/qt_scheduler.h"
#include "v2cli/cli_options.h"
#include "v2cli/cli_session.h"

namespace {

// Turns the outcome of the session into the exit status; a std::exception is printed and becomes
// 1. The references must stay valid until the coroutine ends.
QCoro::Task<> runSession(qv::v2cli::CliSession& session, int& status, bool& finished) {
  try {
    status = co_await session.run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "v2cli: %s\n", e.what());
    status = 1;
  }
  finished = true;
  QCoreApplication::exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::optional<QString> envCredential;
  if (qEnvironmentVariableIsSet(qv::v2cli::kCredentialVariable)) {
    envCredential = qEnvironmentVariable(qv::v2cli::kCredentialVariable);
  }
  const qv::v2cli::CliParse parsed =
      qv::v2cli::parseCliOptions(app.arguments().mid(1), envCredential);
  if (parsed.help) {
    std::fputs(qv::v2cli::cliUsage().c_str(), stdout);
    return 0;
  }
  if (!parsed.options) {
    std::fprintf(stderr, "v2cli: %s\n%s", parsed.error.c_str(), qv::v2cli::cliUsage().c_str());
    return 2;
  }

  qv::base::RealClock clock;
  qv::base::QtScheduler scheduler;
  int status = 1;
  bool finished = false;
  {
    // task is declared after session and so destroyed before it, and both go before the scheduler
    // and clock that the session was given.
    qv::v2cli::CliSession session(*parsed.options, scheduler, clock);
    auto task = runSession(session, status, finished);
    // If the coroutine ended without suspending, its exit() call came before any event loop ran
    // and had no effect, so exec() would wait for an exit that never comes.
    if (!finished) app.exec();
  }
  return status;
}
