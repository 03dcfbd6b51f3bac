// The painters of a stage's calm backdrop: the gradient with its drifting
// glow and per-style extras, and the ambient painter that hands the drive's
// frame and the pack's colours to the style's ambient scene.
#pragma once

#include <QPainter>
#include <QSizeF>

#include <array>
#include <cstddef>

#include "base/ui/span_rows.h"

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
  // The scene's underlay lies beneath already (see below): leave it out.
  bool underlayLaid = false;
};

// Flat discs a scene draws first, straight over what lies beneath it: a
// backdrop that writes its own rows may lay them as it writes each row,
// one pass over those pixels instead of two.
struct SceneUnderlay {
  static constexpr std::size_t kMaxDiscs = 12;
  std::array<ui::SpanRows::FlatDisc, kMaxDiscs> discs{};
  std::size_t count = 0;
  QColor colour;
};

class AmbientScene {
 public:
  virtual ~AmbientScene() = default;
  virtual void paint(QPainter& canvas, const QSizeF& size, const AmbientEnv& env, double time) = 0;
  // The underlay of a paint with these inputs; false for none.
  virtual bool underlay(const QSizeF&, const AmbientEnv&, double, SceneUnderlay&) { return false; }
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
  // The scene's underlay for a paint of this size now; false for none.
  bool underlay(const QSizeF& size, SceneUnderlay& out);
  // Whether the paints that follow find the underlay laid already.
  void setUnderlayLaid(bool laid) noexcept { underlayLaid_ = laid; }

 private:
  const AmbientFrame& frame();

  AmbientScene& scene_;
  AmbientDrive& drive_;
  const PackPalette& palette_;
  const StageClock* clock_;
  StageQuality quality_;
  AmbientEnv env_;
  bool underlayLaid_ = false;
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
  // The same with the scene's underlay laid on the wash and glow as they
  // are written, where they can be (not under the styles whose extras lie
  // between): whether it was.
  bool paint(QPainter& canvas, const QSizeF& size, const SceneUnderlay& underlay);
  const StageClock* clock() const noexcept { return clock_; }
  // Whether its paint covers every pixel of its size with opaque colour
  // (the wash's two ends are opaque), whatever lay there before.
  bool opaque() const noexcept;

  // The gradient's two ends under the mood.
  static std::pair<Argb, Argb> gradientOf(const PackPalette& palette, StageMood mood) noexcept;

 private:
  bool paintWith(QPainter& canvas, const QSizeF& size, const SceneUnderlay* underlay);

  const PackPalette& palette_;
  LiquidStyle style_;
  StageMood mood_;
  const StageClock* clock_;
  StageQuality quality_;
  AmbientDrive& drive_;
};

}  // namespace qv::stage
