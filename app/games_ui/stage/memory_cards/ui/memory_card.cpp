/*
 * Runs a card's motions from timestamps and composes the result in paintEvent(). reconfigure(),
 * the mouse handlers and refreshLook() start motions; tick() advances them all from one clock and
 * stops the frame ticker once none is left. refreshLook() is the one entry point for surroundings:
 * it finds the stage scope, reads style and motion settings, and starts the entrance once.
 * Painting takes each side's picture from side() and moves it by a single transform, or
 * cross-fades the two sides under reduced motion. Timers and subscriptions capture the card, so
 * their handles live in it.
 */
#include "games_ui/stage/memory_cards/ui/memory_card.h"

#include <QEvent>
#include <QMatrix4x4>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/clock.h"
#include "base/ui/frame_ticker.h"
#include "games_ui/stage/fx/style_motion.h"
#include "games_ui/stage/liquid/ui/liquid_surface.h"
#include "games_ui/stage/memory_cards/ui/card_blit.h"
#include "games_ui/stage/memory_cards/ui/memory_board.h"
#include "games_ui/stage/model/placement_tune.h"
#include "games_ui/stage/style/style_director.h"
#include "games_ui/stage/ui/stage_env.h"
#include "games_ui/stage/ui/stage_scope.h"
#include "safety/ui/reduced_motion.h"

namespace qv::stage {

namespace {

constexpr double kTurnPi = std::numbers::pi;

// A damped spring from x0 towards 0 at rest, in seconds.
double springAt(const MotionSpring& s, double x0, double t) {
  const double m = s.mass > 0 ? s.mass : 1, k = s.stiffness, c = s.damping;
  // Without stiffness nothing would pull the value back, so it counts as already at rest.
  if (k <= 0) return 0;
  // The sign picks the solution. With mass 1 and stiffness 100, damping 10 gives -300 and the
  // value swings past 0; damping 30 gives 500 and it creeps back without a swing.
  const double disc = c * c - 4 * m * k;
  if (disc > 0) {
    const double r1 = (-c - std::sqrt(disc)) / (2 * m), r2 = (-c + std::sqrt(disc)) / (2 * m);
    // The weight of the slower root, chosen so that the speed at t = 0 is zero: r1 * (x0 - c2) +
    // r2 * c2 = 0.
    const double c2 = (-r1 * x0) / (r2 - r1);
    return (x0 - c2) * std::exp(r1 * t) + c2 * std::exp(r2 * t);
  }
  if (disc == 0) {
    const double r = -c / (2 * m);
    return (x0 - r * x0 * t) * std::exp(r * t);
  }
  // Here r is the decay rate and w the swing in radians per second. The sine term cancels the
  // decay's slope at t = 0, so this case starts at rest too.
  const double r = -c / (2 * m), w = std::sqrt(-disc) / (2 * m);
  return std::exp(r * t) * (x0 * std::cos(w * t) + (-r * x0 / w) * std::sin(w * t));
}

}  // namespace

MemoryCard::MemoryCard(MemoryCardConfig config, MemoryCardTime offStage, QWidget* parent)
    : QWidget(parent), config_(std::move(config)), offStage_(offStage) {
  setAttribute(Qt::WA_TranslucentBackground);
  const bool up = faceUp(config_.state);
  // Equal start and end angles, so a card made face up appears that way without a flip.
  fromAngle_ = toAngle_ = up ? kTurnPi : 0;
  flip_.value = 1;
  lastFace_ = config_.face;
  if (offStage_.motion != nullptr) {
    motionSub_ = offStage_.motion->changes().subscribe([this] { refreshLook(); });
  }
  refreshLook();
}

MemoryCard::~MemoryCard() {
  // The pending callbacks capture this card, so they are ended before its members go.
  enterTimer_.cancel();
  shakeTimer_.cancel();
  popTimers_.clear();
  if (ticker_) ticker_->stop();
}

bool MemoryCard::event(QEvent* e) {
  // Moving to another parent can change which stage scope encloses the card, and an off-stage card
  // waits for its first show to start its entrance.
  if (e->type() == QEvent::ParentChange || e->type() == QEvent::Show) refreshLook();
  return QWidget::event(e);
}

void MemoryCard::attach(StageScope* scope) {
  // refreshLook() calls this each time, so an unchanged scope must keep its subscriptions and
  // ticker.
  if (scope == scope_) return;
  scope_ = scope;
  scopeSub_ = {};
  builtSub_ = {};
  ticker_.reset();  // its loop may have changed
  // The ticker went with the old loop. A motion still under way gets a new one here, after scope_
  // is set, because scheduler() and clock() read it.
  if (flip_.running || shake_.running || pop_.running || enter_.running ||
      pressMode_ != PressMode::idle)
    ensureTicking();
  if (scope_ == nullptr) return;
  scopeSub_ = scope_->listen([this] { refreshLook(); });
  builtSub_ = scope_->listenBuilt([this] { refreshLook(); });
}

// The stage's scheduler comes first, then the one given for off-stage use, then the process-wide
// one. clock() follows the same order.
base::Scheduler* MemoryCard::scheduler() const {
  if (scope_ != nullptr && scope_->values().scheduler != nullptr) return scope_->values().scheduler;
  if (offStage_.scheduler != nullptr) return offStage_.scheduler;
  return &StageEnv::process().scheduler;
}

const base::Clock* MemoryCard::clock() const {
  if (scope_ != nullptr && scope_->values().time != nullptr) return scope_->values().time;
  if (offStage_.clock != nullptr) return offStage_.clock;
  return &StageEnv::process().clock;
}

std::int64_t MemoryCard::nowUs() const {
  return clock()->monotonicUs();
}

double MemoryCard::k() const {
  return cardMotionFactor(PlacementTune::k());
}

void MemoryCard::refreshLook() {
  attach(StageScope::maybeOf(this));
  const StyleDirector* d = scope_ != nullptr ? scope_->director() : nullptr;
  Look next;
  if (d != nullptr) {
    const auto spec = d->pack().liquid();
    // A pack without a liquid spec is drawn as glass.
    next.style = spec ? spec->style : LiquidStyle::glass;
    next.reduced = d->reducedMotion();
    next.full = d->fullEffects();
    next.onStage = true;
  } else {
    next.reduced = offStage_.motion != nullptr && offStage_.motion->reduced();
  }
  // Compared before look_ is replaced; only a real change costs a repaint.
  const bool changed = !(next == look_);
  look_ = next;
  // Once the card is in its tree: a card made before its parent would
  // otherwise enter on the wrong loop.
  if (!started_ && (scope_ != nullptr || isVisible())) {
    started_ = true;
    if (look_.reduced) {
      enter_ = {.value = 1};
    } else {
      const MotionSpec& motion = MotionSpec::of(look_.style);
      // At 0 paintEvent() draws nothing, so the card stays hidden through its delay until run()
      // starts the entrance.
      enter_ = {.value = 0};
      const int ring = memoryRing(config_.index, 4, config_.rows);
      enterTimer_ = scheduler()->after(Choreographer::delay(ring, motion),
                                       [this, &motion] { run(enter_, motion.entranceMs); });
    }
  }
  syncBreathing();
  if (changed) update();
}

void MemoryCard::run(Anim& a, double ms) {
  a.startUs = nowUs();
  // tick() divides by this duration, so it is kept at 1 ms or more. Calling run() on a moving
  // animation restarts it from 0.
  a.ms = std::max(1.0, ms);
  a.value = 0;
  a.running = true;
  ensureTicking();
  update();
}

void MemoryCard::ensureTicking() {
  if (!ticker_) {
    // Built on first need with the scheduler and clock current at that moment; attach() discards
    // it when the scope changes.
    ticker_ =
        std::make_unique<ui::FrameTicker>(this, *scheduler(), *clock(), [this](double) { tick(); });
  }
  if (!ticker_->running()) ticker_->start();
}

void MemoryCard::tick() {
  const std::int64_t now = nowUs();
  bool busy = false;
  for (Anim* a : {&flip_, &shake_, &pop_, &enter_}) {
    if (!a->running) continue;
    // Microseconds to milliseconds to a share of the duration: 50000 us into a 200 ms motion is
    // 0.25. Progress comes from the clock and not from a frame count, so late frames do not slow a
    // motion.
    a->value = std::clamp((now - a->startUs) / 1000.0 / a->ms, 0.0, 1.0);
    if (a->value >= 1) a->running = false;
    busy |= a->running;
  }
  if (pressMode_ == PressMode::in) {
    const double t = std::clamp((now - pressStartUs_) / 1000.0 / kPressMs, 0.0, 1.0);
    // Eases from where the press stood, so pressing again during the spring back continues without
    // a jump.
    press_ = pressFrom_ + (1 - pressFrom_) * ease(Easing::easeOut, t);
    if (t >= 1) pressMode_ = PressMode::idle;
  } else if (pressMode_ == PressMode::spring) {
    const double t = (now - pressStartUs_) / 1e6;
    press_ = springAt(MotionSpec::of(look_.style).spring, pressFrom_, t);
    // Near zero the spring is taken as settled and snapped to exactly 0, the value
    // mouseReleaseEvent() tests against. The time condition holds the spring open for its first 50
    // ms.
    if (t > 0.05 && std::abs(press_) < 1e-3) {
      press_ = 0;
      pressMode_ = PressMode::idle;
    }
  }
  busy |= pressMode_ != PressMode::idle;
  // With nothing moving the ticker stops, and the next run() or press starts it again.
  if (!busy && ticker_) ticker_->stop();
  syncBreathing();
  update();
}

void MemoryCard::reconfigure(MemoryCardConfig next) {
  const MemoryCardConfig old = std::move(config_);
  config_ = std::move(next);
  // The last known face outlives the configuration that carried it, so a card turning back down
  // still has a picture to show on the way.
  if (config_.face) lastFace_ = config_.face;
  const MemoryFlip& f = MemoryFlip::of(look_.style);
  // Only a change of side flips the card. Going from up to matched keeps the side and so the
  // angle.
  if (faceUp(old.state) != faceUp(config_.state)) {
    const bool mid = flip_.running || flip_.value < 1;
    // A flip caught midway starts the next one from the angle on screen. If it is at 2.0 radians
    // on its way up and must go down, the new flip runs from 2.0 to 0.
    const double shown = mid ? flipPoseAt(f, fromAngle_, toAngle_, flip_.value, k()).angle
                             : (faceUp(old.state) ? kTurnPi : 0);
    fromAngle_ = shown;
    toAngle_ = faceUp(config_.state) ? kTurnPi : 0;
    run(flip_, look_.reduced ? kReducedFlipMs : f.totalMs());
  }
  // Pop and shake answer the change into a state, so configuring the same state again does not
  // replay them.
  if (config_.state == MemoryCardState::matched && old.state != MemoryCardState::matched) {
    startPop();
  }
  if (config_.state == MemoryCardState::mismatch && old.state != MemoryCardState::mismatch) {
    shakeTimer_.cancel();
    if (!look_.reduced) startShakeTimer();
  }
  syncBreathing();
  update();
}

void MemoryCard::startShakeTimer() {
  const MemoryFlip& f = MemoryFlip::of(look_.style);
  // The shake waits for the windup and turn phases to pass. The state is checked again when the
  // timer fires, since the card may have left the mismatch by then.
  shakeTimer_ = scheduler()->after(base::Millis(f.windupMs + f.turnMs), [this] {
    if (config_.state != MemoryCardState::mismatch) return;
    run(shake_, MemoryFlip::of(look_.style).shakeMs);
  });
}

void MemoryCard::startPop() {
  if (look_.reduced) {
    // Under reduced motion the pop counts as finished at once and the board is not told of the
    // match.
    pop_ = {.value = 1};
    return;
  }
  const MemoryFlip& f = MemoryFlip::of(look_.style);
  // The pop starts 120 ms before the flip's end: a 500 ms flip gives a wait of 380 ms. A flip
  // shorter than the lead gives 0.
  const auto lead = base::Millis(std::max(0, f.totalMs() - kPopLeadMs));
  // Dropped with the card, which is what guards it.
  popTimers_.push_back(scheduler()->after(lead, [this] {
    run(pop_, MemoryCardPainter::kPopMs);
    if (width() <= 0 || height() <= 0) return;
    if (MemoryBoard* board = MemoryBoard::of(this)) {
      // The board gets global coordinates because it averages the centres of different cards. The
      // flag is true when it is not this player's turn.
      board->matched(mapToGlobal(QRectF(rect()).center()), !config_.ownTurn);
    }
  }));
  // Drops handles whose timers have already fired, so the list does not grow over a long game.
  std::erase_if(popTimers_, [](const base::TimerHandle& t) { return !t.active(); });
}

void MemoryCard::mousePressEvent(QMouseEvent* event) {
  if (config_.enabled && config_.state == MemoryCardState::down && !look_.reduced) {
    pressMode_ = PressMode::in;
    pressFrom_ = press_;
    pressStartUs_ = nowUs();
    ensureTicking();
  }
  // Seen, not taken: the grid below delivers the tap.
  event->ignore();
}

void MemoryCard::mouseReleaseEvent(QMouseEvent* event) {
  // Tests the press itself and not the configuration, because the card may have been disabled or
  // turned since. A release before the first tick still has press_ at 0, hence the second
  // condition.
  if (press_ != 0 || pressMode_ == PressMode::in) {
    if (look_.reduced) {
      press_ = 0;
      pressMode_ = PressMode::idle;
    } else {
      pressMode_ = PressMode::spring;
      pressFrom_ = press_;
      pressStartUs_ = nowUs();
      ensureTicking();
    }
    update();
  }
  event->ignore();
}

FlipPose MemoryCard::pose() const {
  // At rest the angle follows from the state alone; the stored angles matter only during a flip.
  if (!flip_.running && flip_.value >= 1) {
    return {.angle = faceUp(config_.state) ? kTurnPi : 0};
  }
  return flipPoseAt(MemoryFlip::of(look_.style), fromAngle_, toAngle_, flip_.value, k());
}

double MemoryCard::shownAngle() const {
  return pose().angle;
}

void MemoryCard::syncBreathing() {
  const StyleDirector* d = scope_ != nullptr ? scope_->director() : nullptr;
  const bool can = d != nullptr && scope_->clock() != nullptr && !look_.reduced &&
                   d->quality() != StageQuality::minimal &&
                   MotionSpec::of(look_.style).breathe > 0 &&
                   config_.state == MemoryCardState::down;
  // The subscription itself is the record of whether the card breathes, so it is touched only when
  // that answer changes.
  if (can == clockSub_.has_value()) return;
  if (can) {
    auto* clock = const_cast<base::ValueNotifier<double>*>(scope_->clock());
    clockSub_ = clock->listen([this] { update(); });
  } else {
    clockSub_.reset();
  }
}

double MemoryCard::breathing() const {
  if (!clockSub_ || config_.state != MemoryCardState::down) return 1;
  const double t = scope_->clock()->value();
  const double f = look_.style == LiquidStyle::glass ? 1.1 : 2.2;
  // The index shifts the phase by 0.7 radians per card, so neighbours do not swell together. An
  // amplitude of 0.02 moves the scale between 0.98 and 1.02.
  return 1 + MotionSpec::of(look_.style).breathe * std::sin(t * f + config_.index * 0.7);
}

std::string MemoryCard::faceName() const {
  if (config_.face) return *config_.face;
  if (lastFace_) return *lastFace_;
  return "heart";
}

// Keeps two pictures per side: the base without a pop, and the shown image, which is the base or a
// copy of it with the pop on top. A pop tick therefore redraws only the effect.
const QImage& MemoryCard::side(bool front) {
  SideCache& cache = sides_[front ? 1 : 0];
  const double dpr = devicePixelRatioF();
  const QSize px = (QSizeF(size()) * dpr).toSize();
  // The back shows neither the face nor the state: keep its picture
  // through both.
  MemoryCardPainter next = MemoryCardPainter::of(
      look_.style, front, front ? faceName() : std::string(),
      front ? config_.state : MemoryCardState::down, pop_.value, look_.full, PlacementTune::k());
  const bool rebase =
      !cache.painter || next.shouldRepaint(*cache.painter) || cache.base.size() != px;
  // The middle condition catches the tick on which the pop ends: the cached value is still between
  // 0 and 1, so the last particles are replaced by the bare base.
  const bool popTick =
      front && (next.popping() || (cache.pop > 0 && cache.pop < 1)) && cache.pop != pop_.value;
  if (!rebase && !popTick) return cache.image;
  if (rebase) {
    cache.base = QImage(px, QImage::Format_ARGB32_Premultiplied);
    cache.base.setDevicePixelRatio(dpr);
    cache.base.fill(Qt::transparent);
    QPainter p(&cache.base);
    next.paint(p, QSizeF(size()), MemoryCardPainter::Layers::base);
  }
  if (next.popping()) {
    // A separate copy, so that this tick's particles do not stay in the base for the next one.
    cache.image = cache.base.copy();
    cache.image.setDevicePixelRatio(dpr);
    QPainter p(&cache.image);
    next.paint(p, QSizeF(size()), MemoryCardPainter::Layers::pop);
  } else {
    cache.image = cache.base;
  }
  ++cache.paints;
  cache.painter = std::move(next);
  cache.pop = pop_.value;
  return cache.image;
}

void MemoryCard::paintEvent(QPaintEvent* event) {
  if (width() <= 0 || height() <= 0) return;
  // The repaint area is mapped to device pixels before breathing and the card's own transform
  // change the painter.
  QPainter canvas(this);
  // What this paint may touch, in device pixels.
  const QRect limit = canvas.deviceTransform().mapRect(QRectF(event->rect())).toAlignedRect();
  const QPointF c = QRectF(rect()).center();
  const double enter = std::clamp(enter_.value, 0.0, 1.0);
  if (enter <= 0) return;
  const double breath = breathing();
  if (breath != 1) {
    canvas.translate(c);
    canvas.scale(breath, breath);
    canvas.translate(-c);
  }
  if (look_.reduced) {
    // The share of the face shown. Turning down it runs backwards, so a flip value of 0.25 gives
    // 0.75: the back at a quarter opacity, the face at three quarters.
    double v;
    if (!flip_.running && flip_.value >= 1) {
      v = faceUp(config_.state) ? 1 : 0;
    } else {
      v = toAngle_ > fromAngle_ ? flip_.value : 1 - flip_.value;
    }
    canvas.setOpacity(enter * std::clamp(1 - v, 0.0, 1.0));
    if (v < 1) drawCardImage(canvas, side(false), limit);
    canvas.setOpacity(enter * std::clamp(v, 0.0, 1.0));
    if (v > 0) drawCardImage(canvas, side(true), limit);
    return;
  }
  const MotionSpec& motion = MotionSpec::of(look_.style);
  const MemoryFlip& f = MemoryFlip::of(look_.style);
  const double kk = k();
  const FlipPose p = pose();
  const ShakeValues sh = shake_.running ? shakeAt(look_.style, shake_.value, kk) : ShakeValues{};
  // The card grows from 0.72 to full size. The curve may overshoot to 1.3, which gives about 1.08.
  const double grow = 0.72 + 0.28 * std::clamp(motion.entrance.transform(enter), 0.0, 1.3);
  const double liftScale = 1 + f.lift * kk * p.lift;
  const double pressScale = 1 - motion.press * press_;
  QMatrix4x4 m;
  // Makes the divisor 1 + kPerspective * z. QMatrix4x4 applies the last call to a point first, so
  // the turn below supplies the depth: 100 units from the axis at a quarter turn, the divisor is
  // off by 0.11.
  m(3, 2) = static_cast<float>(kPerspective);
  m.translate(static_cast<float>(sh.shift), static_cast<float>(-p.lift * f.lift * 40 * kk));
  m.rotate(static_cast<float>(sh.tilt * 180 / kTurnPi), 0, 0, 1);
  m.scale(static_cast<float>(p.sx * liftScale * pressScale * grow),
          static_cast<float>(p.sy * liftScale * sh.squeeze * pressScale * grow), 1);
  m.rotate(static_cast<float>(p.angle * 180 / kTurnPi), 0, 1, 0);
  // Past a quarter turn the face is towards the viewer. The extra half turn keeps its picture from
  // appearing mirrored.
  const bool front = p.angle > kTurnPi / 2;
  if (front) m.rotate(180, 0, 1, 0);
  QTransform about;
  about.translate(c.x(), c.y());
  // QTransform products act from left to right: centre to the origin, the card's motion, then
  // back.
  QTransform t = QTransform::fromTranslate(-c.x(), -c.y()) * m.toTransform() * about;
  // A card at rest (or popping face up) has no perspective left: it is
  // then drawn as an affine move, at rest as a plain blit.
  if (std::abs(t.m13()) < 1e-6 && std::abs(t.m23()) < 1e-6 && t.m33() != 0) {
    const double w = t.m33();
    t = QTransform(t.m11() / w, t.m12() / w, t.m21() / w, t.m22() / w, t.dx() / w, t.dy() / w);
  }
  // Combined with the painter's present transform, which holds the breathing scale.
  canvas.setTransform(t, true);
  canvas.setOpacity(enter);
  drawCardImage(canvas, side(front), limit);
}

}  // namespace qv::stage
