// The forwarder over a TLS stream of length-prefixed frames, for networks
// where UDP does not get through. It ends by itself on a framing fault, a
// failed flush, an error or the end of the connection.
#pragma once

#include <QSslConfiguration>
#include <QString>

#include <memory>

#include "base/scheduler.h"
#include "room_lean/group/group_socket.h"
#include "room_lean/group/group_stream_framer.h"

class QSslSocket;

namespace qv::group {

class StreamGroupSocket final : public GroupClosableSocket {
 public:
  static constexpr base::Millis kConnectLimit{6000};

  // The platform's validation for `host` under `tls` (by default the
  // system's certificate authorities). Throws on a connection or TLS error,
  // or when the connection is not made within 6 s.
  static QCoro::Task<std::unique_ptr<StreamGroupSocket>> open(
      QString host, quint16 port, base::Scheduler& scheduler,
      QSslConfiguration tls = QSslConfiguration::defaultConfiguration());
  ~StreamGroupSocket() override;

  base::Broadcast<QByteArray>& incoming() override { return incoming_; }
  bool send(std::span<const uint8_t> datagram) override;
  QCoro::Task<> close() override;
  base::Broadcast<>& done() override { return done_; }
  bool isDone() const override { return finished_; }

  const GroupStreamBudget& budget() const noexcept { return budget_; }

 private:
  explicit StreamGroupSocket(std::unique_ptr<QSslSocket> socket);
  void onBytes();
  void write(const std::vector<uint8_t>& bytes);
  void checkFlushed();
  void fail();
  void finish();
  void dropConnection();

  std::unique_ptr<QSslSocket> socket_;
  base::Broadcast<QByteArray> incoming_;
  base::Broadcast<> done_;
  bool finished_ = false;
  bool incomingClosed_ = false;
  GroupStreamFramer framer_;
  GroupStreamBudget budget_;
};

}  // namespace qv::group
