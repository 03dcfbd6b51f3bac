/*
 * Keeps two thumbs as whole steps, lowStep_ and highStep_, and derives values and pixel positions
 * from them when needed. Presses, drags and arrow keys go through moveThumb, which limits the
 * step, repaints and calls the callback. A press also sets focusThumb_, so the arrow keys go on
 * with the thumb last pressed.
 */
#include "feature_api/ui/web/web_pair_slider.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "feature_api/ui/web/web_theme.h"

namespace qv::web {

namespace {
constexpr double kThumbRadius = 8;
constexpr double kTrackHeight = 8;
}  // namespace

WebPairSlider::WebPairSlider(double low, double high, double min, double max, int divisions,
                             Changed onChanged, QWidget* parent)
    : QWidget(parent),
      min_(min),
      max_(max > min ? max : min + 1),
      divisions_(std::max(divisions, 1)),
      onChanged_(std::move(onChanged)) {
  // Snaps a value to the nearest step: with 0 to 10 in 5 divisions, 4.9 gives 2.45, so step 2,
  // which valueAt turns back into 4. A value that is not finite gives step 0.
  const auto step = [this](double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<int>(std::clamp(std::lround((v - min_) / (max_ - min_) * divisions_),
                                       0L, static_cast<long>(divisions_)));
  };
  lowStep_ = step(low);
  // A high value below the low one is raised to it, so the thumbs start in order.
  highStep_ = std::max(step(high), lowStep_);
  setFocusPolicy(Qt::StrongFocus);
  // Without a callback there is nobody to report to, so the slider is disabled and painted at half
  // opacity.
  setEnabled(static_cast<bool>(onChanged_));
  setCursor(onChanged_ ? Qt::PointingHandCursor : Qt::ForbiddenCursor);
}

double WebPairSlider::valueAt(int step) const {
  return min_ + (max_ - min_) * step / divisions_;
}

// Inset by the radius so a thumb at either end is painted whole.
double WebPairSlider::trackLeft() const { return kThumbRadius; }
double WebPairSlider::trackRight() const { return std::max(width() - kThumbRadius, trackLeft()); }

double WebPairSlider::thumbX(int thumb) const {
  const int step = thumb == 0 ? lowStep_ : highStep_;
  return trackLeft() + (trackRight() - trackLeft()) * step / divisions_;
}

int WebPairSlider::stepAt(double x) const {
  const double span = trackRight() - trackLeft();
  // A widget too narrow for a track has no span to divide by.
  if (span <= 0) return 0;
  const double f = std::clamp((x - trackLeft()) / span, 0.0, 1.0);
  return static_cast<int>(std::lround(f * divisions_));
}

// The one place where a step changes after construction. A thumb stops at the other one: with high
// at 5, moving low to 7 leaves it at 5. An unchanged step reports nothing.
void WebPairSlider::moveThumb(int thumb, int step) {
  step = std::clamp(step, 0, divisions_);
  if (thumb == 0) step = std::min(step, highStep_);
  if (thumb == 1) step = std::max(step, lowStep_);
  int& current = thumb == 0 ? lowStep_ : highStep_;
  if (current == step) return;
  // Stored before the callback, so low() and high() already give the new values there.
  current = step;
  update();
  if (onChanged_) onChanged_(low(), high());
}

void WebPairSlider::mousePressEvent(QMouseEvent* event) {
  if (!onChanged_ || event->button() != Qt::LeftButton) return;
  const double x = event->position().x();
  const double toLow = std::abs(x - thumbX(0));
  const double toHigh = std::abs(x - thumbX(1));
  // On top of each other, the side of the press decides.
  dragging_ = toLow < toHigh ? 0 : toHigh < toLow ? 1 : (x < thumbX(0) ? 0 : 1);
  focusThumb_ = dragging_;
  // The thumb jumps to the press at once; dragging_ then keeps it chosen until the release, even
  // when the pointer passes the other thumb.
  moveThumb(dragging_, stepAt(x));
}

void WebPairSlider::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_ >= 0) moveThumb(dragging_, stepAt(event->position().x()));
}

void WebPairSlider::mouseReleaseEvent(QMouseEvent*) { dragging_ = -1; }

void WebPairSlider::keyPressEvent(QKeyEvent* event) {
  if (!onChanged_) return QWidget::keyPressEvent(event);
  const int current = focusThumb_ == 0 ? lowStep_ : highStep_;
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down: moveThumb(focusThumb_, current - 1); break;
    case Qt::Key_Right:
    case Qt::Key_Up: moveThumb(focusThumb_, current + 1); break;
    case Qt::Key_Tab:
      if (focusThumb_ == 0) {
        focusThumb_ = 1;
        break;
      }
      return QWidget::keyPressEvent(event);
    default: return QWidget::keyPressEvent(event);
  }
}

void WebPairSlider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool enabled = isEnabled();
  const auto shade = [enabled](QColor c) {
    if (!enabled) c.setAlphaF(c.alphaF() * 0.5);
    return c;
  };
  const QRectF track(trackLeft(), (height() - kTrackHeight) / 2, trackRight() - trackLeft(),
                     kTrackHeight);
  const double r = kTrackHeight / 2;
  QPainterPath whole;
  whole.addRoundedRect(track, r, r);
  p.fillPath(whole, shade(colors::rangeTrack));
  QPen outline(colors::rangeOutline);
  // Width 0 is Qt's cosmetic pen, one device pixel wide under any scale.
  outline.setWidthF(0);
  p.setPen(outline);
  p.drawRoundedRect(track.adjusted(0.5, 0.5, -0.5, -0.5), r, r);
  const double a = thumbX(0);
  const double b = thumbX(1);
  QPainterPath active;
  active.addRoundedRect(QRectF(a, track.top(), b - a, track.height()), r, r);
  p.fillPath(active, shade(colors::rangeAccent));
  p.setPen(Qt::NoPen);
  p.setBrush(shade(colors::rangeAccent));
  p.drawEllipse(QPointF(a, height() / 2.0), kThumbRadius, kThumbRadius);
  p.drawEllipse(QPointF(b, height() / 2.0), kThumbRadius, kThumbRadius);
}

}  // namespace qv::web
