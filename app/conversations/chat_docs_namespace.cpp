/*
 * Keeps the documents in a sorted map and announces the keys whose value changed. Local writes
 * emit one key each, a remote batch one set, and both store before they emit, so a listener reads
 * the new state. After disposal writes are ignored while reads still answer.
 */
#include "conversations/chat_docs_namespace.h"

namespace qv::conv {

bool MemoryChatDocsNamespace::validKey(std::string_view key) noexcept {
  if (key.empty() || key.size() > 96) return false;
  // Read as unsigned, UTF-8 bytes from 128 up pass; as signed chars they would be negative and
  // fail the test below 32.
  for (unsigned char c : key) {
    if (c < 32 || c == 127) return false;
  }
  return true;
}

std::optional<nlohmann::json> MemoryChatDocsNamespace::getMap(std::string_view key) const {
  auto it = values_.find(std::string(key));
  if (it == values_.end() || !it->second.is_object()) return std::nullopt;
  return it->second;
}

std::optional<std::string> MemoryChatDocsNamespace::getString(std::string_view key) const {
  auto it = values_.find(std::string(key));
  if (it == values_.end() || !it->second.is_string()) return std::nullopt;
  return it->second.get<std::string>();
}

std::vector<std::string> MemoryChatDocsNamespace::keysWithPrefix(std::string_view prefix) const {
  std::vector<std::string> keys;
  // In the sorted map keys sharing a prefix are adjacent, so the walk can stop at the first that
  // differs.
  for (auto it = values_.lower_bound(std::string(prefix));
       it != values_.end() && std::string_view(it->first).starts_with(prefix); ++it) {
    keys.push_back(it->first);
  }
  return keys;
}

void MemoryChatDocsNamespace::set(const std::string& key, nlohmann::json value) {
  if (disposed_ || !validKey(key)) return;
  auto it = values_.find(key);
  if (it != values_.end() && it->second == value) return;
  values_[key] = std::move(value);
  changed_.emit(KeySet{key});
}

void MemoryChatDocsNamespace::remove(const std::string& key) {
  if (disposed_ || !validKey(key)) return;
  if (values_.erase(key) == 0) return;
  changed_.emit(KeySet{key});
}

void MemoryChatDocsNamespace::applyRemote(
    const std::vector<std::pair<std::string, std::optional<nlohmann::json>>>& changes) {
  if (disposed_) return;
  KeySet changed;
  // Deleting an absent key or repeating the present value adds nothing to the set, so a batch
  // without effect emits nothing.
  for (const auto& [key, value] : changes) {
    auto it = values_.find(key);
    if (!value) {
      if (it != values_.end()) {
        values_.erase(it);
        changed.insert(key);
      }
    } else if (it == values_.end() || it->second != *value) {
      values_[key] = *value;
      changed.insert(key);
    }
  }
  if (!changed.empty()) changed_.emit(changed);
}

}  // namespace qv::conv
