/*
 * Sends the handshake as one POST over QtNetwork and turns the outcome into a HandshakeReply or a
 * thrown HttpError. The certificate check found for the URL decides which network manager carries
 * the request: each check has its own, and URLs without one share a fallback. Signal handlers
 * judge certificates and gather the body while postJson() waits; afterwards it sorts size, status
 * and error code, in that order. The managers sit in a shared Clients object, which a waiting
 * request keeps alive even if the transport is destroyed.
 */
#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>

#include <algorithm>
#include <climits>
#include <map>

#include "net/http_error.h"
#include "net/origin_policy.h"
#include "net/pinned_hosts.h"
#include "v2_client/handshake_transport.h"

namespace qv::v2 {

using app::HttpError;

// Managers are kept apart because Qt reuses open connections within one, and a connection accepted
// by one check must not carry requests meant for another.
struct IoHandshakeTransport::Clients {
  std::unique_ptr<QNetworkAccessManager> fallback;
  std::map<const CertificateCheck*, std::pair<std::shared_ptr<const CertificateCheck>,
                                              std::unique_ptr<QNetworkAccessManager>>>
      pinned;

  QNetworkAccessManager* forCheck(const std::shared_ptr<const CertificateCheck>& check) {
    if (!check) {
      if (!fallback) fallback = std::make_unique<QNetworkAccessManager>();
      return fallback.get();
    }
    // The key is the check's address, so equal checks in two objects get two managers. The slot
    // also holds the shared pointer, which keeps that address from being reused while the entry
    // exists.
    auto& slot = pinned[check.get()];
    if (!slot.second) slot = {check, std::make_unique<QNetworkAccessManager>()};
    return slot.second.get();
  }

  static void abortAll(QNetworkAccessManager* nam) {
    if (!nam) return;
    for (QNetworkReply* r : nam->findChildren<QNetworkReply*>()) {
      if (r->isRunning()) r->abort();
    }
  }

  // Aborts first and leaves deletion to the event loop. The object stays usable: a later
  // forCheck() makes new managers.
  void closeAll() {
    abortAll(fallback.get());
    for (auto& [key, entry] : pinned) abortAll(entry.second.get());
    // Replies still being awaited are deleted with their manager later.
    if (fallback) fallback.release()->deleteLater();
    for (auto& [key, entry] : pinned) entry.second.release()->deleteLater();
    pinned.clear();
  }
};

namespace {

std::vector<std::uint8_t> derOf(const QSslCertificate& cert) {
  const QByteArray der = cert.toDer();
  return {der.begin(), der.end()};
}

void checkUrl(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || url.host().isEmpty() || (scheme != "https" && scheme != "http")) {
    throw HttpError(HttpError::Kind::invalidUrl, "Not an http or https URL.");
  }
  if (scheme == "http" && !app::allowsCleartextHost(url.host().toStdString())) {
    throw HttpError(HttpError::Kind::cleartextRefused,
                    "Plain http is allowed only to loopback hosts; " + url.host().toStdString() +
                        " needs https.");
  }
}

// Reads only the whole-seconds form: "120" gives 120000 ms, while a date, 0 or a negative number
// gives none. The cap is applied before multiplying, so the product fits in 64 bits.
std::optional<base::Millis> retryAfterOf(const QByteArray& raw) {
  bool ok = false;
  const qlonglong seconds = raw.trimmed().toLongLong(&ok);
  if (!ok || seconds < 1) return std::nullopt;
  return base::Millis(std::min<qlonglong>(seconds, INT32_MAX) * 1000);
}

}  // namespace

IoHandshakeTransport::IoHandshakeTransport(TrustLookup trust)
    : trust_(std::move(trust)), clients_(std::make_shared<Clients>()) {}

IoHandshakeTransport::~IoHandshakeTransport() {
  clients_->closeAll();
}

void IoHandshakeTransport::close() {
  clients_->closeAll();
}

QCoro::Task<HandshakeReply> IoHandshakeTransport::postJson(QUrl url, QByteArray json,
                                                           base::Millis limit) {
  // Thrown inside the coroutine, a refusal reaches the caller at its co_await, before any request
  // is made.
  checkUrl(url);
  const std::shared_ptr<const CertificateCheck> check = trust_ ? trust_(url) : nullptr;
  // A local share, because the transport may be gone when the wait ends; nothing after this line
  // uses its members.
  auto clients = clients_;
  QNetworkAccessManager* nam = clients->forCheck(check);

  QNetworkRequest request(url);
  // A redirect is not followed but handed back with its 3xx status, so the handshake body goes to
  // no other address.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json; charset=utf-8");
  request.setHeader(QNetworkRequest::ContentLengthHeader, json.size());
  // At least 1 ms, because Qt takes 0 as no time-out at all.
  request.setTransferTimeout(static_cast<int>(std::clamp<long long>(limit.count(), 1, INT32_MAX)));
  if (check) {
    // Nothing but the check vouches for this origin.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // With no CA certificates the chain cannot verify, so sslErrors is raised and the check gets
    // asked. Otherwise a certificate the platform trusts would pass without it.
    tls.setCaCertificates({});
    request.setSslConfiguration(tls);
  }

  // Deleting the manager deletes its replies, and QPointer then turns null, which is tested after
  // the wait.
  QPointer<QNetworkReply> reply = nam->post(request, json);
  const QString host = url.host();
  const int port = url.port(443);
  // Raised when normal verification fails. The verdict has to be given within this call, as
  // ignoreSslErrors() takes effect only during the signal; without it the handshake fails.
  QObject::connect(reply, &QNetworkReply::sslErrors, reply, [r = reply.data(), check, host, port] {
    const auto der = derOf(r->sslConfiguration().peerCertificate());
    const bool ok =
        check ? (*check)(der) : app::PinnedHosts::shared().accepts(der, host.toStdString(), port);
    if (ok) r->ignoreSslErrors();
  });
  auto body = std::make_shared<QByteArray>();
  auto tooLarge = std::make_shared<bool>(false);
  QObject::connect(reply, &QIODevice::readyRead, reply, [r = reply.data(), body, tooLarge] {
    body->append(r->readAll());
    // Exactly 8192 bytes pass and 8193 abort the transfer. The flag is set before abort(), whose
    // cancel error would otherwise be taken for a time-out below.
    if (body->size() > kMaxReplyBytes && !*tooLarge) {
      *tooLarge = true;
      r->abort();
    }
  });

  if (reply->isRunning()) co_await qCoro(reply.data()).waitForFinished();
  if (!reply) throw HttpError(HttpError::Kind::closed, "Connection closed: the client went away.");
  // Scheduled ahead of the checks so that every way out below frees the reply; it stays readable
  // because no further wait follows.
  reply->deleteLater();
  if (*tooLarge) throw HttpError(HttpError::Kind::tooLarge, "handshake reply too large");
  // Picks up bytes the handler has not read, which is why the size is tested again.
  body->append(reply->readAll());
  if (body->size() > kMaxReplyBytes) {
    throw HttpError(HttpError::Kind::tooLarge, "handshake reply too large");
  }
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const auto error = reply->error();
  // A status may have arrived before the transfer broke, so these errors outrank it. Other errors
  // do not: a 404 also sets an error code, but is returned as a reply with status 404.
  const bool transportFailed = error == QNetworkReply::OperationCanceledError ||
                               error == QNetworkReply::TimeoutError ||
                               error == QNetworkReply::RemoteHostClosedError ||
                               error == QNetworkReply::SslHandshakeFailedError;
  if (!status.isValid() || transportFailed) {
    switch (error) {
      // Qt can report an expired transfer time-out as a cancelled operation, so both codes become
      // a timeout.
      case QNetworkReply::OperationCanceledError:
      case QNetworkReply::TimeoutError:
        throw HttpError(HttpError::Kind::timeout, "The request timed out.");
      case QNetworkReply::SslHandshakeFailedError:
        throw HttpError(HttpError::Kind::tls, "TLS refused: " + reply->errorString().toStdString());
      default:
        throw HttpError(HttpError::Kind::connection, reply->errorString().toStdString());
    }
  }
  HandshakeReply out;
  out.status = status.toInt();
  out.body = QString::fromUtf8(*body);
  out.retryAfter = retryAfterOf(reply->rawHeader("retry-after"));
  co_return out;
}

}  // namespace qv::v2
