/*
 * Reads the join parameters out of a launch address and strips used ones from it again. fromUri
 * replaces an absent or blank room with the default one; cleanUri edits only the query.
 */
#include "session/join_intent.h"

#include <QUrl>
#include <QUrlQuery>

#include "shell/shell_state.h"

namespace qv::session {

namespace {

std::optional<std::string> param(const QUrlQuery& query, const char* key) {
  if (!query.hasQueryItem(QString::fromLatin1(key))) return std::nullopt;
  return query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded).toStdString();
}

std::string trimmed(const std::optional<std::string>& value) {
  return value ? QString::fromStdString(*value).trimmed().toStdString() : std::string();
}

}  // namespace

JoinIntent JoinIntent::fromUri(const std::string& uri) {
  const QUrlQuery query(QUrl(QString::fromStdString(uri)));
  JoinIntent intent;
  auto roomId = param(query, "roomId");
  // A roomId that is present wins even when blank: "?roomId=&room=a" gives the default room, not
  // a.
  intent.room = trimmed(roomId ? roomId : param(query, "room"));
  if (intent.room.empty()) intent.room = shell::kDefaultLiveRoomId;
  intent.name = trimmed(param(query, "name"));
  // Not trimmed, and absent stays distinct from empty.
  intent.hash = param(query, "hash");
  // An absent parameter compares unequal to "1", as does "true".
  intent.autoconnect = param(query, "autoconnect") == "1";
  intent.listen = param(query, "listen") == "1";
  return intent;
}

std::string JoinIntent::toString() const {
  return "JoinIntent(room: " + room + ")";
}

std::string cleanUri(const std::string& uri, bool clearRoom) {
  QUrl url(QString::fromStdString(uri));
  QUrlQuery query(url);
  query.removeAllQueryItems(QStringLiteral("hash"));
  query.removeAllQueryItems(QStringLiteral("autoconnect"));
  if (clearRoom) {
    query.removeAllQueryItems(QStringLiteral("room"));
    query.removeAllQueryItems(QStringLiteral("roomId"));
  }
  if (query.isEmpty()) {
    // A null query drops the "?" as well.
    url.setQuery(QString());
  } else {
    url.setQuery(query);
  }
  return url.toString().toStdString();
}

}  // namespace qv::session
