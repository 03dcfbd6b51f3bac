/*
 * Joins the style director, the pointer and game hits to one liquid controller and one sound
 * player. Pointer down and move store the last point; onHit uses it to place a reaction, picks and
 * trims the spec, tells the view's callbacks, then hands over to play. Positions become stage
 * fractions through frac, so setSize must come first for touches to land where they happen. After
 * dispose, hits, delayed impulses and sounds do nothing.
 */
#include "games_ui/stage/liquid/stage_liquid.h"

#include <algorithm>

#include "base/clock.h"
#include "games_ui/sounds/game_sounds.h"
#include "games_ui/stage/choreo/choreo_owner.h"
#include "games_ui/stage/style/style_director.h"

namespace qv::stage {

StageLiquid::StageLiquid(StyleDirector& director, Burst burst, OnKind onKind, OnImpact onImpact,
                         HeroOwns heroOwns, games::GameSounds* sounds, const base::Clock& clock,
                         base::Scheduler* scheduler)
    : director_(director),
      burst_(std::move(burst)),
      onKind_(std::move(onKind)),
      onImpact_(std::move(onImpact)),
      heroOwns_(std::move(heroOwns)),
      clock_(clock),
      scheduler_(scheduler),
      player_(sounds, clock, scheduler) {}

std::optional<LiquidSpec> StageLiquid::spec() const {
  return director_.pack().liquid();
}

void StageLiquid::sync() {
  controller_.quality = director_.quality();
  controller_.reduced = director_.reducedMotion();
  controller_.fullEffects = director_.fullEffects();
  // Without a liquid spec configure is skipped: the controller takes the flags above but keeps its
  // earlier setup.
  if (const auto s = spec()) controller_.configure(s->n, director_.seed(), s->x, s->y);
}

LiquidPoint StageLiquid::frac(double x, double y) const noexcept {
  // Guards the division before a size is known. With a width of 400, x 300 gives 0.75 and x -20
  // clamps to 0.
  if (width_ <= 0 || height_ <= 0) return {0.5, 0.5};
  return {std::clamp(x / width_, 0.0, 1.0), std::clamp(y / height_, 0.0, 1.0)};
}

Argb StageLiquid::tone(ReactionTone t) const {
  return toneColor(t, director_.pack().fxColors());
}

void StageLiquid::pointerDown(const StagePointerEvent& e) {
  lastPointer_ = frac(e.x, e.y);
  lastPointerAt_ = clock_.monotonicMs();
  pointerSeen_ = true;
  controller_.addImpulse(*lastPointer_, tone(ReactionTone::accent), 0.7);
}

void StageLiquid::pointerMove(const StagePointerEvent& e) {
  lastPointer_ = frac(e.x, e.y);
  const std::int64_t now = clock_.monotonicMs();
  lastPointerAt_ = now;
  pointerSeen_ = true;
  // Hovering still refreshes the point and time above, which onHit reads; only a held button draws
  // trails.
  if (!e.buttons || director_.quality() == StageQuality::minimal) return;
  // A move exactly 45 ms after the last trail is still held back; 46 ms passes.
  if (lastTrailAtOpt_ && now - *lastTrailAtOpt_ <= kTrailGapMs) return;
  lastTrailAtOpt_ = now;
  lastTrailAt_ = now;
  controller_.addImpulse(*lastPointer_, tone(ReactionTone::soft), 0.6, ImpulseKind::trail);
}

void StageLiquid::pointerUp(const StagePointerEvent& e) {
  controller_.addImpulse(frac(e.x, e.y), tone(ReactionTone::accent), 0.6, ImpulseKind::bump);
}

namespace {

bool isOneOf(StageEvent e, std::initializer_list<StageEvent> set) {
  return std::find(set.begin(), set.end(), e) != set.end();
}

}  // namespace

void StageLiquid::onHit(const StageHit& hit) {
  if (disposed_) return;
  using E = StageEvent;
  const E event = hit.event;
  const bool remote = hit.remote;
  // Counted before the early return below, so the streak also advances for boards with their own
  // choreography. Combos and near misses leave it as it is.
  if (event == E::hit || event == E::match) {
    ++streak;
  } else if (event == E::miss || event == E::roundStart) {
    streak = 0;
  }
  // A board with its own choreography reacts to its moments itself.
  if (ChoreoOwner::owns(director_) &&
      isOneOf(event, {E::move, E::hit, E::miss, E::nearMiss, E::combo, E::match, E::reveal,
                      E::milestone})) {
    return;
  }
  ReactionKind kind = GameReactions::kindFor(director_.gameId().value_or(""), event, streak);
  // Comes before the neutral filter, so a remote event that would be dropped there plays as an
  // opponent move.
  if (remote && (kind == ReactionKind::neutral || kind == ReactionKind::touch)) {
    kind = ReactionKind::opponentMove;
  }
  if (kind == ReactionKind::neutral && !isOneOf(event, {E::move, E::reveal, E::milestone})) return;
  const int placements = placementClaims ? placementClaims() : 0;
  const int reactions = reactionClaims ? reactionClaims() : 0;
  // A copy, because the next steps may trim it and the table is shared.
  ReactionSpec spec = ReactionSpec::of(kind);
  if (placements > 0) {
    if (event == E::move) {
      spec = ReactionSpec::empty();
    } else if (isOneOf(event, {E::hit, E::miss, E::nearMiss, E::combo, E::match})) {
      // With only placement claimed, sound and haptic survive; once reactions are claimed too,
      // nothing of the spec is left.
      if (reactions < 1) {
        spec.impulses.clear();
        spec.burst.reset();
      } else {
        spec = ReactionSpec::empty();
      }
    }
  }
  const bool fresh = pointerSeen_ && clock_.monotonicMs() - lastPointerAt_ < kPointerFreshMs;
  LiquidPoint at{0.5, 0.5};
  // Results, timeout warnings and round starts, like remote hits, stay at the centre; other local
  // hits follow a pointer seen less than 1500 ms ago.
  if (!remote && fresh && lastPointer_ &&
      !isOneOf(event, {E::win, E::lose, E::draw, E::timeoutWarning, E::roundStart})) {
    at = *lastPointer_;
  }
  if (!(reactions >= 1 &&
        isOneOf(event, {E::move, E::hit, E::miss, E::nearMiss, E::combo, E::match, E::reveal}))) {
    if (onKind_) onKind_(kind, at, remote);
  }
  if (placements < 1 &&
      isOneOf(event, {E::move, E::hit, E::match, E::combo, E::reveal, E::milestone})) {
    // A local move counts as weak; a remote move or another listed event is strong.
    if (onImpact_) onImpact_(at, remote, event == E::move ? remote : true);
  }
  play(spec, at);
}

void StageLiquid::play(const ReactionSpec& spec, LiquidPoint at) {
  if (disposed_) return;
  // Reduced motion keeps the sound but skips impulses and burst.
  if (director_.reducedMotion()) {
    player_.play(spec);
    return;
  }
  const double scale = director_.fullEffects() ? 1.0 : 0.8;
  std::erase_if(timers_, [](const base::TimerHandle& t) { return !t.active(); });
  for (const ReactionImpulse& i : spec.impulses) {
    // Keeps the impulse inside the edges: a point at 0.95 with an offset of 0.14 lands at 0.98.
    const LiquidPoint pos{std::clamp(at.x + i.dx, 0.02, 0.98), std::clamp(at.y + i.dy, 0.02, 0.98)};
    const double strength = i.strength * scale;
    auto add = [this, pos, strength, tone = i.tone, kind = i.kind] {
      if (disposed_) return;
      // The colour is resolved when the impulse fires, so a delayed one takes the pack in use at
      // that moment.
      controller_.addImpulse(pos, this->tone(tone), strength, kind);
    };
    if (i.delay <= 0) {
      add();
    } else if (scheduler_ != nullptr) {
      timers_.push_back(scheduler_->after(base::Millis(i.delay), std::move(add)));
    }
  }
  if (spec.burst && burst_) burst_(*spec.burst, at);
  player_.play(spec);
}

std::size_t StageLiquid::pendingImpulses() {
  std::erase_if(timers_, [](const base::TimerHandle& t) { return !t.active(); });
  return timers_.size();
}

void StageLiquid::dispose() {
  // Set before the lists are cleared, so a callback that still runs returns at once.
  disposed_ = true;
  timers_.clear();
  player_.dispose();
  controller_.dispose();
}

void ReactionPlayer::play(const ReactionSpec& spec) {
  if (disposed_) return;
  // A silent reaction takes no slot: it would mute the next real cue.
  if (sounds_ == nullptr || spec.sound == SoundCue::none) return;
  const std::int64_t now = clock_.monotonicMs();
  // A cue inside the gap is dropped, not queued, and does not restart it: after one at 0, a cue at
  // 100 is lost and one at 130 plays.
  if (lastSoundMs_ && now - *lastSoundMs_ < kGapMs) return;
  lastSoundMs_ = now;
  std::erase_if(soundTimers_, [](const base::TimerHandle& t) { return !t.active(); });
  for (const ReactionBeat& b : scheduleOf(spec.sound)) {
    if (b.atMs <= 0) {
      sound(b.sound);
    } else if (scheduler_ != nullptr) {
      // Beats of an earlier cue are not cancelled, so a streak3 still sounding may overlap the
      // next one.
      soundTimers_.push_back(
          scheduler_->after(base::Millis(b.atMs), [this, s = b.sound] { sound(s); }));
    }
  }
}

void ReactionPlayer::sound(ReactionSound s) {
  if (disposed_ || sounds_ == nullptr) return;
  switch (s) {
    case ReactionSound::tap: sounds_->tap(); break;
    case ReactionSound::win: sounds_->win(); break;
    case ReactionSound::tick: sounds_->countdownTick(); break;
  }
}

std::size_t ReactionPlayer::pendingTimers() {
  std::erase_if(soundTimers_, [](const base::TimerHandle& t) { return !t.active(); });
  return soundTimers_.size() + hapticTimers_.size();
}

void ReactionPlayer::dispose() {
  disposed_ = true;
  soundTimers_.clear();
  hapticTimers_.clear();
}

}  // namespace qv::stage
