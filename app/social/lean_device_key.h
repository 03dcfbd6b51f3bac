// The installation's long-lived Ed25519 device key: created once, its seed
// kept in the secret store, loaded at the first need and shared by the
// whole process. It signs call and room registrations and the transport's
// bind and hello records.
#pragma once

#include <QCoroTask>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lean/lean_device_key.h"

namespace qv::persistence {
class FriendsSecretStore;
}

namespace qv::chats {

// Where the seed lives: 32 bytes in standard Base64 with padding.
inline constexpr const char* kLeanDeviceSeedKey = "ubbv.ukcppr.bqa.a6";
// Starts the registration bytes; used for this proof and nowhere else.
// The server that checks the proof uses the same 21 bytes.
inline constexpr std::string_view kLeanRegistrationLabel = "quorvanta-lean-key-v1";

// Signs bytes with the device key: resolves to the 64-byte signature.
using LeanSigner = std::function<QCoro::Task<std::vector<uint8_t>>(std::vector<uint8_t>)>;

class LeanDeviceKey final : public lean::LeanDeviceKey,
                            public std::enable_shared_from_this<LeanDeviceKey> {
 public:
  // Reads the seed; a missing, non-Base64 or wrongly sized one is replaced
  // by a new seed, written before the key is used. Store failures reach
  // the caller.
  static QCoro::Task<std::shared_ptr<LeanDeviceKey>> loadOrCreate(
      persistence::FriendsSecretStore& store);

  // The key of a 32-byte seed.
  static std::shared_ptr<LeanDeviceKey> fromSeed(std::span<const uint8_t, 32> seed);

  ~LeanDeviceKey() override;
  LeanDeviceKey(const LeanDeviceKey&) = delete;
  LeanDeviceKey& operator=(const LeanDeviceKey&) = delete;

  std::array<uint8_t, 32> publicKey() const override;

  // The 64-byte Ed25519 signature of bytes.
  QCoro::Task<std::vector<uint8_t>> sign(std::vector<uint8_t> bytes);
  // The same for callers of the transport binding's interface.
  void sign(std::vector<uint8_t> bytes, SignDone done) override;
  // sign as a function value; it keeps the key alive.
  LeanSigner signer();

  // The signature of the registration bytes of these values and this key.
  QCoro::Task<std::vector<uint8_t>> registrationProof(std::string clientId, std::string serverId,
                                                      std::string principalId);

  // label 0 serverId 0 principalId 0 clientId 0 hex(publicKey), no
  // length prefix or terminator.
  static std::vector<uint8_t> registrationBytes(std::string_view clientId,
                                                std::span<const uint8_t, 32> publicKey,
                                                std::string_view serverId,
                                                std::string_view principalId);

 private:
  explicit LeanDeviceKey(std::span<const uint8_t, 32> seed);
  std::vector<uint8_t> signNow(const std::vector<uint8_t>& bytes) const;

  std::unique_ptr<lean::InMemoryLeanDeviceKey> key_;
};

}  // namespace qv::chats
