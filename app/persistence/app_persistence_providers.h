#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "persistence/app_persistence.h"
#include "persistence/diagnostics.h"
#include "persistence/secret_store.h"

namespace qv::engine {
class BinaryMessenger;
}

namespace qv::persistence {

// The stores a service is given at construction.
struct AppPersistenceProviders {
  std::shared_ptr<AppPersistence> plain;        // a NativeAppPersistence
  std::shared_ptr<FriendsSecretStore> secrets;  // the process-wide secret store

  // A new plain store over a new plain-channel client, and the process-wide
  // secret store, created on the first call (over this messenger, which
  // must then live as long as the process uses secrets) and shared by
  // every later call.
  static AppPersistenceProviders native(engine::BinaryMessenger& messenger);
};

// "$XDG_DATA_HOME/Quorvanta/vault.bin" ($HOME/.local/share when the variable
// is unset); none when neither names an absolute folder.
std::optional<std::filesystem::path> defaultVaultFile();

// The secret store over the secure channel: the vault in vaultFile over the
// platform secure store, or the platform store alone without a vault file
// (with a diagnostic line).
std::shared_ptr<ListableSecretStore> createSecretStore(
    engine::BinaryMessenger& messenger, std::optional<std::filesystem::path> vaultFile,
    DiagnosticSink diagnostics = debugConsole());

}  // namespace qv::persistence
