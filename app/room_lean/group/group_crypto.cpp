/*
 * Wraps the OpenSSL calls that derive, seal and agree on keys. Constructors and secureRandom throw
 * on failure, while the noexcept operations report it as false and leave the output unfit for use.
 * An Aead sets its one context up again with key and nonce in each call, so nothing carries over
 * between messages, but two threads must not share an object. Output through a raw pointer is not
 * bounds-checked: the caller provides the room.
 */
#include "room_lean/group/group_crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace qv::group {

bool hkdfSha256(std::span<const uint8_t> ikm, std::string_view salt, std::span<const uint8_t> info,
                std::span<uint8_t, 32> out) noexcept {
  // Fetched once: the lookup costs more than the derivation.
  static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  // The static keeps a failed fetch as well, so once this is null each later call returns false
  // too.
  if (kdf == nullptr) return false;
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  if (ctx == nullptr) return false;
  // The parameter constructor takes a non-const char pointer, hence a local array instead of a
  // literal; the length 0 below makes OpenSSL measure the string itself.
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_octet_string(
                             OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(ikm.data()), ikm.size()),
                         OSSL_PARAM_construct_octet_string(
                             OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size()),
                         OSSL_PARAM_construct_octet_string(
                             OSSL_KDF_PARAM_INFO, const_cast<uint8_t*>(info.data()), info.size()),
                         OSSL_PARAM_construct_end()};
  const bool ok = EVP_KDF_derive(ctx, out.data(), out.size(), params) == 1;
  EVP_KDF_CTX_free(ctx);
  return ok;
}

void secureRandom(std::span<uint8_t> out) {
  if (out.empty()) return;
  // RAND_bytes may return 0 or -1 on failure, so only 1 counts as success. The size has to fit an
  // int.
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    throw std::runtime_error("the secure random source failed");
  }
}

void wipeBytes(std::span<uint8_t> bytes) noexcept {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

bool sameBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) noexcept {
  // The length test returns early, so only the contents of equally long inputs are compared in
  // constant time.
  return a.size() == b.size() && (a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0);
}

Aead::Aead() {
  ctx_ = EVP_CIPHER_CTX_new();
  cipher_ = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  // The destructor does not run when a constructor throws, so both handles are freed here; the
  // free functions accept null.
  if (ctx_ == nullptr || cipher_ == nullptr) {
    EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(ctx_));
    EVP_CIPHER_free(static_cast<EVP_CIPHER*>(cipher_));
    throw std::runtime_error("ChaCha20-Poly1305 is not available");
  }
}

Aead::~Aead() {
  EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(ctx_));
  EVP_CIPHER_free(static_cast<EVP_CIPHER*>(cipher_));
}

bool Aead::seal(std::span<const uint8_t, 32> key, std::span<const uint8_t, 12> nonce,
                std::span<const uint8_t> aad, std::span<const uint8_t> plain,
                uint8_t* out) noexcept {
  auto* ctx = static_cast<EVP_CIPHER_CTX*>(ctx_);
  int n = 0;
  // A nonce must not be used twice with the same key for different messages; the caller sees to
  // that.
  if (EVP_EncryptInit_ex2(ctx, static_cast<EVP_CIPHER*>(cipher_), key.data(), nonce.data(),
                          nullptr) != 1) {
    return false;
  }
  // A null output pointer marks the input as associated data, which has to go in before the
  // plaintext.
  if (!aad.empty() &&
      EVP_EncryptUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size())) != 1) {
    return false;
  }
  if (!plain.empty() &&
      EVP_EncryptUpdate(ctx, out, &n, plain.data(), static_cast<int>(plain.size())) != 1) {
    return false;
  }
  // The final call adds no ciphertext but completes the tag, so it must come before the tag is
  // read. A 32-byte key fills out[0..31] and its tag out[32..47], 48 bytes in all.
  if (EVP_EncryptFinal_ex(ctx, out + plain.size(), &n) != 1) return false;
  return EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kTagSize, out + plain.size()) == 1;
}

bool Aead::open(std::span<const uint8_t, 32> key, std::span<const uint8_t, 12> nonce,
                std::span<const uint8_t> aad, std::span<const uint8_t> sealed,
                uint8_t* out) noexcept {
  // Without this test the subtraction below would wrap around. A 48-byte input leaves n = 32.
  if (sealed.size() < kTagSize) return false;
  auto* ctx = static_cast<EVP_CIPHER_CTX*>(ctx_);
  const size_t n = sealed.size() - kTagSize;
  int len = 0;
  if (EVP_DecryptInit_ex2(ctx, static_cast<EVP_CIPHER*>(cipher_), key.data(), nonce.data(),
                          nullptr) != 1) {
    return false;
  }
  if (!aad.empty() &&
      EVP_DecryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) {
    return false;
  }
  // This writes plaintext before the tag is checked by the final call, so after a false return the
  // caller must discard out.
  if (n > 0 && EVP_DecryptUpdate(ctx, out, &len, sealed.data(), static_cast<int>(n)) != 1) {
    return false;
  }
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kTagSize,
                          const_cast<uint8_t*>(sealed.data() + n)) != 1) {
    return false;
  }
  return EVP_DecryptFinal_ex(ctx, out + n, &len) == 1;
}

X25519Key::X25519Key() {
  Key32 seed;
  secureRandom(seed);
  key_ = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, seed.data(), seed.size());
  // Wiped before the result is looked at, so the failure path leaves no copy in seed either.
  wipeBytes(seed);
  size_t n = public_.size();
  if (key_ == nullptr ||
      EVP_PKEY_get_raw_public_key(static_cast<EVP_PKEY*>(key_), public_.data(), &n) != 1) {
    EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
    throw std::runtime_error("X25519 key generation failed");
  }
}

X25519Key::X25519Key(std::span<const uint8_t, 32> privateKey) {
  key_ = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey.data(), 32);
  size_t n = public_.size();
  // n goes in as the buffer size and comes back as the length written.
  if (key_ == nullptr ||
      EVP_PKEY_get_raw_public_key(static_cast<EVP_PKEY*>(key_), public_.data(), &n) != 1) {
    EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
    throw std::runtime_error("X25519 key import failed");
  }
}

X25519Key::~X25519Key() {
  EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
}

bool X25519Key::agree(std::span<const uint8_t, 32> peerPublic,
                      std::span<uint8_t, 32> out) const noexcept {
  EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublic.data(), 32);
  if (peer == nullptr) return false;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(static_cast<EVP_PKEY*>(key_), nullptr);
  size_t n = out.size();
  // OpenSSL refuses an all-zero shared secret (a small-order peer key).
  const bool ok = ctx != nullptr && EVP_PKEY_derive_init(ctx) == 1 &&
                  EVP_PKEY_derive_set_peer(ctx, peer) == 1 &&
                  EVP_PKEY_derive(ctx, out.data(), &n) == 1 && n == out.size();
  // Both frees accept null, so a failed EVP_PKEY_CTX_new needs no path of its own.
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(peer);
  return ok;
}

}  // namespace qv::group
