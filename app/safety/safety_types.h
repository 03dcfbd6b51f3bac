// Values of the safety requests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::v2 {

// The server's current terms of use.
struct TermsInfo {
  std::string version;
};

// The member's terms state as the server reports it.
struct MemberMe {
  std::string termsVersion;
  std::optional<std::string> acceptedVersion;

  bool accepted() const { return acceptedVersion && *acceptedVersion == termsVersion; }
};

struct ReportReceipt {
  std::optional<std::string> id;
  bool duplicate = false;
  // Stored by the server, not yet handed to moderation.
  bool pending = false;
};

}  // namespace qv::v2
