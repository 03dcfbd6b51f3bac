// The effect package's review file: per effect a verdict, stars, a note, a
// strobe flag and a date. Rejected and strobe-flagged effects are never
// played by the stage's routing.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace qv::base {
class AssetBundle;
}

namespace qv::fx {

enum class FxDecision { undecided, keep, maybe, reject };

// The decision named exactly so, else undecided.
FxDecision parseFxDecision(std::string_view name) noexcept;
const char* fxDecisionName(FxDecision decision) noexcept;

struct FxDecisionEntry {
  FxDecision decision = FxDecision::undecided;
  int stars = 0;  // 0..5
  std::string note;
  bool strobeFlag = false;
  std::string date;

  // Members missing or of another type take the defaults.
  static FxDecisionEntry fromJson(const nlohmann::json& object);
  nlohmann::json toJson() const;

  friend bool operator==(const FxDecisionEntry&, const FxDecisionEntry&) = default;
};

class FxDecisions {
 public:
  static constexpr const char* kAssetPath = "packages/quorvanta_game_fx/docs/FX_DECISIONS.json";

  FxDecisions() = default;

  // Empty unless the text is a JSON object; members that are not objects
  // are skipped.
  static FxDecisions parse(std::string_view text);
  // The shipped file through the root asset bundle; empty when unreadable.
  static FxDecisions load();
  static FxDecisions load(base::AssetBundle& bundle);

  const std::map<std::string, FxDecisionEntry, std::less<>>& entries() const noexcept {
    return entries_;
  }
  const FxDecisionEntry* entry(std::string_view name) const;
  std::set<std::string> rejected() const;
  bool isRejected(std::string_view name) const;
  std::set<std::string> strobeFlagged() const;
  bool empty() const noexcept { return entries_.empty(); }

 private:
  std::map<std::string, FxDecisionEntry, std::less<>> entries_;
};

}  // namespace qv::fx
