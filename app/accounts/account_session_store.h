#pragma once
// The signed-in account across restarts: its session token and a cached
// profile, both in the secret store only. Never raises: a failing secret
// store reads as nothing stored, and a failed write leaves the old value.
#include <QCoroTask>

#include <memory>
#include <optional>
#include <string>

#include "accounts/account_values.h"

namespace qv::persistence {
class FriendsSecretStore;
}

namespace qv::account {

class AccountSessionStore {
 public:
  static constexpr const char* kTokenKey = "account.session.v1";
  static constexpr const char* kProfileKey = "account.profile.v1";

  explicit AccountSessionStore(std::shared_ptr<persistence::FriendsSecretStore> secrets);

  QCoro::Task<std::optional<std::string>> readToken();
  QCoro::Task<> writeToken(std::string token);
  QCoro::Task<std::optional<AccountProfile>> readProfile();
  QCoro::Task<> writeProfile(AccountProfile profile);
  // Both keys, the second also when the first fails.
  QCoro::Task<> clear();

  std::string toString() const { return "AccountSessionStore()"; }

 private:
  QCoro::Task<bool> safeWrite(std::string key, std::string value);

  std::shared_ptr<persistence::FriendsSecretStore> secrets_;
};

}  // namespace qv::account
