/*
 * Turns a secrets document into the bytes of one encrypted file and back, using AES-256-GCM from
 * OpenSSL. Both directions use the same header constant as authenticated data, so they must change
 * together. Reading checks length, then header, then key size, and looks at the text only once the
 * tag has passed. The kind of exception tells a caller whether the layout or contents are bad or
 * the key does not fit.
 */
#include "persistence/vault_codec.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

namespace qv::persistence {

namespace {

constexpr uint8_t kHeader[8] = {'Q', 'V', 'V', 'L', 'T', '1', 0x00, 0x01};
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

struct CipherDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

// The plaintext is the whole secrets document; it is wiped once used.
struct WipedText {
  std::string text;
  // Runs on the error paths too, so a throw also wipes this buffer.
  ~WipedText() {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  }
};

}  // namespace

std::vector<uint8_t> VaultCodec::encrypt(std::span<const uint8_t> key,
                                         const nlohmann::ordered_json& document) {
  if (key.size() != kKeySize) throw std::invalid_argument("The vault key must be 32 bytes.");
  WipedText plain;
  try {
    // dump() is strict about UTF-8 and throws for a bad byte, before anything is encrypted.
    plain.text = document.dump();
  } catch (const nlohmann::json::type_error&) {
    throw std::invalid_argument("A secret or its key is not valid UTF-8 text.");
  }
  // An empty document, {"v":1,"s":{},"m":[]}, has 21 bytes and gives a file of 8 + 12 + 21 + 16 =
  // 57 bytes.
  std::vector<uint8_t> out(sizeof kHeader + kNonceSize + plain.text.size() + kTagSize);
  std::memcpy(out.data(), kHeader, sizeof kHeader);
  uint8_t* nonce = out.data() + sizeof kHeader;
  uint8_t* cipher = nonce + kNonceSize;
  // Each call needs its own nonce: repeating one under the same key breaks GCM.
  if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) {
    throw std::runtime_error("No secure random bytes for the vault nonce.");
  }
  CipherPtr ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, kHeader, sizeof kHeader) != 1 ||
      (!plain.text.empty() && EVP_EncryptUpdate(ctx.get(), cipher, &len,
                                                reinterpret_cast<const uint8_t*>(plain.text.data()),
                                                static_cast<int>(plain.text.size())) != 1) ||
      EVP_EncryptFinal_ex(ctx.get(), cipher + plain.text.size(), &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, cipher + plain.text.size()) !=
          1) {
    throw std::runtime_error("The vault could not be encrypted.");
  }
  return out;
}

nlohmann::ordered_json VaultCodec::decrypt(std::span<const uint8_t> key,
                                           std::span<const uint8_t> file) {
  // This check comes first, since the header comparison, the nonce and tag offsets and the
  // subtraction for cipherSize all rely on at least 36 bytes.
  if (file.size() < kMinFileSize) throw VaultFormatException("The vault file is too short.");
  if (std::memcmp(file.data(), kHeader, sizeof kHeader) != 0) {
    throw VaultFormatException("The vault file has an unknown header.");
  }
  if (key.size() != kKeySize) throw std::invalid_argument("The vault key must be 32 bytes.");
  const uint8_t* nonce = file.data() + sizeof kHeader;
  const uint8_t* cipher = nonce + kNonceSize;
  const size_t cipherSize = file.size() - kMinFileSize;
  uint8_t tag[kTagSize];
  std::memcpy(tag, cipher + cipherSize, kTagSize);

  WipedText plain;
  plain.text.resize(cipherSize);
  auto* plainBytes = reinterpret_cast<uint8_t*>(plain.text.data());
  CipherPtr ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, kHeader, sizeof kHeader) != 1 ||
      (cipherSize > 0 &&
       EVP_DecryptUpdate(ctx.get(), plainBytes, &len, cipher, static_cast<int>(cipherSize)) != 1) ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1) {
    throw std::runtime_error("The vault cipher failed.");
  }
  // The tag is verified here. A wrong key or a changed nonce, ciphertext or tag ends here, and the
  // decrypted bytes are wiped unused.
  if (EVP_DecryptFinal_ex(ctx.get(), plainBytes + cipherSize, &len) != 1) {
    throw VaultDecryptException();
  }
  // The parser refuses malformed UTF-8 inside strings; anything outside
  // strings that is not JSON fails the parse.
  auto document = nlohmann::ordered_json::parse(plain.text, nullptr, false);
  // Parsing was asked not to throw, so bad JSON, including empty text, arrives as a discarded
  // value.
  if (document.is_discarded() || !document.is_object()) {
    throw VaultFormatException("The vault contents are not valid.");
  }
  return document;
}

}  // namespace qv::persistence
