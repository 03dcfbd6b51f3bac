#pragma once
#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>

#include "base/scheduler.h"

class QNetworkAccessManager;

namespace qv::v2 {

// Verdict on a presented certificate (DER bytes).
using CertificateCheck = std::function<bool(std::span<const std::uint8_t>)>;

struct HandshakeReply {
  int status = 0;
  QString body;
  std::optional<base::Millis> retryAfter;
};

// Posts the JSON of the session handshake to an origin.
class HandshakeTransport {
 public:
  virtual ~HandshakeTransport() = default;
  // Fails with qv::app::HttpError (connection, TLS, time-out, reply over
  // 8 KiB as "handshake reply too large").
  virtual QCoro::Task<HandshakeReply> postJson(QUrl url, QByteArray json, base::Millis limit) = 0;
  virtual void close() = 0;
};

// Over QtNetwork. A URL whose origin has a registered check is sent on a
// client that trusts exactly what the check accepts; others use the
// platform's trust and, past it, the pinned-host table. Plain http only to
// loopback hosts. Main thread only.
class IoHandshakeTransport final : public HandshakeTransport {
 public:
  static constexpr qint64 kMaxReplyBytes = 8192;
  // The check registered for the URL's origin, or none.
  using TrustLookup = std::function<std::shared_ptr<const CertificateCheck>(const QUrl&)>;

  explicit IoHandshakeTransport(TrustLookup trust);
  ~IoHandshakeTransport() override;

  QCoro::Task<HandshakeReply> postJson(QUrl url, QByteArray json, base::Millis limit) override;
  void close() override;

 private:
  struct Clients;
  TrustLookup trust_;
  std::shared_ptr<Clients> clients_;
};

}  // namespace qv::v2
