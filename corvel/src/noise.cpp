/*
 * Runs a two-message Noise handshake with a pre-shared key and ephemeral X25519 keys (psk, e, then
 * e, ee) and provides the ChaCha20-Poly1305 ciphers it ends in. Both sides feed the same values in
 * the same order into a running hash h_ and a chaining key ck_, so a different prologue, psk or
 * message shows up as a failed tag. The initiator writes and then reads, the responder reads and
 * then writes, and after that each calls split(). CipherState takes an explicit nonce in seal,
 * open, encrypt and decrypt, and counts its own in encryptNext and decryptNext.
 */
#include "noise.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstring>
#include <stdexcept>

namespace corvel::noise {
namespace {

Key hmac(const Key& key, std::span<const uint8_t> data) {
  Key out{};
  unsigned len = 32;
  HMAC(EVP_sha256(), key.data(), 32, data.data(), data.size(), out.data(), &len);
  return out;
}

// Noise's nonce layout for this cipher: four zero bytes, then n in little-endian order. For n =
// 258 the last eight bytes are 02 01 00 00 00 00 00 00.
void nonceOf(uint64_t n, uint8_t out[12]) {
  std::memset(out, 0, 4);
  for (int i = 0; i < 8; ++i) out[4 + i] = static_cast<uint8_t>(n >> (8 * i));
}

}  // namespace

// Noise's HKDF: temp is HMAC(ck, ikm), the first output is HMAC(temp, 01), and each later one is
// HMAC(temp, previous output followed by its index byte). Asking for 3 outputs instead of 2 leaves
// the first two the same.
std::vector<Key> hkdf(const Key& ck, std::span<const uint8_t> ikm, int outputs) {
  const Key temp = hmac(ck, ikm);
  std::vector<Key> out;
  Bytes input;
  for (int i = 1; i <= outputs; ++i) {
    input.clear();
    if (!out.empty()) input.assign(out.back().begin(), out.back().end());
    input.push_back(static_cast<uint8_t>(i));
    out.push_back(hmac(temp, input));
  }
  return out;
}

Key x25519Public(const Key& priv) {
  EVP_PKEY* k = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv.data(), 32);
  Key pub{};
  size_t len = 32;
  if (!k || EVP_PKEY_get_raw_public_key(k, pub.data(), &len) != 1) {
    // EVP_PKEY_free accepts null, so this covers both a failed import and a failed export.
    EVP_PKEY_free(k);
    throw std::runtime_error("x25519 key");
  }
  EVP_PKEY_free(k);
  return pub;
}

std::optional<Key> x25519(const Key& priv, const Key& pub) {
  EVP_PKEY* mine = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv.data(), 32);
  EVP_PKEY* theirs = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, pub.data(), 32);
  EVP_PKEY_CTX* ctx = mine ? EVP_PKEY_CTX_new(mine, nullptr) : nullptr;
  Key out{};
  size_t len = 32;
  // A low-order point gives an all-zero secret, which OpenSSL refuses.
  const bool ok = ctx && theirs && EVP_PKEY_derive_init(ctx) == 1 &&
                  EVP_PKEY_derive_set_peer(ctx, theirs) == 1 &&
                  EVP_PKEY_derive(ctx, out.data(), &len) == 1 && len == 32;
  // One cleanup path for success and failure, as these free functions ignore null.
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(theirs);
  EVP_PKEY_free(mine);
  if (!ok) return std::nullopt;
  return out;
}

CipherState::Context::~Context() {
  EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(ctx));
}

// Creates the context on first use and picks the cipher once; seal and open then set only key and
// nonce. The -1 leaves the direction open, so one context serves both. As const methods change
// this context, one CipherState must not be used by two threads at once.
void* CipherState::Context::get() const {
  if (!ctx) {
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    if (!c || EVP_CipherInit_ex(c, EVP_chacha20_poly1305(), nullptr, nullptr, nullptr, -1) != 1) {
      EVP_CIPHER_CTX_free(c);
      throw std::runtime_error("chacha20-poly1305");
    }
    ctx = c;
  }
  return ctx;
}

// Writes the ciphertext and then the tag, so out needs plain.size() + kTagSize bytes: 100 bytes of
// plaintext put the tag at out + 100. A value of n must not be used twice with the same key for
// different data.
bool CipherState::seal(uint64_t n, std::span<const uint8_t> ad, std::span<const uint8_t> plain,
                       uint8_t* out) const {
  uint8_t nonce[12];
  nonceOf(n, nonce);
  auto* ctx = static_cast<EVP_CIPHER_CTX*>(ctx_.get());
  int len = 0, fin = 0;
  return EVP_EncryptInit_ex(ctx, nullptr, nullptr, key_.data(), nonce) == 1 &&
         (ad.empty() || EVP_EncryptUpdate(ctx, nullptr, &len, ad.data(), int(ad.size())) == 1) &&
         EVP_EncryptUpdate(ctx, out, &len, plain.data(), int(plain.size())) == 1 &&
         EVP_EncryptFinal_ex(ctx, out + len, &fin) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kTagSize, out + plain.size()) == 1;
}

// Plaintext is written to out before the last call verifies the tag, so the contents of out must
// be discarded when this returns false.
bool CipherState::open(uint64_t n, std::span<const uint8_t> ad, std::span<const uint8_t> cipher,
                       uint8_t* out) const {
  // Without this check the subtraction below would wrap around on short input.
  if (cipher.size() < kTagSize) return false;
  uint8_t nonce[12];
  nonceOf(n, nonce);
  const size_t plainLen = cipher.size() - kTagSize;
  uint8_t tag[kTagSize];
  std::memcpy(tag, cipher.data() + plainLen, kTagSize);
  auto* ctx = static_cast<EVP_CIPHER_CTX*>(ctx_.get());
  int len = 0, fin = 0;
  return EVP_DecryptInit_ex(ctx, nullptr, nullptr, key_.data(), nonce) == 1 &&
         (ad.empty() || EVP_DecryptUpdate(ctx, nullptr, &len, ad.data(), int(ad.size())) == 1) &&
         EVP_DecryptUpdate(ctx, out, &len, cipher.data(), int(plainLen)) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kTagSize, tag) == 1 &&
         EVP_DecryptFinal_ex(ctx, out + len, &fin) == 1;
}

Bytes CipherState::encrypt(uint64_t n, std::span<const uint8_t> ad,
                           std::span<const uint8_t> plain) const {
  Bytes out(plain.size() + kTagSize);
  if (!seal(n, ad, plain, out.data())) throw std::runtime_error("chacha20-poly1305");
  return out;
}

std::optional<Bytes> CipherState::decrypt(uint64_t n, std::span<const uint8_t> ad,
                                          std::span<const uint8_t> cipher) const {
  if (cipher.size() < kTagSize) return std::nullopt;
  Bytes out(cipher.size() - kTagSize);
  if (!open(n, ad, cipher, out.data())) return std::nullopt;
  return out;
}

Bytes CipherState::encryptNext(std::span<const uint8_t> ad, std::span<const uint8_t> plain) {
  // Before any key is mixed in, Noise passes data through unchanged and the counter stays put.
  if (!hasKey_) return Bytes(plain.begin(), plain.end());
  // The counter moves on even if encrypt throws, so a nonce is not reused.
  return encrypt(n_++, ad, plain);
}

std::optional<Bytes> CipherState::decryptNext(std::span<const uint8_t> ad,
                                              std::span<const uint8_t> cipher) {
  if (!hasKey_) return Bytes(cipher.begin(), cipher.end());
  auto out = decrypt(n_, ad, cipher);
  // Advances only after the tag verified, so a rejected message does not put the two sides out of
  // step.
  if (out) ++n_;
  return out;
}

Handshake::Handshake(Role role, std::span<const uint8_t> prologue, const Key& psk,
                     std::optional<Key> ephemeral)
    : role_(role), psk_(psk) {
  // Noise hashes a protocol name only when it is longer than 32 bytes and pads shorter ones with
  // zeros, so the SHA256 call below depends on this. The - 1 drops the string's terminator.
  static_assert(sizeof kProtocolName - 1 > 32);
  SHA256(reinterpret_cast<const uint8_t*>(kProtocolName), sizeof kProtocolName - 1, h_.data());
  ck_ = h_;
  mixHash(prologue);
  if (ephemeral) {
    ePriv_ = *ephemeral;
  } else if (RAND_bytes(ePriv_.data(), 32) != 1) {
    throw std::runtime_error("no secure random bytes");
  }
  ePub_ = x25519Public(ePriv_);
}

// Replaces h_ with SHA-256(h_ followed by data). The old value is consumed before the final step
// overwrites it.
void Handshake::mixHash(std::span<const uint8_t> data) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned len = 32;
  const bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
                  EVP_DigestUpdate(ctx, h_.data(), h_.size()) == 1 &&
                  EVP_DigestUpdate(ctx, data.data(), data.size()) == 1 &&
                  EVP_DigestFinal_ex(ctx, h_.data(), &len) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) throw std::runtime_error("sha-256");
}

void Handshake::mixKey(std::span<const uint8_t> ikm) {
  const auto out = hkdf(ck_, ikm, 2);
  ck_ = out[0];
  cipher_ = CipherState(out[1]);
}

void Handshake::mixKeyAndHash(std::span<const uint8_t> ikm) {
  const auto out = hkdf(ck_, ikm, 3);
  ck_ = out[0];
  // The middle output goes into the hash, which ties the transcript to the psk as well as the key.
  mixHash(out[1]);
  cipher_ = CipherState(out[2]);
}

Bytes Handshake::encryptAndHash(std::span<const uint8_t> plain) {
  // h_ serves as associated data, so the tag vouches for the whole transcript so far. The
  // ciphertext is mixed in only afterwards, matching the order in decryptAndHash.
  Bytes c = cipher_.encryptNext(h_, plain);
  mixHash(c);
  return c;
}

std::optional<Bytes> Handshake::decryptAndHash(std::span<const uint8_t> cipher) {
  auto p = cipher_.decryptNext(h_, cipher);
  if (p) mixHash(cipher);
  return p;
}

Bytes Handshake::writeMessage(std::span<const uint8_t> payload) {
  // True for the initiator at step 0 and for the responder at step 1. A call out of turn throws
  // before any state changes.
  const bool mine = (step_ == 0) == (role_ == Role::initiator);
  if (failed_ || step_ >= 2 || !mine) throw std::logic_error("not this side's message");
  Bytes out(ePub_.begin(), ePub_.end());
  if (step_ == 0) {
    // The psk goes in before anything else, so even the first payload is encrypted. Only the
    // 32-byte ephemeral key at the front travels in the clear.
    mixKeyAndHash(psk_);  // psk
    mixHash(ePub_);       // e, and in psk handshakes MixKey(e)
    mixKey(ePub_);
  } else {
    mixHash(ePub_);
    mixKey(ePub_);
    const auto ee = x25519(ePriv_, re_);
    if (!ee) throw std::logic_error("peer key");
    mixKey(*ee);
  }
  const Bytes c = encryptAndHash(payload);
  out.insert(out.end(), c.begin(), c.end());
  ++step_;
  return out;
}

std::optional<Bytes> Handshake::readMessage(std::span<const uint8_t> message) {
  const bool theirs = (step_ == 0) == (role_ == Role::responder);
  if (failed_ || step_ >= 2 || !theirs || message.size() < 32 + kTagSize) {
    // Any failed read is final, because h_ and ck_ may already have absorbed the bad message.
    // Later reads then return nullopt and later writes throw.
    failed_ = true;
    return std::nullopt;
  }
  std::memcpy(re_.data(), message.data(), 32);
  if (step_ == 0) {
    mixKeyAndHash(psk_);
    mixHash(re_);
    mixKey(re_);
  } else {
    mixHash(re_);
    mixKey(re_);
    const auto ee = x25519(ePriv_, re_);
    // The peer's key is outside input, so a bad one ends the handshake with nullopt instead of an
    // exception.
    if (!ee) {
      failed_ = true;
      return std::nullopt;
    }
    mixKey(*ee);
  }
  auto payload = decryptAndHash(message.subspan(32));
  if (!payload) {
    failed_ = true;
    return std::nullopt;
  }
  ++step_;
  return payload;
}

std::pair<CipherState, CipherState> Handshake::split() const {
  if (step_ != 2) throw std::logic_error("handshake not done");
  // Both sides derive the same pair in the same order. By Noise's rule the first cipher carries
  // the initiator's messages and the second the responder's, so the two roles use them the other
  // way round for sending and receiving.
  const auto out = hkdf(ck_, {}, 2);
  return {CipherState(out[0]), CipherState(out[1])};
}

}  // namespace corvel::noise
