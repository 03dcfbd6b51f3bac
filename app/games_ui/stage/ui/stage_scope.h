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

namespace qv::base {
class Clock;
class Scheduler;
}  // namespace qv::base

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
    // What the stage's views animate on: its loop and clocks.
    base::Scheduler* scheduler = nullptr;
    const base::Clock* time = nullptr;
    // No GPU behind the stage: ambient motion runs at a low rate.
    bool softwarePath = false;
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
  // After every build of the stage: the director's quality, reduced motion
  // or pack may have moved without any object changing.
  base::Subscription listenBuilt(std::function<void()> fn) {
    return built_.subscribe(std::move(fn));
  }
  void built() { built_.emit(); }

 private:
  Values values_;
  base::Broadcast<> changed_;
  base::Broadcast<> built_;
};

}  // namespace qv::stage
