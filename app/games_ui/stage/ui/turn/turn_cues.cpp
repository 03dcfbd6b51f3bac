/*
 * Turns the state of the stage's model into sounds and a timeout warning. The scope supplies the
 * model; its notifications start or stop a repeating poll, and each poll reads the time left and
 * decides on a click or the warning. Round and result events arrive over the model's bus and are
 * answered with a sound at once.
 */
#include "games_ui/stage/ui/turn/turn_cues.h"

#include "games_ui/sounds/game_sounds.h"
#include "games_ui/stage/model/stage_model.h"
#include "games_ui/stage/style/style_director.h"
#include "games_ui/stage/ui/stage_scope.h"

namespace qv::stage {

TurnCues::TurnCues(StageScope& scope, base::Scheduler& scheduler)
    : scope_(scope), scheduler_(scheduler) {
  scopeSub_ = scope_.listen([this] { attach(); });
  attach();
}

TurnCues::~TurnCues() {
  timer_.cancel();
}

void TurnCues::attach() {
  // The scope may report changes that leave the model as it is; the poll and the warned flag then
  // carry on untouched.
  if (scope_.model() == model_) return;
  model_ = scope_.model();
  eventSub_ = {};
  modelSub_ = {};
  timer_.cancel();
  if (model_ == nullptr) return;
  eventSub_ = model_->bus().onEvent([this](const StageEvent& e) { onEvent(e); });
  modelSub_ = model_->listen([this] { sync(); });
  sync();
}

void TurnCues::sync() {
  if (model_ == nullptr) return;
  if (model_->myTurn != lastMyTurn_) {
    lastMyTurn_ = model_->myTurn;
    warned_ = false;
    lastSecond_ = -1;
  }
  const bool wanted = model_->myTurn && model_->timerActive() && model_->timerRunning();
  if (wanted && !timer_.active()) {
    timer_ = scheduler_.every(kPoll, [this] { poll(); });
  } else if (!wanted) {
    timer_.cancel();
  }
}

void TurnCues::poll() {
  if (model_ == nullptr) return;
  // The turn may flip without a notification, so the poll makes the same check as sync().
  if (model_->myTurn != lastMyTurn_) {
    lastMyTurn_ = model_->myTurn;
    warned_ = false;
    lastSecond_ = -1;
  }
  if (!model_->myTurn || !model_->timerActive() || !model_->timerRunning()) {
    timer_.cancel();
    return;
  }
  const std::int64_t r = model_->remainingMs();
  if (r <= 0 || r > kCountdownMs) return;
  // Rounds up: 2001 to 3000 ms is second 3. Five polls fall in each second, and lastSecond_ lets
  // one of them click.
  const int s = static_cast<int>((r + 999) / 1000);
  if (s != lastSecond_) {
    lastSecond_ = s;
    if (games::GameSounds* sounds = model_->sounds()) sounds->countdownTick();
  }
  if (!warned_) {
    warned_ = true;
    model_->bus().emitAt(StageEvent::timeoutWarning);
  }
}

void TurnCues::onEvent(StageEvent event) {
  games::GameSounds* sounds = model_ != nullptr ? model_->sounds() : nullptr;
  if (sounds == nullptr) return;
  const StyleDirector* director = scope_.director();
  const bool liquid = director != nullptr && director->pack().liquid().has_value();
  switch (event) {
    case StageEvent::roundStart:
      sounds->turn();
      break;
    case StageEvent::win:
      // The liquid packs celebrate with the chime alone.
      if (liquid) {
        sounds->chime();
      } else {
        sounds->win();
      }
      break;
    case StageEvent::lose:
      sounds->win();
      break;
    default:
      break;
  }
}

}  // namespace qv::stage
