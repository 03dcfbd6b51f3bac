#pragma once
// The saved servers across runs: rows in the plain store, each server's
// member token, expiry and wire id in the secret store only. Operations run
// one at a time in call order, so concurrent changes never lose a row.
#include <QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async_result.h"
#include "base/qt_scheduler.h"
#include "servers/server_entry.h"

namespace qv::base {
class Clock;
}
namespace qv::persistence {
class AppPersistence;
class FriendsSecretStore;
}  // namespace qv::persistence

namespace qv::servers {

class DefaultServerImmutableError : public std::logic_error {
 public:
  DefaultServerImmutableError() : std::logic_error("The Quorvanta server is built in.") {}
};

class TooManyServersError : public std::logic_error {
 public:
  TooManyServersError() : std::logic_error("Too many servers") {}
};

// A refused argument: its name and the message.
class ServerArgumentError : public std::invalid_argument {
 public:
  ServerArgumentError(std::string argument, const std::string& message)
      : std::invalid_argument(message), argument_(std::move(argument)) {}
  const std::string& argument() const { return argument_; }

 private:
  std::string argument_;
};

class ServerListStore : public std::enable_shared_from_this<ServerListStore> {
 public:
  static constexpr std::size_t kMaxSaved = 64;
  static constexpr std::size_t kMaxReported = 66;
  static constexpr std::size_t kMaxLocalKeys = 64;
  static constexpr const char* kListKey = "servers.list.v1";
  static constexpr const char* kSelectedKey = "servers.selected.v1";
  static constexpr const char* kReportedKey = "servers.reported.v1";
  static constexpr const char* kLocalOfferedKey = "servers.localoffered.v1";
  static constexpr const char* kDefaultOriginKey = "servers.defaultorigin.v1";

  // `server` has been through resolveDefaultServer; the clock outlives the
  // store.
  ServerListStore(std::shared_ptr<persistence::AppPersistence> plain,
                  std::shared_ptr<persistence::FriendsSecretStore> secrets,
                  const base::Clock& clock, DefaultServer server);

  const DefaultServer& defaultServer() const { return default_; }

  // Never fails: unreadable data counts as absent. The built-in entry first.
  QCoro::Task<std::vector<ServerEntry>> load();
  QCoro::Task<std::optional<std::string>> loadSelectedId();
  QCoro::Task<> saveSelectedId(std::string id);
  QCoro::Task<> upsert(ServerEntry entry);
  QCoro::Task<bool> updateEndpoint(ServerEntry entry);
  QCoro::Task<> remove(std::string id);
  QCoro::Task<> saveToken(std::string id, std::string token,
                          std::optional<std::int64_t> expiresAtMs,
                          std::optional<std::string> wireId);
  // Null removes the stored name; false when the name is refused.
  QCoro::Task<bool> saveReportedName(std::string id, std::optional<std::string> name);
  QCoro::Task<> markLocalOffered(std::string key);
  QCoro::Task<std::set<std::string>> loadLocalOffered();

  static std::string tokenKey(const std::string& id) { return "servers.token." + id; }
  static std::string tokenExpiryKey(const std::string& id) { return "servers.tokenexp." + id; }
  static std::string wireIdKey(const std::string& id) { return "servers.wireid." + id; }

 private:
  // The operations themselves; the public ones take their turn first.
  QCoro::Task<std::vector<ServerEntry>> loadNow();
  QCoro::Task<> storeToken(std::string id, std::string token,
                           std::optional<std::int64_t> expiresAtMs,
                           std::optional<std::string> wireId);
  QCoro::Task<bool> storeReportedName(std::string id, std::optional<std::string> name);

  std::shared_ptr<persistence::AppPersistence> plain_;
  std::shared_ptr<persistence::FriendsSecretStore> secrets_;
  const base::Clock& clock_;
  DefaultServer default_;
  base::QtScheduler scheduler_;
  base::SerialChain queue_{scheduler_};
};

// A row of the saved list as JSON text (members in their fixed order).
std::string serverRowText(const ServerEntry& entry);

}  // namespace qv::servers
