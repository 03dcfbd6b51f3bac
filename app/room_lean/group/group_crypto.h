// The primitives of group keys over OpenSSL 3: HKDF-SHA256, ChaCha20-Poly1305
// with one reusable context, X25519 and secure random.
// Synchronous: a call takes microseconds.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace qv::group {

using Key32 = std::array<uint8_t, 32>;
inline constexpr size_t kTagSize = 16;

// 32 bytes of HKDF-SHA256 output; false when OpenSSL fails.
bool hkdfSha256(std::span<const uint8_t> ikm, std::string_view salt, std::span<const uint8_t> info,
                std::span<uint8_t, 32> out) noexcept;

// Fills the bytes from the secure random source; throws std::runtime_error
// when the source fails.
void secureRandom(std::span<uint8_t> out);

// Zeroes key material in a way the compiler keeps.
void wipeBytes(std::span<uint8_t> bytes) noexcept;

// A key copy that is wiped when it goes out of scope, on every path.
struct WipedKey {
  Key32 bytes{};
  WipedKey() = default;
  WipedKey(const WipedKey&) = delete;
  WipedKey& operator=(const WipedKey&) = delete;
  ~WipedKey() { wipeBytes(bytes); }
};

// Constant-time comparison; false for different lengths.
bool sameBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) noexcept;

// ChaCha20-Poly1305 (RFC 8439) on one context, reused for every frame.
class Aead {
 public:
  Aead();
  ~Aead();
  Aead(const Aead&) = delete;
  Aead& operator=(const Aead&) = delete;

  // out: plain.size() bytes of ciphertext, then the 16-byte tag.
  bool seal(std::span<const uint8_t, 32> key, std::span<const uint8_t, 12> nonce,
            std::span<const uint8_t> aad, std::span<const uint8_t> plain, uint8_t* out) noexcept;
  // sealed: ciphertext and tag; out: sealed.size() - 16 bytes. False on a
  // bad tag.
  bool open(std::span<const uint8_t, 32> key, std::span<const uint8_t, 12> nonce,
            std::span<const uint8_t> aad, std::span<const uint8_t> sealed, uint8_t* out) noexcept;

 private:
  void* ctx_ = nullptr;     // EVP_CIPHER_CTX
  void* cipher_ = nullptr;  // EVP_CIPHER, fetched once
};

// X25519 (RFC 7748) from a 32-byte private key.
class X25519Key {
 public:
  // A fresh key from the secure random source.
  X25519Key();
  explicit X25519Key(std::span<const uint8_t, 32> privateKey);
  ~X25519Key();
  X25519Key(const X25519Key&) = delete;
  X25519Key& operator=(const X25519Key&) = delete;

  const Key32& publicKey() const noexcept { return public_; }
  // The shared secret with a peer's public key; false when OpenSSL refuses
  // it (an all-zero result included).
  bool agree(std::span<const uint8_t, 32> peerPublic, std::span<uint8_t, 32> out) const noexcept;

 private:
  void* key_ = nullptr;  // EVP_PKEY
  Key32 public_{};
};

}  // namespace qv::group
