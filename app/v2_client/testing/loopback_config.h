/*
 * Builds a connection config whose client id and endpoint are callbacks giving fixed values.
 * Credentials, scheduler and clock are kept as plain pointers to the caller's objects, which must
 * therefore outlive every use of the config.
 */
#pragma once
// A connection to a fake server's plain WebSocket listener on 127.0.0.1.
#include <QString>
#include <QUrl>

#include "v2_client/v2_connection.h"

namespace qv::v2::testing {

inline V2ConnectionConfig loopbackConfig(app::MemberCredentials& credentials, int wsPort,
                                         base::Scheduler& scheduler, base::Clock& clock,
                                         QString clientId = QStringLiteral("client")) {
  V2ConnectionConfig config;
  config.credentials = &credentials;
  config.clientId = [clientId] { return clientId; };
  config.endpoint = [wsPort] {
    V2Endpoint e;
    e.url = QUrl("ws://127.0.0.1:" + QString::number(wsPort));
    return e;
  };
  config.scheduler = &scheduler;
  config.clock = &clock;
  return config;
}

}  // namespace qv::v2::testing
