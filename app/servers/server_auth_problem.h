#pragma once
// A membership problem of a server, as the banner over the main page shows
// it.
#include <optional>
#include <string>

#include "servers/member_authority.h"
#include "servers/server_entry.h"

namespace qv::servers {

struct ServerAuthProblem {
  ServerEntry entry;
  MemberAuthPhase phase = MemberAuthPhase::unreachable;
  std::optional<std::string> storageError;  // with storageFailed

  std::string message() const {
    switch (phase) {
      case MemberAuthPhase::removed:
        return "You were removed from this server";
      case MemberAuthPhase::storageFailed:
        return "Could not save the sign-in on this device: " + storageError.value_or("unknown");
      case MemberAuthPhase::inviteRequired:
        return "Your access expired. Ask the host for a new invite";
      default:
        return "Could not reach " + entry.name + ". Check your connection and retry.";
    }
  }
  bool operator==(const ServerAuthProblem&) const = default;
};

}  // namespace qv::servers
