/*
 * Merges the style inputs of one stage into the values its views read. Stage builds push theirs
 * through update and syncSettings without notifying, while the setters and the governor's steps go
 * through notify to the listeners. The getters resolve on demand: an override wins over the pack's
 * default or the governor's level, so a change shows at the next read.
 */
#include "games_ui/stage/style/style_director.h"

#include <utility>

#include "games_ui/stage/style/fx_map.h"
#include "games_ui/stage/style/style_packs.h"
#include "games_ui/stage/style/style_settings.h"

namespace qv::stage {

StyleDirector::StyleDirector(std::optional<std::string> gameId, std::string packId,
                             std::int64_t seed, bool initialFullEffects)
    : packIdRaw_(std::move(packId)),
      seed_(seed),
      fullEffects_(initialFullEffects),
      gameId_(std::move(gameId)) {
  governorSub_ = governor_.listen([this] { notify(); });
}

StyleDirector::~StyleDirector() {
  dispose();
}

const StylePack& StyleDirector::pack() const {
  return StylePacks::resolve(packIdRaw_);
}

// Reduced motion wins over full effects: with both on the cap is 1, not 3.
int StyleDirector::maxFlashesPerSecond() const noexcept {
  if (reducedMotion()) return 1;
  return fullEffects_ ? 3 : 2;
}

StageQuality StyleDirector::quality() const noexcept {
  return qualityOverride_.value_or(governor_.quality());
}

TurnVariant StyleDirector::turnVariant() const {
  return turnOverride_.value_or(pack().turnDefault());
}

std::set<TurnExtra> StyleDirector::extras() const {
  return extrasOverride_ ? *extrasOverride_ : pack().extrasDefault();
}

// Rebuilt only when one of the four key fields differs. Brightness needs no key of its own because
// it is read from the pack the id names. The reference points into the cache, so a later rebuild
// changes what it reads.
const StyleVariant& StyleDirector::variant() {
  const std::string id(packId());
  if (!cache_ || cache_->seed != seed_ || cache_->packId != id || cache_->gameId != gameId_ ||
      cache_->pinned != pinned) {
    const bool light = pack().brightness() == Brightness::light;
    cache_ = Cache{seed_, id, gameId_, pinned,
                   StyleVariant::of(pinned, gameId_.value_or(""), light, id, seed_)};
  }
  return cache_->variant;
}

void StyleDirector::update(bool fullEffects, const std::string& packId, bool systemReduce,
                           std::int64_t seed) {
  fullEffects_ = fullEffects;
  if (packIdRaw_ != packId) packIdRaw_ = packId;
  systemReduce_ = systemReduce;
  seed_ = seed;
}

void StyleDirector::syncSettings(const StyleSettings& settings) {
  if (!followSettings) return;
  fullEffects_ = settings.full;
  qualityOverride_ = settings.quality;
  turnOverride_ = settings.turn;
  // Off clears the override rather than forcing motion on, so the platform's flag still decides.
  reduceOverride_ = settings.rm ? std::optional<bool>(true) : std::nullopt;
}

// Drops the turn and extras overrides so that the new pack's defaults show; quality and reduced
// motion keep theirs.
void StyleDirector::setPack(std::string packId) {
  packIdRaw_ = std::move(packId);
  turnOverride_.reset();
  extrasOverride_.reset();
  notify();
}

void StyleDirector::setFullEffects(bool on) {
  fullEffects_ = on;
  notify();
}

void StyleDirector::setReduceOverride(std::optional<bool> on) {
  reduceOverride_ = on;
  notify();
}

void StyleDirector::setQualityOverride(std::optional<StageQuality> quality) {
  qualityOverride_ = quality;
  notify();
}

void StyleDirector::setTurn(std::optional<TurnVariant> variant) {
  turnOverride_ = variant;
  notify();
}

// Starts from the effective set, so the first toggle copies the pack's defaults into the override:
// with intro and finisher as defaults, toggling intro leaves an override of finisher alone. An
// emptied set still counts as an override.
void StyleDirector::toggleExtra(TurnExtra extra) {
  std::set<TurnExtra> next = extras();
  if (!next.erase(extra)) next.insert(extra);
  extrasOverride_ = std::move(next);
  notify();
}

std::optional<std::string> StyleDirector::recipeFor(StageEvent event) const {
  return GameFxMaps::recipeFor(gameId_.value_or(""), event, pack().fx());
}

void StyleDirector::notify() {
  if (!disposed_) changed_.emit();
}

// Runs again from the destructor, hence the guard. Afterwards the setters still store values but
// notify stays silent.
void StyleDirector::dispose() {
  if (disposed_) return;
  governorSub_ = {};
  governor_.dispose();
  disposed_ = true;
}

}  // namespace qv::stage
