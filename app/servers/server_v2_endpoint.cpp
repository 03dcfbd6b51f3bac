/*
 * Turns a stored server entry into the endpoint the connection client takes, passing each origin
 * through its text form into a QUrl; slug and pin keep their defaults when the entry has none.
 */
#include "servers/server_v2_endpoint.h"

#include "servers/server_entry.h"

namespace qv::servers {

QUrl originUrl(const ServerOrigin& origin) {
  return QUrl(QString::fromStdString(origin.toString()));
}

v2::V2Endpoint v2Endpoint(const ServerEntry& entry, std::int64_t nowMs) {
  const ConnectionEndpoint c = entry.connectionEndpoint(nowMs);
  v2::V2Endpoint e;
  e.url = originUrl(c.origin);
  if (c.serverSlug) e.serverSlug = QString::fromStdString(*c.serverSlug);
  if (c.pin) e.pin = QString::fromStdString(*c.pin);
  for (const auto& a : c.alternates) e.alternates.push_back(originUrl(a));
  return e;
}

}  // namespace qv::servers
