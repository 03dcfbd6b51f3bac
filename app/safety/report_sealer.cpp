/*
 * Encrypts short texts for storage and opens them again, using a key that is read from the secret
 * store once and then held in memory. seal and open get the key through keyFor, which lets one
 * loadKey run at a time, then pass it with a nonce to the cipher and wrap the bytes in Base64.
 * Only seal may create a key. The coroutines that use members after waiting take a lifetime token
 * first and test it, since the sealer may be destroyed while they are suspended.
 */
#include "safety/report_sealer.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>
#include <utility>

#include "proto_v2/proto_str.h"

namespace qv::v2 {

namespace {

constexpr size_t kKeyBytes = 32;
// The sealed form has no length fields: open cuts nonce and tag off by these sizes, so changing
// either would make values already stored unreadable.
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns -1 for a character outside the alphabet, "=" included, so base64Decode has to handle
// padding before it calls this.
int sextet(char c) noexcept {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Lets each early return in the cipher release the OpenSSL context.
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const noexcept { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

}  // namespace

std::string base64Encode(const std::vector<uint8_t>& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left over gives two symbols and "==", two give three symbols and "=". The single byte
  // 0x4D becomes "TQ==".
  if (const size_t rest = bytes.size() - i; rest > 0) {
    const uint32_t v = bytes[i] << 16 | (rest > 1 ? bytes[i + 1] << 8 : 0);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += rest > 1 ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::vector<uint8_t>> base64Decode(std::string_view text) {
  // Empty text passes this test and decodes to an empty vector, not to none.
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // Padding counts only in the third and fourth place of the last group. Anywhere else "="
      // goes on to sextet and is rejected.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      v[k] = sextet(c);
      if (v[k] < 0) return std::nullopt;
    }
    const uint32_t word = v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3];
    // Padding decides how many bytes the group yields: "TQ==" makes the word 0x4D0000 with pad 2,
    // and only the top byte 0x4D is kept.
    out.push_back(static_cast<uint8_t>(word >> 16));
    if (pad < 2) out.push_back(static_cast<uint8_t>(word >> 8));
    if (pad < 1) out.push_back(static_cast<uint8_t>(word));
  }
  return out;
}

std::vector<uint8_t> secureRandomBytes(size_t n) {
  std::vector<uint8_t> out(n);
  if (n > 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1) {
    throw std::runtime_error("secure random source failed");
  }
  return out;
}

std::optional<std::vector<uint8_t>> OpenSslAesGcm::seal(const std::vector<uint8_t>& key,
                                                        const std::vector<uint8_t>& nonce,
                                                        std::string_view plain) const {
  // OpenSSL receives bare pointers and reads the sizes the cipher implies, so a shorter vector
  // would be read past its end.
  if (key.size() != kKeyBytes || nonce.size() != kNonceBytes) return std::nullopt;
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  std::vector<uint8_t> out(plain.size() + kTagBytes);
  int len = 0;
  int total = 0;
  // The cipher is chosen first, then the nonce length, and key and nonce go in last, when their
  // sizes are settled.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1) {
    return std::nullopt;
  }
  // Empty text skips the update and gives a result that is the 16-byte tag alone.
  if (!plain.empty()) {
    if (EVP_EncryptUpdate(ctx.get(), out.data(), &len,
                          reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1) {
      return std::nullopt;
    }
    total = len;
  }
  // Finishing adds no ciphertext in GCM but completes the tag, which can be fetched only after
  // this call.
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + total, &len) != 1) return std::nullopt;
  total += len;
  if (static_cast<size_t>(total) != plain.size() ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, out.data() + total) != 1) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> OpenSslAesGcm::open(const std::vector<uint8_t>& key,
                                               const std::vector<uint8_t>& nonce,
                                               const std::vector<uint8_t>& cipherAndTag) const {
  if (key.size() != kKeyBytes || nonce.size() != kNonceBytes || cipherAndTag.size() < kTagBytes) {
    return std::nullopt;
  }
  const size_t n = cipherAndTag.size() - kTagBytes;
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  std::string out(n, '\0');
  int len = 0;
  std::vector<uint8_t> tag(cipherAndTag.end() - kTagBytes, cipherAndTag.end());
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1) {
    return std::nullopt;
  }
  // The bytes written here are not yet authenticated. They leave the function only after the final
  // call below has matched the tag.
  if (n > 0 && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                                 cipherAndTag.data(), static_cast<int>(n)) != 1) {
    return std::nullopt;
  }
  // The expected tag has to be set before the final call, which compares against it.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1) {
    return std::nullopt;
  }
  int finalLen = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len,
                          &finalLen) != 1) {
    return std::nullopt;  // tag mismatch
  }
  return out;
}

// A null cipher selects the sealer's own member. A cipher passed in is not owned and must outlive
// the sealer.
AesGcmReportSealer::AesGcmReportSealer(ReadKey readKey, WriteKey writeKey, Random random,
                                       const ReportCipher* cipher)
    : readKey_(std::move(readKey)),
      writeKey_(std::move(writeKey)),
      random_(std::move(random)),
      cipher_(cipher ? cipher : &ownCipher_) {}

QCoro::Task<std::optional<std::vector<uint8_t>>> AesGcmReportSealer::keyFor(bool create) {
  auto alive = guard_.token();
  // Concurrent callers share the lookup in flight, so a fresh installation
  // stores one key, not several.
  while (loading_) {
    // The loop tests loading_ again after waking, because another woken caller may have begun a
    // new lookup when the last one gave no key.
    co_await loaded_.wait();
    if (!alive) co_return std::nullopt;
    if (key_) co_return std::optional(*key_);  // a copy: QCoro moves from lvalues
  }
  // A caller that waited for a lookup without a result goes on from here with its own create flag,
  // so a seal can still make the key that an open did not find.
  if (key_) co_return std::optional(*key_);
  // Nothing suspends between the loop's test and this line, so two callers cannot both start a
  // lookup.
  loading_ = true;
  auto key = co_await loadKey(create);
  if (!alive) co_return std::nullopt;
  loading_ = false;
  key_ = key;  // a lookup that gave no key is forgotten: the next call loads again
  loaded_.wakeAll();
  co_return key;
}

// Lets no exception out, which keyFor depends on: a throw would skip the line that clears
// loading_, and later callers would wait without end.
QCoro::Task<std::optional<std::vector<uint8_t>>> AesGcmReportSealer::loadKey(bool create) {
  auto alive = guard_.token();
  try {
    std::optional<std::string> stored = co_await readKey_();
    if (!alive) co_return std::nullopt;
    if (!stored) {
      if (!create) co_return std::nullopt;
      std::vector<uint8_t> fresh = random_(kKeyBytes);
      if (fresh.size() != kKeyBytes) co_return std::nullopt;
      // The new key is handed out only after it has been stored. If the write throws, the caller
      // gets none, and nothing is sealed under a key that would be lost.
      co_await writeKey_(base64Encode(fresh));
      co_return fresh;
    }
    auto decoded = base64Decode(*stored);
    // A key of the wrong length stays untouched: replacing it would lose
    // whatever it sealed.
    if (!decoded || decoded->size() != kKeyBytes) co_return std::nullopt;
    co_return decoded;
  } catch (...) {
  }
  co_return std::nullopt;
}

QCoro::Task<std::optional<std::string>> AesGcmReportSealer::seal(std::string text) {
  try {
    auto key = co_await keyFor(true);
    if (!key) co_return std::nullopt;
    // Each call draws a new nonce, because GCM loses its protection when a nonce repeats under the
    // same key.
    std::vector<uint8_t> nonce = random_(kNonceBytes);
    if (nonce.size() != kNonceBytes) co_return std::nullopt;
    auto sealed = cipher_->seal(*key, nonce, text);
    if (!sealed) co_return std::nullopt;
    // The nonce travels in front of the ciphertext. Five bytes of text make 12 + 5 + 16 = 33
    // bytes, which is 44 Base64 characters, or 48 with the prefix.
    nonce.insert(nonce.end(), sealed->begin(), sealed->end());
    co_return std::string(kPrefix) + base64Encode(nonce);
  } catch (...) {
  }
  co_return std::nullopt;
}

QCoro::Task<std::optional<std::string>> AesGcmReportSealer::open(std::string sealed) {
  try {
    // Testing the prefix first spares a read of the secret store for values in another form.
    if (!sealed.starts_with(kPrefix)) co_return std::nullopt;
    auto key = co_await keyFor(false);
    if (!key) co_return std::nullopt;
    auto bytes = base64Decode(std::string_view(sealed).substr(kPrefix.size()));
    // 28 bytes is the smallest sealed value, that of an empty text.
    if (!bytes || bytes->size() < kNonceBytes + kTagBytes) co_return std::nullopt;
    const std::vector<uint8_t> nonce(bytes->begin(), bytes->begin() + kNonceBytes);
    const std::vector<uint8_t> rest(bytes->begin() + kNonceBytes, bytes->end());
    auto plain = cipher_->open(*key, nonce, rest);
    if (!plain) co_return std::nullopt;
    if (!proto::isValidUtf8(reinterpret_cast<const uint8_t*>(plain->data()), plain->size())) {
      co_return std::nullopt;
    }
    co_return plain;
  } catch (...) {
  }
  co_return std::nullopt;
}

}  // namespace qv::v2
