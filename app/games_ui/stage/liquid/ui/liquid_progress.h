// A liquid progress bar: on a liquid stage the style's shape as a faint
// track with the value filled in (segments on the retro look, a clipped
// gradient elsewhere); off the stage or on the plain pack a plain 20 px
// bar.
#pragma once

#include <QWidget>

#include <algorithm>

#include "base/subscription.h"
#include "games_ui/stage/liquid/liquid_lang.h"

namespace qv::base {
template <class T>
class ValueNotifier;
}

namespace qv::stage {

class StageScope;

class LiquidProgressPainter {
 public:
  static constexpr Argb kTrackGood = 0xFF3DDC97;
  static constexpr Argb kTrackBad = 0xFFFF6A5A;

  LiquidProgressPainter(const LiquidLang& lang, const LiquidLook& look, Argb colour, double value)
      : lang_(&lang), look_(look), colour_(colour), value_(std::clamp(value, 0.0, 1.0)) {}
  void paint(QPainter& canvas, const QSizeF& size) const;
  bool shouldRepaint(const LiquidProgressPainter& old) const noexcept {
    return value_ != old.value_ || colour_ != old.colour_ || lang_ != old.lang_;
  }
  double value() const noexcept { return value_; }
  // The track's look: the given look's colours, faint and flat.
  LiquidLook trackLook() const noexcept;
  // The box the shape takes in a painted size.
  QRectF trackRect(const QSizeF& size) const noexcept;

 private:
  const LiquidLang* lang_;
  LiquidLook look_;
  Argb colour_;
  double value_;
};

class LiquidProgress final : public QWidget {
 public:
  static constexpr int kHeight = 20;
  LiquidProgress(double value, Argb colour, QWidget* parent = nullptr);

  void set(double value, Argb colour);
  double value() const noexcept { return value_; }
  Argb colour() const noexcept { return colour_; }
  // On a liquid stage, and the painter's repaints asked by the stage clock.
  bool liquid() const noexcept { return lang_ != nullptr; }
  int clockRepaints() const noexcept { return clockRepaints_; }
  QSize sizeHint() const override { return {120, kHeight}; }

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();
  void name();

  double value_;
  Argb colour_;
  StageScope* scope_ = nullptr;
  base::Subscription scopeSub_, builtSub_, clockSub_;
  const base::ValueNotifier<double>* clock_ = nullptr;
  const LiquidLang* lang_ = nullptr;
  LiquidLook look_;
  int clockRepaints_ = 0;
};

}  // namespace qv::stage
