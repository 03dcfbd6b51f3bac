/*
 * Picks the place of the vault file and builds the stores that services are given. native() joins
 * a fresh plain store with the shared secret store, which createSecretStore() makes from the path
 * defaultVaultFile() finds.
 */
#include "persistence/app_persistence_providers.h"

#include <cstdlib>

#include "persistence/native_secure_secret_store.h"
#include "persistence/vault_secret_store.h"

namespace qv::persistence {

std::optional<std::filesystem::path> defaultVaultFile() {
  std::filesystem::path dataHome;
  // A relative or empty value is passed over as if unset, and HOME is tried next.
  // XDG_DATA_HOME=/data gives /data/Quorvanta/vault.bin.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    dataHome = xdg;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    dataHome = std::filesystem::path(home) / ".local" / "share";
  } else {
    return std::nullopt;
  }
  return dataHome / "Quorvanta" / "vault.bin";
}

std::shared_ptr<ListableSecretStore> createSecretStore(
    engine::BinaryMessenger& messenger, std::optional<std::filesystem::path> vaultFile,
    DiagnosticSink diagnostics) {
  // Needed either way: returned alone without a vault file, or placed beneath the vault.
  auto platform =
      std::make_shared<NativeSecureSecretStore>(std::make_shared<ChannelSecretBackend>(messenger));
  if (!vaultFile) {
    if (diagnostics) {
      diagnostics(
          "[quorvanta] no private directory for the vault; using the platform secure store "
          "directly");
    }
    return platform;
  }
  return std::make_shared<VaultSecretStore>(std::move(*vaultFile), std::move(platform),
                                            std::move(diagnostics));
}

AppPersistenceProviders AppPersistenceProviders::native(engine::BinaryMessenger& messenger) {
  // The one secret store of the process; never closed.
  static std::shared_ptr<ListableSecretStore> processStore;
  // A later call's messenger serves only its own plain store; the secret store keeps the first
  // one.
  if (!processStore) processStore = createSecretStore(messenger, defaultVaultFile());
  return {std::make_shared<NativeAppPersistence>(messenger), processStore};
}

}  // namespace qv::persistence
