#pragma once
// One loopback port in front of the stack's HTTP origin and its WebSocket
// server, as a community server has one origin for both: a connection whose
// first request asks for a WebSocket upgrade is piped to the WebSocket
// port, every other one to the HTTP port. With an identity it terminates
// TLS first and pipes the plain bytes.
#include <QByteArray>
#include <QtGlobal>

#include <memory>

namespace qv::tools {

struct FrontIdentity {
  QByteArray certChainPem;  // leaf first
  QByteArray keyPem;
};

class FrontDoor {
 public:
  FrontDoor(quint16 httpPort, quint16 webSocketPort);
  ~FrontDoor();
  FrontDoor(const FrontDoor&) = delete;
  FrontDoor& operator=(const FrontDoor&) = delete;

  // Port 0: a free one. False when it cannot listen.
  bool listen(quint16 port, const FrontIdentity* tls = nullptr);
  quint16 port() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Whether a request head (up to its blank line) asks for a WebSocket upgrade.
bool asksForWebSocket(const QByteArray& head);

}  // namespace qv::tools
