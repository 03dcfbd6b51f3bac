/*
 * Decodes a reply's body. JSON parsing goes through text() first, so malformed UTF-8 reaches the
 * parser as U+FFFD, not as raw bytes.
 */
#include "net/http_reply.h"

#include <nlohmann/json.hpp>

#include "base/bounded_json.h"

namespace qv::app {

QString HttpReply::text() const {
  return QString::fromUtf8(body);
}

std::optional<nlohmann::json> HttpReply::json() const {
  const QByteArray utf8 = text().toUtf8();
  return parseJsonBounded(
      std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

}  // namespace qv::app
