// The pressable liquid container every board places its tiles, pieces,
// chips, panels and banners on. On a stage whose pack has a liquid look it
// paints the style's shape behind its child, squashes under the pointer and
// springs back, may breathe with the stage clock and may pop in after a
// stagger; off the stage, or on the plain pack, it is a plain rounded box.
// It never takes the pointer: the child decides what a tap does.
#pragma once

#include <QMargins>
#include <QPainterPath>
#include <QSizeF>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "base/scheduler.h"
#include "base/subscription.h"
#include "base/ui/effect_slot.h"
#include "games_ui/stage/choreo/choreographer.h"
#include "games_ui/stage/fx/style_motion.h"
#include "games_ui/stage/liquid/liquid_lang.h"
#include "games_ui/stage/liquid/ui/surface_painter.h"
#include "games_ui/stage/style/style_pack.h"

namespace qv::base {
template <class T>
class ValueNotifier;
}
namespace qv::ui {
class FrameTicker;
}

namespace qv::stage {

class StageScope;
class SurfaceEffect;

enum class LiquidRole { panel, tile, piece, chip, banner };

// The padding a role takes when the caller gives none.
QMargins liquidPaddingOf(LiquidRole role) noexcept;

// Liquid looks are in force at this place of the view tree: on a stage
// whose pack has a liquid spec.
bool liquidActive(const QWidget* context);

struct LiquidSurfaceOptions {
  LiquidRole role = LiquidRole::panel;
  std::optional<Argb> color;  // none: the palette's raised colour, or the theme's
  bool selected = false;
  bool disabled = false;
  bool win = false;
  bool lose = false;
  int phaseIndex = 0;               // among siblings; varies the breathing phase
  std::optional<QMargins> padding;  // none: the role's
  bool breathe = false;
  bool pressable = false;
  std::optional<int> enterOrder;  // none: shown at once
  friend bool operator==(const LiquidSurfaceOptions&, const LiquidSurfaceOptions&) = default;
};

class LiquidSurface final : public QWidget {
 public:
  // How many surfaces of the process hold a breathing place, and how many
  // may at a quality.
  static int& breathingSurfaces() noexcept;
  static int breathingBudget(StageQuality quality) noexcept;
  // The press depth is drawn within these bounds.
  static constexpr double kPressMin = LiquidSurfacePainter::kPressMin;
  static constexpr double kPressMax = LiquidSurfacePainter::kPressMax;
  static constexpr double kPressInMs = 90;
  static constexpr double kReleaseVelocity = -2;

  // Takes the child (may be null).
  explicit LiquidSurface(QWidget* child, LiquidSurfaceOptions options = {},
                         QWidget* parent = nullptr);
  ~LiquidSurface() override;

  // New fields from the caller's build; the entrance never replays and the
  // breathing place is decided again only when quality or reduced motion
  // moves.
  void setOptions(LiquidSurfaceOptions options);
  const LiquidSurfaceOptions& options() const noexcept { return options_; }
  QWidget* child() const noexcept { return child_; }

  bool liquid() const noexcept { return liquid_; }
  bool breathing() const noexcept { return breathing_; }
  double press() const noexcept { return press_; }
  double drawnPress() const noexcept;
  double enter() const noexcept { return enter_; }
  bool entering() const noexcept;
  // The whole-surface scale about the centre and the opacity it is drawn at.
  QSizeF drawnScale() const noexcept;
  double drawnOpacity() const noexcept;
  const MotionSpec& motion() const noexcept { return *motion_; }
  LiquidSurfacePainter& painter() noexcept { return painter_; }
  int paints() const noexcept { return paints_; }

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  enum class PressRun { none, in, spring };

  void refresh();
  void attach(StageScope* scope);
  void decideBreathing(StageQuality quality, bool reduced);
  void releaseBreathing();
  void scheduleEntrance(bool onStage, bool reduced);
  void startEntrance();
  void down();
  void up();
  void pressTick(double ms);
  void enterTick(double ms);
  ui::FrameTicker& ticker(std::unique_ptr<ui::FrameTicker>& slot,
                          std::function<void(double)> onTick);
  void syncEffect();
  void syncFilter(bool wanted);
  void paintPlain(QPainter& canvas);

  QWidget* child_;
  LiquidSurfaceOptions options_;
  StageScope* scope_ = nullptr;
  base::Subscription scopeSub_, builtSub_, clockSub_;
  const base::ValueNotifier<double>* clock_ = nullptr;  // while breathing

  // What the last build found.
  bool liquid_ = false;
  bool reduced_ = false;
  std::optional<LiquidSpec> spec_;
  const MotionSpec* motion_;
  StageQuality quality_ = StageQuality::full;
  std::size_t lookKey_ = 0;
  int seed_ = 0;

  bool breathing_ = false;
  std::optional<StageQuality> lastQuality_;
  std::optional<bool> lastReduced_;

  double press_ = 0;
  PressRun pressRun_ = PressRun::none;
  double pressFrom_ = 0;
  std::unique_ptr<ui::FrameTicker> pressTicker_;

  double enter_;
  bool enterDone_;
  bool started_ = false;
  base::TimerHandle enterTimer_;
  std::unique_ptr<ui::FrameTicker> enterTicker_;

  ui::EffectSlot<SurfaceEffect> effect_{this};
  bool filtering_ = false;
  struct SeenPointer {
    int type = 0;
    quint64 timestamp = 0;
    QPointF global;
  } seen_;

  LiquidSurfacePainter painter_;
  int paints_ = 0;
};

}  // namespace qv::stage
