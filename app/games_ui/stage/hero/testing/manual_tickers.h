// Frame tickers for a hero choreographer outside a stage view: on a
// virtual scheduler, stepped by hand (FrameTicker::tickAt).
#pragma once

#include <memory>

#include "base/ui/frame_ticker.h"
#include "base/virtual_scheduler.h"
#include "games_ui/stage/hero/hero_choreo.h"

namespace qv::stage::testing {

class ManualTickers final : public HeroTickerProvider {
 public:
  explicit ManualTickers(base::VirtualScheduler& scheduler) : scheduler_(scheduler) {}
  std::unique_ptr<ui::FrameTicker> createTicker(ui::FrameTicker::OnTick onTick) override {
    auto t = std::make_unique<ui::FrameTicker>(nullptr, scheduler_, scheduler_.clock(),
                                               std::move(onTick));
    t->setManual(true);
    return t;
  }
  const base::Clock& heroClock() const override { return scheduler_.clock(); }
  base::Scheduler& heroScheduler() override { return scheduler_; }

 private:
  base::VirtualScheduler& scheduler_;
};

}  // namespace qv::stage::testing
