// The observable summary of the running game that the stage paints from,
// and the snapshot of mood, turn, clock progress and phase that pack
// backgrounds read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/broadcast.h"
#include "games_ui/stage/model/observable_flag.h"
#include "games_ui/stage/model/stage_event_bus.h"

namespace qv::base {
class Clock;
}
namespace qv::games {
class GameSounds;
}

namespace qv::stage {

struct StageState {
  StageMood mood = StageMood::calm;
  bool myTurn = false;
  double progress = 0;
  StagePhase phase = StagePhase::playing;
  friend bool operator==(const StageState&, const StageState&) = default;
};

class StageModel {
 public:
  // Without a bus the model makes one and owns it; only an owned bus is
  // closed with the model.
  explicit StageModel(const base::Clock& clock, games::GameSounds* sounds = nullptr,
                      StageEventBus* bus = nullptr);
  virtual ~StageModel();
  StageModel(const StageModel&) = delete;
  StageModel& operator=(const StageModel&) = delete;

  StageEventBus& bus() noexcept { return *bus_; }
  bool ownsBus() const noexcept { return owned_ != nullptr; }
  games::GameSounds* sounds() const noexcept { return sounds_; }
  ObservableFlag& turnShift() noexcept { return turnShift_; }
  ObservableFlag& intro() noexcept { return intro_; }

  std::string selfName = "You";
  std::string peerName;
  bool myTurn = false;
  bool openTurn = false;
  StagePhase phase = StagePhase::playing;
  StageOutcome outcome = StageOutcome::none;
  int round = 1;
  // Present together or not at all.
  std::optional<int> lives;
  std::optional<int> maxLives;

  bool timerActive() const noexcept { return timerActive_; }
  bool timerRunning() const noexcept { return timerRunning_; }
  std::int64_t timerTotalMs() const noexcept { return timerTotalMs_; }
  std::int64_t timerRemainingMs() const noexcept { return timerRemainingMs_; }

  struct Update {
    std::optional<bool> myTurn;
    std::optional<StagePhase> phase;
    std::optional<StageOutcome> outcome;
    std::optional<int> round;
  };
  // Given values replace; listeners hear once, also when nothing changed.
  void update(const Update& values = {});
  // Stores the clock and stamps it; does not notify.
  void setTimer(std::int64_t remainingMs, bool running, bool active, std::int64_t totalMs);
  // Whole milliseconds left now; never below 0.
  std::int64_t remainingMs() const noexcept;
  double progress() const noexcept;
  StageState state() const noexcept;

  base::Subscription listen(std::function<void()> fn);
  void notify();
  virtual void dispose();
  bool disposed() const noexcept { return disposed_; }

 protected:
  const base::Clock& clock_;

 private:
  games::GameSounds* sounds_;
  std::unique_ptr<StageEventBus> owned_;
  StageEventBus* bus_;
  ObservableFlag turnShift_;
  ObservableFlag intro_;
  bool timerActive_ = false;
  bool timerRunning_ = false;
  std::int64_t timerTotalMs_ = 0;
  std::int64_t timerRemainingMs_ = 0;
  // Monotonic: a wall clock set back would stretch the countdown.
  std::int64_t timerSetAtUs_;
  base::Broadcast<> changed_;
  bool disposed_ = false;
};

// The mood rule: a finished game by its outcome, else tense in the last
// fifth of a running clock.
StageMood moodOf(StagePhase phase, StageOutcome outcome, bool timerActive, bool timerRunning,
                 double progress) noexcept;

}  // namespace qv::stage
