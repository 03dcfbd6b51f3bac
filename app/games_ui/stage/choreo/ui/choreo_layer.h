// The stage layer the flights of the choreography are drawn on: it steps
// its stage's flights on a frame ticker that runs only while some are in
// the air, paints their trails and each piece as the picture taken at its
// launch, under the flight's pose. It never takes the pointer.
#pragma once

#include <QRegion>
#include <QWidget>

#include <cstdint>
#include <memory>

#include "base/subscription.h"
#include "games_ui/stage/choreo/choreo_host.h"
#include "games_ui/stage/choreo/ui/trail_painter.h"

namespace qv::base {
class Clock;
class Scheduler;
}  // namespace qv::base
namespace qv::ui {
class FrameTicker;
}

namespace qv::stage {

class ChoreoStage;
class StyleDirector;

class ChoreoLayer final : public QWidget, private FlightTrails {
 public:
  // Attaches to the stage's host (reopening it) until destroyed.
  ChoreoLayer(ChoreoStage& stage, StyleDirector& director, base::Scheduler& scheduler,
              const base::Clock& clock, QWidget* parent = nullptr);
  ~ChoreoLayer() override;

  ChoreoHost& host() const noexcept { return *host_; }
  ui::FrameTicker& ticker() noexcept { return *ticker_; }
  // One frame at `elapsedMs` since the ticker started (the ticker's callback).
  void onTick(double elapsedMs);
  int paints() const noexcept { return paints_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void wake();
  std::size_t flightCount() const override;
  FlightTrail flight(std::size_t index) const override;

  ChoreoStage& stage_;
  StyleDirector& director_;
  ChoreoHost* host_;
  std::unique_ptr<ui::FrameTicker> ticker_;
  double lastElapsed_ = 0;
  base::Subscription sub_;
  int paints_ = 0;
  QRegion reached_;  // damaged at the last wake: cleared at the next
};

// Where the flights' pictures and trails can draw, in stage coordinates.
QRegion flightsReach(const ChoreoHost& host);

// Paints flights as the layer does (the gallery draws them without one).
void paintFlights(QPainter& canvas, const ChoreoHost& host, const FlightTrails& trails,
                  std::optional<LiquidStyle> style, const QSizeF& size);

}  // namespace qv::stage
