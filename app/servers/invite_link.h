#pragma once
// Invite links: "quorvanta-lantern://join?host=…&server=…&invite=…[&fp=…]"
// (also the schemes "quorvanta-live" and "quorvanta-connect"), or a web link
// "https://host/i/<code>". A link that breaks any rule is refused whole.
#include <optional>
#include <string>
#include <string_view>

#include "servers/server_origin.h"

namespace qv::servers {

inline constexpr std::string_view kAppLinkScheme = "quorvanta-lantern";

bool isAppLinkScheme(std::string_view scheme);

struct InviteLink {
  ServerOrigin origin;
  std::string code;
  std::optional<std::string> serverId;  // scheme links only
  std::optional<std::string> pin;       // "fp" of a scheme link

  static std::optional<InviteLink> parse(std::string_view text);
  static bool isValidHostName(std::string_view host);

  // "InviteLink(origin, serverId or -)".
  std::string toString() const;
  bool operator==(const InviteLink&) const = default;
};

// The origin a "host[:port]" text names: http for a loopback host when
// cleartext is allowed, https otherwise.
std::optional<ServerOrigin> originForHostText(std::string_view text, bool allowCleartext);

}  // namespace qv::servers
