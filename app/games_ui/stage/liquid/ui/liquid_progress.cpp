/*
 * Draws a horizontal progress bar whose appearance follows the stage around it. refresh() looks up
 * the scope, derives a language and look from its style pack and caches both; painting reads only
 * that cache. With a language, each paint event hands the cached state to a short-lived painter,
 * which lays down the track and then the value over it. Without one, the widget fills two flat
 * rectangles itself.
 */
#include "games_ui/stage/liquid/ui/liquid_progress.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "base/value_notifier.h"
#include "games_ui/stage/liquid/liquid_look.h"
#include "games_ui/stage/liquid/ui/liquid_shapes.h"
#include "games_ui/stage/packs/hooks/art_hooks.h"
#include "games_ui/stage/paint/qt_colour.h"
#include "games_ui/stage/style/style_director.h"
#include "games_ui/stage/ui/stage_scope.h"

namespace qv::stage {

LiquidLook LiquidProgressPainter::trackLook() const noexcept {
  LiquidLook t;
  t.fill = look_.fill;
  t.rimColor = look_.rimColor;
  t.accent = look_.accent;
  t.press = 0;
  t.alpha = 0.6;
  t.detail = false;
  t.good = kTrackGood;
  t.bad = kTrackBad;
  t.top = look_.top;
  t.elevated = false;
  return t;
}

// The inset depends on the shape: a 120 by 20 bar leaves 116 by 16 for the step shape and 109 by 9
// for the others. A size too small for its inset gives an empty or negative rect, which paint()
// rejects.
QRectF LiquidProgressPainter::trackRect(const QSizeF& size) const noexcept {
  const double d = lang_->shape == LiquidShapeKind::step ? 2 : 5.5;
  return QRectF(QPointF(0, 0), size).adjusted(d, d, -d, -d);
}

void LiquidProgressPainter::paint(QPainter& canvas, const QSizeF& size) const {
  const QRectF rect = trackRect(size);
  if (rect.width() <= 0 || rect.height() <= 0) return;
  const QPainterPath path = liquidPath(rect, *lang_);
  canvas.save();
  paintLiquid(canvas, path, rect, *lang_, trackLook());
  if (value_ > 0) {
    if (lang_->shape == LiquidShapeKind::step) {
      artFor(lang_->style).retroBar(canvas, rect, colour_, value_);
    } else {
      // Both clips intersect, so the fill keeps the track's outline and ends in a straight edge at
      // the value: at 0.5 on a 109 px track, 54.5 px stay visible. The restore below removes them
      // from the caller's canvas.
      canvas.setClipPath(path, Qt::IntersectClip);
      canvas.setClipRect(QRectF(rect.left(), rect.top(), value_ * rect.width(), rect.height()),
                         Qt::IntersectClip);
      QLinearGradient g(rect.topLeft(), rect.bottomLeft());
      g.setColorAt(0, qcolor(lighten(colour_, 0.22)));
      g.setColorAt(1, qcolor(colour_));
      canvas.fillRect(rect, g);
    }
  }
  canvas.restore();
}

LiquidProgress::LiquidProgress(double value, Argb colour, QWidget* parent)
    : QWidget(parent), value_(value), colour_(colour) {
  setFixedHeight(kHeight);
  setAttribute(Qt::WA_TranslucentBackground);
  setAccessibleName(QStringLiteral("Progress"));
  name();
  refresh();
}

void LiquidProgress::set(double value, Argb colour) {
  if (value == value_ && colour == colour_) return;
  value_ = value;
  colour_ = colour;
  name();
  update();
}

// Only the spoken percentage is clamped and rounded, so 0.256 reads as 26% and 1.7 as 100%; value_
// keeps what the caller gave.
void LiquidProgress::name() {
  const int percent = static_cast<int>(std::lround(100 * std::clamp(value_, 0.0, 1.0)));
  setAccessibleDescription(QStringLiteral("%1%").arg(percent));
}

// A new parent can put the bar under another scope, so the cached state is looked up again.
bool LiquidProgress::event(QEvent* e) {
  if (e->type() == QEvent::ParentChange || e->type() == QEvent::Show) refresh();
  return QWidget::event(e);
}

void LiquidProgress::refresh() {
  StageScope* scope = StageScope::maybeOf(this);
  // Subscriptions are replaced only when the scope changes, so a refresh() called from one of
  // these listeners leaves that listener's own subscription in place.
  if (scope != scope_) {
    scope_ = scope;
    scopeSub_ = {};
    builtSub_ = {};
    if (scope_ != nullptr) {
      scopeSub_ = scope_->listen([this] { refresh(); });
      builtSub_ = scope_->listenBuilt([this] { refresh(); });
    }
  }
  const StyleDirector* director = scope_ != nullptr ? scope_->director() : nullptr;
  const auto spec = director != nullptr ? director->pack().liquid() : std::nullopt;
  const LiquidLang* lang = spec ? &LiquidLang::of(spec->style) : nullptr;
  LiquidLook look;
  if (spec) {
    // A spec can only come from the scope's director, so scope_ is not null here.
    const auto& scheme = scope_->theme().scheme;
    look = liquidLook(*spec, scheme.surfaceContainerHighest.value_or(scheme.surface));
  }
  // The stage clock repaints the bar unless motion is reduced.
  const auto* clock = spec && !director->reducedMotion() ? scope_->clock() : nullptr;
  if (clock != clock_) {
    clock_ = clock;
    clockSub_ = {};
    if (clock != nullptr) {
      clockSub_ = const_cast<base::ValueNotifier<double>*>(clock)->listen([this] {
        ++clockRepaints_;
        update();
      });
    }
  }
  // Languages are compared by address, looks by value; a refresh that changes neither asks for no
  // repaint.
  if (lang != lang_ || !(look == look_)) {
    lang_ = lang;
    look_ = look;
    update();
  }
}

void LiquidProgress::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  const double v = std::clamp(value_, 0.0, 1.0);
  if (lang_ == nullptr) {
    // The plain bar: a track and the value.
    const QRectF box(rect());
    p.fillRect(box, qcolor(colour_, 0.24));
    p.fillRect(QRectF(box.left(), box.top(), v * box.width(), box.height()), qcolor(colour_));
    return;
  }
  LiquidProgressPainter(*lang_, look_, colour_, v).paint(p, QSizeF(size()));
}

}  // namespace qv::stage
