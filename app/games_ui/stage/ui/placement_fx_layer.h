// The stage layer of the placement effects: full size, transparent to the
// pointer, repainting on the controller's revision where its effects can
// draw and drew, with a frame ticker that runs only while something is
// alive.
#pragma once

#include <QWidget>

#include <memory>
#include <optional>

#include "base/subscription.h"
#include "base/ui/layer_damage.h"
#include "games_ui/stage/fx/placement_fx.h"
#include "games_ui/stage/model/stage_enums.h"

namespace qv::base {
class Clock;
class Scheduler;
}  // namespace qv::base
namespace qv::ui {
class FrameTicker;
}

namespace qv::stage {

class PlacementFxLayer final : public QWidget {
 public:
  PlacementFxLayer(PlacementFx& fx, std::optional<LiquidStyle> style, bool reduced, bool lite,
                   base::Scheduler& scheduler, const base::Clock& clock, QWidget* parent = nullptr);
  ~PlacementFxLayer() override;

  void setInputs(std::optional<LiquidStyle> style, bool reduced, bool lite);
  ui::FrameTicker& ticker() noexcept { return *ticker_; }
  PlacementFx& controller() noexcept { return fx_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void wake();
  void frame();
  void damage();

  PlacementFx& fx_;
  std::optional<LiquidStyle> style_;
  bool reduced_;
  bool lite_;
  std::unique_ptr<ui::FrameTicker> ticker_;
  base::Subscription sub_;
  ui::LayerDamage damage_;
};

}  // namespace qv::stage
