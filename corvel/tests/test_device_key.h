/*
 * Makes a random Ed25519 key pair per object and signs challenges with it. The constructor fills
 * both the OpenSSL key and the raw public bytes, which the other methods then only read, so one
 * object stands for one fixed identity.
 */
#pragma once
// An Ed25519 device key for the library's tests: signs handshake challenges
// under the label the library checks.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace corvel::testing {

inline constexpr char kChallengeLabel[] = "lean1 handshake challenge v1";

class TestDeviceKey {
 public:
  TestDeviceKey() {
    uint8_t seed[32];
    RAND_bytes(seed, 32);
    key_ = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, 32);
    size_t len = 32;
    EVP_PKEY_get_raw_public_key(key_, pub, &len);
  }
  ~TestDeviceKey() { EVP_PKEY_free(key_); }
  // The object owns key_, and a copy would free it a second time.
  TestDeviceKey(const TestDeviceKey&) = delete;
  TestDeviceKey& operator=(const TestDeviceKey&) = delete;

  std::vector<uint8_t> sign(std::span<const uint8_t> challenge) const {
    // sizeof counts the terminating zero of the label; the minus 1 keeps it out of the signed
    // message.
    std::vector<uint8_t> msg(kChallengeLabel, kChallengeLabel + sizeof kChallengeLabel - 1);
    msg.insert(msg.end(), challenge.begin(), challenge.end());
    std::vector<uint8_t> sig(64);
    size_t len = 64;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // The digest is null because Ed25519 does its own hashing. For the same reason OpenSSL signs
    // the message in one call, without separate updates.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(ctx, sig.data(), &len, msg.data(), msg.size());
    EVP_MD_CTX_free(ctx);
    return sig;
  }

  std::array<uint8_t, 32> key32() const {
    std::array<uint8_t, 32> k;
    std::copy(pub, pub + 32, k.begin());
    return k;
  }

  uint8_t pub[32] = {};

 private:
  EVP_PKEY* key_ = nullptr;
};

}  // namespace corvel::testing
