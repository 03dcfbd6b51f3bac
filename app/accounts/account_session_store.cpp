/*
 * Keeps two separate entries in the secret store, the session token and the profile as JSON text,
 * and turns the store's exceptions into "nothing stored" or an ignored failure. The entries are
 * written and read independently, so one can be present without the other.
 */
#include "accounts/account_session_store.h"

#include <nlohmann/json.hpp>

#include <utility>

#include "persistence/secret_store.h"

namespace qv::account {

AccountSessionStore::AccountSessionStore(std::shared_ptr<persistence::FriendsSecretStore> secrets)
    : secrets_(std::move(secrets)) {}

// The wait sits inside the try because a failure may only surface there. Key and value are taken
// by value so that they outlive the suspension.
QCoro::Task<bool> AccountSessionStore::safeWrite(std::string key, std::string value) {
  try {
    auto writing = secrets_->writeSecret(std::move(key), std::move(value));
    co_await std::move(writing);
    co_return true;
  } catch (...) {
    co_return false;
  }
}

QCoro::Task<std::optional<std::string>> AccountSessionStore::readToken() {
  std::optional<std::string> token;
  try {
    auto reading = secrets_->readSecret(kTokenKey);
    token = co_await std::move(reading);
  } catch (...) {
    co_return std::nullopt;
  }
  // An empty token counts as none, so callers need to test only for presence.
  if (token && token->empty()) co_return std::nullopt;
  co_return token;
}

QCoro::Task<> AccountSessionStore::writeToken(std::string token) {
  auto writing = safeWrite(kTokenKey, std::move(token));
  co_await std::move(writing);
}

QCoro::Task<std::optional<AccountProfile>> AccountSessionStore::readProfile() {
  std::optional<std::string> text;
  try {
    auto reading = secrets_->readSecret(kProfileKey);
    text = co_await std::move(reading);
  } catch (...) {
    co_return std::nullopt;
  }
  if (!text) co_return std::nullopt;
  // With exceptions switched off, damaged text gives a discarded value, which is treated like a
  // missing profile.
  const auto json = nlohmann::json::parse(*text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) co_return std::nullopt;
  co_return AccountProfile::fromJson(json);
}

QCoro::Task<> AccountSessionStore::writeProfile(AccountProfile profile) {
  auto writing = safeWrite(kProfileKey, profile.toCacheJson());
  co_await std::move(writing);
}

QCoro::Task<> AccountSessionStore::clear() {
  for (const char* key : {kTokenKey, kProfileKey}) {
    // The try is inside the loop so that a failure on the token does not keep the profile from
    // being deleted.
    try {
      auto deleting = secrets_->deleteSecret(key);
      co_await std::move(deleting);
    } catch (...) {
    }
  }
}

}  // namespace qv::account
