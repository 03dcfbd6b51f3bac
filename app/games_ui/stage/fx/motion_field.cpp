/*
 * Records turn, outcome, pointer and recent hits for the stage's ambient motion and eases them
 * into levels. sync(), pointer() and onHit() set targets and stamp them with now, the field time
 * that advance() last copied from the stage clock; advance() then moves each level toward its
 * target. The ages of these stamps therefore grow only through advance(). The mote table and
 * layout stand apart from that state and depend on style and seed alone.
 */
#include "games_ui/stage/fx/motion_field.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/clock.h"
#include "game_fx/flash_governor.h"
#include "games_ui/stage/model/placement_tune.h"
#include "games_ui/stage/model/stage_model.h"
#include "games_ui/stage/model/stage_random.h"

namespace qv::stage {

const MoteMotif& MoteMotif::of(LiquidStyle style) noexcept {
  using S = MoteShape;
  // In LiquidStyle order.
  static const std::array<MoteMotif, kLiquidStyleCount> kMotifs = {{
      {S::spark, 26, 0, -0.045, 9, 2.4, 0, 0},            // neon
      {S::ring, 18, 0.004, -0.02, 7, 6.5, 0, 0.02},       // glass
      {S::scrap, 20, 0.012, 0.012, 8, 4, 0, 0.01},        // paper
      {S::blob, 14, 0.003, -0.008, 14, 7, 0, 0.012},      // ink
      {S::sprinkle, 24, 0.006, 0.018, 6, 3.2, 0, 0.015},  // candy
      {S::twinkle, 40, -0.003, 0, 3, 5.4, 0, 0},          // cosmic
      {S::hex, 18, 0, -0.016, 8, 3.8, 0, 0},              // holo
      {S::pixel, 30, 0, 0.03, 5, 2.8, 4, 0},              // retro
      {S::shard, 16, 0.002, -0.012, 9, 7.5, 0, 0.01},     // stained
      {S::dot, 18, 0.004, -0.014, 8, 4.5, 0, 0.02},       // clay
      {S::plus, 22, 0.012, 0, 6, 5, 0, 0},                // blueprint
      {S::star, 28, -0.006, 0, 3.5, 6, 0, 0.004},         // sunset
      {S::kite, 16, 0.008, 0.014, 9, 5.2, 0, 0.018},      // origami
  }};
  return kMotifs[static_cast<std::size_t>(style)];
}

std::vector<Mote> moteLayout(LiquidStyle style, std::int64_t seed) {
  const MoteMotif& motif = MoteMotif::of(style);
  StageRandom random(static_cast<std::uint64_t>(seed * 31 + static_cast<int>(style) * 7919));
  std::vector<Mote> motes;
  motes.reserve(static_cast<std::size_t>(motif.count));
  for (int i = 0; i < motif.count; ++i) {
    // The draws must keep their order, or the same seed yields another layout. A draw of 0.5 gives
    // depth 1.0, phase pi or speed 1.0.
    Mote m;
    m.x0 = random.nextDouble();
    m.y0 = random.nextDouble();
    m.depth = random.nextDouble() + 0.5;
    m.phase = 2 * std::numbers::pi * random.nextDouble();
    m.speed = 0.8 * random.nextDouble() + 0.6;
    motes.push_back(m);
  }
  return motes;
}

MotionField::MotionField(base::ValueNotifier<double>& clock, base::ValueNotifier<Offset>& parallax,
                         const base::Clock& wall, const fx::FlashGovernor* flashes)
    : clock_(clock),
      parallax_(parallax),
      wall_(wall),
      flashes_(flashes != nullptr ? flashes : &fx::FlashGovernor::shared()) {}

void MotionField::configure(std::optional<LiquidStyle> s, StageQuality q, bool r, std::int64_t sd) {
  style = s;
  quality = q;
  reduced = r;
  seed = sd;
}

void MotionField::sync(const StageModel& model) {
  playing = model.phase == StagePhase::playing;
  // Must run before turnLit is overwritten below: the difference between the two marks the change
  // of turn, in either direction.
  if (playing && !model.openTurn && model.myTurn != turnLit) turnAt = now;
  turnLit = playing && (model.myTurn || model.openTurn);
  if (model.phase == StagePhase::finished) {
    // Stamped only on a change, so repeated syncs of a finished game leave outcomeAt at its start.
    if (model.outcome != outcome) {
      outcome = model.outcome;
      outcomeAt = now;
    }
  } else if (outcome != StageOutcome::none) {
    outcome = StageOutcome::none;
  }
}

void MotionField::pointer(std::optional<Offset> point, bool isDown) {
  if (!point) {
    // lastPointer stays, so that onHit() can still place a hit shortly after the pointer has gone.
    hover.reset();
  } else {
    pointerWallMs = wallMs();
    hover = point;
    lastPointer = point;
    pointerAt = now;
    // Only the change from up to down is a press; moves while held keep the first point and time.
    if (isDown && !down) {
      pressPoint = point;
      pressAt = now;
    }
  }
  down = isDown;
  // Counting up gives a new value on each call, so the listenOver() views hear of the pointer even
  // while the stage clock stands still.
  if (!disposed_) pokes_.set(pokes_.value() + 1);
}

// Moves the focus to where the local player acted. The hit carries no position used here, so the
// place comes from the recent press or pointer; without one the hit is dropped.
void MotionField::onHit(const StageHit& hit) {
  if (reduced || quality == StageQuality::minimal || !style || !lightsOn()) return;
  switch (hit.event) {
    case StageEvent::move:
    case StageEvent::hit:
    case StageEvent::match:
    case StageEvent::combo:
    case StageEvent::milestone:
      break;
    default:
      return;
  }
  if (hit.remote) return;
  std::optional<Offset> origin;
  // A press wins over a later hover. Pressed at 10.0 s, a hit at 12.0 s still uses it (2.0 < 2.5);
  // a second hit at 12.3 s is dropped by the 0.34 s spacing.
  if (pressPoint && now - pressAt < kPressWindow) {
    origin = pressPoint;
  } else if (lastPointer && now - pointerAt < kPointerWindow) {
    origin = lastPointer;
  }
  if (!origin || now - lastHitAt < kHitSpacing) return;
  lastHitAt = now;
  hitWallMs = wallMs();
  focus = *origin;
}

void MotionField::advance() {
  const double v = clock_.value();
  // Capped so that a long pause does not complete the easing in one frame; a clock that jumps back
  // gives 0. A second call at the same clock value changes no level.
  const double dt = std::clamp(v - last, 0.0, kMaxStep);
  last = v;
  now = v;
  // Exponential approach: the result does not depend on how the time is split into frames. A step
  // of 0.1 s closes 1 - exp(-0.32), about 27 %, of the gap.
  turnLevel += ((turnLit ? 1.0 : 0.0) - turnLevel) * (1 - std::exp(-3.2 * dt));
  outcomeLevel +=
      ((outcome != StageOutcome::none ? 1.0 : 0.0) - outcomeLevel) * (1 - std::exp(-1.6 * dt));
  if (now - pointerAt > kHoverHold) hover.reset();
  hoverLevel += ((hover ? 1.0 : 0.0) - hoverLevel) * (1 - std::exp(-7 * dt));
  pressLevel += ((down ? 1.0 : 0.0) - pressLevel) * (1 - std::exp(-10 * dt));
}

bool MotionField::lightsOn() const noexcept {
  return flashes_->enabled && PlacementTune::level().value() != PlacementIntensity::calm;
}

double MotionField::strength() const noexcept {
  const double q = quality == StageQuality::full ? 1.0 : 0.62;
  // Lite quality at calm intensity gives 0.62 × 0.7 = 0.434.
  return q * (PlacementTune::level().value() == PlacementIntensity::calm ? 0.7 : 1.0);
}

bool MotionField::drawable() const noexcept {
  return !reduced && quality != StageQuality::minimal && style.has_value();
}

std::int64_t MotionField::wallMs() const noexcept {
  return wall_.monotonicMs();
}

std::array<base::Subscription, 2> MotionField::listenUnder(std::function<void()> fn) {
  return {clock_.listen(fn), parallax_.listen(fn)};
}

std::array<base::Subscription, 2> MotionField::listenOver(std::function<void()> fn) {
  return {clock_.listen(fn), pokes_.listen(fn)};
}

// Only stops pointer() from notifying through pokes_; subscriptions belong to the callers of
// listenUnder() and listenOver().
void MotionField::dispose() {
  disposed_ = true;
}

}  // namespace qv::stage
