// What the stage reads of a game session controller. The controller
// implements it, so the stage links no session code.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/subscription.h"
#include "games_core/json.h"

namespace qv::games {
class GameSounds;
}

namespace qv::stage {

class StageEventBus;

class StageSource {
 public:
  virtual ~StageSource() = default;
  virtual bool stageFinished() const = 0;
  virtual bool stagePlaying() const = 0;
  // {"active", "running", "totalMs", "remainingMs"} of the turn clock.
  virtual games::Json stageTimerView() const = 0;
  virtual std::optional<std::string> stageSessionId() const = 0;
  // The local player's current game view.
  virtual games::Json stageGameView() const = 0;
  virtual std::string stagePeerName() const = 0;
  virtual std::optional<std::string> stageTurnHolder() const = 0;
  virtual std::string stageSelfId() const = 0;
  virtual std::optional<std::string> stageWinner() const = 0;
  virtual StageEventBus& stageBus() = 0;
  virtual games::GameSounds* stageSounds() = 0;
  virtual base::Subscription listenStage(std::function<void()> fn) = 0;

  // The style the stage is dressed in: the current definition's id, the
  // session's pack and style seed, and whether the pack is fixed for it.
  virtual std::optional<std::string> stageGameId() const { return std::nullopt; }
  virtual std::string stagePackId() const { return "flat"; }
  virtual std::int64_t stageStyleSeed() const { return 0; }
  virtual bool stagePackFixed() const { return false; }
};

}  // namespace qv::stage
