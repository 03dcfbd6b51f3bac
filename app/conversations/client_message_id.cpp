/*
 * Builds a random message id by writing each of 16 random bytes as two hex digits, high half
 * first, so 0xAF becomes "af" and the result has 32 characters.
 */
#include "conversations/client_message_id.h"

#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <stdexcept>

namespace qv::conv {

std::string newClientMessageId() {
  std::array<std::uint8_t, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("secure random source failed");
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string id;
  id.reserve(32);
  for (std::uint8_t b : bytes) {
    id += kDigits[b >> 4];
    id += kDigits[b & 0x0F];
  }
  return id;
}

}  // namespace qv::conv
