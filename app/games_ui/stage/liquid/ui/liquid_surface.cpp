/*
 * Runs the widget that draws a style's surface behind one child, and its press, entrance and
 * breathing motion. State is gathered in refresh(), which construction, new options, a parent
 * change, a show and the stage scope's notices lead to; it finds the scope, reads pack, quality
 * and reduced motion, and hands the painter its inputs. Pointer events reach down() and up()
 * through a filter on the application, and frame tickers then move press_ and enter_. Those two
 * numbers give drawnScale() and drawnOpacity(), which a graphics effect applies to the whole
 * widget, child included. Breathing surfaces share one process-wide count, so each place taken has
 * to be given back.
 */
#include "games_ui/stage/liquid/ui/liquid_surface.h"

#include <QApplication>
#include <QGraphicsEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "base/ui/frame_ticker.h"
#include "base/value_notifier.h"
#include "games_ui/stage/liquid/liquid_look.h"
#include "games_ui/stage/liquid/ui/liquid_shapes.h"
#include "games_ui/stage/paint/qt_colour.h"
#include "games_ui/stage/style/style_director.h"
#include "games_ui/stage/style/ui/web_game_theme.h"
#include "games_ui/stage/ui/stage_scope.h"

namespace qv::stage {

namespace {

// A damped spring from x0 towards 0 starting at velocity v0, in seconds;
// done once both are within a thousandth.
class Spring {
 public:
  // The sign of c² − 4mk picks the closed form: with m = 1 and k = 100, c = 20 is critical, more
  // is over-damped and less oscillates. The exact zero gets its own branch because the other two
  // divide by the gap between the roots or by the frequency, both zero there. The constants are
  // solved so that x(0) = x0 and dx(0) = v0.
  Spring(const MotionSpring& s, double x0, double v0) {
    const double m = s.mass, k = s.stiffness, c = s.damping;
    const double disc = c * c - 4 * m * k;
    if (disc == 0) {
      kind_ = Kind::critical;
      r1_ = -c / (2 * m);
      c1_ = x0;
      c2_ = v0 - r1_ * x0;
    } else if (disc > 0) {
      kind_ = Kind::over;
      r1_ = (-c - std::sqrt(disc)) / (2 * m);
      r2_ = (-c + std::sqrt(disc)) / (2 * m);
      c2_ = (v0 - r1_ * x0) / (r2_ - r1_);
      c1_ = x0 - c2_;
    } else {
      kind_ = Kind::under;
      r1_ = -c / (2 * m);
      w_ = std::sqrt(-disc) / (2 * m);
      c1_ = x0;
      c2_ = (v0 - r1_ * x0) / w_;
    }
  }
  double x(double t) const {
    switch (kind_) {
      case Kind::critical:
        return (c1_ + c2_ * t) * std::exp(r1_ * t);
      case Kind::over:
        return c1_ * std::exp(r1_ * t) + c2_ * std::exp(r2_ * t);
      case Kind::under:
        return std::exp(r1_ * t) * (c1_ * std::cos(w_ * t) + c2_ * std::sin(w_ * t));
    }
    return 0;
  }
  // The exact derivative of x() for the same case; a change to one formula needs the matching
  // change in the other, or done() judges by the wrong speed.
  double dx(double t) const {
    switch (kind_) {
      case Kind::critical:
        return (r1_ * (c1_ + c2_ * t) + c2_) * std::exp(r1_ * t);
      case Kind::over:
        return c1_ * r1_ * std::exp(r1_ * t) + c2_ * r2_ * std::exp(r2_ * t);
      case Kind::under: {
        const double e = std::exp(r1_ * t), cw = std::cos(w_ * t), sw = std::sin(w_ * t);
        return e * (r1_ * (c1_ * cw + c2_ * sw) + w_ * (c2_ * cw - c1_ * sw));
      }
    }
    return 0;
  }
  // Both tests are needed: an under-damped spring passes through 0 at speed on every swing, and
  // position alone would stop it at the first crossing.
  bool done(double t) const { return std::abs(x(t)) < 1e-3 && std::abs(dx(t)) < 1e-3; }

 private:
  enum class Kind { critical, over, under } kind_;
  double r1_ = 0, r2_ = 0, w_ = 0, c1_ = 0, c2_ = 0;
};

// The result depends on the order of mixing, so flags mixed one after another stay apart: selected
// alone and disabled alone give different keys.
std::size_t mixHash(std::size_t h, std::size_t v) noexcept {
  return h ^ (v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2));
}

// A double click counts as a press because Qt sends it in place of the second press. TouchCancel
// is the one type here that is not a QMouseEvent, so it must be handled before any cast to one.
bool isPointer(QEvent::Type t) {
  return t == QEvent::MouseButtonPress || t == QEvent::MouseButtonDblClick ||
         t == QEvent::MouseButtonRelease || t == QEvent::TouchCancel;
}

}  // namespace

// Draws the surface (child included) scaled about its centre and at the
// entrance's opacity. Installed only while a press or an entrance shows,
// since Qt renders the source afresh for every paint.
class SurfaceEffect final : public QGraphicsEffect {
 public:
  explicit SurfaceEffect(LiquidSurface& owner) : owner_(owner) {}

  // Grows the rect about its centre only on an axis scaled above 1; a squash widens while it
  // lowers, and the wider part would otherwise be cut off. A shrunk axis keeps the full rect.
  QRectF boundingRectFor(const QRectF& rect) const override {
    const QSizeF s = owner_.drawnScale();
    const double kx = std::max(1.0, s.width()), ky = std::max(1.0, s.height());
    const QPointF c = rect.center();
    return QRectF(c.x() - rect.width() * kx / 2, c.y() - rect.height() * ky / 2, rect.width() * kx,
                  rect.height() * ky)
        .united(rect);
  }

 protected:
  void draw(QPainter* painter) override {
    const double opacity = owner_.drawnOpacity();
    if (opacity <= 0) return;
    QPoint offset;
    const QPixmap source = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
    if (source.isNull()) return;
    const QSizeF s = owner_.drawnScale();
    // The centre is taken in logical units, since on a high-density screen the pixmap holds more
    // pixels than the widget has units.
    const QPointF c = QRectF(offset, QSizeF(source.deviceIndependentSize())).center();
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    // Multiplied with the painter's own opacity, so a fade already in force is kept.
    painter->setOpacity(painter->opacity() * opacity);
    painter->translate(c);
    painter->scale(s.width(), s.height());
    painter->translate(-c);
    painter->drawPixmap(offset, source);
    painter->restore();
  }

 private:
  LiquidSurface& owner_;
};

// The order is left, top, right, bottom, so a chip gets 10 at the sides and 5 above and below.
QMargins liquidPaddingOf(LiquidRole role) noexcept {
  switch (role) {
    case LiquidRole::panel:
      return {10, 10, 10, 10};
    case LiquidRole::tile:
      return {4, 4, 4, 4};
    case LiquidRole::piece:
      return {3, 3, 3, 3};
    case LiquidRole::chip:
      return {10, 5, 10, 5};
    case LiquidRole::banner:
      return {16, 8, 16, 8};
  }
  return {};
}

bool liquidActive(const QWidget* context) {
  const StageScope* scope = StageScope::maybeOf(context);
  return scope != nullptr && scope->director() != nullptr &&
         scope->director()->pack().liquid().has_value();
}

// Handed out by reference because decideBreathing() and releaseBreathing() change it directly. It
// is a plain int without locking, as fits widgets living on the UI thread.
int& LiquidSurface::breathingSurfaces() noexcept {
  static int count = 0;
  return count;
}

// The count must be below this number for a surface to take a place, so 0 at minimal quality means
// that none breathes there.
int LiquidSurface::breathingBudget(StageQuality quality) noexcept {
  switch (quality) {
    case StageQuality::full:
      return 36;
    case StageQuality::lite:
      return 10;
    case StageQuality::minimal:
      return 0;
  }
  return 0;
}

// The later initialisers read options_, not the parameter, which has been moved from by then; this
// relies on options_ being declared before enter_ and enterDone_. With an entrance order the
// surface starts at 0 and unfinished, without one at 1 and done. Adding the child to the layout
// makes this widget its parent, and so its owner.
LiquidSurface::LiquidSurface(QWidget* child, LiquidSurfaceOptions options, QWidget* parent)
    : QWidget(parent),
      child_(child),
      options_(std::move(options)),
      motion_(&MotionSpec::of(std::nullopt)),
      enter_(options_.enterOrder ? 0.0 : 1.0),
      enterDone_(!options_.enterOrder) {
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_TranslucentBackground);
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(0);
  layout->setContentsMargins(options_.padding.value_or(liquidPaddingOf(options_.role)));
  if (child_ != nullptr) layout->addWidget(child_);
  refresh();
}

// The breathing place goes back here; otherwise the process count would stay one too high for
// good. The timer and tickers call back into this object, so they are stopped before its members
// go.
LiquidSurface::~LiquidSurface() {
  syncFilter(false);
  releaseBreathing();
  enterTimer_.cancel();
  if (pressTicker_) pressTicker_->stop();
  if (enterTicker_) enterTicker_->stop();
}

// Equal options return at once, so a caller may pass them on every build without causing a
// repaint.
void LiquidSurface::setOptions(LiquidSurfaceOptions options) {
  if (options == options_) return;
  options_ = std::move(options);
  layout()->setContentsMargins(options_.padding.value_or(liquidPaddingOf(options_.role)));
  refresh();
  update();
}

double LiquidSurface::drawnPress() const noexcept {
  return std::clamp(press_, kPressMin, kPressMax);
}

// Both conditions count: an easing curve that overshoots can take enter_ past 1 before the run is
// over, and that must not end the entrance early.
bool LiquidSurface::entering() const noexcept {
  return options_.enterOrder.has_value() && !(enter_ >= 1 && enterDone_);
}

// A press widens less than it lowers: with a motion press of 0.05 and full depth the factors are
// 1.04 and 0.94. On the rebound the press turns negative and the surface becomes narrower and
// taller. The entrance multiplies both axes by 0.55 at its start, rising to 1 at its end.
QSizeF LiquidSurface::drawnScale() const noexcept {
  double sx = 1, sy = 1;
  if (liquid_ && options_.pressable && !reduced_) {
    const double d = motion_->press, p = drawnPress();
    sx = 1 + 0.8 * d * p;
    sy = 1 - 1.2 * d * p;
  }
  if (liquid_ && entering()) {
    const double k = 0.55 + 0.45 * enter_;
    sx *= k;
    sy *= k;
  }
  return {sx, sy};
}

double LiquidSurface::drawnOpacity() const noexcept {
  // Clamped, unlike the scale: an overshoot may enlarge the surface, but opacity has no meaning
  // above 1.
  return liquid_ && entering() ? std::clamp(enter_, 0.0, 1.0) : 1.0;
}

bool LiquidSurface::event(QEvent* e) {
  // Off the tree when built, or moved under another stage since.
  if (e->type() == QEvent::ParentChange || e->type() == QEvent::Show) refresh();
  return QWidget::event(e);
}

// The same scope keeps its subscriptions. For another one both are replaced, and with none they
// are just dropped, so a surface taken off a stage no longer follows it.
void LiquidSurface::attach(StageScope* scope) {
  if (scope == scope_) return;
  scope_ = scope;
  scopeSub_ = {};
  builtSub_ = {};
  if (scope_ == nullptr) return;
  scopeSub_ = scope_->listen([this] { refresh(); });
  builtSub_ = scope_->listenBuilt([this] { refresh(); });
}

// Safe to call repeatedly: each step compares with what it set up last time. The order matters,
// since the spec picks the motion, the motion sets the entrance delay and breathing strength, and
// the effect at the end reads all of them.
void LiquidSurface::refresh() {
  attach(StageScope::maybeOf(this));
  StyleDirector* director = scope_ != nullptr ? scope_->director() : nullptr;
  spec_ = director != nullptr ? director->pack().liquid() : std::nullopt;
  reduced_ = director != nullptr && director->reducedMotion();
  motion_ = &MotionSpec::of(spec_ ? std::optional<LiquidStyle>(spec_->style) : std::nullopt);
  scheduleEntrance(director != nullptr, reduced_);

  const bool wasLiquid = liquid_;
  liquid_ = spec_.has_value();
  if (!liquid_) {
    // A plain box neither breathes nor holds a place others could use.
    releaseBreathing();
    // Forgetting the last decision makes the next liquid pack decide again; otherwise an unchanged
    // quality would skip that and leave the surface still.
    lastQuality_.reset();
    lastReduced_.reset();
    clockSub_ = {};
    clock_ = nullptr;
    syncFilter(false);
    syncEffect();
    if (wasLiquid) update();
    return;
  }
  quality_ = director->quality();
  // An empty optional differs from every value, so the first pass after construction or a plain
  // spell also decides.
  if (quality_ != lastQuality_ || reduced_ != lastReduced_) decideBreathing(quality_, reduced_);

  const bool breathNow = breathing_ && !reduced_;
  const base::ValueNotifier<double>* clock = breathNow ? scope_->clock() : nullptr;
  if (clock != clock_) {
    clock_ = clock;
    clockSub_ = {};
    // Listening does not change the clock.
    if (clock_ != nullptr) {
      clockSub_ = const_cast<base::ValueNotifier<double>*>(clock_)->listen([this] { update(); });
    }
    update();
  }

  // Siblings of one role lie 977 apart per index: with a stage seed of 0, a tile (role 1) at index
  // 2 gets 1954 + 13 = 1967.
  const int seed = static_cast<int>(director->seed() * 31 + options_.phaseIndex * 977 +
                                    static_cast<int>(options_.role) * 13);
  // A missing colour is hashed as −1 in a type wider than the colour.
  std::size_t key = std::hash<std::int64_t>{}(options_.color ? std::int64_t(*options_.color) : -1);
  for (const bool flag : {options_.selected, options_.disabled, options_.win, options_.lose}) {
    key = mixHash(key, flag ? 1 : 0);
  }
  key = mixHash(key, static_cast<std::size_t>(scope_->theme().scheme.brightness));
  const LiquidLang& lang = LiquidLang::of(spec_->style);
  const bool fold = options_.role == LiquidRole::tile || options_.role == LiquidRole::piece;
  // Copies for the lambda below, which the painter keeps and calls later with the current press;
  // it then does not depend on members that change meanwhile.
  const LiquidSpec spec = *spec_;
  const LiquidSurfaceOptions o = options_;
  const bool detail = quality_ == StageQuality::full;
  painter_.setInputs(
      lang,
      [spec, o, detail](double p) {
        return liquidLook(spec, o.color,
                          {.detail = detail,
                           .disabled = o.disabled,
                           .lose = o.lose,
                           .press = p,
                           .selected = o.selected,
                           .win = o.win});
      },
      seed, fold, motion_->breathe, mixHash(key, detail ? 1 : 0));
  // With the same key and seed the outline is kept and no repaint is asked for here, so scope
  // notices that change nothing visible stay cheap.
  if (!wasLiquid || key != lookKey_ || seed != seed_) {
    lookKey_ = key;
    seed_ = seed;
    painter_.dropPath();
    update();
  }
  syncFilter(options_.pressable);
  syncEffect();
}

void LiquidSurface::decideBreathing(StageQuality quality, bool reduced) {
  // Its own place is returned before counting. With 36 held at full quality, this one included,
  // the count drops to 35 and the surface can take its place again; counted first, it would shut
  // itself out.
  releaseBreathing();
  int& count = breathingSurfaces();
  breathing_ =
      !reduced && options_.breathe && motion_->breathe > 0 && count < breathingBudget(quality);
  if (breathing_) ++count;
  lastQuality_ = quality;
  lastReduced_ = reduced;
}

// Does nothing without a place, so repeated calls cannot push the shared count below what is held.
void LiquidSurface::releaseBreathing() {
  if (!breathing_) return;
  breathing_ = false;
  --breathingSurfaces();
}

// started_ is set on the first call that has an order, so later refreshes never replay the
// entrance. Without a stage or scheduler, or under reduced motion, it jumps straight to the
// finished state. The null test of the scheduler relies on onStage being checked first, because
// scope_ may be null otherwise.
void LiquidSurface::scheduleEntrance(bool onStage, bool reduced) {
  if (!options_.enterOrder || started_) return;
  started_ = true;
  if (!onStage || reduced || scope_->values().scheduler == nullptr) {
    enter_ = 1;
    enterDone_ = true;
    return;
  }
  enterTimer_ = scope_->values().scheduler->after(
      Choreographer::delay(*options_.enterOrder, *motion_), [this] { startEntrance(); });
}

// Creates the ticker on first use and returns the same one afterwards; onTick is stored only then
// and ignored on later calls, so a slot must always be given the same callback. The caller must
// have checked scope_ and its scheduler, which are dereferenced here.
ui::FrameTicker& LiquidSurface::ticker(std::unique_ptr<ui::FrameTicker>& slot,
                                       std::function<void(double)> onTick) {
  if (!slot) {
    slot = std::make_unique<ui::FrameTicker>(this, *scope_->values().scheduler,
                                             *scope_->values().time, std::move(onTick));
  }
  return *slot;
}

void LiquidSurface::startEntrance() {
  // Checked again because the stage may have gone during the stagger delay; the surface then shows
  // finished instead of staying invisible at 0.
  if (scope_ == nullptr || scope_->values().scheduler == nullptr) {
    enter_ = 1;
    enterDone_ = true;
    syncEffect();
    return;
  }
  ticker(enterTicker_, [this](double ms) { enterTick(ms); }).start();
}

void LiquidSurface::enterTick(double ms) {
  // At least 1 ms, so a motion without an entrance time does not divide by zero.
  const double duration = std::max(1, motion_->entranceMs);
  const double u = std::clamp(ms / duration, 0.0, 1.0);
  enter_ = motion_->entrance.transform(u);
  if (u >= 1) {
    // Set to exactly 1 whatever the curve returns, as entering() asks for at least 1; a value a
    // hair below would keep the effect installed.
    enter_ = 1;
    enterDone_ = true;
    enterTicker_->stop();
  }
  syncEffect();
  update();
}

void LiquidSurface::down() {
  if (!options_.pressable || scope_ == nullptr || scope_->values().scheduler == nullptr) return;
  pressRun_ = PressRun::in;
  // The ramp begins at the present depth, so pressing again in the middle of a rebound does not
  // jump.
  pressFrom_ = press_;
  ui::FrameTicker& t = ticker(pressTicker_, [this](double ms) { pressTick(ms); });
  t.stop();
  t.start();
}

void LiquidSurface::up() {
  if (!options_.pressable || press_ == 0 || scope_ == nullptr ||
      scope_->values().scheduler == nullptr) {
    return;
  }
  pressRun_ = PressRun::spring;
  // A release halfway through the press springs back from the depth reached, not from 1.
  pressFrom_ = press_;
  ui::FrameTicker& t = ticker(pressTicker_, [this](double ms) { pressTick(ms); });
  t.stop();
  t.start();
}

// Depth is worked out from the time since the run began, not added up per frame, so dropped frames
// do not change the path. Pressing in is linear over 90 ms: from 0.4, at 45 ms, it is 0.4 + 0.6 ×
// 0.5 = 0.7.
void LiquidSurface::pressTick(double ms) {
  if (pressRun_ == PressRun::in) {
    const double u = std::clamp(ms / kPressInMs, 0.0, 1.0);
    press_ = pressFrom_ + (1 - pressFrom_) * u;
    if (u >= 1) {
      press_ = 1;
      pressRun_ = PressRun::none;
      pressTicker_->stop();
    }
  } else if (pressRun_ == PressRun::spring) {
    const Spring spring(motion_->spring, pressFrom_, kReleaseVelocity);
    // The spring counts in seconds, the ticker in milliseconds.
    const double t = ms / 1000.0;
    press_ = spring.x(t);
    if (spring.done(t)) {
      // The last thousandth is snapped to 0 so that the scale returns to exactly 1 and
      // syncEffect() can remove the effect.
      press_ = 0;
      pressRun_ = PressRun::none;
      pressTicker_->stop();
    }
  }
  syncEffect();
  update();
}

// Judges by the current press, entrance and options, so callers must change those first. An effect
// already in place is only asked to redraw.
void LiquidSurface::syncEffect() {
  const QSizeF s = drawnScale();
  const bool wanted = liquid_ && (entering() || s != QSizeF(1, 1));
  if (!wanted) {
    effect_.clear();
  } else if (SurfaceEffect* installed = effect_.get()) {
    installed->update();
  } else {
    effect_.ensure([this] { return new SurfaceEffect(*this); });
  }
}

// The filter sits on the application because pointer events go straight to the child's own
// descendants, which this widget would not see. filtering_ keeps installs and removals paired, and
// qApp is null once the application object is gone.
void LiquidSurface::syncFilter(bool wanted) {
  if (wanted == filtering_ || qApp == nullptr) return;
  filtering_ = wanted;
  if (wanted) {
    qApp->installEventFilter(this);
  } else {
    qApp->removeEventFilter(this);
  }
}

// Returns false on every path, so watching never takes an event from the child. The type test
// comes first because all events of the application pass through here.
bool LiquidSurface::eventFilter(QObject* watched, QEvent* e) {
  const QEvent::Type type = e->type();
  if (!isPointer(type)) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  // Qt delivers mouse events to window objects as well; these fail the cast, and widgets outside
  // this surface fail the ancestor test.
  if (widget == nullptr || (widget != this && !isAncestorOf(widget))) return false;
  if (type == QEvent::TouchCancel) {
    up();
    return false;
  }
  // A press or release is seen again at every parent it propagates to.
  const auto* mouse = static_cast<QMouseEvent*>(e);
  const SeenPointer now{type, mouse->timestamp(), mouse->globalPosition()};
  // Without this, one press would restart the ramp once per parent. A release differs from its
  // press in type, so it is never taken for a repeat.
  if (now.type == seen_.type && now.timestamp == seen_.timestamp && now.global == seen_.global) {
    return false;
  }
  seen_ = now;
  if (type == QEvent::MouseButtonRelease) {
    up();
  } else {
    down();
  }
  return false;
}

void LiquidSurface::paintEvent(QPaintEvent*) {
  if (width() <= 0 || height() <= 0) return;
  ++paints_;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (!liquid_) {
    paintPlain(p);
    return;
  }
  // No time is passed while the surface is not following the clock, which tells the painter apart
  // from a clock standing at 0.
  const std::optional<double> t =
      clock_ != nullptr ? std::optional<double>(clock_->value()) : std::nullopt;
  painter_.paint(p, QSizeF(size()), press_, t);
}

void LiquidSurface::paintPlain(QPainter& canvas) {
  static const GameTheme surrounding = webGameTheme();
  // On a stage with a plain pack the stage's theme still applies; the web theme, built once,
  // serves only where there is no scope.
  const GameTheme& theme = scope_ != nullptr ? scope_->theme() : surrounding;
  const GameColorScheme& s = theme.scheme;
  const Argb fill = options_.color ? *options_.color
                                   : withAlpha(s.surfaceContainerHighest.value_or(s.surface), 0.5);
  const double radius = options_.role == LiquidRole::panel ? 12 : 6;
  // The lose look outlines the surface in the error colour: without it a
  // missed step or a lost die would look like any other off the stage.
  const double border = options_.selected || options_.lose ? 2 : 1;
  // Lose outranks selected for the colour; either one alone gives the border of 2.
  const Argb line = options_.lose       ? s.error
                    : options_.selected ? s.primary
                                        : s.outlineVariant.value_or(s.outline);
  // The border lies inside the box, as a decorated box draws it.
  const QRectF box = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
  canvas.setPen(QPen(qcolor(line), border));
  canvas.setBrush(qcolor(fill));
  // The pen is centred on its path, so the radius shrinks by half the border as the box does: a
  // selected panel draws at 11 and its outer edge comes out at 12.
  canvas.drawRoundedRect(box, radius - border / 2, radius - border / 2);
}

}  // namespace qv::stage
