#pragma once
// Noise_NNpsk0_25519_ChaChaPoly_SHA256 (the Noise Protocol Framework,
// revision 34) on OpenSSL: the handshake of peer connections.
//   -> psk, e
//   <- e, ee
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace corvel::noise {

using Key = std::array<uint8_t, 32>;
using Bytes = std::vector<uint8_t>;

inline constexpr size_t kTagSize = 16;
inline constexpr char kProtocolName[] = "Noise_NNpsk0_25519_ChaChaPoly_SHA256";

// ChaCha20-Poly1305 under one key with the counter nonce of the framework
// (4 zero bytes, the 64-bit counter little-endian).
class CipherState {
 public:
  CipherState() = default;
  explicit CipherState(const Key& key) : key_(key), hasKey_(true) {}
  bool hasKey() const noexcept { return hasKey_; }
  // In place, into out (plain.size() + kTagSize bytes; out may be
  // plain.data()), with a cipher context kept for the next call: the
  // transport's hot path allocates nothing.
  bool seal(uint64_t nonce, std::span<const uint8_t> ad, std::span<const uint8_t> plain,
            uint8_t* out) const;
  // Into out (cipher.size() - kTagSize bytes); false when the tag fails.
  bool open(uint64_t nonce, std::span<const uint8_t> ad, std::span<const uint8_t> cipher,
            uint8_t* out) const;
  // With an explicit nonce (transport messages carry theirs).
  Bytes encrypt(uint64_t nonce, std::span<const uint8_t> ad, std::span<const uint8_t> plain) const;
  std::optional<Bytes> decrypt(uint64_t nonce, std::span<const uint8_t> ad,
                               std::span<const uint8_t> cipher) const;
  // With the running counter.
  Bytes encryptNext(std::span<const uint8_t> ad, std::span<const uint8_t> plain);
  std::optional<Bytes> decryptNext(std::span<const uint8_t> ad, std::span<const uint8_t> cipher);
  const Key& key() const noexcept { return key_; }

 private:
  // One OpenSSL context per state; a copy makes its own on first use.
  struct Context {
    Context() = default;
    Context(const Context&) noexcept {}
    Context& operator=(const Context&) noexcept { return *this; }
    ~Context();
    void* get() const;
    mutable void* ctx = nullptr;
  };

  Key key_{};
  bool hasKey_ = false;
  uint64_t n_ = 0;
  Context ctx_;
};

class Handshake {
 public:
  enum class Role { initiator, responder };
  // ephemeral: a fixed private key for tests; else a fresh one.
  Handshake(Role role, std::span<const uint8_t> prologue, const Key& psk,
            std::optional<Key> ephemeral = std::nullopt);

  // The next message of this side; the payload is encrypted inside it.
  Bytes writeMessage(std::span<const uint8_t> payload);
  // The peer's next message: its payload, or none when it fails to
  // authenticate (a different psk or prologue) or is malformed.
  std::optional<Bytes> readMessage(std::span<const uint8_t> message);
  bool done() const noexcept { return step_ == 2; }
  // The handshake hash: what each side signs to bind its device key.
  const Key& hash() const noexcept { return h_; }
  // After done(): the initiator's sending cipher, then the responder's.
  std::pair<CipherState, CipherState> split() const;

 private:
  void mixHash(std::span<const uint8_t> data);
  void mixKey(std::span<const uint8_t> ikm);
  void mixKeyAndHash(std::span<const uint8_t> ikm);
  Bytes encryptAndHash(std::span<const uint8_t> plain);
  std::optional<Bytes> decryptAndHash(std::span<const uint8_t> cipher);

  Role role_;
  Key ck_{}, h_{}, psk_{};
  CipherState cipher_;
  Key ePriv_{}, ePub_{}, re_{};
  int step_ = 0;  // messages done
  bool failed_ = false;
};

// X25519 and HKDF as the framework uses them.
Key x25519Public(const Key& priv);
std::optional<Key> x25519(const Key& priv, const Key& pub);
std::vector<Key> hkdf(const Key& ck, std::span<const uint8_t> ikm, int outputs);

}  // namespace corvel::noise
