#pragma once

#include <openssl/crypto.h>

#include <string>

namespace qv::audio {

// Overwrites a secret's characters with zero bytes before it is released.
inline void wipeText(std::string& text) {
  OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

}  // namespace qv::audio
