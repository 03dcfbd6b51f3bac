#pragma once
// The process-wide store of personal bests and small per-game settings
// (integers under text keys), persisted and synced by the games module.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "games_core/json.h"

namespace qv::games {

class GameBests {
 public:
  using Entry = std::pair<std::string, std::int64_t>;
  using ChangedCallback = std::function<void()>;
  // key, value, true for a new best and false for a plain setting
  using RecordCallback = std::function<void(const std::string&, std::int64_t, bool)>;

  static std::int64_t of(std::string_view key);
  // Keeps the larger value; true when the value was stored as a new best.
  static bool record(const std::string& key, std::int64_t value);
  // Stores any value; nothing when the key holds it already.
  static void set(const std::string& key, std::int64_t value);
  // A value that arrived from the user's synced documents: stored when it
  // differs, announced through the change callback only, so that it is
  // saved but not written back. Applies while muted too: it is no result
  // of the muted game.
  static void storeSynced(const std::string& key, std::int64_t value);
  // Merges stored bests: integer entries that beat the present value. No
  // callbacks.
  static void load(const Json& value);
  static std::vector<Entry> entries();
  static void clear();
  static Json toJson();

  static void setOnChanged(ChangedCallback cb);
  static void setOnRecord(RecordCallback cb);
  // While muted, record and set change nothing.
  static void setMuted(bool muted);
  static bool muted();
};

}  // namespace qv::games
