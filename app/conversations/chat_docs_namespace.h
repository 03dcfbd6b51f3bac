// What the chat documents need of the account's synced document namespace
// "chat": effective values by key, local writes, and the sets of keys whose
// effective value changed (local writes at once, remote ones once merged).
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/broadcast.h"

namespace qv::conv {

using KeySet = std::set<std::string>;

class ChatDocsNamespace {
 public:
  virtual ~ChatDocsNamespace() = default;
  // The effective value when it is a JSON object.
  virtual std::optional<nlohmann::json> getMap(std::string_view key) const = 0;
  // The effective value when it is a string.
  virtual std::optional<std::string> getString(std::string_view key) const = 0;
  // Keys with an effective (not deleted) value that begin with the prefix.
  virtual std::vector<std::string> keysWithPrefix(std::string_view prefix) const = 0;
  // Ignored for an invalid key or when the value is already the effective one.
  virtual void set(const std::string& key, nlohmann::json value) = 0;
  // Ignored for an invalid key or a key without a value.
  virtual void remove(const std::string& key) = 0;
  virtual base::Broadcast<KeySet>& changedKeys() = 0;
};

// A namespace kept in memory only, with the namespace's key rules; remote
// changes arrive through applyRemote.
class MemoryChatDocsNamespace final : public ChatDocsNamespace {
 public:
  std::optional<nlohmann::json> getMap(std::string_view key) const override;
  std::optional<std::string> getString(std::string_view key) const override;
  std::vector<std::string> keysWithPrefix(std::string_view prefix) const override;
  void set(const std::string& key, nlohmann::json value) override;
  void remove(const std::string& key) override;
  base::Broadcast<KeySet>& changedKeys() override { return changed_; }

  // A merged server change: a value for each key, none to delete it.
  void applyRemote(
      const std::vector<std::pair<std::string, std::optional<nlohmann::json>>>& changes);
  // Later writes are ignored.
  void dispose() { disposed_ = true; }
  const std::map<std::string, nlohmann::json>& values() const { return values_; }

  // 1 to 96 UTF-8 bytes, no code point below 32 and no 127.
  static bool validKey(std::string_view key) noexcept;

 private:
  std::map<std::string, nlohmann::json> values_;
  base::Broadcast<KeySet> changed_;
  bool disposed_ = false;
};

}  // namespace qv::conv
