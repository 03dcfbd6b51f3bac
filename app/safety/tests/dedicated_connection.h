// A connection of its own to the fake community server, as the server terms
// check opens one for a server it is about to apply.
#pragma once

#include <QString>
#include <QUrl>

#include <memory>

#include "fake_server/fake_server.h"
#include "v2_client/v2_connection.h"

namespace qv::safety::testing {

inline std::unique_ptr<v2::V2Connection> connectionTo(const tools::FakeServer& server,
                                                      app::MemberCredentials& credentials,
                                                      base::Scheduler& scheduler,
                                                      base::Clock& clock) {
  v2::V2ConnectionConfig config;
  config.credentials = &credentials;
  config.clientId = [] { return QString("client-1"); };
  const int port = server.wsUrl().port();
  config.endpoint = [port] {
    v2::V2Endpoint e;
    e.url = QUrl(QString("ws://127.0.0.1:%1").arg(port));
    return e;
  };
  config.scheduler = &scheduler;
  config.clock = &clock;
  return std::make_unique<v2::V2Connection>(std::move(config));
}

}  // namespace qv::safety::testing
