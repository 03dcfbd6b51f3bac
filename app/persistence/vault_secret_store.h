#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "persistence/diagnostics.h"
#include "persistence/secret_store.h"

namespace qv::persistence {

enum class VaultState { unavailable, keyLost, corrupt, inUse };

// "VaultState." and the name.
std::string vaultStateName(VaultState state);

class VaultOpenError : public std::runtime_error {
 public:
  VaultOpenError(VaultState state, std::string message);
  VaultState state() const { return state_; }
  const std::string& message() const { return message_; }

 private:
  VaultState state_;
  std::string message_;
};

// The process-wide secret store when a private folder exists: every secret
// in one AES-256-GCM file (vault.bin) under a key that the vault keeps in
// the platform secure store ("vault.key.v1"). Secrets that only the
// platform store holds are taken over: five known keys when the vault
// opens, any other on its first read. The first process to lock
// vault.bin.lock may change the vault; a later one reads it as it was and
// fails writes and deletes with inUse. Operations run one at a time in call
// order; the vault opens inside the first.
class VaultSecretStore : public ListableSecretStore {
 public:
  // Records its arguments only; nothing is read before the first operation.
  VaultSecretStore(std::filesystem::path vaultFile, std::shared_ptr<FriendsSecretStore> platform,
                   DiagnosticSink diagnostics = debugConsole());
  ~VaultSecretStore() override;

  QCoro::Task<std::optional<std::string>> readSecret(std::string key) override;
  QCoro::Task<void> writeSecret(std::string key, std::string value) override;
  QCoro::Task<void> deleteSecret(std::string key) override;

  // For fault-injection tests: runs when the new file is on disk, just
  // before it replaces the vault file.
  void setBeforeReplaceHook(std::function<void()> hook);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qv::persistence
