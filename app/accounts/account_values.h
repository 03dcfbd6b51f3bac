#pragma once
// The account service's values, its failure and the texts the account
// screens build around them. No Qt.
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::account {

enum class AccountErrorCode {
  invalidInput,
  usernameTaken,
  emailTaken,
  weakPassword,
  signupClosed,
  ageRequired,
  notVerified,
  suspended,
  invalidState,
  originNotAllowed,
  busy,
  badCredentials,
  locked,
  deletionPending,
  tokenInvalid,
  tokenExpired,
  rateLimited,
  sessionRevoked,
  versionConflict,
  tooLarge,
  network,
  server,
  unknown,
};

std::string_view accountErrorCodeName(AccountErrorCode code);
// The member a failed reply's "code" selects; unknown for any other text.
AccountErrorCode accountErrorCodeForWire(std::string_view code);

// A "retryAfter" is read up to this bound: more would overflow the timers.
inline constexpr std::chrono::seconds kMaxRetryAfter{24 * 3600};

class AccountException : public std::exception {
 public:
  explicit AccountException(AccountErrorCode code, std::optional<int> status = std::nullopt,
                            std::optional<std::chrono::seconds> retryAfter = std::nullopt,
                            std::optional<std::int64_t> currentVersion = std::nullopt);
  AccountErrorCode code() const { return code_; }
  std::optional<int> status() const { return status_; }
  std::optional<std::chrono::seconds> retryAfter() const { return retryAfter_; }
  std::optional<std::int64_t> currentVersion() const { return currentVersion_; }
  // "AccountException(code, status or null)".
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  AccountErrorCode code_;
  std::optional<int> status_;
  std::optional<std::chrono::seconds> retryAfter_;
  std::optional<std::int64_t> currentVersion_;
  std::string text_;
};

// The failure of a reply outside 200-299 (the reply object, empty when it
// was not one; whether the call carried a bearer token).
AccountException accountFailure(int status, const nlohmann::json& reply, bool tokenSent);

enum class AccountStatus { active, pending, suspended, deletionPending };
std::string_view accountStatusWire(AccountStatus status);
AccountStatus accountStatusFromWire(const nlohmann::json& value);

// A reply's instant in milliseconds since the epoch (seconds up to
// 99,999,999,999, milliseconds above, an ISO 8601 text); none otherwise,
// also out of range.
std::optional<std::int64_t> readInstant(const nlohmann::json& value);

struct AccountProfile {
  std::string username;
  std::string email;
  AccountStatus status = AccountStatus::active;
  std::optional<std::int64_t> createdAtMs;
  std::optional<std::int64_t> deleteAfterMs;

  // The profile object of a reply (also the cached form).
  static AccountProfile fromJson(const nlohmann::json& object);
  // The cached form: username, email, status, createdAt, deleteAfter.
  std::string toCacheJson() const;
  AccountProfile copyWith(AccountStatus newStatus,
                          std::optional<std::int64_t> newDeleteAfterMs = std::nullopt) const;
  bool operator==(const AccountProfile&) const = default;
};

struct AccountSessionInfo {
  std::string id;
  std::string device;
  std::optional<std::int64_t> lastSeenAtMs;
  bool current = false;
  bool operator==(const AccountSessionInfo&) const = default;
};

struct LoginResult {
  std::string token;
  AccountProfile account;
  // "LoginResult(username)": never the token.
  std::string toString() const { return "LoginResult(" + account.username + ")"; }
};

struct SignupStarted {
  std::optional<std::string> pendingToken;
};

enum class SignupWait { pending, verified, expired };

// Readers of the reply objects; a login reply without its token or account
// throws AccountException(server).
LoginResult readLoginResult(const nlohmann::json& reply, int status = 200);
std::vector<AccountSessionInfo> readSessions(const nlohmann::json& reply);
SignupWait readSignupWait(const nlohmann::json& reply);

namespace AccountStrings {
std::string lockedBody(const std::string& wait);
std::string waitSeconds(std::int64_t n);
std::string waitMinutes(std::int64_t n);
std::string waitHours(std::int64_t n);
std::string reactivateBody(const std::string& date);
std::string deletionScheduled(const std::string& date);
std::string checkEmailBody(const std::string& email);
}  // namespace AccountStrings

// The sentence the screens show for a failure.
std::string accountErrorText(const AccountException& error);
// "1 second", "89 seconds", "2 minutes", "3 hours".
std::string waitText(std::chrono::milliseconds duration);
// Local time: "5 Mar 2026" and "5 Mar 2026, 09:07".
std::string formatDate(std::int64_t instantMs);
std::string formatDateTime(std::int64_t instantMs);

}  // namespace qv::account
