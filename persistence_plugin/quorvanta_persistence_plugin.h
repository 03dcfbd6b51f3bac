#pragma once

#include <memory>

#include "engine/method_channel.h"
#include "engine/plugin_registrar.h"
#include "persistence_plugin/data_protection.h"
#include "persistence_plugin/user_registry.h"

namespace quorvanta_persistence {

// Where the two channels keep their values in the per-user registry.
inline constexpr const char* kPreferencesKey = "Software\\Quorvanta\\Live\\Preferences";
inline constexpr const char* kSecretsKey = "Software\\Quorvanta\\Live\\SecureSecrets";
inline constexpr const char* kPlainChannel = "quorvanta_persistence/plain";
inline constexpr const char* kSecureChannel = "quorvanta_persistence/secure";

// Serves "quorvanta_persistence/plain" (preferences as registry strings)
// and "quorvanta_persistence/secure" (secrets as protected blobs). Every
// call is answered synchronously; nothing is cached between calls.
class QuorvantaPersistencePlugin : public qv::engine::Plugin {
 public:
  static void RegisterWithRegistrar(qv::engine::PluginRegistrar* registrar);
  // Registration over other storage (tests).
  static void RegisterWithRegistrar(qv::engine::PluginRegistrar* registrar,
                                    std::shared_ptr<UserRegistry> registry,
                                    std::shared_ptr<DataProtection> protection);

  QuorvantaPersistencePlugin(qv::engine::BinaryMessenger& messenger,
                             std::shared_ptr<UserRegistry> registry,
                             std::shared_ptr<DataProtection> protection);
  ~QuorvantaPersistencePlugin() override;

  void HandleMethodCall(const qv::engine::MethodCall& call, qv::engine::MethodResult& result,
                        bool secure);

 private:
  std::unique_ptr<qv::engine::MethodChannel> plainChannel;
  std::unique_ptr<qv::engine::MethodChannel> secureChannel;
  std::shared_ptr<UserRegistry> registry_;
  std::shared_ptr<DataProtection> protection_;
};

// The optional entropy of every protected secret (a build setting).
std::span<const uint8_t> SecretEntropy();

}  // namespace quorvanta_persistence
