/*
 * Checks, creates and loads the installation's client id. Loading prefers a valid stored id; a
 * failed read, a missing value and a malformed one all lead to a new id, which is then written
 * back.
 */
#include "main/client_id.h"

#include <openssl/rand.h>

#include <stdexcept>

#include "persistence/app_persistence.h"

namespace qv::app {

bool isClientId(std::string_view text) {
  // 15 is the 7 characters of the prefix plus the 8 that follow; the loop checks only those 8.
  if (text.size() != 15 || !text.starts_with("client_")) return false;
  for (char c : text.substr(7)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

std::string newClientId() {
  static constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string id = "client_";
  while (id.size() < 15) {
    unsigned char byte = 0;
    if (RAND_bytes(&byte, 1) != 1) throw std::runtime_error("no secure random source");
    // 252 = 7 * 36: drawing below it keeps every character equally likely.
    if (byte < 252) id.push_back(kAlphabet[byte % 36]);
  }
  return id;
}

QCoro::Task<std::string> loadOrCreateClientId(persistence::AppPersistence& plain) {
  std::optional<std::string> stored;
  try {
    stored = co_await plain.read(kClientIdKey);
  } catch (...) {
  }
  if (stored && isClientId(*stored)) co_return std::string(*stored);
  std::string id = newClientId();
  // The new id is returned even if this write fails.
  try {
    co_await plain.write(kClientIdKey, id);
  } catch (...) {
  }
  co_return id;
}

}  // namespace qv::app
