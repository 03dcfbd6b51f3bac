// A vertical drag control for one level: a knob on a track, dragged,
// stepped by keys or by a screen reader's increase and decrease. In Hold it
// springs back to zero when let go (a 600 ms ease-out fade, after a second
// of key silence); in Set level it stays where it is put and releases at 0.
#pragma once

#include <QEasingCurve>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "base/scheduler.h"
#include "toys_ui/ui/toy_accessibility.h"

class QLabel;

namespace qv::base {
class Clock;
}
namespace qv::ui {
class FrameTicker;
}

namespace qv::toys_ui {

class ToyIntensityCircle : public QWidget, public ToySemantics {
 public:
  static constexpr base::Millis kFade{600};
  static constexpr base::Millis kSpringBackWait{1000};
  static constexpr double kGrabSlack = 16;
  static constexpr double kKeyStep = 0.05;

  struct Options {
    std::function<void(double)> onLevel;
    std::function<void()> onRelease;
    QString label = QStringLiteral("Intensity");
    bool springBack = true;
    bool enabled = true;
    double trackHeight = 240;
    double knobDiameter = 76;
  };

  ToyIntensityCircle(base::Scheduler& scheduler, const base::Clock& clock, Options options,
                     QWidget* parent = nullptr);
  ~ToyIntensityCircle() override;

  void setDriveEnabled(bool enabled);
  void setSpringBack(bool springBack);
  // The track's height H and the knob's diameter D.
  void setMetrics(double trackHeight, double knobDiameter);

  double level() const { return level_; }
  bool driveEnabled() const { return options_.enabled; }
  bool springBack() const { return options_.springBack; }
  bool grabbing() const { return grab_.has_value(); }
  bool fading() const;
  bool fadeTimerPending() const { return fadeTimer_.active(); }
  double trackHeight() const { return options_.trackHeight; }
  double knobDiameter() const { return options_.knobDiameter; }
  // The knob's centre in the circle's coordinates.
  QPointF knobCentre() const;
  QString knobText() const;
  // The fade's curve: the cubic Bézier ease-out (0, 0, 0.58, 1).
  static QEasingCurve fadeCurve();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  // ToySemantics: a slider whose value is the knob's text.
  QAccessible::Role semanticsRole() const override { return QAccessible::Slider; }
  QString semanticsValue() const override { return knobText(); }
  bool adjustable() const override { return true; }
  QString adjustedValue(int direction) const override;
  void adjust(int direction) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void setLevel(double level);
  void store(double level);
  void nudge(double step);
  void startFade();
  void stopFade();
  void onFadeTick(double elapsedMs);
  void endGrab();
  void place();
  void applyEnabled();
  QString textFor(double level) const;

  base::Scheduler& scheduler_;
  Options options_;
  double level_ = 0;
  double fadeFrom_ = 0;
  std::optional<double> grab_;
  base::TimerHandle fadeTimer_;
  base::TimerHandle fadeEnd_;
  std::unique_ptr<ui::FrameTicker> fade_;
  QWidget* track_;
  QWidget* knob_;
  QLabel* percent_;
};

}  // namespace qv::toys_ui
