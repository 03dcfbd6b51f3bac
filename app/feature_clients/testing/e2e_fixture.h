// The clients over a real connection: a V2Connection on the real WebSocket
// carrier, welcomed by the fake community server on loopback, whose
// requests the in-memory fake communities answer.
#pragma once

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/clock.h"
#include "base/qt_scheduler.h"
#include "fake_server/community/community_handlers.h"
#include "fake_server/fake_server.h"
#include "feature_clients/testing/conv_test_support.h"
#include "net/testing/fake_credentials.h"
#include "v2_client/tokenless_session.h"
#include "v2_client/v2_connection.h"

namespace qv::v2::testing {

// Runs the event loop until the task ends. One still running at the bound
// ends the program: its frame refers to the test.
template <class T>
Outcome<T> finish(QCoro::Task<T> task, int boundMs = 15000) {
  Outcome<T> out;
  auto collector = collectInto(std::move(task), &out);
  if (!tools::FakeServer::waitUntil([&] { return out.done; }, boundMs)) {
    std::fprintf(stderr, "operation did not finish within %d ms\n", boundMs);
    std::abort();
  }
  return out;
}

struct E2eTest : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(server.start());
    if (qEnvironmentVariableIsSet("FAKE_SERVER_LOG")) {
      server.setLog([](const std::string& l) { std::fprintf(stderr, "%s\n", l.c_str()); });
    }
    credentials.token = "member-token";
    V2ConnectionConfig config;
    config.credentials = &credentials;
    config.clientId = [] { return QString("client-1"); };
    const int port = server.wsUrl().port();
    config.endpoint = [port] {
      V2Endpoint e;
      e.url = QUrl(QString("ws://127.0.0.1:%1").arg(port));
      return e;
    };
    config.scheduler = &scheduler;
    config.clock = &clock;
    connection = std::make_unique<V2Connection>(std::move(config));
    const auto welcome = finish(connection->connect());
    ASSERT_TRUE(welcome.value) << "no welcome";
    ASSERT_TRUE(connection->isReady());
  }
  void TearDown() override {
    if (connection) finish(connection->close());
    server.waitUntilAllClosed();  // closing handshakes end before the loop goes
  }

  tools::FakeSession& session() { return *server.session(); }
  // Requests of type T the server has received on this session.
  template <class T>
  std::vector<T> received() const {
    return server.session()->receivedOf<T>();
  }
  // Runs the loop until `done` holds; false when it never did.
  static bool eventually(const std::function<bool()>& done, int ms = 5000) {
    return tools::FakeServer::waitUntil(done, ms);
  }

  base::RealClock clock;
  base::QtScheduler scheduler;
  v2::ScopedTokenlessSession tokens{clock, scheduler};
  tools::FakeServer server{tools::FakeServer::Mode::v2};
  app::testing::FakeCredentials credentials;
  std::unique_ptr<V2Connection> connection;
};

}  // namespace qv::v2::testing
