/*
 * Keeps the turn clock as a stored remainder and a monotonic stamp, so time left, progress and
 * mood are worked out at each read and nothing has to tick. Writing a public field or calling
 * setTimer is silent; listeners hear through notify, which update calls once its assignments are
 * done. After dispose, notify does nothing and listen hands back an empty subscription.
 */
#include "games_ui/stage/model/stage_model.h"

#include <algorithm>
#include <utility>

#include "base/clock.h"

namespace qv::stage {

// owned_ is declared before bus_, so it is already built when bus_ takes its pointer; swapping the
// two members would break this.
StageModel::StageModel(const base::Clock& clock, games::GameSounds* sounds, StageEventBus* bus)
    : clock_(clock),
      sounds_(sounds),
      owned_(bus == nullptr ? std::make_unique<StageEventBus>() : nullptr),
      bus_(bus == nullptr ? owned_.get() : bus),
      timerSetAtUs_(clock.monotonicUs()) {}

StageModel::~StageModel() = default;

void StageModel::update(const Update& values) {
  if (values.myTurn) myTurn = *values.myTurn;
  if (values.phase) phase = *values.phase;
  if (values.outcome) outcome = *values.outcome;
  if (values.round) round = *values.round;
  notify();
}

void StageModel::setTimer(std::int64_t remainingMs, bool running, bool active,
                          std::int64_t totalMs) {
  timerRemainingMs_ = remainingMs;
  timerRunning_ = running;
  timerActive_ = active;
  timerTotalMs_ = totalMs;
  timerSetAtUs_ = clock_.monotonicUs();
}

std::int64_t StageModel::remainingMs() const noexcept {
  std::int64_t left = timerRemainingMs_;
  // 5000 stored and 2,000,000 us elapsed leave 3000; a stopped clock keeps the stored value.
  if (timerRunning_) left -= (clock_.monotonicUs() - timerSetAtUs_) / 1000;
  return std::max<std::int64_t>(0, left);
}

double StageModel::progress() const noexcept {
  if (timerTotalMs_ < 1) return 0;
  const double p = 1.0 - static_cast<double>(remainingMs()) / static_cast<double>(timerTotalMs_);
  // A remainder above the total would go negative: 12000 of 10000 gives -0.2, held at 0.
  return std::clamp(p, 0.0, 1.0);
}

StageState StageModel::state() const noexcept {
  const double p = progress();
  return StageState{moodOf(phase, outcome, timerActive_, timerRunning_, p), myTurn, p, phase};
}

base::Subscription StageModel::listen(std::function<void()> fn) {
  if (disposed_) return {};
  return changed_.subscribe(std::move(fn));
}

void StageModel::notify() {
  if (!disposed_) changed_.emit();
}

void StageModel::dispose() {
  if (disposed_) return;
  if (owned_) owned_->dispose();
  turnShift_.dispose();
  intro_.dispose();
  disposed_ = true;
}

StageMood moodOf(StagePhase phase, StageOutcome outcome, bool timerActive, bool timerRunning,
                 double progress) noexcept {
  if (phase == StagePhase::finished) {
    if (outcome == StageOutcome::win) return StageMood::victory;
    if (outcome == StageOutcome::lose) return StageMood::defeat;
    return StageMood::calm;
  }
  // The bound is strict, so exactly 0.8 is still calm.
  if (timerActive && timerRunning) return progress > 0.8 ? StageMood::tense : StageMood::calm;
  return StageMood::calm;
}

}  // namespace qv::stage
