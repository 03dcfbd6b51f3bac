#pragma once
// The user's account state: signed out, signing in, waiting for the e-mail
// verification, signed in (maybe with a scheduled deletion) or locked out.
// The only writer of that state; main event loop only. The password stays in
// memory and is never written anywhere.
#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "accounts/account_values.h"
#include "base/broadcast.h"
#include "base/clock.h"
#include "base/scheduler.h"

namespace qv::account {

class AccountApi;
class AccountSessionStore;

enum class AccountNotice { loggedOut, sessionEnded, emailVerified, passwordReset, deleted };

struct SignedOut {
  std::optional<AccountException> error;
  std::optional<std::int64_t> deleteAfterMs;
  std::optional<AccountNotice> notice;
  std::optional<std::string> login;
};
struct SigningUp {
  bool restoring = false;
};
struct VerificationPending {
  std::string email;
  std::optional<AccountException> error;
  bool resent = false;
  bool stillUnverified = false;
  bool canCheck = false;
  bool waiting = false;
  bool manualOnly = false;
};
struct SignedIn {
  AccountProfile account;
};
struct DeletionPending {
  AccountProfile account;
};
struct Locked {
  std::chrono::seconds retryAfter;
  std::int64_t sinceMs = 0;
  std::int64_t untilMs() const { return sinceMs + retryAfter.count() * 1000; }
};

using AccountState =
    std::variant<SignedOut, SigningUp, VerificationPending, SignedIn, DeletionPending, Locked>;

class AccountController : public std::enable_shared_from_this<AccountController> {
 public:
  static constexpr std::chrono::seconds kDefaultLock{15 * 60};
  static constexpr base::Millis kWaitBackoffMax{30'000};

  struct Options {
    std::string deviceName = "Hushlantern";
    // Sent with sign-up, its wait and completion: the client id, once known.
    std::function<std::optional<std::string>()> deviceId;
    base::Millis waitBackoff{2'000};
  };

  AccountController(std::shared_ptr<AccountApi> api, std::shared_ptr<AccountSessionStore> store,
                    base::Scheduler& scheduler, const base::Clock& clock, Options options);
  ~AccountController();
  AccountController(const AccountController&) = delete;
  AccountController& operator=(const AccountController&) = delete;

  const AccountState& state() const { return state_; }
  // After every change of the state.
  base::Broadcast<>& states() { return states_; }
  // Whenever the session identity may have changed.
  base::Broadcast<>& changes() { return changes_; }
  std::optional<AccountProfile> profile() const;
  // The token while signed in (a scheduled deletion gives none).
  std::optional<std::string> liveToken() const;

  using Failure = std::optional<AccountException>;

  QCoro::Task<> start();
  QCoro::Task<> login(std::string login, std::string password);
  QCoro::Task<> signUp(std::string email, std::string password, std::string username);
  QCoro::Task<> checkVerified();
  QCoro::Task<> resend();
  void goToLogin();
  void goToSignedOut();
  void goToSignedOutWith();
  void unlock();
  QCoro::Task<Failure> completeVerification(std::string linkToken);
  QCoro::Task<Failure> confirmEmailChange(std::string linkToken);
  QCoro::Task<Failure> forgotPassword(std::string email);
  QCoro::Task<Failure> resetPassword(std::string linkToken, std::string password);
  QCoro::Task<Failure> changePassword(std::string current, std::string password);
  QCoro::Task<Failure> changeEmail(std::string newEmail, std::string password);
  // Raises AccountException.
  QCoro::Task<std::vector<AccountSessionInfo>> sessions();
  // A session's device as a person reads it: a session opened by sign-up
  // may carry this installation's id, which names the device "Hushlantern"
  // as a log-in does; "?" for none.
  std::string deviceLabel(const std::string& device) const;
  QCoro::Task<Failure> revokeSession(std::string id);
  QCoro::Task<Failure> requestExport();
  QCoro::Task<Failure> deleteAccount(std::string password);
  QCoro::Task<Failure> reactivate();
  QCoro::Task<> refreshProfile();
  QCoro::Task<> logout();
  QCoro::Task<> logoutEverywhere();

  void dispose();

 private:
  void set(AccountState next);
  void enter(const AccountProfile& profile);
  QCoro::Task<> dropSession(std::optional<AccountNotice> notice,
                            std::optional<std::int64_t> deleteAfterMs = std::nullopt);
  QCoro::Task<> signedInWith(LoginResult result);
  QCoro::Task<> runLogin(std::string login, std::string password, bool keepPendingOnUnverified);
  QCoro::Task<> waitForVerification(std::string pendingToken);
  std::optional<std::string> deviceId() const;
  bool waitCurrent(std::uint64_t generation, const std::string& pendingToken) const;
  void waitEnded();
  void markOffline();
  // Runs a call with the session token; a revoked session is dropped first.
  QCoro::Task<> authed(std::function<QCoro::Task<>(std::string)> call);
  QCoro::Task<Failure> returning(std::function<QCoro::Task<>()> action);

  std::shared_ptr<AccountApi> api_;
  std::shared_ptr<AccountSessionStore> store_;
  base::Scheduler& scheduler_;
  const base::Clock& clock_;
  Options options_;
  AccountState state_;
  std::optional<std::string> token_;
  std::optional<std::string> rememberedLogin_;
  std::optional<std::string> rememberedPassword_;
  std::optional<std::string> pendingToken_;
  std::uint64_t generation_ = 0;
  bool disposed_ = false;
  base::Broadcast<> states_;
  base::Broadcast<> changes_;
};

}  // namespace qv::account
