/*
 * Helpers that build vault keys and documents for the tests, and convert keys to and from the text
 * form the platform store holds, without using the store's own base64 code.
 */
#pragma once

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "persistence/vault_codec.h"

namespace qv::persistence::testing {

// 32 bytes encode to 44 characters plus the NUL that OpenSSL appends, hence the extra 1; without
// padding 43 remain.
inline std::string base64Url(const std::vector<uint8_t>& bytes, bool padded = false) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  if (!padded) {
    while (!out.empty() && out.back() == '=') out.pop_back();
  }
  return out;
}

inline std::vector<uint8_t> fromBase64Url(std::string text) {
  for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (text.size() % 4) text.push_back('=');
  std::vector<uint8_t> out(text.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  // EVP_DecodeBlock counts padding as zero bytes: 43 characters are padded to 44, decode to 33
  // bytes and are cut to 32.
  out.resize(static_cast<size_t>(n) - (text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0));
  return out;
}

inline std::vector<uint8_t> randomKey() {
  std::vector<uint8_t> key(32);
  RAND_bytes(key.data(), 32);
  return key;
}

inline nlohmann::ordered_json vaultDocument(const std::map<std::string, std::string>& secrets,
                                            const std::vector<std::string>& managed) {
  nlohmann::ordered_json s = nlohmann::ordered_json::object();
  for (const auto& [k, v] : secrets) s[k] = v;
  // The managed list is kept as given, so callers pass it sorted to match a stored document.
  return {{"v", 1}, {"s", s}, {"m", managed}};
}

}  // namespace qv::persistence::testing
