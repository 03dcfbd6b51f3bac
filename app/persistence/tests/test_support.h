/*
 * Lets tests look at how a store's coroutine ended without handling exceptions themselves. capture
 * awaits a task and stores its value or its exception in an Outcome, and run does the same while
 * blocking until it is finished. FakeSecretStore replaces the platform store and counts reads and
 * writes per key.
 */
#pragma once

#include <QCoroTask>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <variant>

#include "persistence/persistence_error.h"
#include "persistence/secret_store.h"
#include "persistence/vault_secret_store.h"

namespace qv::persistence::testing {

// What one store operation ended with.
template <typename T>
struct Outcome {
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  // Stays empty after a failure. For a void task it holds a monostate, so ok() works the same for
  // every type.
  std::optional<Value> value;
  std::exception_ptr error;

  bool ok() const { return value.has_value(); }
  // Empty on success; an exception not derived from std::exception gives "unknown".
  std::string errorText() const {
    if (!error) return {};
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      return e.what();
    } catch (...) {
      return "unknown";
    }
  }
  // Gives nullopt both for success and for an error other than VaultOpenError.
  std::optional<VaultState> vaultState() const {
    if (!error) return std::nullopt;
    try {
      std::rethrow_exception(error);
    } catch (const VaultOpenError& e) {
      return e.state();
    } catch (...) {
      return std::nullopt;
    }
  }
};

// Turns an exception into data, so several operations can be started together and examined later
// in any order.
template <typename T>
QCoro::Task<Outcome<T>> capture(QCoro::Task<T> task) {
  Outcome<T> out;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
      out.value.emplace();
    } else {
      out.value = co_await task;
    }
  } catch (...) {
    out.error = std::current_exception();
  }
  co_return out;
}

// Runs the operation to its end on a nested event loop.
template <typename T>
Outcome<T> run(QCoro::Task<T> task) {
  return QCoro::waitFor(capture(std::move(task)));
}

// A platform secure store in memory, with failures on demand.
class FakeSecretStore : public ListableSecretStore {
 public:
  QCoro::Task<std::optional<std::string>> readSecret(std::string key) override {
    // Counted before the refusal, so failed attempts are included.
    ++reads[key];
    if (failReads.count(key))
      throw PlatformChannelError::answered("secure_read_failed", "read refused");
    auto it = values.find(key);
    co_return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  QCoro::Task<void> writeSecret(std::string key, std::string value) override {
    ++writes[key];
    if (failWrites) throw PlatformChannelError::answered("secure_write_failed", "write refused");
    values[key] = std::move(value);
    co_return;
  }
  QCoro::Task<void> deleteSecret(std::string key) override {
    values.erase(key);
    // Makes this function a coroutine even though it never waits.
    co_return;
  }

  std::map<std::string, std::string> values;
  std::map<std::string, int> reads;
  std::map<std::string, int> writes;
  std::set<std::string> failReads;
  bool failWrites = false;
};

}  // namespace qv::persistence::testing
