// A key-value store in memory for the cache's tests: it counts what it is
// asked and fails on request.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/scheduler.h"
#include "conversations/conversation_cache.h"

namespace qv::conv::testing {

class StoreFailure : public std::runtime_error {
 public:
  StoreFailure() : std::runtime_error("store failure") {}
};

class MemoryKeyValueStore final : public ConversationKeyValueStore {
 public:
  std::map<std::string, std::string> values;
  // Operations on these keys fail (all keys when failAll is set).
  std::set<std::string> failing;
  bool failAll = false;
  std::vector<std::string> log;  // "read k", "write k", "remove k"
  // When set, every operation takes this long on the scheduler.
  base::Scheduler* slow = nullptr;
  base::Millis latency{10};

  QCoro::Task<std::optional<std::string>> read(std::string key) override;
  QCoro::Task<> write(std::string key, std::string value) override;
  QCoro::Task<> remove(std::string key) override;

  int count(const std::string& entry) const;

 private:
  void check(const std::string& op, const std::string& key);
};

}  // namespace qv::conv::testing
