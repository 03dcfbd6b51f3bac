#pragma once
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qv::app {

// Header name -> value, sent as given.
using HttpHeaders = std::map<std::string, std::string>;

// A failed HTTP exchange: nothing usable came back. Statuses are never
// errors; they come back as replies.
class HttpError : public std::runtime_error {
 public:
  enum class Kind {
    connection,        // refused, unreachable, name not found
    tls,               // handshake failed, certificate rejected
    timeout,           // no progress within the time-out
    closed,            // the peer closed the connection before the reply was complete
    tooLarge,          // the body passed the cap
    cleartextRefused,  // plain http to a host that is not loopback
    invalidUrl,
  };

  HttpError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }
  // Short name of the kind, for diagnostics ("HttpTimeout", ...).
  std::string_view kindName() const;

 private:
  Kind kind_;
};

// The server has no member token: join it first.
class MissingMemberTokenError : public std::runtime_error {
 public:
  explicit MissingMemberTokenError(std::string_view serverId)
      : std::runtime_error("No member token for server \"" + std::string(serverId) +
                           "\"; join it first.") {}
};

// No session-token service is installed: a server call made before the
// composition root created it.
class NoSessionService : public std::logic_error {
 public:
  NoSessionService()
      : std::logic_error(
            "No SessionTokenService installed: create it at app start "
            "(sessionTokenServiceProvider) before the first server call.") {}
};

}  // namespace qv::app
