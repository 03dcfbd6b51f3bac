/*
 * Turns drags, keys and accessibility steps into a level from 0 to 1 and reports it through
 * onLevel and onRelease. User input goes through setLevel(), which clamps the value and skips
 * repeats; the fade and the drop on disabling write with store() instead, which moves the knob and
 * announces the value but calls no callback. The spring-back shares three parts: fadeTimer_ waits
 * after a key, the frame ticker draws the steps, and fadeEnd_ ends the fade on time. A press on
 * the knob or a key step stops a running fade first, so old steps do not overwrite the new level.
 */
#include "toys_ui/ui/toy_intensity_circle.h"

#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "base/ui/frame_ticker.h"
#include "feature_api/ui/web/web_theme.h"
#include "toys_ui/ui/toy_elements.h"
#include "toys_ui/ui/toys_ui_localizations.h"

namespace qv::toys_ui {

namespace {

class Track final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half the shorter side as the radius gives the track fully rounded ends.
    const double r = std::min(width(), height()) / 2.0;
    p.setPen(QPen(QColor(0xFF, 0xFF, 0xFF, 0x26), 1));
    p.setBrush(QColor(0xFF, 0xFF, 0xFF, 0x0F));
    // The half-pixel inset keeps the 1 px outline inside the widget, since a pen is centred on its
    // path.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
  }
};

class Knob final : public QWidget {
 public:
  // Focus belongs to the circle, not to the knob, so the knob keeps a pointer to ask for it. The
  // circle owns the track, which owns the knob, so the pointer stays valid while the knob exists.
  Knob(QWidget* circle, QWidget* parent) : QWidget(parent), circle_(circle) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A wider ring while the circle has keyboard focus.
    const double border = circle_->hasFocus() ? 3 : 2;
    p.setPen(QPen(QColor(0xFF, 0xFF, 0xFF, 0xE6), border));
    p.setBrush(toy_colors::pink);
    const double inset = border / 2;
    p.drawEllipse(QRectF(rect()).adjusted(inset, inset, -inset, -inset));
  }

 private:
  QWidget* circle_;
};

}  // namespace

ToyIntensityCircle::ToyIntensityCircle(base::Scheduler& scheduler, const base::Clock& clock,
                                       Options options, QWidget* parent)
    : QWidget(parent), scheduler_(scheduler), options_(std::move(options)) {
  installToyAccessibility();
  setProperty("qv.focusNode", QStringLiteral("toy-intensity-circle"));
  setAccessibleName(options_.label);
  track_ = new Track(this);
  track_->setObjectName(QStringLiteral("toy-circle-track"));
  // Track, knob and label let the mouse through, so presses reach the circle in its own
  // coordinates.
  track_->setAttribute(Qt::WA_TransparentForMouseEvents);
  knob_ = new Knob(this, track_);
  knob_->setObjectName(QStringLiteral("toy-circle-handle"));
  knob_->setAttribute(Qt::WA_TransparentForMouseEvents);
  percent_ = plainLabel(QString(), 12, web::colors::mainText, true, knob_);
  percent_->setObjectName(QStringLiteral("toy-circle-percent"));
  percent_->setAlignment(Qt::AlignCenter);
  percent_->setAttribute(Qt::WA_TransparentForMouseEvents);
  fade_ = std::make_unique<ui::FrameTicker>(this, scheduler_, clock,
                                            [this](double ms) { onFadeTick(ms); });
  // Brings the caller's sizes into range and places the knob for the first time; the track, knob
  // and label must exist by now.
  setMetrics(options_.trackHeight, options_.knobDiameter);
  applyEnabled();
}

ToyIntensityCircle::~ToyIntensityCircle() {
  // Both timer callbacks and the ticker capture this, so they are ended before the other members
  // go.
  fadeTimer_.cancel();
  fadeEnd_.cancel();
  fade_.reset();
}

QEasingCurve ToyIntensityCircle::fadeCurve() {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
  return curve;
}

QSize ToyIntensityCircle::sizeHint() const {
  return QSize(web::px(options_.knobDiameter + 24), web::px(options_.trackHeight));
}

// The height is fixed first because it is the upper bound for the knob. At least 1 for both keeps
// the clamp's bounds in order, and a knob no taller than the track keeps the travel from going
// negative.
void ToyIntensityCircle::setMetrics(double trackHeight, double knobDiameter) {
  options_.trackHeight = std::max(trackHeight, 1.0);
  options_.knobDiameter = std::clamp(knobDiameter, 1.0, options_.trackHeight);
  setFixedSize(sizeHint());
  track_->setGeometry(rect());
  const double d = options_.knobDiameter;
  QFont font = percent_->font();
  // The percent text follows the knob: a diameter of 60 gives 14.4, while 76 gives 18.24 and is
  // held at 18.
  font.setPixelSize(std::max(1, web::px(std::clamp(0.24 * d, 12.0, 18.0))));
  percent_->setFont(font);
  place();
}

QPointF ToyIntensityCircle::knobCentre() const {
  const double d = options_.knobDiameter;
  const double h = options_.trackHeight;
  // Level 0 is at the bottom. With a height of 240 and a diameter of 76 the travel is 164, so the
  // centre is at y 202 for level 0, 120 for 0.5 and 38 for 1.
  return {d / 2, d / 2 + (1 - level_) * (h - d)};
}

QString ToyIntensityCircle::textFor(double level) const {
  return qs(toysL10n(this).simpleLevelPercent(percentOf(level)));
}

QString ToyIntensityCircle::knobText() const {
  return textFor(level_);
}

// Previews the text adjust() would lead to without changing the level. A direction of 0 counts as
// a decrease, as it does there.
QString ToyIntensityCircle::adjustedValue(int direction) const {
  return textFor(direction > 0 ? std::min(level_ + kKeyStep, 1.0)
                               : std::max(level_ - kKeyStep, 0.0));
}

void ToyIntensityCircle::adjust(int direction) {
  if (!options_.enabled) return;
  nudge(direction > 0 ? kKeyStep : -kKeyStep);
}

bool ToyIntensityCircle::fading() const {
  return fade_ && fade_->running();
}

void ToyIntensityCircle::place() {
  const double d = options_.knobDiameter;
  const QPointF c = knobCentre();
  // The track covers the whole circle from its origin, so the circle's coordinates also hold for
  // the knob inside it.
  knob_->setGeometry(QRectF(c.x() - d / 2, c.y() - d / 2, d, d).toRect());
  percent_->setGeometry(knob_->rect());
  percent_->setText(knobText());
}

void ToyIntensityCircle::store(double level) {
  level_ = level;
  place();
  announceValueChange(this);
}

void ToyIntensityCircle::setLevel(double level) {
  // NaN becomes 0, because clamp would let it through. A drag beyond either end is held at 0 or 1,
  // and the comparison below then keeps the same value from being sent again.
  const double next = std::clamp(std::isnan(level) ? 0.0 : level, 0.0, 1.0);
  if (next == level_) return;
  store(next);
  if (options_.onLevel) options_.onLevel(next);
}

void ToyIntensityCircle::setDriveEnabled(bool enabled) {
  if (enabled == options_.enabled) return;
  const bool was = options_.enabled;
  options_.enabled = enabled;
  if (was && !enabled) {
    // Nothing more goes out: no callback for the drop to zero.
    stopFade();
    fadeTimer_.cancel();
    // Without a grab, later moves of a button that is still down do nothing, even if the circle is
    // enabled again meanwhile.
    grab_.reset();
    store(0);
  }
  applyEnabled();
}

// Stops a fade or a waiting one without a callback; the level stays where the fade had brought it.
void ToyIntensityCircle::setSpringBack(bool springBack) {
  if (springBack == options_.springBack) return;
  options_.springBack = springBack;
  stopFade();
  fadeTimer_.cancel();
}

void ToyIntensityCircle::applyEnabled() {
  const bool on = options_.enabled;
  setCursor(on ? Qt::OpenHandCursor : Qt::ForbiddenCursor);
  setFocusPolicy(on ? Qt::StrongFocus : Qt::NoFocus);
  // The focus policy only governs gaining focus, so focus already held has to be given up here.
  if (!on && hasFocus()) clearFocus();
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect());
  if (on) {
    // Qt deletes the installed effect when it is replaced, so no separate delete is needed.
    if (effect) setGraphicsEffect(nullptr);
  } else if (!effect) {
    effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(0.5);
    setGraphicsEffect(effect);
  }
  update();
}

void ToyIntensityCircle::mousePressEvent(QMouseEvent* event) {
  // Claimed at once, so nothing around takes the drag over.
  event->accept();
  if (!options_.enabled || event->button() != Qt::LeftButton) return;
  const QPointF at = event->position();
  const double d = options_.knobDiameter;
  const QPointF c = knobCentre();
  // The grab area is a square reaching kGrabSlack beyond the knob. For a diameter of 76 at y 202
  // it spans y from 148 to 256; a press elsewhere on the track does not move the knob.
  if (std::abs(at.x() - d / 2) > d / 2 + kGrabSlack ||
      std::abs(at.y() - c.y()) > d / 2 + kGrabSlack) {
    return;
  }
  stopFade();
  fadeTimer_.cancel();
  // Remembers how far from the centre the knob was taken, so it does not jump to the pointer on
  // the first move.
  grab_ = at.y() - c.y();
  setCursor(Qt::ClosedHandCursor);
}

void ToyIntensityCircle::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  if (!options_.enabled || !grab_) return;
  const double d = options_.knobDiameter;
  const double travel = options_.trackHeight - d;
  // A knob as tall as the track has no travel, and the division below needs one.
  if (travel <= 0) return;
  // The inverse of knobCentre(). Taken 10 below the centre and moved to y 130, with a travel of
  // 164 and a radius of 38, it gives 1 - 82 / 164 = 0.5.
  setLevel(1 - (event->position().y() - *grab_ - d / 2) / travel);
}

void ToyIntensityCircle::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (!options_.enabled || !grab_) return;
  endGrab();
}

// A let-go knob fades at once, without the wait that follows a key. Without spring-back a level
// above 0 stays in force and only 0 counts as a release.
void ToyIntensityCircle::endGrab() {
  grab_.reset();
  setCursor(options_.enabled ? Qt::OpenHandCursor : Qt::ForbiddenCursor);
  if (options_.springBack) {
    startFade();
  } else if (level_ <= 0 && options_.onRelease) {
    options_.onRelease();
  }
}

bool ToyIntensityCircle::event(QEvent* event) {
  // Our keys win over shortcuts (Escape in a dialog) while we can use them.
  if (event->type() == QEvent::ShortcutOverride && options_.enabled) {
    switch (static_cast<QKeyEvent*>(event)->key()) {
      case Qt::Key_Escape:
      case Qt::Key_Home:
      case Qt::Key_End:
      case Qt::Key_Up:
      case Qt::Key_Down:
      case Qt::Key_Left:
      case Qt::Key_Right:
      case Qt::Key_PageUp:
      case Qt::Key_PageDown:
        event->accept();
        return true;
      default:
        break;
    }
  }
  // Qt sends this in place of the second press, and the default handling would pass it on to
  // mousePressEvent(); swallowing it means a double click starts no second grab.
  if (event->type() == QEvent::MouseButtonDblClick) {
    event->accept();
    return true;
  }
  return QWidget::event(event);
}

void ToyIntensityCircle::keyPressEvent(QKeyEvent* event) {
  if (!options_.enabled) {
    event->ignore();
    return;
  }
  double step = 0;
  switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Right:
      step = 0.05;
      break;
    case Qt::Key_Down:
    case Qt::Key_Left:
      step = -0.05;
      break;
    case Qt::Key_PageUp:
      step = 0.2;
      break;
    case Qt::Key_PageDown:
      step = -0.2;
      break;
    case Qt::Key_Home:
    case Qt::Key_Escape:
      // A full step down reaches 0 from any level, because setLevel() clamps the result; End works
      // the same way upwards.
      step = -1;
      break;
    case Qt::Key_End:
      step = 1;
      break;
    default:
      event->ignore();
      return;
  }
  event->accept();
  nudge(step);
}

void ToyIntensityCircle::nudge(double step) {
  stopFade();
  // Rounded to whole percent steps, so three steps of 0.05 read 15 %.
  setLevel(std::round((level_ + step) * 1e6) / 1e6);
  // Each step restarts the wait, so the fade begins only after the last key. At level 0 the wait
  // still runs and startFade() then sends the release.
  fadeTimer_.cancel();
  if (options_.springBack) {
    fadeTimer_ = scheduler_.after(kSpringBackWait, [this] { startFade(); });
  } else if (level_ <= 0 && options_.onRelease) {
    options_.onRelease();
  }
}

void ToyIntensityCircle::startFade() {
  fadeTimer_.cancel();
  if (level_ > 0) {
    // Each tick computes from this starting level, not from the previous step, so skipped frames
    // do not change the curve.
    fadeFrom_ = level_;
    fade_->stop();
    fade_->start();
    // The steps come with the frames; the end comes on time.
    fadeEnd_ = scheduler_.after(kFade, [this] { onFadeTick(double(kFade.count())); });
  } else if (options_.onRelease) {
    options_.onRelease();
  }
}

void ToyIntensityCircle::stopFade() {
  if (fade_) fade_->stop();
  fadeEnd_.cancel();
}

// Both the ticker and fadeEnd_ lead here. Whichever reaches 600 ms first stops the other, so the
// closing 0 and the release go out once, in that order.
void ToyIntensityCircle::onFadeTick(double elapsedMs) {
  const double progress = elapsedMs / static_cast<double>(kFade.count());
  if (progress >= 1) {
    stopFade();
    store(0);
    if (options_.onLevel) options_.onLevel(0);
    if (options_.onRelease) options_.onRelease();
    return;
  }
  const double t = fadeCurve().valueForProgress(std::max(progress, 0.0));
  // From 0.8, at 300 ms the curve has reached about 0.68, which leaves a level of about 0.25.
  const double level = fadeFrom_ * (1 - t);
  store(level);
  if (options_.onLevel) options_.onLevel(level);
}

// The knob draws the focus ring, so it must be repainted when the circle's focus changes.
void ToyIntensityCircle::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  knob_->update();
}

void ToyIntensityCircle::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  knob_->update();
}

void ToyIntensityCircle::paintEvent(QPaintEvent*) {}

}  // namespace qv::toys_ui
