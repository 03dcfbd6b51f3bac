// The records of hero moments: a beat of a game's hero table, a plate on
// screen and the charge that closes in on where a delayed plate will land.
#pragma once

#include <QPointF>

#include <optional>

#include "games_ui/stage/model/stage_enums.h"

namespace qv::stage {

struct HeroBeat {
  HeroGlyph glyph = HeroGlyph::check;
  bool good = true;
  int delayMs = 0;  // before the impact; 0 for none
  double intensity = 1;
  bool grand = false;                 // may become a big plate and a strong impact
  bool counted = false;               // a local beat sets the streak
  bool silent = false;                // updates the streak only
  bool plate = true;                  // a plate and charge, not only a burst
  std::optional<StageEvent> yieldTo;  // skipped when that event had a beat in the same burst
  friend bool operator==(const HeroBeat&, const HeroBeat&) = default;
};

struct HeroPlate {
  HeroBeat beat;
  QPointF at;        // centre, stage pixels
  double start = 0;  // hero clock, seconds
  double size = 0;
  bool remote = false;
  int streak = 0;      // the streak when the moment was staged
  int serial = 0;      // seeds the plate's particles
  bool flash = false;  // the flash limiter admitted a soft flash
  bool big = false;
};

struct HeroCharge {
  QPointF at;
  double start = 0;     // hero clock, seconds
  double duration = 0;  // seconds
  double size = 0;      // of the plate to come
  bool good = true;
};

// The easings of hero moments; each clamps its input to [0, 1].
double outQuart(double x) noexcept;
double outCubic(double x) noexcept;
// Overshoots by `s` between 0 and 1.
double outBack(double x, double s) noexcept;

}  // namespace qv::stage
