/*
 * Lists the addresses at which a server can be tried, the main one first, and turns one of them
 * into the WebSocket address to open.
 */
#include "v2_client/v2_endpoint.h"

namespace qv::v2 {

QList<QUrl> V2Endpoint::candidates() const {
  QList<QUrl> out;
  out.reserve(alternates.size() + 1);
  out.append(url);
  out.append(alternates);
  return out;
}

QUrl V2Endpoint::wsUrl(const QUrl& candidate) const {
  const QString scheme = candidate.scheme().toLower();
  QUrl out;
  out.setScheme(scheme == QLatin1String("https") || scheme == QLatin1String("wss")
                    ? QStringLiteral("wss")
                    : QStringLiteral("ws"));
  out.setHost(candidate.host());
  // A missing port reads as -1 and stays unset, leaving the scheme's default.
  if (candidate.port() != -1) out.setPort(candidate.port());
  if (serverSlug && !serverSlug->isEmpty()) {
    // Encoded by hand so a slash or blank in the slug cannot change the path.
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(*serverSlug));
    // The slug a/b gives /s/a%2Fb/v2.
    out.setPath(QStringLiteral("/s/") + encoded + QStringLiteral("/v2"), QUrl::StrictMode);
  } else {
    out.setPath(QStringLiteral("/v2"));
  }
  return out;
}

}  // namespace qv::v2
