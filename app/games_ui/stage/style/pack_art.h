// The one way every stage painter reaches a pack's own art: a slot per art
// hook, found by the pack's liquid style. A style whose pack installed no
// art gets the default, which draws nothing and leaves poses untouched.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "games_ui/stage/model/stage_enums.h"

class QPainter;
class QPainterPath;
class QPointF;

namespace qv::stage {

using Argb = std::uint32_t;

// Offset, scales and a rotation about z that a piece is drawn with.
struct PiecePose {
  double dx = 0, dy = 0;
  double sx = 1, sy = 1;
  double rotation = 0;
  friend bool operator==(const PiecePose&, const PiecePose&) = default;
};

// A placement wave or burst as the painters hand it over.
struct ArtWave {
  double cx = 0, cy = 0;
  double size = 0;
  double ageSeconds = 0;
  double alphaScale = 1;
  double k = 1;
  bool lite = false;
  int seed = 0;
  std::uint32_t hash = 0;
  std::vector<Argb> palette;
  std::function<double(int)> random;  // n → 0..1
};

class PackArt {
 public:
  virtual ~PackArt() = default;

  // Stroke width of a mark in a cell of this shortest side; 0: the
  // generic mark's.
  virtual double markWidth(double /*shortestSide*/) const { return 0; }
  // The pack's mark outline; false leaves `out` untouched (generic mark).
  virtual bool markPath(QPainterPath& /*out*/, char /*mark*/, const QPointF& /*centre*/,
                        double /*radius*/, double /*progress*/) const {
    return false;
  }
  // The whole mark animation of a cell; false: not drawn by the pack.
  virtual bool paintMark(QPainter& /*canvas*/, double /*side*/, Argb /*colour*/, char /*mark*/,
                         double /*settle*/, double /*fall*/, double /*k*/, double /*angle*/) const {
    return false;
  }
  // Horizontal scale of a falling mark; 1: unchanged.
  virtual double foldX(double /*fall*/, double /*settle*/) const { return 1; }
  virtual bool strike(QPainter& /*canvas*/, const QPointF& /*from*/, const QPointF& /*to*/,
                      Argb /*colour*/, double /*progress*/) const {
    return false;
  }
  virtual bool wave(QPainter& /*canvas*/, const ArtWave& /*wave*/) const { return false; }
  virtual bool impact(QPainter& /*canvas*/, const ArtWave& /*wave*/) const { return false; }
  virtual bool burst(QPainter& /*canvas*/, const ArtWave& /*wave*/) const { return false; }
  virtual PiecePose hurt(double /*tau*/, double /*k*/, double /*decay*/) const { return {}; }
  virtual double shake(double /*tau*/) const { return 0; }
  virtual PiecePose defeat(bool /*mine*/, double /*u*/) const { return {}; }
  virtual bool pieceShadow(QPainter& /*canvas*/, const QPainterPath& /*outline*/,
                           double /*lift*/) const {
    return false;
  }
};

// The art of a style (the default art when none was installed); null style
// (a pack without a liquid look) gets the default too.
const PackArt& packArtFor(const LiquidStyle* style);
const PackArt& packArtFor(LiquidStyle style);

}  // namespace qv::stage
