#pragma once

#include <QCoroTask>
#include <optional>
#include <string>

namespace qv::persistence {

// The secret store as services see it. None (no secret) differs from the
// empty string. Failures arrive as exceptions: PlatformChannelError,
// VaultOpenError or a file-system error.
class FriendsSecretStore {
 public:
  virtual ~FriendsSecretStore() = default;
  virtual QCoro::Task<std::optional<std::string>> readSecret(std::string key) = 0;
  virtual QCoro::Task<void> writeSecret(std::string key, std::string value) = 0;
  virtual QCoro::Task<void> deleteSecret(std::string key) = 0;
};

// The type of the one process-wide secret store.
class ListableSecretStore : public FriendsSecretStore {};

// Where a secret store keeps its values.
class SecretBackend {
 public:
  virtual ~SecretBackend() = default;
  virtual QCoro::Task<std::optional<std::string>> read(std::string key) = 0;
  virtual QCoro::Task<void> write(std::string key, std::string value) = 0;
  virtual QCoro::Task<void> remove(std::string key) = 0;
};

class ListableSecretBackend : public SecretBackend {};

}  // namespace qv::persistence
