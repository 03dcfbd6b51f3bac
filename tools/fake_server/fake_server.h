#pragma once
// The WebSocket endpoint of a community server, for tests: TLS with a
// certificate made at start (and its pin) and plain TCP, on 127.0.0.1. It
// does the server side of the upgrade (accept value, subprotocol, session
// token) and echoes binary messages; faults are scripted per connection.
#include <QByteArray>
#include <QString>
#include <QUrl>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qv::tools {

class Connection;

struct FakeUpgrade {
  QByteArray path;
  std::map<QByteArray, QByteArray> headers;  // names in lower case
  bool tls = false;
  QByteArray header(const QByteArray& lowerCaseName) const;
};

class FakeServer {
 public:
  enum class Fault {
    none,
    wrongAccept,         // 101 with a wrong "sec-websocket-accept"
    missingSubprotocol,  // 101 without "sec-websocket-protocol"
    unauthorized,        // 401 to the upgrade
    plainOk,             // 200 to the upgrade
    textFrame,           // a text message right after the upgrade
    oversizeMessage,     // a binary message one byte over the cap
    closeWithoutAnswer,  // ignores the client's close frame
    hugeHeaders,         // a 101 whose header block passes 16 KiB
  };

  FakeServer();
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  bool start();
  QUrl wssUrl(const QString& path = "/v2") const;
  QUrl wsUrl(const QString& path = "/v2") const;
  QString pin() const;

  // Faults for the next connections, one each in order.
  void script(Fault fault) { faults_.push_back(fault); }
  // When not empty, an upgrade without one of these tokens gets 401.
  void setAcceptedTokens(std::function<bool(const QByteArray&)> check) {
    tokenCheck_ = std::move(check);
  }
  void setAltSvc(std::vector<QByteArray> values) { altSvc_ = std::move(values); }
  // The largest message the fake will send for oversizeMessage is cap + 1.
  void setMessageCap(std::size_t cap) { cap_ = cap; }

  const std::vector<FakeUpgrade>& upgrades() const { return upgrades_; }
  // Messages received from clients (binary payloads) and close codes seen.
  const std::vector<QByteArray>& received() const { return received_; }
  const std::vector<int>& closeCodes() const { return closeCodes_; }
  int pingsAnswered() const { return pongs_; }
  // Sends a ping on every open connection.
  void pingAll(const QByteArray& payload);
  // Sends a binary message in pieces (fragmented) on every open connection.
  void sendFragmented(const QByteArray& payload, int pieces);

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::deque<Fault> faults_;
  std::function<bool(const QByteArray&)> tokenCheck_;
  std::vector<QByteArray> altSvc_;
  std::size_t cap_ = 65536;
  std::vector<FakeUpgrade> upgrades_;
  std::vector<QByteArray> received_;
  std::vector<int> closeCodes_;
  int pongs_ = 0;
  friend class Impl;
  friend class Connection;
};

}  // namespace qv::tools
