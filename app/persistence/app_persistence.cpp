/*
 * Carries the plain store's read, write and remove to the platform plug-in over one method
 * channel. NativeAppPersistence forwards to the channel client, which makes one callPersistence
 * call per operation; a read also turns the reply into an optional string. Both classes hold their
 * lower layer by shared_ptr, so copies of it can outlast the object that handed them out.
 */
#include "persistence/app_persistence.h"

#include "engine/method_channel.h"
#include "persistence/channel_call.h"

namespace qv::persistence {

namespace {
constexpr const char* kPlainChannel = "quorvanta_persistence/plain";

// Channel and key are taken by value because a coroutine's reference parameters could dangle once
// it suspends. read() merely returns this task, so a read in progress doesn't depend on the client
// object.
QCoro::Task<std::optional<std::string>> readText(std::shared_ptr<engine::MethodChannel> channel,
                                                 std::string key) {
  auto value = co_await callPersistence(std::move(channel), "read", std::move(key));
  co_return optionalText(value, "read");
}
}  // namespace

MethodChannelQuorvantaPersistence::MethodChannelQuorvantaPersistence(
    engine::BinaryMessenger& messenger)
    : channel_(std::make_shared<engine::MethodChannel>(messenger, kPlainChannel)) {}

QCoro::Task<std::optional<std::string>> MethodChannelQuorvantaPersistence::read(std::string key) {
  return readText(channel_, std::move(key));
}

QCoro::Task<void> MethodChannelQuorvantaPersistence::write(std::string key, std::string value) {
  co_await callPersistence(channel_, "write", std::move(key), std::move(value));
}

QCoro::Task<void> MethodChannelQuorvantaPersistence::remove(std::string key) {
  co_await callPersistence(channel_, "delete", std::move(key));
}

NativeAppPersistence::NativeAppPersistence(engine::BinaryMessenger& messenger)
    : channel_(std::make_shared<MethodChannelQuorvantaPersistence>(messenger)) {}

QCoro::Task<std::optional<std::string>> NativeAppPersistence::read(std::string key) {
  return channel_->read(std::move(key));
}

QCoro::Task<void> NativeAppPersistence::write(std::string key, std::string value) {
  return channel_->write(std::move(key), std::move(value));
}

QCoro::Task<void> NativeAppPersistence::remove(std::string key) {
  return channel_->remove(std::move(key));
}

AppPersistenceFunctions NativeAppPersistence::functions() const {
  // The functions capture the client, not this, so they keep working after the
  // NativeAppPersistence is gone.
  auto channel = channel_;
  return {
      [channel](std::string key) { return channel->read(std::move(key)); },
      [channel](std::string key, std::string value) {
        return channel->write(std::move(key), std::move(value));
      },
      [channel](std::string key) { return channel->remove(std::move(key)); },
  };
}

}  // namespace qv::persistence
