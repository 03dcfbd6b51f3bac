// One namespace's local state as it is kept in memory and in its file: the
// server copy, the pending writes and the done marks.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "account_docs/doc_types.h"

namespace qv::docs {

using Json = nlohmann::json;

// A map that iterates in insertion order; replacing a value keeps its place.
template <class V>
class InsertionMap {
 public:
  using Item = std::pair<std::string, V>;

  V* find(const std::string& key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &it->second->second;
  }
  const V* find(const std::string& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &it->second->second;
  }
  bool contains(const std::string& key) const { return index_.count(key) != 0; }
  void put(const std::string& key, V value) {
    if (V* existing = find(key)) {
      *existing = std::move(value);
      return;
    }
    items_.emplace_back(key, std::move(value));
    index_.emplace(key, std::prev(items_.end()));
  }
  bool erase(const std::string& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return false;
    items_.erase(it->second);
    index_.erase(it);
    return true;
  }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::list<Item> items_;
  std::unordered_map<std::string, typename std::list<Item>::iterator> index_;
};

// The server's copy of a key, or the local copy of an acknowledged write.
struct DocEntry {
  Json value;  // null when deleted
  std::int64_t stamp = 0;
  std::int64_t version = 0;
  bool deleted = false;
  bool operator==(const DocEntry&) const = default;
};

// A write not yet acknowledged. Compared by identity: a newer write
// replaces the object, so an acknowledgement of the older one leaves it.
struct DocOp {
  DocOpKind kind = DocOpKind::set;
  Json value;  // null for del
  std::int64_t stamp = 0;
};
using DocOpPtr = std::shared_ptr<const DocOp>;

struct DocState {
  std::int64_t version = 0;
  InsertionMap<DocEntry> base;
  InsertionMap<DocOpPtr> pending;
  std::set<std::string> done;
};

// The merge rule of a pending write over a server entry: whether the entry
// stands (the write loses or changes nothing) ...
bool mergeKeepsBase(const DocOp& op, const DocEntry* base);
// ... and otherwise the entry the write makes.
DocEntry mergedEntry(const DocOp& op, const DocEntry* base);
// The key's entry with its pending write folded in; none without either.
std::optional<DocEntry> effectiveEntry(const DocState& state, const std::string& key);
// Null when there is no entry or it is deleted.
Json effectiveValue(const DocState& state, const std::string& key);
// The same without a copy; valid until the state changes.
const Json& effectiveValueRef(const DocState& state, const std::string& key);
// Equal values, or values with the same JSON text.
bool sameValue(const Json& a, const Json& b);
// The UTF-8 length of the value's JSON text.
std::size_t jsonSize(const Json& value);
std::string jsonText(const Json& value);

// 1 to 96 bytes of UTF-8, no control character below U+0020, no U+007F.
bool isValidDocKey(std::string_view key);

// The local file: {"v":1,"version":..,"base":{..},"pending":{..},"done":[..]}.
std::string encodeDocFile(const DocState& state);
// Adds what the text holds to `state`, keeping keys it has already; members
// that are malformed are skipped one by one. False when the text is not a
// readable file at all (the caller then starts from version 0).
bool decodeDocFile(std::string_view text, DocState& state);

// The store key of one account's namespace.
std::string docFileKey(const std::string& accountId, const std::string& namespaceName);

}  // namespace qv::docs
