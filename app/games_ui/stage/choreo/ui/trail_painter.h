// Draws the trails of the pieces flying across the choreography layer, in
// the look of the stage's liquid style: each trail widens and brightens
// toward its piece, newer marks over older. The flat look and paper draw
// none.
#pragma once

#include <QPainter>
#include <QPointF>
#include <QSizeF>

#include <optional>
#include <span>
#include <vector>

#include "games_ui/stage/model/stage_enums.h"
#include "games_ui/stage/paint/colour.h"

namespace qv::stage {

struct PackPalette;

// What the painter reads of one flight.
struct FlightTrail {
  QSizeF size;  // of the flying piece
  ChoreoRole role = ChoreoRole::mine;
  std::span<const QPointF> trail;  // centres in layer coordinates, oldest first
};

// The choreography layer's flights, read only.
class FlightTrails {
 public:
  virtual ~FlightTrails() = default;
  virtual std::size_t flightCount() const = 0;
  virtual FlightTrail flight(std::size_t index) const = 0;
};

// A list of trails that views elsewhere (tests, the gallery) hand over.
class FlightTrailList final : public FlightTrails {
 public:
  explicit FlightTrailList(std::vector<FlightTrail> flights) : flights_(std::move(flights)) {}
  std::size_t flightCount() const override { return flights_.size(); }
  FlightTrail flight(std::size_t index) const override { return flights_[index]; }

 private:
  std::vector<FlightTrail> flights_;
};

class TrailPainter {
 public:
  TrailPainter(const FlightTrails& flights, std::optional<LiquidStyle> style,
               const PackPalette* palette)
      : flights_(flights), style_(style), palette_(palette) {}

  void paint(QPainter& canvas, const QSizeF& size) const;
  Argb roleColour(ChoreoRole role) const;

 private:
  void mark(QPainter& canvas, const FlightTrail& flight, std::size_t j, Argb colour,
            double m) const;

  const FlightTrails& flights_;
  std::optional<LiquidStyle> style_;
  const PackPalette* palette_;
};

}  // namespace qv::stage
