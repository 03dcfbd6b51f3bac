#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::persistence {

class VaultFormatException : public std::runtime_error {
 public:
  explicit VaultFormatException(std::string message)
      : std::runtime_error("VaultFormatException: " + message), message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// The file does not authenticate under the key.
class VaultDecryptException : public std::runtime_error {
 public:
  VaultDecryptException() : std::runtime_error("VaultDecryptException") {}
};

// The vault file: "QVVLT1" 0x00 0x01, a fresh 12-byte nonce, the AES-256-GCM
// ciphertext of the document (compact UTF-8 JSON) and the 16-byte tag; the
// 8 header bytes are the authenticated data.
class VaultCodec {
 public:
  static constexpr size_t kKeySize = 32;
  static constexpr size_t kMinFileSize = 36;

  // Throws std::invalid_argument for a document holding text that is not
  // UTF-8 (it could not be read back unchanged).
  static std::vector<uint8_t> encrypt(std::span<const uint8_t> key,
                                      const nlohmann::ordered_json& document);
  // A JSON object, or VaultFormatException / VaultDecryptException.
  static nlohmann::ordered_json decrypt(std::span<const uint8_t> key,
                                        std::span<const uint8_t> file);
};

}  // namespace qv::persistence
