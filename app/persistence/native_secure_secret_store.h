#pragma once

#include <memory>

#include "persistence/secret_store.h"

namespace qv::engine {
class BinaryMessenger;
class MethodChannel;
}  // namespace qv::engine

namespace qv::persistence {

// Client of "quorvanta_persistence/secure".
class MethodChannelQuorvantaSecurePersistence {
 public:
  // The messenger must outlive every call made through this client.
  explicit MethodChannelQuorvantaSecurePersistence(engine::BinaryMessenger& messenger);
  QCoro::Task<std::optional<std::string>> readSecret(std::string key);
  QCoro::Task<void> writeSecret(std::string key, std::string value);
  QCoro::Task<void> deleteSecret(std::string key);

 private:
  std::shared_ptr<engine::MethodChannel> channel_;
};

// The backend over the secure channel.
class ChannelSecretBackend : public ListableSecretBackend {
 public:
  explicit ChannelSecretBackend(engine::BinaryMessenger& messenger);
  QCoro::Task<std::optional<std::string>> read(std::string key) override;
  QCoro::Task<void> write(std::string key, std::string value) override;
  QCoro::Task<void> remove(std::string key) override;

 private:
  std::shared_ptr<MethodChannelQuorvantaSecurePersistence> client_;
};

// The platform secure store: operations run one at a time in call order,
// answered from or recorded into a cache that lives as long as the store
// (changes made by another process are not seen once a key is cached).
class NativeSecureSecretStore : public ListableSecretStore {
 public:
  explicit NativeSecureSecretStore(std::shared_ptr<SecretBackend> backend);
  ~NativeSecureSecretStore() override;
  QCoro::Task<std::optional<std::string>> readSecret(std::string key) override;
  QCoro::Task<void> writeSecret(std::string key, std::string value) override;
  QCoro::Task<void> deleteSecret(std::string key) override;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qv::persistence
