#pragma once
// A membership problem of a server, as the banner over the main page shows
// it.
#include <optional>
#include <string>

#include "servers/member_authority.h"
#include "servers/server_entry.h"

namespace qv::servers {

// Why a server's own terms check kept it from being applied: the server
// was reached, so the text must not say it was not.
enum class TermsRefusal {
  none,       // accepted, or not a terms problem
  declined,   // neither the server nor this device holds the acceptance
  unchecked,  // the server did not answer the question
};

struct ServerAuthProblem {
  ServerEntry entry;
  MemberAuthPhase phase = MemberAuthPhase::unreachable;
  std::optional<std::string> storageError;  // with storageFailed
  TermsRefusal terms = TermsRefusal::none;

  std::string message() const {
    if (terms == TermsRefusal::declined)
      return "Accept the terms of use of " + entry.name + " to join it, then retry.";
    if (terms == TermsRefusal::unchecked)
      return "Could not check the terms of use of " + entry.name + ". Retry in a moment.";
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
