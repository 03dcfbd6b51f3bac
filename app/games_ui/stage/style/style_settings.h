// The user's style preferences: one shared object for the process, stored
// and synced as JSON text, and the rule that picks the next game's pack.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/broadcast.h"
#include "games_ui/stage/model/stage_enums.h"

namespace qv::stage {

class StyleSettings {
 public:
  // Draws an integer in [0, bound).
  using RandomInt = std::function<int(int bound)>;
  static constexpr std::size_t kRecent = 4;
  static constexpr int kMaxDepth = 16;

  StyleSettings() = default;
  StyleSettings(const StyleSettings&) = delete;
  StyleSettings& operator=(const StyleSettings&) = delete;

  static StyleSettings& shared();

  StyleMode mode = StyleMode::shuffle;
  std::string pin = "neon";
  std::map<std::string, std::string> per;
  std::optional<TurnVariant> turn;
  std::optional<StageQuality> quality;
  bool full = false;
  bool rm = false;
  bool hap = true;
  bool pause = true;
  // Oldest first; not stored.
  std::deque<std::string> recent;

  std::string toJsonString() const;
  // False, changing nothing, unless the text is a JSON object (nesting is
  // capped: the text comes from other devices too).
  bool applyJsonString(std::string_view text);

  std::string pick(std::string_view gameId);
  bool pinsPack(std::string_view gameId) const;
  // A fresh unseeded generator per pick unless one is given.
  void setRandomForTest(RandomInt random) { random_ = std::move(random); }

  base::Subscription listen(std::function<void()> fn) { return changed_.subscribe(std::move(fn)); }
  void notify() { changed_.emit(); }

 private:
  std::string shufflePick(const std::vector<std::string_view>& candidates);

  RandomInt random_;
  base::Broadcast<> changed_;
};

}  // namespace qv::stage
