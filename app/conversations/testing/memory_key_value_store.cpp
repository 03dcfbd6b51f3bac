/*
 * Keeps the values in a map and logs each operation before it may fail. The three operations share
 * one sequence: the optional delay, then the check, then the work on the map. A failing write or
 * remove therefore leaves the stored value as it was.
 */
#include "conversations/testing/memory_key_value_store.h"

#include <algorithm>

namespace qv::conv::testing {

// Logging comes before the throw, so count includes failed operations too.
void MemoryKeyValueStore::check(const std::string& op, const std::string& key) {
  log.push_back(op + " " + key);
  if (failAll || failing.count(key)) throw StoreFailure();
}

QCoro::Task<std::optional<std::string>> MemoryKeyValueStore::read(std::string key) {
  if (slow) co_await slow->delay(latency);
  check("read", key);
  auto it = values.find(key);
  if (it == values.end()) co_return std::nullopt;
  co_return std::string(it->second);
}

// Key and value are taken by value because they are still needed after the delay has suspended the
// coroutine.
QCoro::Task<> MemoryKeyValueStore::write(std::string key, std::string value) {
  if (slow) co_await slow->delay(latency);
  check("write", key);
  values[key] = std::move(value);
  co_return;
}

QCoro::Task<> MemoryKeyValueStore::remove(std::string key) {
  if (slow) co_await slow->delay(latency);
  check("remove", key);
  values.erase(key);
  co_return;
}

int MemoryKeyValueStore::count(const std::string& entry) const {
  return static_cast<int>(std::count(log.begin(), log.end(), entry));
}

}  // namespace qv::conv::testing
