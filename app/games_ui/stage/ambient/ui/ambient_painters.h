// The painters of a stage's calm backdrop: the gradient with its drifting
// glow and per-style extras, and the ambient painter that hands the drive's
// frame and the pack's colours to the style's ambient scene.
#pragma once

#include <QPainter>
#include <QSizeF>

#include "games_ui/stage/ambient/ambient_drive.h"
#include "games_ui/stage/liquid/pack_palette.h"

namespace qv::base {
template <class T>
class ValueNotifier;
}

namespace qv::stage {

// What an ambient scene draws from; refilled on every paint.
struct AmbientEnv {
  double strength = 1;
  double density = 1;
  Argb primary = kWhite;
  Argb secondary = kWhite;
  Argb good = kWhite;
};

class AmbientScene {
 public:
  virtual ~AmbientScene() = default;
  virtual void paint(QPainter& canvas, const QSizeF& size, const AmbientEnv& env, double time) = 0;
};

using StageClock = base::ValueNotifier<double>;

class AmbientPainter {
 public:
  // `clock` is null under reduced motion.
  AmbientPainter(AmbientScene& scene, AmbientDrive& drive, const PackPalette& palette,
                 const StageClock* clock, StageQuality quality)
      : scene_(scene), drive_(drive), palette_(palette), clock_(clock), quality_(quality) {}

  void paint(QPainter& canvas, const QSizeF& size);
  const StageClock* clock() const noexcept { return clock_; }
  const AmbientEnv& env() const noexcept { return env_; }

 private:
  AmbientScene& scene_;
  AmbientDrive& drive_;
  const PackPalette& palette_;
  const StageClock* clock_;
  StageQuality quality_;
  AmbientEnv env_;
};

class BackdropPainter {
 public:
  BackdropPainter(const PackPalette& palette, LiquidStyle style, StageMood mood,
                  const StageClock* clock, StageQuality quality, AmbientDrive& drive)
      : palette_(palette),
        style_(style),
        mood_(mood),
        clock_(clock),
        quality_(quality),
        drive_(drive) {}

  void paint(QPainter& canvas, const QSizeF& size);
  const StageClock* clock() const noexcept { return clock_; }
  // Whether its paint covers every pixel of its size with opaque colour
  // (the wash's two ends are opaque), whatever lay there before.
  bool opaque() const noexcept;

  // The gradient's two ends under the mood.
  static std::pair<Argb, Argb> gradientOf(const PackPalette& palette, StageMood mood) noexcept;

 private:
  const PackPalette& palette_;
  LiquidStyle style_;
  StageMood mood_;
  const StageClock* clock_;
  StageQuality quality_;
  AmbientDrive& drive_;
};

}  // namespace qv::stage
