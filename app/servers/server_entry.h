#pragma once
// The servers this device knows: one immutable value per server, the
// built-in server's description, and the rules every endpoint, host name,
// announcement and expiry from outside goes through. No Qt.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "servers/server_origin.h"

namespace qv::servers {

inline constexpr std::string_view kBuiltInServerId = "quorvanta";
// Previous endpoints stay candidates this long after an adoption.
inline constexpr std::int64_t kPreviousEndpointMs = 30LL * 24 * 3600 * 1000;
// The representable instants: ±100,000,000 days around the epoch.
inline constexpr std::int64_t kMaxInstantMs = 8'640'000'000'000'000LL;

bool isReservedServerId(std::string_view id);
// Server ids and invite codes: ^[A-Za-z0-9_-]{min,max}$.
bool isIdText(std::string_view text, std::size_t min = 4, std::size_t max = 128);

// Lower-case labels of letters, digits and inner hyphens, 1 to 253
// characters; no IPv6 literal ever passes.
bool isValidHostName(std::string_view host);
// Dotted, a valid host name, and not every label digits only.
bool isPlainDnsName(std::string_view host);
// An https origin (http for loopback hosts) without path, query, fragment
// or user information; none for anything else.
std::optional<ServerOrigin> normalizeServerEndpointText(std::string_view value);
std::optional<ServerOrigin> normalizeServerEndpoint(const nlohmann::json& value);

// Where the server connection connects (the connection client's endpoint
// without its Qt types).
struct ConnectionEndpoint {
  ServerOrigin origin;
  std::optional<std::string> serverSlug;
  std::optional<std::string> pin;
  std::vector<ServerOrigin> alternates;
  bool operator==(const ConnectionEndpoint&) const = default;
};

struct DefaultServer {
  std::string id{kBuiltInServerId};
  std::string name;
  ServerOrigin endpoint;

  static DefaultServer standard(ServerOrigin origin) {
    return {std::string(kBuiltInServerId), "Quorvanta", std::move(origin)};
  }
  std::string toString() const;
  bool operator==(const DefaultServer& o) const { return name == o.name && endpoint == o.endpoint; }
};

// The built-in server's standard origin, a product setting (QV_LIVE_ORIGIN).
ServerOrigin liveServerUri();
// ("quorvanta", "Hushlantern", origin): what the product shell hands over.
DefaultServer standardDefaultServerNamed(const ServerOrigin& standardOrigin);
// The shell's name on the standard origin, whatever endpoint it gave.
DefaultServer resolveDefaultServer(const DefaultServer& server, const ServerOrigin& standardOrigin);

// The add-server dialog's "Your name on this server" holds this many.
inline constexpr std::size_t kMaxMemberNameChars = 40;

struct ServerEntry {
  std::string id;
  std::string name;
  ServerOrigin endpoint;
  std::optional<std::string> memberToken;
  std::optional<std::int64_t> memberTokenExpiresAtMs;
  bool builtIn = false;
  std::optional<std::string> resolvedServerId;
  std::optional<std::string> reportedName;
  std::optional<ServerOrigin> previousEndpoint;
  std::optional<std::int64_t> previousEndpointAtMs;
  std::optional<std::string> pin;
  // The name the user chose for themselves on this server when adding it,
  // when it differs from the one they usually go by; rooms of this server
  // are joined under it.
  std::optional<std::string> memberName;

  static ServerEntry builtInFrom(const DefaultServer& server,
                                 std::optional<std::string> token = std::nullopt,
                                 std::optional<std::int64_t> expiresAtMs = std::nullopt,
                                 std::optional<std::string> reportedName = std::nullopt,
                                 std::optional<std::string> wireId = std::nullopt);

  // The built-in entry keeps its own name unless that is "Quorvanta".
  std::string displayName() const;
  // The id by which the server itself knows this membership.
  std::string wireServerId() const { return resolvedServerId.value_or(id); }
  bool hasToken() const { return memberToken && !memberToken->empty(); }

  ServerEntry withToken(std::string token, std::optional<std::int64_t> expiresAtMs,
                        std::optional<std::string> wireId) const;
  ServerEntry withReportedName(std::optional<std::string> name) const;
  ServerEntry withAdoptedEndpoint(ServerOrigin uri, std::int64_t atMs) const;

  std::vector<ServerOrigin> candidateEndpoints(std::int64_t nowMs) const;
  ConnectionEndpoint connectionEndpoint(std::int64_t nowMs) const;

  // "ServerEntry(name, endpoint)": never a token.
  std::string toString() const;
  bool operator==(const ServerEntry&) const = default;
};

// A server's announcement of its preferred host, validated.
class PrimaryHostInfo {
 public:
  // From a reply's raw values: at most the first 8 hosts are considered.
  static std::optional<PrimaryHostInfo> parse(const nlohmann::json& primaryHost,
                                              const nlohmann::json& hosts);
  static std::optional<PrimaryHostInfo> validated(std::string_view primaryHost,
                                                  const std::vector<std::string>& hosts);

  const std::string& primaryHost() const { return primaryHost_; }
  const std::vector<std::string>& hosts() const { return hosts_; }
  bool operator==(const PrimaryHostInfo&) const = default;

 private:
  PrimaryHostInfo(std::string primary, std::vector<std::string> hosts)
      : primaryHost_(std::move(primary)), hosts_(std::move(hosts)) {}
  std::string primaryHost_;
  std::vector<std::string> hosts_;
};

// A number out of the range of instants in a reply: the reply fails whole.
class ExpiryOutOfRange : public std::range_error {
 public:
  ExpiryOutOfRange() : std::range_error("expiry outside the range of times") {}
};

// A reply's expiry in milliseconds since the epoch: a number (milliseconds
// above 99,999,999,999, seconds otherwise) or an ISO 8601 text; none for
// anything else. Throws ExpiryOutOfRange for a number out of range.
std::optional<std::int64_t> parseExpiry(const nlohmann::json& value);
// ISO 8601 date and time in UTC milliseconds; a text without a zone is
// local time. None when it does not parse.
std::optional<std::int64_t> parseIsoInstant(std::string_view text);
// The expiry written inside a member token (the last "|" field of its
// base64url first part), or none.
std::optional<std::int64_t> memberTokenExpiry(std::string_view token);

}  // namespace qv::servers
