/*
 * Carries forwarder datagrams as frames over one TLS connection. open connects, waits for
 * encryption and writes the preface before the caller gets the object. From then on received bytes
 * go through the framer to the incoming broadcast, while sends are encoded, checked against the
 * write budget and written. An error, a disconnect or a framing fault drops the connection and
 * emits done once, as does close.
 */
#include "room_lean/group/stream_group_socket.h"

#include <QSslSocket>

#include <stdexcept>

#include "base/completer.h"

namespace qv::group {

QCoro::Task<std::unique_ptr<StreamGroupSocket>> StreamGroupSocket::open(QString host, quint16 port,
                                                                        base::Scheduler& scheduler,
                                                                        QSslConfiguration tls) {
  auto socket = std::make_unique<QSslSocket>();
  socket->setSslConfiguration(tls);
  // Settles once: encrypted, an error, or the time limit.
  base::Completer<std::string> settled(scheduler);
  QObject::connect(socket.get(), &QSslSocket::encrypted, socket.get(),
                   [settled]() mutable { settled.complete(std::string()); });
  QObject::connect(socket.get(), &QAbstractSocket::errorOccurred, socket.get(),
                   [settled, s = socket.get()](QAbstractSocket::SocketError) mutable {
                     settled.complete(s->errorString().toStdString());
                   });
  QObject::connect(socket.get(), &QAbstractSocket::disconnected, socket.get(),
                   [settled]() mutable { settled.complete("disconnected"); });
  // The failure handlers and the timer settle with a text, which becomes the exception's message.
  base::TimerHandle limit = scheduler.after(
      kConnectLimit, [settled]() mutable { settled.complete("connect timed out"); });
  socket->connectToHostEncrypted(host, port);
  const std::string error = co_await settled;
  // Removes the handlers used for waiting before the constructor connects the lasting ones.
  socket->disconnect();
  if (!error.empty()) {
    socket->abort();
    throw std::runtime_error(error);
  }
  socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  auto out = std::unique_ptr<StreamGroupSocket>(new StreamGroupSocket(std::move(socket)));
  // The preface must be the first bytes on the stream, so it goes out before send can be called.
  out->write(streamPrefaceFrame());
  co_return out;
}

StreamGroupSocket::StreamGroupSocket(std::unique_ptr<QSslSocket> socket)
    : socket_(std::move(socket)) {
  QSslSocket* s = socket_.get();
  QObject::connect(s, &QSslSocket::readyRead, s, [this] { onBytes(); });
  QObject::connect(s, &QSslSocket::encryptedBytesWritten, s, [this](qint64) { checkFlushed(); });
  QObject::connect(s, &QAbstractSocket::errorOccurred, s,
                   [this](QAbstractSocket::SocketError) { fail(); });
  QObject::connect(s, &QAbstractSocket::disconnected, s, [this] { fail(); });
}

// Sets the flags directly instead of calling finish, so destruction does not emit done.
StreamGroupSocket::~StreamGroupSocket() {
  finished_ = true;
  incomingClosed_ = true;
  if (socket_) {
    socket_->disconnect();
    socket_->abort();
  }
}

void StreamGroupSocket::onBytes() {
  if (finished_ || !socket_) return;
  const QByteArray bytes = socket_->readAll();
  const auto result = framer_.feed(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size())));
  // Datagrams completed before a framing fault are still handed out; the connection fails only
  // after them.
  for (const auto& d : result.datagrams) {
    if (incomingClosed_) break;
    incoming_.emit(
        QByteArray(reinterpret_cast<const char*>(d.data()), static_cast<qsizetype>(d.size())));
    if (finished_) return;  // a listener closed it
  }
  if (result.failed) fail();
}

// True means the frame was handed to the socket, not that it arrived.
bool StreamGroupSocket::send(std::span<const uint8_t> datagram) {
  if (finished_ || !budget_.mayWrite()) return false;
  const auto frame = encodeStreamFrame(datagram);
  if (!frame) return false;
  write(*frame);
  return true;
}

void StreamGroupSocket::write(const std::vector<uint8_t>& bytes) {
  if (!socket_) return;
  socket_->write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
  // The flush may empty the buffers at once, so the check runs here as well as on
  // encryptedBytesWritten.
  if (budget_.wrote(bytes.size())) {
    socket_->flush();
    checkFlushed();
  }
}

void StreamGroupSocket::checkFlushed() {
  if (!socket_ || !budget_.flushing()) return;
  // Bytes can wait both before and after encryption; the flush is over only when both buffers are
  // empty.
  if (socket_->bytesToWrite() == 0 && socket_->encryptedBytesToWrite() == 0) budget_.flushed();
}

void StreamGroupSocket::finish() {
  if (finished_) return;
  finished_ = true;
  done_.emit();
}

// The signals are cut before abort, which would otherwise emit disconnected and enter fail again.
// Releasing the pointer leaves socket_ null, so a second call does nothing.
void StreamGroupSocket::dropConnection() {
  if (!socket_) return;
  socket_->disconnect();
  socket_->abort();
  // Not inside its own signal: it goes a turn later.
  socket_.release()->deleteLater();
}

void StreamGroupSocket::fail() {
  if (finished_) return;
  // The socket goes before done is emitted, so listeners find the connection already dropped.
  dropConnection();
  finish();
}

QCoro::Task<> StreamGroupSocket::close() {
  dropConnection();
  finish();
  incomingClosed_ = true;
  co_return;
}

}  // namespace qv::group
