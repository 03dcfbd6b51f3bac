// What a connection asks of the carrier policy: which link to open for a
// candidate, what the server offered, and who is connected right now.
// This build opens WebSocket carriers only; a QUIC race plugs in here.
#pragma once

#include <QString>
#include <QUrl>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/broadcast.h"
#include "proto_v2/enums.h"

namespace qv::v2 {

struct V2LinkPlan {
  enum class Kind { webSocket, race };
  Kind kind = Kind::webSocket;
  std::string serverKey;  // host[:port] in lower case
};

// Shared by every connection of one policy: which of them are connected.
class V2LinkStatus {
 public:
  void connected(const void* connection);
  void disconnected(const void* connection);
  bool isConnected(const void* connection) const { return links_.count(connection) != 0; }
  size_t connectedCount() const noexcept { return links_.size(); }
  base::Broadcast<>& changes() { return changes_; }

 private:
  std::map<const void*, uint64_t> links_;
  uint64_t nextLink_ = 1;
  base::Broadcast<> changes_;
};

class V2LinkPolicy {
 public:
  virtual ~V2LinkPolicy() = default;
  virtual V2LinkPlan plan(const QUrl& candidate, proto::AuthKind authKind,
                          const std::optional<QString>& serverSlug);
  // The upgrade reply's "alt-svc" of a WebSocket carrier.
  virtual void noteAltSvc(const std::string& serverKey, const std::optional<std::string>& altSvc);
  // The welcome's feature flags (bit 0: the server offers QUIC).
  virtual void noteWelcome(const std::string& serverKey, uint32_t features);
  V2LinkStatus& linkStatus() noexcept { return status_; }

 private:
  V2LinkStatus status_;
};

// "host" or "host:port" of a URL, in lower case.
std::string v2ServerKey(const QUrl& url);

}  // namespace qv::v2
