#pragma once
// The account service on a FakeOrigin under "/api/accounts/": sign-up with a
// pending token, e-mail links (verification, reset, address change) that the
// test reads from the "mail box", a held "signup/wait" that a verification
// releases, log-in with lock-out after repeated failures, sessions and their
// revocation, deletion with "deleteAfter" and reactivation. Scripted replies
// of the origin (`FakeOrigin::script`) still come first.
#include <QByteArray>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fake_origin/fake_origin.h"

namespace qv::tools {

class FakeAccountService {
 public:
  enum class LinkKind { verify, reset, emailChange };

  // Installs the routes; the origin must outlive them (they hold this).
  explicit FakeAccountService(FakeOrigin& origin);
  FakeAccountService(const FakeAccountService&) = delete;
  FakeAccountService& operator=(const FakeAccountService&) = delete;

  void addAccount(const std::string& username, const std::string& email,
                  const std::string& password, bool verified = true);
  // A session of the account; answers its bearer token.
  std::string addSession(const std::string& username, const std::string& id,
                         const std::string& device, std::int64_t lastSeenAt = 1'700'000'000);
  // Log-in fails with "locked" and this "retryAfter" once this many wrong
  // passwords in a row were given.
  void setLockOut(int failures, double retryAfterSeconds) {
    lockAfter_ = failures;
    lockSeconds_ = retryAfterSeconds;
  }
  // The last link of that kind mailed to the address, as its token.
  std::optional<std::string> mailedLink(LinkKind kind, const std::string& email) const;
  // Held waits answer "pending" now.
  void releaseWaits();
  int heldWaits() const { return static_cast<int>(waits_.size()); }
  bool sessionValid(const std::string& token) const;
  void revoke(const std::string& token);
  std::optional<std::string> statusOf(const std::string& username) const;
  // The account a session token belongs to.
  std::optional<std::string> usernameOf(const std::string& token) const;
  // The account a username or an e-mail address names.
  std::optional<std::string> usernameFor(const std::string& login) const;

  // Sign-ups count as verified at once (the link is still mailed).
  void setAutoVerify(bool on) { autoVerify_ = on; }
  // Told every mailed link: its kind, the address and the link token.
  using MailSink = std::function<void(LinkKind, const std::string&, const std::string&)>;
  void setOnMail(MailSink sink) { onMail_ = std::move(sink); }
  // Called after every request that may have changed the accounts.
  void setOnChange(std::function<void()> hook) { onChange_ = std::move(hook); }
  // Accounts, sessions and unused links, for a server that keeps them
  // across restarts. Passwords are kept as salted PBKDF2 digests and
  // session tokens as SHA-256 digests, never as given.
  nlohmann::json state() const;
  // False (and nothing changed) when the text is not such a state.
  bool restore(const nlohmann::json& state);
  // Seconds since the epoch at which a deletion takes effect: now + this.
  static constexpr std::int64_t kDeletionDelay = 30 * 24 * 3600;

 private:
  struct Account {
    std::string username, email;
    std::string salt, passwordHash;  // hexadecimal
    bool verified = true;
    std::string status = "active";
    std::optional<std::int64_t> deleteAfter;
    int failures = 0;
    std::int64_t createdAt = 1'700'000'000;
  };
  struct Session {
    std::string id, username, device;
    std::int64_t lastSeenAt = 0;
  };
  struct Link {
    LinkKind kind;
    std::string username;
    std::string newEmail;
  };

  FakeResponse route(const FakeHttpRequest& request);
  FakeResponse answer(const FakeHttpRequest& request);
  static void setPassword(Account& account, const std::string& password);
  static bool passwordIs(const Account& account, const std::string& password);
  static std::string tokenKey(const std::string& token);
  Account* byLogin(const std::string& login);
  Account* byToken(const FakeHttpRequest& request, std::string* token = nullptr);
  std::string openSession(const Account& account, const std::string& device);
  std::string mail(LinkKind kind, const Account& account, const std::string& to,
                   const std::string& newEmail = {});
  void answerWaits(const std::string& username, const char* status);

  std::map<std::string, Account> accounts_;                     // by username
  std::map<std::string, Session> sessions_;                     // by tokenKey(bearer)
  std::map<std::string, std::string> pending_;                  // pending token -> username
  std::map<std::string, Link> links_;                           // link token -> link
  std::map<std::pair<int, std::string>, std::string> mailbox_;  // (kind, address) -> token
  std::multimap<std::string, std::function<void(FakeResponse)>> waits_;  // by username
  QByteArray lastFailedBody_;
  int lockAfter_ = 5;
  double lockSeconds_ = 900;
  std::uint64_t serial_ = 0;
  bool autoVerify_ = false;
  MailSink onMail_;
  std::function<void()> onChange_;
};

}  // namespace qv::tools
