/*
 * Declares the calls an app makes to sign up, log in and manage an account, as an abstract
 * interface with one HTTP implementation. Callers can depend on the interface alone, so another
 * implementation can take the place of the HTTP one. Each call returns a task to be awaited, and
 * calls on behalf of a signed-in user take the token as an argument. Signing up spans several
 * calls tied together by a pending token, and some email steps are finished with a link token
 * instead.
 */
#pragma once
// The account service under "/api/accounts/" on the built-in server's
// origin. Every operation raises AccountException; the client keeps no state.
#include <QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts/account_values.h"
#include "servers/server_origin.h"

namespace qv::app {
// Declared only, so users of this header do not pull in the transport. It is enough for the
// unique_ptr member below.
class IoHttpTransport;
}

namespace qv::account {

class AccountApi {
 public:
  // Virtual so that an implementation can be deleted through a pointer to the interface.
  virtual ~AccountApi() = default;
  // Strings are taken by value here and in the other calls: a coroutine keeps its own copy of such
  // parameters, so the caller's strings need not live until the task ends.
  virtual QCoro::Task<AccountProfile> me(std::string token) = 0;
  // Three strings in a row: the compiler cannot notice swapped arguments, so keep the order
  // device, login, password.
  virtual QCoro::Task<LoginResult> login(std::string device, std::string login,
                                         std::string password) = 0;
  virtual QCoro::Task<> logout(std::string token) = 0;
  virtual QCoro::Task<SignupStarted> signup(std::optional<std::string> device, std::string email,
                                            std::string password, std::string username) = 0;
  // This and signupComplete identify the sign-up by its pending token, since there is no session
  // token yet. signupComplete ends with the same result type as login.
  virtual QCoro::Task<SignupWait> signupWait(std::string pendingToken,
                                             std::optional<std::string> device) = 0;
  virtual QCoro::Task<LoginResult> signupComplete(std::string pendingToken,
                                                  std::optional<std::string> device) = 0;
  virtual QCoro::Task<> verify(std::string linkToken) = 0;
  virtual QCoro::Task<> resend(std::string email) = 0;
  virtual QCoro::Task<> confirmEmail(std::string linkToken) = 0;
  // Takes both the session token and the password, as deleteAccount does. confirmEmail takes only
  // a link token and so needs no session.
  virtual QCoro::Task<> changeEmail(std::string token, std::string newEmail,
                                    std::string password) = 0;
  virtual QCoro::Task<> forgotPassword(std::string email) = 0;
  virtual QCoro::Task<> resetPassword(std::string linkToken, std::string password) = 0;
  // The current password comes before the new one. resetPassword needs no current password and
  // takes a link token in its place.
  virtual QCoro::Task<> changePassword(std::string token, std::string current,
                                       std::string password) = 0;
  virtual QCoro::Task<> reactivate(std::string token) = 0;
  // When the deletion takes effect, if the reply says.
  virtual QCoro::Task<std::optional<std::int64_t>> deleteAccount(std::string token,
                                                                 std::string password) = 0;
  virtual QCoro::Task<> requestExport(std::string token) = 0;
  virtual QCoro::Task<std::vector<AccountSessionInfo>> sessions(std::string token) = 0;
  virtual QCoro::Task<> revokeSession(std::string token, std::string id) = 0;
  virtual QCoro::Task<int> revokeOtherSessions(std::string token) = 0;
};

class HttpAccountApi final : public AccountApi {
 public:
  // Both limits are in milliseconds: 15 seconds, and 40 seconds for the longer one.
  static constexpr std::int64_t kTimeoutMs = 15'000;
  static constexpr std::int64_t kWaitTimeoutMs = 40'000;

  // `origin`: the built-in server's origin; only its scheme, host and port
  // are used.
  explicit HttpAccountApi(servers::ServerOrigin origin);
  // Must be defined where IoHttpTransport is a complete type, because destroying the unique_ptr
  // deletes it. A destructor defaulted in this header would not compile for its users.
  ~HttpAccountApi() override;

  QCoro::Task<AccountProfile> me(std::string token) override;
  QCoro::Task<LoginResult> login(std::string device, std::string login,
                                 std::string password) override;
  QCoro::Task<> logout(std::string token) override;
  QCoro::Task<SignupStarted> signup(std::optional<std::string> device, std::string email,
                                    std::string password, std::string username) override;
  QCoro::Task<SignupWait> signupWait(std::string pendingToken,
                                     std::optional<std::string> device) override;
  QCoro::Task<LoginResult> signupComplete(std::string pendingToken,
                                          std::optional<std::string> device) override;
  QCoro::Task<> verify(std::string linkToken) override;
  QCoro::Task<> resend(std::string email) override;
  QCoro::Task<> confirmEmail(std::string linkToken) override;
  QCoro::Task<> changeEmail(std::string token, std::string newEmail, std::string password) override;
  QCoro::Task<> forgotPassword(std::string email) override;
  QCoro::Task<> resetPassword(std::string linkToken, std::string password) override;
  QCoro::Task<> changePassword(std::string token, std::string current,
                               std::string password) override;
  QCoro::Task<> reactivate(std::string token) override;
  QCoro::Task<std::optional<std::int64_t>> deleteAccount(std::string token,
                                                         std::string password) override;
  QCoro::Task<> requestExport(std::string token) override;
  QCoro::Task<std::vector<AccountSessionInfo>> sessions(std::string token) override;
  QCoro::Task<> revokeSession(std::string token, std::string id) override;
  QCoro::Task<int> revokeOtherSessions(std::string token) override;

 private:
  servers::ServerOrigin origin_;
  // Sole owner of the transport, which is destroyed together with this object. The member also
  // makes the class impossible to copy.
  std::unique_ptr<app::IoHttpTransport> transport_;
};

}  // namespace qv::account
