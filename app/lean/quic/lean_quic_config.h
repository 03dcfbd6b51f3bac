#pragma once
// What one QUIC attempt of the server connection hands the transport
// library.
#include <cstdint>
#include <optional>
#include <string>

namespace qv::lean {

// The code is the byte the configuration record carries (the hello's
// AuthKind of the same kind).
enum class QuicAuthKind : uint8_t { member = 0, account = 6 };

class LeanQuicConfig {
 public:
  static constexpr const char* kAppVersion = "1.0.1+29";

  // sessionToken, when given: 1..256 visible ASCII characters, else
  // LeanArgumentError "sessionToken" (its text never holds the token). An
  // empty clientId counts as none.
  LeanQuicConfig(std::string host, uint16_t port, std::string credential,
                 std::optional<std::string> pin, std::optional<std::string> clientId,
                 QuicAuthKind authKind, std::optional<std::string> sessionToken);

  const std::string& host() const noexcept { return host_; }
  uint16_t port() const noexcept { return port_; }
  const std::string& credential() const noexcept { return credential_; }
  const std::optional<std::string>& pin() const noexcept { return pin_; }
  const std::string& appVersion() const noexcept { return appVersion_; }
  const std::optional<std::string>& clientId() const noexcept { return clientId_; }
  QuicAuthKind authKind() const noexcept { return authKind_; }
  const std::optional<std::string>& sessionToken() const noexcept { return sessionToken_; }

  // "LeanQuicConfig(host:port, sessionToken: none|<redacted>)".
  std::string toString() const;

 private:
  std::string host_;
  uint16_t port_;
  std::string credential_;
  std::optional<std::string> pin_;
  std::string appVersion_ = kAppVersion;
  std::optional<std::string> clientId_;
  QuicAuthKind authKind_;
  std::optional<std::string> sessionToken_;
};

}  // namespace qv::lean
