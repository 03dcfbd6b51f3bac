// Where one server is reached: its base URL, the slug on a shared host, the
// certificate pin and further base URLs to try.
#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

namespace qv::v2 {

struct V2Endpoint {
  QUrl url;
  std::optional<QString> serverSlug;
  std::optional<QString> pin;  // passed through to the carrier unchanged
  QList<QUrl> alternates;

  // The base URL first, then the alternates, in order.
  QList<QUrl> candidates() const;
  // The WebSocket URL of one candidate: ws or wss by its scheme, its host and
  // only an explicit port, the slug's path, no query.
  QUrl wsUrl(const QUrl& candidate) const;
};

}  // namespace qv::v2
