/*
 * Resolves the forwarder's host, binds a UDP socket of the matching address family and exchanges
 * datagrams with that one address and port. Instances come from open, since the constructor is
 * private and expects a socket that is already bound. Arriving datagrams pass from readyRead
 * through readBurst, which skips other senders, to the incoming broadcast. Closing and destruction
 * both set closed_ and cut the signal connections.
 */
#include "room_lean/group/raw_udp_group_socket.h"

#include <QHostInfo>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <stdexcept>

#include "base/completer.h"

namespace qv::group {

namespace {

// An address literal needs no lookup. A failed lookup gives an empty list, which open turns into
// its exception. The context object lives in the coroutine frame, so the lookup callback cannot
// run after that frame is destroyed.
QCoro::Task<QList<QHostAddress>> resolve(QString host, base::Scheduler& scheduler) {
  if (QHostAddress literal(host); !literal.isNull()) co_return QList<QHostAddress>{literal};
  base::Completer<QList<QHostAddress>> found(scheduler);
  QObject context;
  QHostInfo::lookupHost(host, &context, [found](const QHostInfo& info) mutable {
    found.complete(info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>{});
  });
  co_return co_await found;
}

}  // namespace

QCoro::Task<std::unique_ptr<RawUdpGroupSocket>> RawUdpGroupSocket::open(
    QString host, quint16 port, base::Scheduler& scheduler) {
  const QList<QHostAddress> answer = co_await resolve(host, scheduler);
  if (answer.isEmpty()) throw std::runtime_error("cannot resolve " + host.toStdString());
  // The first IPv4 answer wins wherever it stands in the list; without one the first answer stays.
  QHostAddress target = answer.front();
  for (const QHostAddress& a : answer) {
    if (a.protocol() == QAbstractSocket::IPv4Protocol) {
      target = a;
      break;
    }
  }
  auto socket = std::make_unique<QUdpSocket>();
  // The wildcard address must be of the target's family, or the bound socket could not send to it.
  const QHostAddress any = target.protocol() == QAbstractSocket::IPv6Protocol
                               ? QHostAddress(QHostAddress::AnyIPv6)
                               : QHostAddress(QHostAddress::AnyIPv4);
  if (!socket->bind(any, 0, QAbstractSocket::ShareAddress)) {
    throw std::runtime_error("cannot bind: " + socket->errorString().toStdString());
  }
  co_return std::unique_ptr<RawUdpGroupSocket>(
      new RawUdpGroupSocket(std::move(socket), target, port));
}

RawUdpGroupSocket::RawUdpGroupSocket(std::unique_ptr<QUdpSocket> socket, QHostAddress target,
                                     quint16 port)
    : socket_(std::move(socket)), target_(std::move(target)), port_(port) {
  QObject::connect(socket_.get(), &QUdpSocket::readyRead, socket_.get(), [this] { readBurst(); });
}

RawUdpGroupSocket::~RawUdpGroupSocket() {
  closed_ = true;
  if (socket_) socket_->disconnect();
}

void RawUdpGroupSocket::readBurst() {
  // The limit of 16 per signal counts skipped datagrams too, so strangers cannot prolong a burst.
  for (int i = 0; i < kReadBurst && socket_ && socket_->hasPendingDatagrams(); ++i) {
    const QNetworkDatagram d = socket_->receiveDatagram();
    // Only the forwarder itself: same family, address bytes and port.
    if (!d.senderAddress().isEqual(target_, QHostAddress::StrictConversion) ||
        d.senderPort() != port_) {
      continue;
    }
    // A listener may have closed the socket on an earlier datagram of this burst.
    if (closed_) return;
    incoming_.emit(d.data());
  }
}

bool RawUdpGroupSocket::send(std::span<const uint8_t> datagram) {
  if (closed_ || !socket_) return false;
  const qint64 sent = socket_->writeDatagram(reinterpret_cast<const char*>(datagram.data()),
                                             static_cast<qint64>(datagram.size()), target_, port_);
  // An error (-1) or a short write counts as not sent.
  return sent == static_cast<qint64>(datagram.size());
}

QCoro::Task<> RawUdpGroupSocket::close() {
  if (closed_) co_return;
  closed_ = true;
  socket_->disconnect();
  socket_->close();
}

quint16 RawUdpGroupSocket::localPort() const {
  return socket_ ? socket_->localPort() : 0;
}

}  // namespace qv::group
