// The live style state of one stage: game, pack and seed, the user's style
// settings merged with the platform's reduce-motion flag and the style
// lab's overrides, the stage's quality governor and the derived variant.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "base/broadcast.h"
#include "games_ui/stage/model/stage_enums.h"
#include "games_ui/stage/style/quality_governor.h"
#include "games_ui/stage/style/style_pack.h"
#include "games_ui/stage/style/style_variant.h"

namespace qv::stage {

class StyleSettings;

class StyleDirector {
 public:
  StyleDirector(std::optional<std::string> gameId, std::string packId, std::int64_t seed,
                bool initialFullEffects = false);
  ~StyleDirector();
  StyleDirector(const StyleDirector&) = delete;
  StyleDirector& operator=(const StyleDirector&) = delete;

  const StylePack& pack() const;
  // The resolved pack's id: an unknown id reads as "flat".
  std::string_view packId() const { return pack().id(); }
  std::int64_t seed() const noexcept { return seed_; }
  const std::optional<std::string>& gameId() const noexcept { return gameId_; }
  bool reducedMotion() const noexcept { return systemReduce_ || reduceOverride_ == true; }
  bool fullEffects() const noexcept { return fullEffects_ && !reducedMotion(); }
  int maxFlashesPerSecond() const noexcept;
  StageQuality quality() const noexcept;
  TurnVariant turnVariant() const;
  std::set<TurnExtra> extras() const;
  const StyleVariant& variant();
  QualityGovernor& governor() noexcept { return governor_; }

  std::optional<bool> reduceOverride() const noexcept { return reduceOverride_; }
  std::optional<StageQuality> qualityOverride() const noexcept { return qualityOverride_; }
  std::optional<TurnVariant> turnOverride() const noexcept { return turnOverride_; }
  const std::optional<std::set<TurnExtra>>& extrasOverride() const noexcept {
    return extrasOverride_;
  }

  bool pinned = false;
  bool followSettings = true;
  void setGameId(std::optional<std::string> gameId) { gameId_ = std::move(gameId); }

  // From every stage build; silent (the caller is building already).
  void update(bool fullEffects, const std::string& packId, bool systemReduce, std::int64_t seed);
  // Only while following the settings; silent.
  void syncSettings(const StyleSettings& settings);

  // The style lab's setters; each notifies.
  void setPack(std::string packId);
  void setFullEffects(bool on);
  void setReduceOverride(std::optional<bool> on);
  void setQualityOverride(std::optional<StageQuality> quality);
  void setTurn(std::optional<TurnVariant> variant);
  void toggleExtra(TurnExtra extra);

  std::optional<std::string> recipeFor(StageEvent event) const;

  base::Subscription listen(std::function<void()> fn) { return changed_.subscribe(std::move(fn)); }
  void dispose();

 private:
  void notify();

  std::string packIdRaw_;
  std::int64_t seed_;
  bool fullEffects_;
  bool systemReduce_ = false;
  std::optional<bool> reduceOverride_;
  std::optional<StageQuality> qualityOverride_;
  std::optional<TurnVariant> turnOverride_;
  std::optional<std::set<TurnExtra>> extrasOverride_;
  std::optional<std::string> gameId_;
  struct Cache {
    std::int64_t seed;
    std::string packId;
    std::optional<std::string> gameId;
    bool pinned;
    StyleVariant variant;
  };
  std::optional<Cache> cache_;
  QualityGovernor governor_;
  base::Subscription governorSub_;
  base::Broadcast<> changed_;
  bool disposed_ = false;
};

}  // namespace qv::stage
