// What a board finds of the stage it sits in: the director, the model, the
// stage clock, the particle controller, the placement, the hero moments and
// the stage theme. Off the stage there is none, and views show their plain
// content.
#pragma once

#include <QWidget>

#include <functional>

#include "base/broadcast.h"
#include "base/value_notifier.h"
#include "games_ui/stage/style/game_theme.h"

namespace qv::stage {

class FxController;
class HeroChoreo;
class StageModel;
class StagePlacement;
class StyleDirector;

class StageScope {
 public:
  struct Values {
    StyleDirector* director = nullptr;
    StageModel* model = nullptr;
    const base::ValueNotifier<double>* clock = nullptr;
    FxController* particles = nullptr;
    StagePlacement* placement = nullptr;
    HeroChoreo* hero = nullptr;
    GameTheme theme;
  };

  // The nearest stage from `context` up; null off the stage.
  static StageScope* maybeOf(const QWidget* context);
  // Publishes the scope on `stage` for its descendants.
  void attach(QWidget* stage);

  // Dependants hear when the director, model, particles, placement or hero
  // is another object (a new clock alone is not news).
  void publish(Values values);
  const Values& values() const noexcept { return values_; }
  StyleDirector* director() const noexcept { return values_.director; }
  StageModel* model() const noexcept { return values_.model; }
  const base::ValueNotifier<double>* clock() const noexcept { return values_.clock; }
  FxController* particles() const noexcept { return values_.particles; }
  StagePlacement* placement() const noexcept { return values_.placement; }
  HeroChoreo* hero() const noexcept { return values_.hero; }
  const GameTheme& theme() const noexcept { return values_.theme; }

  base::Subscription listen(std::function<void()> fn) { return changed_.subscribe(std::move(fn)); }

 private:
  Values values_;
  base::Broadcast<> changed_;
};

}  // namespace qv::stage
