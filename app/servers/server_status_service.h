#pragma once
// The reachability status of each server for the home rail. No status link
// is opened to any server in this system: every server is connecting for
// the whole run and no change is announced.
#include <map>
#include <string>
#include <variant>

#include "base/broadcast.h"

namespace qv::servers {

enum class UnavailableReason { unreachable, timeout, serverError, accessExpired, removed };

struct ServerStatusConnecting {
  bool operator==(const ServerStatusConnecting&) const = default;
};
struct ServerStatusUnavailable {
  UnavailableReason reason = UnavailableReason::unreachable;
  bool operator==(const ServerStatusUnavailable&) const = default;
};
using ServerStatus = std::variant<ServerStatusConnecting, ServerStatusUnavailable>;

class ServerStatusService {
 public:
  ServerStatus statusOf(const std::string& id) const;
  // Restart one server's status link, or all of them; without links
  // nothing happens.
  void retryNow(const std::string& id);
  void reconnectAll();
  base::Broadcast<>& changes() { return changes_; }
  void dispose();
  bool disposed() const { return disposed_; }

 private:
  // Per-server links would live here; none is ever opened.
  std::map<std::string, ServerStatus> links_;
  base::Broadcast<> changes_;
  bool disposed_ = false;
};

}  // namespace qv::servers
