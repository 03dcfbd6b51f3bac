// The forwarder over plain UDP datagrams, to one fixed address and port.
#pragma once

#include <QHostAddress>
#include <QString>

#include <memory>

#include "base/scheduler.h"
#include "room_lean/group/group_socket.h"

class QUdpSocket;

namespace qv::group {

class RawUdpGroupSocket final : public GroupDatagramSocket {
 public:
  static constexpr int kReadBurst = 16;

  // Throws std::runtime_error("cannot resolve " + host) or a socket error.
  static QCoro::Task<std::unique_ptr<RawUdpGroupSocket>> open(QString host, quint16 port,
                                                              base::Scheduler& scheduler);
  ~RawUdpGroupSocket() override;

  base::Broadcast<QByteArray>& incoming() override { return incoming_; }
  bool send(std::span<const uint8_t> datagram) override;
  QCoro::Task<> close() override;

  quint16 localPort() const;
  const QHostAddress& target() const noexcept { return target_; }

 private:
  RawUdpGroupSocket(std::unique_ptr<QUdpSocket> socket, QHostAddress target, quint16 port);
  void readBurst();

  std::unique_ptr<QUdpSocket> socket_;
  QHostAddress target_;
  quint16 port_;
  base::Broadcast<QByteArray> incoming_;
  bool closed_ = false;
};

}  // namespace qv::group
