#pragma once
// The WebSocket carrier: the upgrade done by hand over a TCP or TLS socket
// (pinned TLS trusts nothing but the pin), then RFC 6455 in the client role.
#include <QUrl>

#include <memory>
#include <optional>
#include <string>

#include "v2_client/v2_socket.h"

class QTcpSocket;

namespace qv::v2 {

class IoV2Socket;

struct IoV2SocketConnector {
  static constexpr int kOpenMs = 10'000;
  static constexpr int kCloseWaitMs = 2'000;
  // The largest message: one v2 frame.
  static std::size_t maxMessageBytes();

  // ws or wss URL; pin: the endpoint's certificate pin. Fails with
  // V2UpgradeRefused, NoSessionService, SessionUnreachable or
  // app::HttpError (time-out, socket error, plain ws to a remote host).
  static QCoro::Task<std::unique_ptr<IoV2Socket>> connect(QUrl url, std::optional<std::string> pin);
};

class IoV2Socket final : public V2Socket {
 public:
  ~IoV2Socket() override;
  void listen(V2SocketEvents events) override;
  void send(const QByteArray& frame) override;
  QCoro::Task<> close(int code = 1000, QString reason = {}) override;
  std::optional<int> closeCode() const override;
  // The upgrade reply's "alt-svc", every occurrence joined with ", ".
  std::optional<std::string> altSvc() const;

  struct State;
  explicit IoV2Socket(std::shared_ptr<State> state);

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qv::v2
