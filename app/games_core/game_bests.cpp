/*
 * Keeps integers under text keys in one process-wide store and reports changes to two optional
 * callbacks. record, set and storeSynced each compare with the present value, store, and only then
 * announce, so a callback that reads the store sees the new value. The store has no lock, so calls
 * must not overlap between threads.
 */
#include "games_core/game_bests.h"

#include <unordered_map>

#include "games_core/json_read.h"

namespace qv::games {

namespace {

// index gives each key's position in entries, which keeps the order of first storing. Removing a
// single entry would shift the later positions and break the index.
struct BestsStore {
  std::vector<GameBests::Entry> entries;
  std::unordered_map<std::string, std::size_t> index;
  GameBests::ChangedCallback onChanged;
  GameBests::RecordCallback onRecord;
  bool muted = false;

  // The pointer is good only until a new key is put, which may move the entries.
  std::int64_t* find(std::string_view key) {
    auto it = index.find(std::string(key));
    return it == index.end() ? nullptr : &entries[it->second].second;
  }
  void put(const std::string& key, std::int64_t value) {
    if (auto* v = find(key)) {
      *v = value;
      return;
    }
    index.emplace(key, entries.size());
    entries.emplace_back(key, value);
  }
};

BestsStore& store() {
  static BestsStore s;
  return s;
}

// Callbacks may replace themselves or store again; call copies.
void announce(const std::string& key, std::int64_t value, bool isRecord, bool toRecord) {
  auto changed = store().onChanged;
  if (changed) changed();
  if (!toRecord) return;
  // Fetched after changed has run, so a record callback replaced there is already the one called.
  auto record = store().onRecord;
  if (record) record(key, value, isRecord);
}

}  // namespace

std::int64_t GameBests::of(std::string_view key) {
  auto* v = store().find(key);
  return v ? *v : 0;
}

bool GameBests::record(const std::string& key, std::int64_t value) {
  auto& s = store();
  if (s.muted) return false;
  auto* v = s.find(key);
  // A missing key counts as 0, so a first value of 0 or less is not stored. With 5 stored, 5 is
  // refused and 6 accepted.
  if ((v ? *v : 0) >= value) return false;
  s.put(key, value);
  announce(key, value, true, true);
  return true;
}

void GameBests::set(const std::string& key, std::int64_t value) {
  auto& s = store();
  if (s.muted) return;
  // Here a missing key differs from 0: setting 0 on a new key stores and announces it.
  if (auto* v = s.find(key); v && *v == value) return;
  s.put(key, value);
  announce(key, value, false, true);
}

void GameBests::storeSynced(const std::string& key, std::int64_t value) {
  auto& s = store();
  if (auto* v = s.find(key); v && *v == value) return;
  s.put(key, value);
  announce(key, value, false, false);
}

void GameBests::load(const Json& value) {
  if (!value.is_object()) return;
  auto& s = store();
  for (auto it = value.begin(); it != value.end(); ++it) {
    auto v = integerOf(it.value());
    if (!v) continue;
    auto* present = s.find(it.key());
    if (*v > (present ? *present : 0)) s.put(it.key(), *v);
  }
}

std::vector<GameBests::Entry> GameBests::entries() {
  return store().entries;
}

// The callbacks and the muted state stay as they are.
void GameBests::clear() {
  store().entries.clear();
  store().index.clear();
}

Json GameBests::toJson() {
  Json j = Json::object();
  for (const auto& [k, v] : store().entries) j[k] = v;
  return j;
}

void GameBests::setOnChanged(ChangedCallback cb) {
  store().onChanged = std::move(cb);
}
void GameBests::setOnRecord(RecordCallback cb) {
  store().onRecord = std::move(cb);
}
void GameBests::setMuted(bool muted) {
  store().muted = muted;
}
bool GameBests::muted() {
  return store().muted;
}

}  // namespace qv::games
