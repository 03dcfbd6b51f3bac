/*
 * Keeps secrets behind a method channel, with a cache and a queue in front. A store call goes to a
 * static State coroutine, which waits for its turn, looks in the cache and only then asks the
 * backend; the channel backend forwards to the client, which uses callPersistence. The cache
 * changes only after the backend has succeeded, so a failure leaves it as it was.
 */
#include "persistence/native_secure_secret_store.h"

#include <map>

#include "base/async_result.h"
#include "base/qt_scheduler.h"
#include "engine/method_channel.h"
#include "persistence/channel_call.h"

namespace qv::persistence {

namespace {

constexpr const char* kSecureChannel = "quorvanta_persistence/secure";

// Owns its share of the channel and its key, so it needs nothing from the client object while
// suspended.
QCoro::Task<std::optional<std::string>> readSecretText(
    std::shared_ptr<engine::MethodChannel> channel, std::string key) {
  auto value = co_await callPersistence(std::move(channel), "readSecret", std::move(key));
  co_return optionalText(value, "readSecret");
}

}  // namespace

MethodChannelQuorvantaSecurePersistence::MethodChannelQuorvantaSecurePersistence(
    engine::BinaryMessenger& messenger)
    : channel_(std::make_shared<engine::MethodChannel>(messenger, kSecureChannel)) {}

QCoro::Task<std::optional<std::string>> MethodChannelQuorvantaSecurePersistence::readSecret(
    std::string key) {
  return readSecretText(channel_, std::move(key));
}

QCoro::Task<void> MethodChannelQuorvantaSecurePersistence::writeSecret(std::string key,
                                                                       std::string value) {
  co_await callPersistence(channel_, "writeSecret", std::move(key), std::move(value));
}

QCoro::Task<void> MethodChannelQuorvantaSecurePersistence::deleteSecret(std::string key) {
  co_await callPersistence(channel_, "deleteSecret", std::move(key));
}

ChannelSecretBackend::ChannelSecretBackend(engine::BinaryMessenger& messenger)
    : client_(std::make_shared<MethodChannelQuorvantaSecurePersistence>(messenger)) {}

QCoro::Task<std::optional<std::string>> ChannelSecretBackend::read(std::string key) {
  return client_->readSecret(std::move(key));
}

QCoro::Task<void> ChannelSecretBackend::write(std::string key, std::string value) {
  return client_->writeSecret(std::move(key), std::move(value));
}

QCoro::Task<void> ChannelSecretBackend::remove(std::string key) {
  return client_->deleteSecret(std::move(key));
}

// Operations keep the state alive, so a store dropped while calls are in
// flight still finishes them safely.
struct NativeSecureSecretStore::State {
  std::shared_ptr<SecretBackend> backend;
  // A missing entry means the key's state is unknown, nullopt means it is known to have no secret,
  // and a string is the known value.
  std::map<std::string, std::optional<std::string>> cache;
  base::QtScheduler scheduler;
  // Must stay below scheduler: members are initialised in declaration order and the queue is built
  // from it.
  base::SerialChain queue{scheduler};

  static QCoro::Task<std::optional<std::string>> read(std::shared_ptr<State> self,
                                                      std::string key) {
    // Taken before the cache lookup, so that the lookup sees what earlier operations recorded. The
    // local holds the turn until the coroutine ends, by return or by exception.
    auto turn = co_await self->queue.turn();
    // A copy: co_return of an lvalue would move the cached value out.
    if (auto it = self->cache.find(key); it != self->cache.end()) {
      co_return std::optional<std::string>(it->second);
    }
    auto value = co_await self->backend->read(key);
    // Absence is cached too, so a second read of a missing key makes no call.
    self->cache[key] = value;
    co_return value;
  }

  static QCoro::Task<void> write(std::shared_ptr<State> self, std::string key, std::string value) {
    auto turn = co_await self->queue.turn();
    // A key cached as absent never equals a string, so writing "" to it still reaches the backend.
    if (auto it = self->cache.find(key); it != self->cache.end() && it->second == value) {
      co_return;
    }
    // Passes copies, because key and value are both needed for the cache entry afterwards.
    co_await self->backend->write(key, value);
    self->cache[key] = std::move(value);
  }

  static QCoro::Task<void> remove(std::shared_ptr<State> self, std::string key) {
    auto turn = co_await self->queue.turn();
    // Skips only a key known to be absent; an unknown key still goes to the backend.
    if (auto it = self->cache.find(key); it != self->cache.end() && !it->second) co_return;
    co_await self->backend->remove(key);
    self->cache[key] = std::nullopt;
  }
};

NativeSecureSecretStore::NativeSecureSecretStore(std::shared_ptr<SecretBackend> backend)
    : state_(std::make_shared<State>()) {
  state_->backend = std::move(backend);
}

NativeSecureSecretStore::~NativeSecureSecretStore() = default;

QCoro::Task<std::optional<std::string>> NativeSecureSecretStore::readSecret(std::string key) {
  return State::read(state_, std::move(key));
}

QCoro::Task<void> NativeSecureSecretStore::writeSecret(std::string key, std::string value) {
  return State::write(state_, std::move(key), std::move(value));
}

QCoro::Task<void> NativeSecureSecretStore::deleteSecret(std::string key) {
  return State::remove(state_, std::move(key));
}

}  // namespace qv::persistence
