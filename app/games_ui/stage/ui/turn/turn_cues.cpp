#include "games_ui/stage/ui/turn/turn_cues.h"

#include "games_ui/sounds/game_sounds.h"
#include "games_ui/stage/model/stage_model.h"
#include "games_ui/stage/style/style_director.h"
#include "games_ui/stage/ui/stage_scope.h"

namespace qv::stage {

TurnCues::TurnCues(StageScope& scope, base::Scheduler& scheduler) : scope_(scope) {
  scopeSub_ = scope_.listen([this] { attach(); });
  attach();
  timer_ = scheduler.every(kPoll, [this] { poll(); });
}

TurnCues::~TurnCues() {
  timer_.cancel();
}

void TurnCues::attach() {
  if (scope_.model() == model_) return;
  model_ = scope_.model();
  eventSub_ = {};
  if (model_ == nullptr) return;
  eventSub_ = model_->bus().onEvent([this](const StageEvent& e) { onEvent(e); });
}

void TurnCues::poll() {
  if (model_ == nullptr) return;
  if (model_->myTurn != lastMyTurn_) {
    lastMyTurn_ = model_->myTurn;
    warned_ = false;
    lastSecond_ = -1;
  }
  if (!model_->myTurn || !model_->timerActive() || !model_->timerRunning()) return;
  const std::int64_t r = model_->remainingMs();
  if (r <= 0 || r > kCountdownMs) return;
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
