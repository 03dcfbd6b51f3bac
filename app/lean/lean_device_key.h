#pragma once
// The installation's Ed25519 device key as the transport binding uses it:
// its public key goes into session records; it signs handshake challenges.
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace qv::lean {

// What a handshake signature covers: this label, then the 32-byte
// challenge. A fixed label keeps the device key from signing anything a
// peer chose to look like another of its messages.
inline constexpr char kLeanChallengeLabel[] = "lean1 handshake challenge v1";
std::vector<uint8_t> leanChallengeMessage(std::span<const uint8_t, 32> challenge);

class LeanDeviceKey {
 public:
  using SignDone = std::function<void(std::vector<uint8_t> signature, std::exception_ptr error)>;
  virtual ~LeanDeviceKey() = default;
  virtual std::array<uint8_t, 32> publicKey() const = 0;
  // A 64-byte Ed25519 signature over bytes, or an error; done may run
  // before sign() returns.
  virtual void sign(std::vector<uint8_t> bytes, SignDone done) = 0;
};

// A key held in memory (tests, tools).
class InMemoryLeanDeviceKey final : public LeanDeviceKey {
 public:
  // A new random key, or the one of a 32-byte seed.
  InMemoryLeanDeviceKey();
  explicit InMemoryLeanDeviceKey(std::span<const uint8_t, 32> seed);
  ~InMemoryLeanDeviceKey() override;
  InMemoryLeanDeviceKey(const InMemoryLeanDeviceKey&) = delete;
  InMemoryLeanDeviceKey& operator=(const InMemoryLeanDeviceKey&) = delete;

  std::array<uint8_t, 32> publicKey() const override { return public_; }
  void sign(std::vector<uint8_t> bytes, SignDone done) override;
  static bool verify(std::span<const uint8_t, 32> publicKey, std::span<const uint8_t> message,
                     std::span<const uint8_t> signature);

 private:
  void* key_ = nullptr;  // EVP_PKEY
  std::array<uint8_t, 32> public_{};
};

}  // namespace qv::lean
