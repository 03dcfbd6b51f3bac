#include "net/shared_http_client.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslError>

#include <span>
#include <stdexcept>

#include "net/pinned_hosts.h"
#include "net/session_http_client.h"

namespace qv::app {

namespace {

QPointer<QNetworkAccessManager>& managerSlot() {
  static QPointer<QNetworkAccessManager> slot;
  return slot;
}

std::shared_ptr<SessionTokens>& tokensSlot() {
  static std::shared_ptr<SessionTokens> slot;
  return slot;
}

void acceptPinned(QNetworkReply* reply, const QList<QSslError>& errors) {
  QSslCertificate cert = reply->sslConfiguration().peerCertificate();
  if (cert.isNull() && !errors.isEmpty()) cert = errors.first().certificate();
  if (cert.isNull()) return;
  const QByteArray der = cert.toDer();
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(der.constData()),
                                            static_cast<std::size_t>(der.size()));
  const QUrl url = reply->url();
  if (PinnedHosts::shared().accepts(bytes, url.host().toStdString(), url.port(443))) {
    reply->ignoreSslErrors(errors);
  }
}

// The manager's owner: an object of this library, not the application.
// Its connections run this library's code, so it must go when the library
// is unloaded at exit rather than with the application after that.
QObject& managerOwner() {
  static QObject owner;
  return owner;
}

}  // namespace

QNetworkAccessManager* SharedHttpClient::manager() {
  auto& slot = managerSlot();
  if (!slot) {
    if (!QCoreApplication::instance())
      throw std::logic_error("The HTTP client needs a QCoreApplication.");
    auto* nam = new QNetworkAccessManager(&managerOwner());
    // Redirects are the caller's business.
    nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    QObject::connect(nam, &QNetworkAccessManager::sslErrors, nam, &acceptPinned);
    slot = nam;
  }
  return slot.data();
}

void SharedHttpClient::setSessionTokens(std::shared_ptr<SessionTokens> tokens) {
  tokensSlot() = std::move(tokens);
}

std::shared_ptr<SessionTokens> SharedHttpClient::sessionTokens() {
  return tokensSlot();
}

}  // namespace qv::app
