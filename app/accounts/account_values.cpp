/*
 * Translates the account service's JSON replies into typed values and builds the sentences shown
 * for them. The readers fetch members through memberOf and textOf, so a missing or wrongly typed
 * member becomes an empty value or a default, while a login reply without its token or account is
 * rejected. For a failed reply, accountFailure settles on one error code from the reply's code and
 * the HTTP status, and accountErrorText later turns that code and its wait into a sentence. A
 * profile's cached text is read back by the same fromJson that reads replies.
 */
#include "accounts/account_values.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <ctime>
#include <utility>

#include "servers/server_entry.h"

namespace qv::account {

namespace {

// The name goes into the exception's text; the sentence is what accountErrorText shows when it has
// no wait to add.
struct CodeRow {
  AccountErrorCode code;
  const char* name;
  const char* sentence;
};

// In the order of the enumeration.
constexpr CodeRow kCodes[] = {
    {AccountErrorCode::invalidInput, "invalidInput",
     "Please check the highlighted fields and try again."},
    {AccountErrorCode::usernameTaken, "usernameTaken", "That username is taken. Try another."},
    {AccountErrorCode::emailTaken, "emailTaken",
     "An account already uses that email. Log in or reset your password."},
    {AccountErrorCode::weakPassword, "weakPassword",
     "That password is too weak. Use at least 10 characters with a mix of letters, digits and "
     "symbols."},
    {AccountErrorCode::signupClosed, "signupClosed",
     "Sign-up is closed right now. Please try again later."},
    {AccountErrorCode::ageRequired, "ageRequired", "You must be 18 or older to create an account."},
    {AccountErrorCode::notVerified, "notVerified",
     "Verify your email first. Check your inbox for the link."},
    {AccountErrorCode::suspended, "suspended",
     "This account has been suspended. Contact the server owner."},
    {AccountErrorCode::invalidState, "invalidState",
     "That is not possible in the current state of the account."},
    {AccountErrorCode::originNotAllowed, "originNotAllowed",
     "Something went wrong on our side. Try again later."},
    {AccountErrorCode::busy, "busy", "The server is busy. Try again in a moment."},
    {AccountErrorCode::badCredentials, "badCredentials", "Wrong email, username or password."},
    {AccountErrorCode::locked, "locked", "Too many attempts"},
    {AccountErrorCode::deletionPending, "deletionPending",
     "This account is scheduled for deletion."},
    {AccountErrorCode::tokenInvalid, "tokenInvalid",
     "This link is not valid, or it was already used."},
    {AccountErrorCode::tokenExpired, "tokenExpired",
     "This link has expired. Request a new one from the app."},
    {AccountErrorCode::rateLimited, "rateLimited",
     "Too many requests. Wait a moment and try again."},
    {AccountErrorCode::sessionRevoked, "sessionRevoked",
     "Your session ended, so you were logged out. Log in again."},
    {AccountErrorCode::versionConflict, "versionConflict",
     "That changed elsewhere. Reload and try again."},
    {AccountErrorCode::tooLarge, "tooLarge", "That is too large to send."},
    {AccountErrorCode::network, "network",
     "Could not reach the server. Check your connection and try again."},
    {AccountErrorCode::server, "server", "Something went wrong on our side. Try again later."},
    {AccountErrorCode::unknown, "unknown", "Something went wrong on our side. Try again later."},
};

// The enumerator's number is the index and the row's own code is not compared, so a new enumerator
// needs its row at the same position in kCodes.
const CodeRow& rowOf(AccountErrorCode code) {
  return kCodes[static_cast<std::size_t>(code)];
}

// Returns a reference into the object, or to a static null when there is no such member. Absent
// and explicit null thus look alike, and calls can be chained without checks. The object must
// outlive the result.
const nlohmann::json& memberOf(const nlohmann::json& object, const char* name) {
  static const nlohmann::json kAbsent;
  if (!object.is_object()) return kAbsent;
  const auto it = object.find(name);
  return it == object.end() ? kAbsent : *it;
}

std::string textOf(const nlohmann::json& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

std::string counted(std::int64_t n, const char* one, const char* many) {
  return n == 1 ? std::string("1 ") + one : std::to_string(n) + " " + many;
}

std::tm localTm(std::int64_t instantMs) {
  // Whole seconds, rounded down also before 1970.
  std::int64_t seconds = instantMs / 1000;
  // Division cuts toward zero: -1500 gives -1 with remainder -500, so one more is taken off to
  // reach -2.
  if (instantMs % 1000 < 0) --seconds;
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // Fills the local struct instead of localtime's shared buffer, which another call could
  // overwrite.
  localtime_r(&t, &tm);
  return tm;
}

}  // namespace

std::string_view accountErrorCodeName(AccountErrorCode code) {
  return rowOf(code).name;
}

// Matching is exact and case-sensitive. "unauthorized" reads as an ended session, and two texts
// share tooLarge. No text selects network, because a reply that arrived cannot mean that.
AccountErrorCode accountErrorCodeForWire(std::string_view code) {
  static constexpr std::pair<std::string_view, AccountErrorCode> kWire[] = {
      {"invalid_input", AccountErrorCode::invalidInput},
      {"username_taken", AccountErrorCode::usernameTaken},
      {"email_taken", AccountErrorCode::emailTaken},
      {"weak_password", AccountErrorCode::weakPassword},
      {"signup_closed", AccountErrorCode::signupClosed},
      {"age_required", AccountErrorCode::ageRequired},
      {"not_verified", AccountErrorCode::notVerified},
      {"suspended", AccountErrorCode::suspended},
      {"invalid_state", AccountErrorCode::invalidState},
      {"origin_not_allowed", AccountErrorCode::originNotAllowed},
      {"busy", AccountErrorCode::busy},
      {"bad_credentials", AccountErrorCode::badCredentials},
      {"locked", AccountErrorCode::locked},
      {"deletion_pending", AccountErrorCode::deletionPending},
      {"token_invalid", AccountErrorCode::tokenInvalid},
      {"token_expired", AccountErrorCode::tokenExpired},
      {"rate_limited", AccountErrorCode::rateLimited},
      {"unauthorized", AccountErrorCode::sessionRevoked},
      {"version_conflict", AccountErrorCode::versionConflict},
      {"too_large", AccountErrorCode::tooLarge},
      {"payload_too_large", AccountErrorCode::tooLarge},
      {"internal_error", AccountErrorCode::server},
  };
  for (const auto& [wire, member] : kWire) {
    if (wire == code) return member;
  }
  return AccountErrorCode::unknown;
}

// The text is built once here so that what(), which is noexcept, only has to return a pointer.
// With locked and status 423 it reads "AccountException(locked, 423)".
AccountException::AccountException(AccountErrorCode code, std::optional<int> status,
                                   std::optional<std::chrono::seconds> retryAfter,
                                   std::optional<std::int64_t> currentVersion)
    : code_(code),
      status_(status),
      retryAfter_(retryAfter),
      currentVersion_(currentVersion),
      text_("AccountException(" + std::string(accountErrorCodeName(code)) + ", " +
            (status ? std::to_string(*status) : std::string("null")) + ")") {}

// The reply's own code comes first and the status only fills in when that code is missing or
// unrecognised. The exception is a 401 on a call that carried a token.
AccountException accountFailure(int status, const nlohmann::json& reply, bool tokenSent) {
  const nlohmann::json& codeValue = memberOf(reply, "code");
  const std::string codeText = textOf(codeValue);
  AccountErrorCode code =
      codeValue.is_string() ? accountErrorCodeForWire(codeText) : AccountErrorCode::unknown;

  std::optional<std::chrono::seconds> retryAfter;
  const nlohmann::json& after = memberOf(reply, "retryAfter");
  if (after.is_number()) {
    // Fractions round up so the wait is never shorter than asked: 2.1 becomes 3 seconds, and
    // 100000 is cut to 86400. Zero or a negative number leaves no wait.
    const double seconds = after.get<double>();
    if (seconds > 0) {
      // Bounded: a huge value would overflow the wait's and the lock's timers.
      const double bounded =
          std::min(std::ceil(seconds), static_cast<double>(kMaxRetryAfter.count()));
      retryAfter = std::chrono::seconds(static_cast<std::int64_t>(bounded));
    }
  }

  // With a token sent, a 401 means the session is no longer accepted, whatever other code the
  // reply names. "bad_credentials" is kept apart, so a wrong password given in a signed-in call
  // does not read as an ended session.
  if (status == 401 && tokenSent && codeText != "bad_credentials") {
    code = AccountErrorCode::sessionRevoked;
  } else if (code == AccountErrorCode::unknown) {
    switch (status) {
      case 401:
        code = AccountErrorCode::badCredentials;
        break;
      case 409:
        code = AccountErrorCode::versionConflict;
        break;
      case 413:
        code = AccountErrorCode::tooLarge;
        break;
      case 429:
        code = AccountErrorCode::rateLimited;
        break;
      default:
        // For example, 503 becomes server while 404 stays unknown.
        code = status >= 500 ? AccountErrorCode::server : AccountErrorCode::unknown;
    }
  }

  std::optional<std::int64_t> currentVersion;
  const nlohmann::json& version = memberOf(reply, "currentVersion");
  // Only integers count; 3.0 is ignored. An unsigned value above INT64_MAX is clamped, as the cast
  // would otherwise turn it negative.
  if (version.is_number_integer()) {
    currentVersion = version.is_number_unsigned()
                         ? static_cast<std::int64_t>(
                               std::min<std::uint64_t>(version.get<std::uint64_t>(), INT64_MAX))
                         : version.get<std::int64_t>();
  }
  return AccountException(code, status, retryAfter, currentVersion);
}

// The texts must match those in accountStatusFromWire, because the cached profile is written with
// this function and read with that one.
std::string_view accountStatusWire(AccountStatus status) {
  switch (status) {
    case AccountStatus::pending:
      return "pending";
    case AccountStatus::suspended:
      return "suspended";
    case AccountStatus::deletionPending:
      return "deletion_pending";
    case AccountStatus::active:
      break;
  }
  return "active";
}

AccountStatus accountStatusFromWire(const nlohmann::json& value) {
  const std::string text = textOf(value);
  if (text == "pending") return AccountStatus::pending;
  if (text == "suspended") return AccountStatus::suspended;
  if (text == "deletion_pending") return AccountStatus::deletionPending;
  // A missing, unknown or non-text status also reads as active.
  return AccountStatus::active;
}

// An out-of-range instant becomes none, so one such date does not make the whole reply unreadable.
std::optional<std::int64_t> readInstant(const nlohmann::json& value) {
  try {
    return servers::parseExpiry(value);
  } catch (const servers::ExpiryOutOfRange&) {
    return std::nullopt;
  }
}

AccountProfile AccountProfile::fromJson(const nlohmann::json& object) {
  AccountProfile p;
  p.username = textOf(memberOf(object, "username"));
  p.email = textOf(memberOf(object, "email"));
  p.status = accountStatusFromWire(memberOf(object, "status"));
  p.createdAtMs = readInstant(memberOf(object, "createdAt"));
  const nlohmann::json& deleteAfter = memberOf(object, "deleteAfter");
  const nlohmann::json& deletion = memberOf(object, "deletion");
  // The top-level date wins. The one inside "deletion" is used only when the first is absent or
  // null, not when it is present but unreadable.
  p.deleteAfterMs =
      readInstant(deleteAfter.is_null() && deletion.is_object() ? memberOf(deletion, "deleteAfter")
                                                                : deleteAfter);
  return p;
}

std::string AccountProfile::toCacheJson() const {
  nlohmann::ordered_json o;
  o["username"] = username;
  o["email"] = email;
  o["status"] = std::string(accountStatusWire(status));
  // An unset instant is left out, which fromJson reads back as none.
  if (createdAtMs) o["createdAt"] = *createdAtMs;
  if (deleteAfterMs) o["deleteAfter"] = *deleteAfterMs;
  // Invalid UTF-8 in a name or address is replaced; with the default handler dump would throw.
  return o.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

AccountProfile AccountProfile::copyWith(AccountStatus newStatus,
                                        std::optional<std::int64_t> newDeleteAfterMs) const {
  AccountProfile p = *this;
  p.status = newStatus;
  // None means "keep the date", not "clear it", so a copy with another status can still carry the
  // old one.
  if (newDeleteAfterMs) p.deleteAfterMs = newDeleteAfterMs;
  return p;
}

LoginResult readLoginResult(const nlohmann::json& reply, int status) {
  const nlohmann::json& token = memberOf(reply, "token");
  const nlohmann::json& account = memberOf(reply, "account");
  // The order matters: get_ref throws on a value that is not a string, so the type is tested
  // first. An empty token is refused like a missing one.
  if (!token.is_string() || token.get_ref<const std::string&>().empty() || !account.is_object()) {
    throw AccountException(AccountErrorCode::server, status);
  }
  LoginResult result{token.get<std::string>(), AccountProfile::fromJson(account)};
  const nlohmann::json& deletion = memberOf(reply, "deletion");
  // A "deletion" object beside the account overrides the account's own status, even "active". If
  // its date is unreadable, the date from the account stays.
  if (deletion.is_object()) {
    result.account = result.account.copyWith(AccountStatus::deletionPending,
                                             readInstant(memberOf(deletion, "deleteAfter")));
  }
  return result;
}

std::vector<AccountSessionInfo> readSessions(const nlohmann::json& reply) {
  std::vector<AccountSessionInfo> out;
  const nlohmann::json& list = memberOf(reply, "sessions");
  if (!list.is_array()) return out;
  for (const auto& e : list) {
    // An entry that is not an object is skipped, and the rest of the list is still read.
    if (!e.is_object()) continue;
    AccountSessionInfo s;
    s.id = textOf(memberOf(e, "id"));
    s.device = textOf(memberOf(e, "device"));
    s.lastSeenAtMs = readInstant(memberOf(e, "lastSeenAt"));
    const nlohmann::json& current = memberOf(e, "current");
    // Only a JSON true counts, not 1 or "true". The type test comes first because get<bool> throws
    // on other types.
    s.current = current.is_boolean() && current.get<bool>();
    out.push_back(std::move(s));
  }
  return out;
}

SignupWait readSignupWait(const nlohmann::json& reply) {
  const std::string status = textOf(memberOf(reply, "status"));
  if (status == "verified") return SignupWait::verified;
  if (status == "expired") return SignupWait::expired;
  // A missing or unknown status reads as still pending rather than as an end of the wait.
  return SignupWait::pending;
}

namespace AccountStrings {
std::string lockedBody(const std::string& wait) {
  return "This account is locked for now. Try again in " + wait + ".";
}
std::string waitSeconds(std::int64_t n) {
  return counted(n, "second", "seconds");
}
std::string waitMinutes(std::int64_t n) {
  return counted(n, "minute", "minutes");
}
std::string waitHours(std::int64_t n) {
  return counted(n, "hour", "hours");
}
std::string reactivateBody(const std::string& date) {
  return "Your account will be deleted on " + date + ". Until then you can keep it.";
}
std::string deletionScheduled(const std::string& date) {
  return "Your account is scheduled for deletion on " + date + ".";
}
std::string checkEmailBody(const std::string& email) {
  return "We sent a link to " + email +
         ". Open it to verify your address, then come back here. The link works for 24 hours.";
}
}  // namespace AccountStrings

// Only two codes use the wait. For locked it replaces the sentence by lockedBody; for rateLimited
// it is appended, as in "Wait a moment and try again. (30 seconds)".
std::string accountErrorText(const AccountException& error) {
  const auto after = error.retryAfter();
  switch (error.code()) {
    case AccountErrorCode::locked:
      if (after) return AccountStrings::lockedBody(waitText(*after));
      break;
    case AccountErrorCode::rateLimited:
      if (after) return std::string(rowOf(error.code()).sentence) + " (" + waitText(*after) + ")";
      break;
    default:
      break;
  }
  return rowOf(error.code()).sentence;
}

// Picks the unit by size, with 90 as the limit for both seconds and minutes. Minutes round down
// and hours round up: 89 s gives "89 seconds", 119 s "1 minute", 5399 s "89 minutes", 5400 s "2
// hours" and 7260 s "3 hours".
std::string waitText(std::chrono::milliseconds duration) {
  const std::int64_t s = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
  // At least one second is shown, also for a zero, negative or sub-second duration.
  if (s < 90) return AccountStrings::waitSeconds(std::max<std::int64_t>(s, 1));
  const std::int64_t m = s / 60;
  if (m < 90) return AccountStrings::waitMinutes(m);
  return AccountStrings::waitHours((m + 59) / 60);
}

std::string formatDate(std::int64_t instantMs) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::tm tm = localTm(instantMs);
  // tm_mon runs from 0 to 11 and so indexes the table directly; tm_year counts from 1900, so 126
  // is 2026. The month names are English whatever the locale.
  return std::to_string(tm.tm_mday) + " " + kMonths[tm.tm_mon] + " " +
         std::to_string(tm.tm_year + 1900);
}

std::string formatDateTime(std::int64_t instantMs) {
  const std::tm tm = localTm(instantMs);
  // "09:07" needs five characters and the terminator, so eight bytes are enough.
  char time[8];
  std::snprintf(time, sizeof time, "%02d:%02d", tm.tm_hour, tm.tm_min);
  return formatDate(instantMs) + ", " + time;
}

}  // namespace qv::account
