/*
 * Implements the in-memory Ed25519 key on OpenSSL, along with random session ids and the byte
 * layout that a handshake signature covers. Both constructors derive the public key once and store
 * it, so publicKey() needs no OpenSSL call. Signing reports failure through its callback,
 * verification through its result, and key creation by throwing.
 */
#include "lean/lean_device_key.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <stdexcept>
#include <string_view>

#include "lean/lean_session_id.h"

namespace qv::lean {
namespace {

EVP_PKEY* pkey(void* p) {
  return static_cast<EVP_PKEY*>(p);
}

}  // namespace

// Draws again while all 16 bytes are zero, so an id returned from here has at least one nonzero
// byte.
std::array<uint8_t, 16> LeanSessionId::generate() {
  std::array<uint8_t, 16> id{};
  for (;;) {
    if (RAND_bytes(id.data(), static_cast<int>(id.size())) != 1)
      throw std::runtime_error("no secure random bytes");
    for (uint8_t b : id) {
      if (b) return id;
    }
  }
}

// The view stops before the label's closing null, so the message is 28 label bytes plus 32
// challenge bytes, 60 in all. Signer and verifier must build the same bytes.
std::vector<uint8_t> leanChallengeMessage(std::span<const uint8_t, 32> challenge) {
  const std::string_view label(kLeanChallengeLabel);
  std::vector<uint8_t> out;
  out.reserve(label.size() + challenge.size());
  for (char c : label) out.push_back(static_cast<uint8_t>(c));
  out.insert(out.end(), challenge.begin(), challenge.end());
  return out;
}

InMemoryLeanDeviceKey::InMemoryLeanDeviceKey() {
  std::array<uint8_t, 32> seed;
  if (RAND_bytes(seed.data(), 32) != 1) throw std::runtime_error("no secure random bytes");
  key_ = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
  // The key object holds its own copy by now. The wipe comes before the check so that it also
  // happens when key creation failed.
  OPENSSL_cleanse(seed.data(), seed.size());
  size_t len = 32;
  if (!key_ || EVP_PKEY_get_raw_public_key(pkey(key_), public_.data(), &len) != 1)
    throw std::runtime_error("cannot make an Ed25519 key");
}

InMemoryLeanDeviceKey::InMemoryLeanDeviceKey(std::span<const uint8_t, 32> seed) {
  key_ = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
  size_t len = 32;
  if (!key_ || EVP_PKEY_get_raw_public_key(pkey(key_), public_.data(), &len) != 1)
    throw std::runtime_error("cannot make an Ed25519 key");
}

InMemoryLeanDeviceKey::~InMemoryLeanDeviceKey() {
  EVP_PKEY_free(pkey(key_));
}

// Calls done exactly once, before returning; on failure the signature is empty and the error is
// set.
void InMemoryLeanDeviceKey::sign(std::vector<uint8_t> bytes, SignDone done) {
  std::vector<uint8_t> sig(64);
  size_t len = sig.size();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 hashes internally, so no digest is named and the message goes through the one-shot
  // call.
  const bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey(key_)) == 1 &&
                  EVP_DigestSign(ctx, sig.data(), &len, bytes.data(), bytes.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) {
    done({}, std::make_exception_ptr(std::runtime_error("Ed25519 signing failed")));
    return;
  }
  done(std::move(sig), nullptr);
}

bool InMemoryLeanDeviceKey::verify(std::span<const uint8_t, 32> publicKey,
                                   std::span<const uint8_t> message,
                                   std::span<const uint8_t> signature) {
  EVP_PKEY* key =
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // A key that OpenSSL refuses or a signature of the wrong length gives false rather than an
  // exception. The free calls below accept null, so each path can share them.
  const bool ok = key && ctx && signature.size() == 64 &&
                  EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(),
                                   message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace qv::lean
