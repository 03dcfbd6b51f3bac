#pragma once
#include <nlohmann/json_fwd.hpp>

#include <QByteArray>
#include <QString>

#include <optional>

namespace qv::app {

// The status and complete body of one HTTP reply.
struct HttpReply {
  int status = 0;
  QByteArray body;

  // The body as UTF-8; malformed sequences become U+FFFD.
  QString text() const;
  // The body text parsed as JSON; none when it is not JSON (an empty body
  // included) or nests too deeply. Never throws.
  std::optional<nlohmann::json> json() const;
};

}  // namespace qv::app
