// A plain store in memory, with faults.
#pragma once

#include <QCoroTask>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "persistence/app_persistence.h"

namespace qv::v2::testing {

// Entries sit in a public map that a test can fill and inspect directly. Each fail flag makes its
// operation throw before the map or the write count changes.
class MemoryStore final : public persistence::AppPersistence {
 public:
  std::map<std::string, std::string> values;
  bool failReads = false;
  bool failWrites = false;
  bool failRemoves = false;
  // Counts writes that reached the map; failed writes and removes leave it alone.
  int writes = 0;

  QCoro::Task<std::optional<std::string>> read(std::string key) override {
    // The body is a coroutine, so the error surfaces where the task is awaited, not at the call.
    if (failReads) throw std::runtime_error("store unavailable");
    auto it = values.find(key);
    co_return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  QCoro::Task<void> write(std::string key, std::string value) override {
    if (failWrites) throw std::runtime_error("store unavailable");
    ++writes;
    values[key] = std::move(value);
    co_return;
  }
  QCoro::Task<void> remove(std::string key) override {
    if (failRemoves) throw std::runtime_error("store unavailable");
    values.erase(key);
    co_return;
  }
};

}  // namespace qv::v2::testing
