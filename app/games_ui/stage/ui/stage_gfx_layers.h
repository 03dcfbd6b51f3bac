// The graphics router's two stage layers: above the board the fallback and
// outcome layers, the main host and the transition stage; below it the
// host of the quiet under-board effects.
#pragma once

#include <QWidget>

#include "base/subscription.h"

namespace qv::base {
class Clock;
class Scheduler;
}  // namespace qv::base
namespace qv::fx {
class FxHost;
class FxPrograms;
class FxStack;
class FxTransitionStage;
}  // namespace qv::fx

namespace qv::stage {

class StageGfx;

class StageGfxLayer final : public QWidget {
 public:
  StageGfxLayer(StageGfx& gfx, base::Scheduler& scheduler, const base::Clock& clock,
                fx::FxPrograms* programs, QWidget* parent = nullptr);
  ~StageGfxLayer() override;

  fx::FxStack& stack() noexcept { return *stack_; }
  fx::FxHost& host() noexcept { return *host_; }
  fx::FxTransitionStage& transition() noexcept { return *transition_; }
  int rebuilds() const noexcept { return rebuilds_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();

  StageGfx& gfx_;
  fx::FxStack* stack_;
  fx::FxHost* host_;
  fx::FxTransitionStage* transition_;
  base::Subscription stateSub_, directorSub_;
  int rebuilds_ = 0;
};

class StageUnderLayer final : public QWidget {
 public:
  StageUnderLayer(StageGfx& gfx, base::Scheduler& scheduler, const base::Clock& clock,
                  fx::FxPrograms* programs, QWidget* parent = nullptr);
  ~StageUnderLayer() override;
  fx::FxHost& host() noexcept { return *host_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  StageGfx& gfx_;
  fx::FxHost* host_;
  base::Subscription directorSub_;
};

}  // namespace qv::stage
