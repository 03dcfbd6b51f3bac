#pragma once

#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qv::engine {
class BinaryMessenger;
class MethodChannel;
}  // namespace qv::engine

namespace qv::persistence {

// The plain store: string values by string key. None (no value) differs
// from the empty string. Failures arrive as exceptions (PlatformChannelError).
class AppPersistence {
 public:
  virtual ~AppPersistence() = default;
  virtual QCoro::Task<std::optional<std::string>> read(std::string key) = 0;
  virtual QCoro::Task<void> write(std::string key, std::string value) = 0;
  // Removing a key that has no value succeeds.
  virtual QCoro::Task<void> remove(std::string key) = 0;
};

// The three operations as plain functions, for services that take a
// function-backed key-value store.
struct AppPersistenceFunctions {
  std::function<QCoro::Task<std::optional<std::string>>(std::string key)> read;
  std::function<QCoro::Task<void>(std::string key, std::string value)> write;
  std::function<QCoro::Task<void>(std::string key)> remove;
};

// Client of "quorvanta_persistence/plain".
class MethodChannelQuorvantaPersistence {
 public:
  // The messenger must outlive every call made through this client.
  explicit MethodChannelQuorvantaPersistence(engine::BinaryMessenger& messenger);
  QCoro::Task<std::optional<std::string>> read(std::string key);
  QCoro::Task<void> write(std::string key, std::string value);
  QCoro::Task<void> remove(std::string key);

 private:
  std::shared_ptr<engine::MethodChannel> channel_;
};

// The plain store over the plug-in: every operation is one channel call,
// with no cache and no queue.
class NativeAppPersistence : public AppPersistence {
 public:
  explicit NativeAppPersistence(engine::BinaryMessenger& messenger);
  QCoro::Task<std::optional<std::string>> read(std::string key) override;
  QCoro::Task<void> write(std::string key, std::string value) override;
  QCoro::Task<void> remove(std::string key) override;
  AppPersistenceFunctions functions() const;

 private:
  std::shared_ptr<MethodChannelQuorvantaPersistence> channel_;
};

}  // namespace qv::persistence
