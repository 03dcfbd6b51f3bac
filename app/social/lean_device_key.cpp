/*
 * Keeps one Ed25519 key in memory, rebuilt from a 32-byte seed, and signs with it. loadOrCreate
 * gets the seed from the secret store or draws a new one, and both ways end in fromSeed. Both sign
 * overloads, signer and registrationProof come down to the sign call of key_. Seed copies made
 * here are wiped once the key holds its own.
 */
#include "social/lean_device_key.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <QByteArray>

#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>

#include "persistence/secret_store.h"

namespace qv::chats {
namespace {

// The server compares these bytes, so a label of another length must fail to compile. A change
// that keeps 21 characters still passes.
static_assert(kLeanRegistrationLabel.size() == 21);

// The seed of a stored value, or none when it is not 32 bytes of Base64.
std::optional<std::array<uint8_t, 32>> decodeSeed(const std::string& stored) {
  // Without the abort option Qt skips illegal characters, and a damaged text could decode to some
  // other seed.
  auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(stored),
                                                QByteArray::AbortOnBase64DecodingErrors);
  // The size test guards the fixed copy below. A 32-byte seed is 44 Base64 characters, the last
  // one padding.
  if (!decoded || decoded.decoded.size() != 32) return std::nullopt;
  std::array<uint8_t, 32> seed{};
  std::memcpy(seed.data(), decoded.decoded.constData(), seed.size());
  // Unlike a plain memset before a free, this wipe is not optimized away.
  OPENSSL_cleanse(decoded.decoded.data(), decoded.decoded.size());
  return seed;
}

}  // namespace

LeanDeviceKey::LeanDeviceKey(std::span<const uint8_t, 32> seed)
    : key_(std::make_unique<lean::InMemoryLeanDeviceKey>(seed)) {}

LeanDeviceKey::~LeanDeviceKey() = default;

std::shared_ptr<LeanDeviceKey> LeanDeviceKey::fromSeed(std::span<const uint8_t, 32> seed) {
  // The constructor is private, so make_shared cannot reach it.
  return std::shared_ptr<LeanDeviceKey>(new LeanDeviceKey(seed));
}

// The task holds the store by reference, so the store must outlive it. A failed read throws before
// a new seed is drawn, so a store error never replaces an existing key.
QCoro::Task<std::shared_ptr<LeanDeviceKey>> LeanDeviceKey::loadOrCreate(
    persistence::FriendsSecretStore& store) {
  const std::optional<std::string> stored = co_await store.readSecret(kLeanDeviceSeedKey);
  // Empty text counts as missing. Text that does not decode falls through too, and the write below
  // replaces it, which changes the public key.
  if (stored && !stored->empty()) {
    if (auto seed = decodeSeed(*stored)) {
      auto key = fromSeed(*seed);
      OPENSSL_cleanse(seed->data(), seed->size());
      co_return key;
    }
  }
  std::array<uint8_t, 32> seed{};
  // Any result but 1 means the buffer is not random; nothing has been written yet.
  if (RAND_bytes(seed.data(), static_cast<int>(seed.size())) != 1)
    throw std::runtime_error("no secure random bytes for the device key");
  QByteArray encoded =
      QByteArray(reinterpret_cast<const char*>(seed.data()), seed.size()).toBase64();
  // The seed is stored before the key exists: a key whose seed was lost
  // would sign registrations that the next start cannot repeat.
  std::exception_ptr failure;
  // The error is parked so that the encoded seed is wiped on both paths before it is rethrown.
  try {
    co_await store.writeSecret(kLeanDeviceSeedKey, encoded.toStdString());
  } catch (...) {
    failure = std::current_exception();
  }
  OPENSSL_cleanse(encoded.data(), encoded.size());
  if (failure) {
    OPENSSL_cleanse(seed.data(), seed.size());
    std::rethrow_exception(failure);
  }
  auto key = fromSeed(seed);
  OPENSSL_cleanse(seed.data(), seed.size());
  co_return key;
}

std::array<uint8_t, 32> LeanDeviceKey::publicKey() const {
  return key_->publicKey();
}

// Relies on key_ calling back before its sign returns, because the lambda writes to these locals
// by reference.
std::vector<uint8_t> LeanDeviceKey::signNow(const std::vector<uint8_t>& bytes) const {
  std::vector<uint8_t> signature;
  std::exception_ptr error;
  key_->sign(bytes, [&](std::vector<uint8_t> sig, std::exception_ptr e) {
    signature = std::move(sig);
    error = e;
  });
  if (error) std::rethrow_exception(error);
  return signature;
}

QCoro::Task<std::vector<uint8_t>> LeanDeviceKey::sign(std::vector<uint8_t> bytes) {
  co_return signNow(bytes);
}

void LeanDeviceKey::sign(std::vector<uint8_t> bytes, SignDone done) {
  key_->sign(std::move(bytes), std::move(done));
}

// shared_from_this needs an object already owned by a shared_ptr, which fromSeed provides.
LeanSigner LeanDeviceKey::signer() {
  auto self = shared_from_this();
  return [self](std::vector<uint8_t> bytes) { return self->sign(std::move(bytes)); };
}

// The strings are taken by value so that they live in the coroutine frame while registrationBytes
// views them.
QCoro::Task<std::vector<uint8_t>> LeanDeviceKey::registrationProof(std::string clientId,
                                                                   std::string serverId,
                                                                   std::string principalId) {
  const auto pub = publicKey();
  co_return signNow(registrationBytes(clientId, pub, serverId, principalId));
}

std::vector<uint8_t> LeanDeviceKey::registrationBytes(std::string_view clientId,
                                                      std::span<const uint8_t, 32> publicKey,
                                                      std::string_view serverId,
                                                      std::string_view principalId) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::vector<uint8_t> out;
  // Four zero bytes and 64 hex digits. With ids of two characters each: 21 + 6 + 4 + 64 = 95
  // bytes, exactly what is appended.
  out.reserve(kLeanRegistrationLabel.size() + serverId.size() + principalId.size() +
              clientId.size() + 4 + 64);
  auto put = [&out](std::string_view text) { out.insert(out.end(), text.begin(), text.end()); };
  put(kLeanRegistrationLabel);
  // The zero keeps neighbours apart: ids "ab" and "c" give other bytes than "a" and "bc", as long
  // as no id contains a zero byte.
  out.push_back(0);
  put(serverId);
  out.push_back(0);
  put(principalId);
  out.push_back(0);
  put(clientId);
  out.push_back(0);
  // High half first, in lower case: 0xAF becomes "af".
  for (uint8_t b : publicKey) {
    out.push_back(static_cast<uint8_t>(kHex[b >> 4]));
    out.push_back(static_cast<uint8_t>(kHex[b & 0xf]));
  }
  return out;
}

}  // namespace qv::chats
