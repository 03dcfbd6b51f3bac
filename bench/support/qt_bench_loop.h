// Helpers of benchmarks that run a server connection on this thread's Qt
// loop against the fake server.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include "main/services/member_credentials.h"

namespace qv::bench {

class BenchCredential final : public app::MemberCredentials {
 public:
  QCoro::Task<> whenSettled() override { co_return; }
  QString requireToken() override { return QStringLiteral("bench-member"); }
  QCoro::Task<bool> handleUnauthorized() override { co_return false; }
};

// Runs the loop, waiting for events, until done() holds; a stall ends the
// program rather than hanging it.
template <class Done>
void runUntil(Done done, const char* bench) {
  QTimer stall;
  stall.setSingleShot(true);
  QObject::connect(&stall, &QTimer::timeout, [bench] {
    std::fprintf(stderr, "%s: no progress for 30 s\n", bench);
    std::abort();
  });
  stall.start(30000);
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

}  // namespace qv::bench
