// Helpers of benchmarks that run a server connection on this thread's Qt
// loop against the fake server.
#pragma once

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/detached_task.h"
#include "fake_server/fake_server.h"
#include "net/member_credentials.h"
#include "proto_v2/families/safety.h"
#include "v2_client/v2_connection.h"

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

// Connects, or closes, the connection and runs the loop until it has.
inline void connectNow(v2::V2Connection& connection, const char* bench) {
  bool ready = false;
  auto connecting = [&]() -> QCoro::Task<> {
    co_await connection.connect();
    ready = true;
  };
  base::runDetached(connecting(), "bench connect");
  runUntil([&] { return ready; }, bench);
}
inline void closeNow(v2::V2Connection& connection, const char* bench) {
  bool closed = false;
  auto closing = [&]() -> QCoro::Task<> {
    co_await connection.close();
    closed = true;
  };
  base::runDetached(closing(), "bench close");
  runUntil([&] { return closed; }, bench);
}

// The request the benchmarks time, and the fake server's answer to it.
inline v2::V2Requests::Build getMeRequest() {
  return [](uint32_t rid) {
    proto::SafetyGetMe m;
    m.rid = rid;
    return proto::AnyMessage(m);
  };
}
inline void answerGetMe(tools::FakeServer& server) {
  server.handle<proto::SafetyGetMe>([](tools::FakeRequest&) {
    proto::SafetyMe me;
    me.value2 = proto::ProtoStr::of("member-1");
    me.termsAccepted = true;
    return tools::FakeReply::message(me);
  });
}

inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  const size_t k = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

// main() of a benchmark that needs the Qt loop.
inline int runQtBenchmarks(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace qv::bench
